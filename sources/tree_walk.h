#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/host.h"
#include "system/process.h"

namespace tavik::sources {

// An open folder of a walk. The examinations of its entries open them
// within it, so a folder renamed or replaced meanwhile never sends them to
// another place; it is let go of once the walk and every examination of its
// entries are done with it.
class Folder {
 public:
  Folder(sys::Host& host, sys::HostHandle handle, const sys::FileIdentity& identity)
      : host_(host), handle_(handle), identity_(identity) {}
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() { host_.CloseFolder(handle_); }

  sys::HostHandle Handle() const { return handle_; }
  const sys::FileIdentity& Identity() const { return identity_; }
  // Said by an examination of an entry, on any thread, once the folder's
  // path was found to lead elsewhere: the walk hands out nothing more of
  // it, since every entry still to come would be shown under a path that
  // no longer leads to it.
  void MarkMoved() const { moved_.store(true, std::memory_order_relaxed); }
  bool Moved() const { return moved_.load(std::memory_order_relaxed); }

 private:
  sys::Host& host_;
  sys::HostHandle handle_;
  sys::FileIdentity identity_;
  mutable std::atomic<bool> moved_{false};
};

// One entry of a walk, in the walk's order.
struct WalkEntry {
  enum class What {
    // A file (or a link that leads to one) to examine, within `folder`.
    Examine,
    // A named pipe, a socket or a device (or a link to one): never opened.
    NotAFile,
    // What could not be walked or reached, and why: a folder that did not
    // open or could not be read to its end, a link that leads nowhere.
    Failed,
  };
  // The name as shown: the path given, then the names down to the entry.
  // Valid until the next call of TreeWalk::Next.
  std::string_view name;
  What what = What::Examine;
  // Where the entry's own name starts within `name`, and the folder it is
  // opened in.
  std::size_t own_name_at = 0;
  std::shared_ptr<const Folder> folder;
  // The folder's shown path is the first `folder_length` bytes of `name`.
  std::size_t folder_length = 0;
  // A file reached through a link of the folder, which is followed.
  bool link = false;
  // Which walk of the run the entry belongs to (each Start begins one),
  // from 1: a name is shown only once within one walk.
  std::uint64_t walk = 0;
  core::FailureReason reason = core::FailureReason::Other;
};

// Walks the trees below folders named to it, one entry at a time: the
// entries of each folder in the byte order of their names, a folder's own
// entries right where the folder sorts. Folders walked whole are not
// entries; those that could not be are.
//
// No recursion: the walk's place is a stack of folders, each holding its
// listing, so a tree deeper than any fixed limit costs memory only for the
// folders on the way down. Only the deepest few folders stay open; one
// closed on the way down is opened again from below (its "..") on the way
// back, and found to be the same folder, or reported as moved.
class TreeWalk {
 public:
  struct Options {
    // Links to folders met in the walk are walked too, each folder once.
    bool follow = false;
    // Folders on a file system other than the named folder's are not walked.
    bool one_file_system = false;
    // The most folders kept open at once besides the named one: few, so a
    // deep walk leaves the run its descriptors for the files in flight.
    std::size_t most_open = 16;
    // Folders are read ahead of the walk, several at once, once reading one
    // was seen to wait (slow or cold storage); or always, or never.
    enum class ReadAhead { WhenWaiting, Always, Never } read_ahead = ReadAhead::WhenWaiting;
  };

  TreeWalk(const sys::System& system, Options options);
  TreeWalk(const TreeWalk&) = delete;
  TreeWalk& operator=(const TreeWalk&) = delete;
  // Waits for the folders still being read ahead, unless a user break came:
  // then a read that waits on the storage is left to end with the process.
  ~TreeWalk();

  // A folder opened and listed, in the walk or ahead of it.
  struct Opened {
    // The host's negative error number of the open, or 0.
    std::int64_t open_result = 0;
    std::shared_ptr<const Folder> folder;
    sys::FileIdentity identity;
    // In byte order of the names.
    sys::FolderListing listing;
    // The host's negative error number of a listing that stopped early, or 0.
    int read_result = 0;
  };

  // Starts the walk below `name` when it is a folder (a link to one
  // included: the user named it); false, with nothing started, when it
  // did not open as a folder, and it is to be examined as a file. A folder
  // of a pseudo file system is not walked: the walk is its one record.
  // `name` is copied.
  bool Start(std::string_view name);
  // The next entry; false once the walk is over.
  bool Next(WalkEntry& entry);

 private:
  struct Level {
    // Null while closed to spare handles.
    std::shared_ptr<const Folder> folder;
    sys::FileIdentity identity;
    sys::FolderListing listing;
    std::size_t next = 0;
    // Entries before this one were looked at for reading ahead.
    std::size_t looked_ahead = 0;
    // The length of the folder's shown name within the path.
    std::size_t path_length = 0;
    // Reached through a link: its ".." is not the folder above it.
    bool through_link = false;
  };

  // A folder entered: pushed as the deepest level, listed and sorted.
  // False, with `entry` made the record of why, when it could not be
  // walked; true otherwise, when `entry` may still hold a record of a
  // listing that stopped early (`has_record`).
  bool Enter(const Folder* parent, const char* name, bool through_link, WalkEntry& entry, bool& has_record,
             const sys::FolderListing::Entry* listed = nullptr);
  // The folder of a listed entry: as read ahead, or read now. `parent` is
  // null for the named folder.
  Opened Open(const Folder* parent, const char* name, bool follow, const sys::FolderListing::Entry* listed);
  // Lets go of the levels of a folder an examination found moved, and of
  // those below it.
  void LeaveMoved();
  // Hands the next folders the walk will enter to the readers, up to a few.
  void ReadAhead();
  // Forgets what was read ahead for the entries of a level left early.
  void ForgetAhead(const Level& level);
  // Closes the shallowest folders while more than `most_open` are open.
  void SpareHandles();
  // Opens the folder at `depth`, closed by SpareHandles, again; false when
  // it is not where the walk left it any more.
  bool Reopen(std::size_t depth);
  // The folder `name` within `at`, if it is the one `expected`; null if not.
  std::shared_ptr<const Folder> OpenAs(const Folder& at, const char* name, bool follow,
                                       const sys::FileIdentity& expected) const;
  void Failed(WalkEntry& entry, core::FailureReason reason) const;
  void SetName(const Level& level, std::string_view own_name, WalkEntry& entry);

  sys::System system_;
  Options options_;
  std::vector<Level> levels_;
  // The folder just left, kept until the one above it is open again.
  std::shared_ptr<const Folder> below_;
  // Levels above this one were already looked at by SpareHandles.
  std::size_t spare_from_ = 0;
  std::string path_;
  // The record a Start owes before the walk's first entry.
  bool start_record_ = false;
  WalkEntry start_entry_;
  // With `follow`: every folder walked, so none is walked twice.
  std::set<std::pair<std::uint64_t, std::uint64_t>> walked_;
  std::uint64_t root_device_ = 0;
  std::uint64_t walks_ = 0;
  // Reading ahead: whether it is on, the readers' shared state, and the
  // folders handed to them, by their entry in the listing above them.
  bool reading_ahead_ = false;
  struct Readers;
  struct Reading;
  std::shared_ptr<Readers> readers_;
  std::map<const sys::FolderListing::Entry*, std::shared_ptr<Reading>> ahead_;
};

}  // namespace tavik::sources
