#include "sources/tree_walk.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "system/path_rules.h"

namespace tavik::sources {
namespace {

bool EndsWithSeparator(std::string_view path) { return !path.empty() && sys::IsFolderSeparator(path.back()); }

core::FailureReason ReasonOfResult(std::int64_t result) { return sys::ReasonOf(static_cast<int>(-result)); }

// A folder read that takes longer than this waited for the storage: a
// cached folder of a hundred entries takes a few microseconds.
constexpr std::chrono::microseconds kWaited{100};
// How many folders are read ahead of the walk at once, and by how many
// threads: each holds a handle and a listing until the walk comes to it.
constexpr std::size_t kFoldersAhead = 8;
constexpr unsigned kReaders = 4;

// `parent` is null for the named folder.
TreeWalk::Opened OpenAndList(const sys::System& system, const Folder* parent, const char* name, bool follow) {
  sys::Host& host = system.host;
  TreeWalk::Opened opened;
  const sys::HostHandle at = parent != nullptr ? parent->Handle() : sys::kNoFolder;
  // The folder above is held open, so a folder on its device is on its
  // file system, which was found to be no pseudo one.
  const std::uint64_t* const plain = parent != nullptr ? &parent->Identity().device : nullptr;
  const sys::HostHandle handle =
      sys::CallHonouringBreaks(system, [&] { return host.OpenFolder(at, name, follow, plain, opened.identity); });
  if (handle < 0) {
    opened.open_result = handle;
    return opened;
  }
  opened.folder = std::make_shared<const Folder>(host, handle, opened.identity);
  opened.read_result = host.ReadFolder(handle, opened.listing);
  const std::string_view names = opened.listing.names;
  std::sort(opened.listing.entries.begin(), opened.listing.entries.end(),
            [names](const sys::FolderListing::Entry& a, const sys::FolderListing::Entry& b) {
              return names.substr(a.offset, a.length) < names.substr(b.offset, b.length);
            });
  return opened;
}

}  // namespace

// One folder handed to the readers.
struct TreeWalk::Reading {
  std::shared_ptr<const Folder> parent;
  std::string name;
  bool done = false;
  Opened opened;
};

// What the readers share with the walk. Owned jointly, so a walk a break
// ended can go without waiting for a reader the storage keeps.
struct TreeWalk::Readers {
  explicit Readers(const sys::System& system) : system(system) {}

  sys::System system;
  std::mutex lock;
  std::condition_variable work_ready;
  std::condition_variable read;
  std::condition_variable all_gone;
  std::deque<std::shared_ptr<Reading>> queue;
  bool closing = false;
  unsigned started = 0;
  unsigned running = 0;
  unsigned idle = 0;
  bool full = false;

  static void Work(const std::shared_ptr<Readers>& readers) {
    std::unique_lock<std::mutex> hold(readers->lock);
    for (;;) {
      ++readers->idle;
      readers->work_ready.wait(hold, [&] { return readers->closing || !readers->queue.empty(); });
      --readers->idle;
      if (readers->queue.empty()) break;
      const std::shared_ptr<Reading> reading = std::move(readers->queue.front());
      readers->queue.pop_front();
      hold.unlock();
      Opened opened = OpenAndList(readers->system, reading->parent.get(), reading->name.c_str(), false);
      hold.lock();
      reading->opened = std::move(opened);
      reading->parent.reset();
      reading->done = true;
      readers->read.notify_all();
    }
    --readers->running;
    readers->all_gone.notify_all();
  }

  // Queues a folder, starting a reader for it when none is free.
  void Hand(std::shared_ptr<Reading> reading) {
    const std::lock_guard<std::mutex> hold(lock);
    queue.push_back(std::move(reading));
    if (idle < queue.size() && started < kReaders && !full) Start();
    work_ready.notify_one();
  }

  void Start() {
    if (sys::StartSharingThread(system.host, self.lock(), &Readers::Work) != 0) {
      full = true;
      return;
    }
    ++started;
    ++running;
  }

  std::weak_ptr<Readers> self;
};

TreeWalk::TreeWalk(const sys::System& system, Options options)
    : system_(system), options_(options), reading_ahead_(options.read_ahead == Options::ReadAhead::Always) {}

TreeWalk::~TreeWalk() {
  if (!readers_) return;
  std::unique_lock<std::mutex> hold(readers_->lock);
  readers_->closing = true;
  readers_->queue.clear();
  readers_->work_ready.notify_all();
  if (system_.breaks.Arrived()) return;
  readers_->all_gone.wait(hold, [this] { return readers_->running == 0; });
}

TreeWalk::Opened TreeWalk::Open(const Folder* parent, const char* name, bool follow,
                                const sys::FolderListing::Entry* listed) {
  const auto found = listed == nullptr ? ahead_.end() : ahead_.find(listed);
  if (found != ahead_.end()) {
    const std::shared_ptr<Reading> reading = found->second;
    ahead_.erase(found);
    std::unique_lock<std::mutex> hold(readers_->lock);
    // Not yet come to: read here, now, rather than wait behind others.
    const auto queued = std::find(readers_->queue.begin(), readers_->queue.end(), reading);
    if (queued != readers_->queue.end()) {
      readers_->queue.erase(queued);
    } else {
      readers_->read.wait(hold, [&] { return reading->done; });
      return std::move(reading->opened);
    }
  }
  const auto start = std::chrono::steady_clock::now();
  Opened opened = OpenAndList(system_, parent, name, follow);
  if (options_.read_ahead == Options::ReadAhead::WhenWaiting && std::chrono::steady_clock::now() - start > kWaited) {
    reading_ahead_ = true;
  }
  return opened;
}

void TreeWalk::ReadAhead() {
  if (!reading_ahead_ || options_.read_ahead == Options::ReadAhead::Never) return;
  // The folders the walk will enter next, in its order: below the deepest
  // folder first, then further up.
  for (std::size_t depth = levels_.size(); depth-- > 0 && ahead_.size() < kFoldersAhead;) {
    Level& level = levels_[depth];
    if (!level.folder) break;
    auto& entries = level.listing.entries;
    level.looked_ahead = std::max(level.looked_ahead, level.next);
    while (level.looked_ahead < entries.size() && ahead_.size() < kFoldersAhead) {
      const sys::FolderListing::Entry& listed = entries[level.looked_ahead++];
      if (listed.type != sys::EntryType::Folder) continue;
      if (!readers_) {
        readers_ = std::make_shared<Readers>(system_);
        readers_->self = readers_;
      }
      auto reading = std::make_shared<Reading>();
      reading->parent = level.folder;
      reading->name.assign(level.listing.Name(listed));
      ahead_.emplace(&listed, reading);
      readers_->Hand(std::move(reading));
    }
  }
}

void TreeWalk::ForgetAhead(const Level& level) {
  if (ahead_.empty() || level.listing.entries.empty()) return;
  const sys::FolderListing::Entry* const first = level.listing.entries.data();
  const sys::FolderListing::Entry* const last = first + level.listing.entries.size();
  for (auto at = ahead_.lower_bound(first); at != ahead_.end() && at->first < last;) {
    {
      const std::lock_guard<std::mutex> hold(readers_->lock);
      const auto queued = std::find(readers_->queue.begin(), readers_->queue.end(), at->second);
      if (queued != readers_->queue.end()) readers_->queue.erase(queued);
    }
    at = ahead_.erase(at);
  }
}

void TreeWalk::Failed(WalkEntry& entry, core::FailureReason reason) const {
  entry.what = WalkEntry::What::Failed;
  entry.reason = reason;
  entry.name = path_;
  entry.own_name_at = 0;
  entry.folder_length = 0;
  entry.link = false;
  entry.walk = walks_;
  entry.folder.reset();
}

void TreeWalk::SetName(const Level& level, std::string_view own_name, WalkEntry& entry) {
  path_.resize(level.path_length);
  if (!EndsWithSeparator(path_)) path_ += sys::FolderSeparator();
  entry.own_name_at = path_.size();
  path_.append(own_name);
  entry.name = path_;
}

bool TreeWalk::Start(std::string_view name) {
  for (const Level& level : levels_) ForgetAhead(level);
  levels_.clear();
  below_.reset();
  spare_from_ = 0;
  start_record_ = false;
  // The system would see only the part before a NUL: another folder.
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  path_.assign(name);
  ++walks_;
  bool has_record = false;
  if (!Enter(nullptr, path_.c_str(), true, start_entry_, has_record)) {
    levels_.clear();
    // A folder of a pseudo file system is one record, never a file.
    start_record_ = start_entry_.what == WalkEntry::What::NotAFile;
    return start_record_;
  }
  start_record_ = has_record;
  return true;
}

bool TreeWalk::Enter(const Folder* parent, const char* name, bool through_link, WalkEntry& entry, bool& has_record,
                     const sys::FolderListing::Entry* listed) {
  const bool named = levels_.empty();
  Opened opened = Open(parent, name, named || through_link, listed);
  if (opened.open_result == -system_.host.NotAFileError()) {
    Failed(entry, core::FailureReason::Other);
    entry.what = WalkEntry::What::NotAFile;
    return false;
  }
  if (opened.open_result < 0) {
    Failed(entry, ReasonOfResult(opened.open_result));
    return false;
  }
  const sys::FileIdentity& identity = opened.identity;
  if (named) {
    root_device_ = identity.device;
  } else if (options_.one_file_system && identity.device != root_device_) {
    Failed(entry, core::FailureReason::OtherFileSystem);
    return false;
  }
  // A folder that is one of its own ancestors would be walked for ever:
  // through a link, or where a folder is mounted inside itself.
  const bool above = std::any_of(levels_.begin(), levels_.end(),
                                 [&](const Level& level) { return sys::SameFile(level.identity, identity); });
  if (above) {
    Failed(entry, through_link ? core::FailureReason::LinkLoop : core::FailureReason::FolderLoop);
    return false;
  }
  // A named folder is walked even when walked already: the user named it.
  if (options_.follow && !walked_.insert({identity.device, identity.file}).second && !named) {
    Failed(entry, core::FailureReason::WalkedAlready);
    return false;
  }
  Level level;
  level.identity = identity;
  level.through_link = through_link && !named;
  level.path_length = path_.size();
  const int read = opened.read_result;
  level.listing = std::move(opened.listing);
  level.folder = std::move(opened.folder);
  levels_.push_back(std::move(level));
  SpareHandles();
  ReadAhead();
  has_record = read < 0;
  // The entries read before the failure are still walked, after the
  // folder's own record.
  if (has_record) Failed(entry, ReasonOfResult(read));
  return true;
}

void TreeWalk::SpareHandles() {
  std::size_t open = 0;
  for (std::size_t at = spare_from_; at < levels_.size(); ++at) open += levels_[at].folder ? 1 : 0;
  // The deepest folder is the one being walked: it stays open.
  // The named folder stays open too: a folder closed below it can always be
  // reached again from there.
  spare_from_ = std::max<std::size_t>(spare_from_, 1);
  while (open > options_.most_open && spare_from_ + 1 < levels_.size()) {
    Level& level = levels_[spare_from_];
    if (level.folder) {
      level.folder.reset();
      --open;
    }
    ++spare_from_;
  }
}

std::shared_ptr<const Folder> TreeWalk::OpenAs(const Folder& at, const char* name, bool follow,
                                               const sys::FileIdentity& expected) const {
  sys::Host& host = system_.host;
  sys::FileIdentity identity;
  // `at` is held open, as in OpenAndList.
  const sys::HostHandle handle = host.OpenFolder(at.Handle(), name, follow, &at.Identity().device, identity);
  if (handle < 0) return nullptr;
  auto folder = std::make_shared<const Folder>(host, handle, identity);
  if (!sys::SameFile(identity, expected)) return nullptr;
  return folder;
}

bool TreeWalk::Reopen(std::size_t depth) {
  Level& level = levels_[depth];
  // The ".." of the folder just left, unless that was reached through a
  // link or has moved itself.
  if (below_) level.folder = OpenAs(*below_, "..", false, level.identity);
  if (level.folder) return true;
  // Down by name from the nearest folder still open (the named one always
  // is), each folder on the way found to be the one walked.
  std::size_t open = depth;
  while (!levels_[open].folder) --open;
  std::shared_ptr<const Folder> at = levels_[open].folder;
  std::string name;
  for (std::size_t next = open + 1; next <= depth && at; ++next) {
    const std::size_t start = levels_[next - 1].path_length;
    const std::size_t own = EndsWithSeparator(std::string_view(path_).substr(0, start)) ? start : start + 1;
    name.assign(path_, own, levels_[next].path_length - own);
    at = OpenAs(*at, name.c_str(), levels_[next].through_link, levels_[next].identity);
  }
  level.folder = std::move(at);
  return level.folder != nullptr;
}

void TreeWalk::LeaveMoved() {
  // Only the named folder and the deepest ones are open; one that is not
  // was left for the examinations, and marks on it are theirs to keep.
  for (std::size_t depth = 0; depth < levels_.size(); depth = std::max(depth + 1, spare_from_)) {
    const std::shared_ptr<const Folder>& folder = levels_[depth].folder;
    if (!folder || !folder->Moved()) continue;
    while (levels_.size() > depth) {
      ForgetAhead(levels_.back());
      levels_.pop_back();
    }
    below_.reset();
    return;
  }
}

bool TreeWalk::Next(WalkEntry& entry) {
  if (start_record_) {
    start_record_ = false;
    entry = start_entry_;
    return true;
  }
  LeaveMoved();
  while (!levels_.empty()) {
    const std::size_t depth = levels_.size() - 1;
    spare_from_ = std::min(spare_from_, std::max<std::size_t>(depth, 1));
    if (!levels_[depth].folder && !Reopen(depth)) {
      // No longer where the walk left it: the rest of its entries cannot be
      // reached, and the record says so.
      path_.resize(levels_[depth].path_length);
      Failed(entry, core::FailureReason::Moved);
      ForgetAhead(levels_[depth]);
      levels_.pop_back();
      below_.reset();
      return true;
    }
    below_.reset();
    Level& level = levels_[depth];
    if (level.next == level.listing.entries.size()) {
      below_ = std::move(level.folder);
      ForgetAhead(level);
      levels_.pop_back();
      continue;
    }
    const sys::FolderListing::Entry& listed = level.listing.entries[level.next++];
    SetName(level, level.listing.Name(listed), entry);
    const std::shared_ptr<const Folder> folder = level.folder;
    const char* const own_name = path_.c_str() + entry.own_name_at;
    sys::Host& host = system_.host;
    sys::EntryType type = listed.type;
    if (type == sys::EntryType::Unknown) {
      const int asked = host.EntryTypeAt(folder->Handle(), own_name, false, type);
      if (asked < 0) {
        Failed(entry, ReasonOfResult(asked));
        return true;
      }
    }
    bool link = false;
    bool asked_again = false;
    for (;;) {
      if (type == sys::EntryType::Link) {
        link = true;
        // Reported under its own name, as what it leads to.
        const int asked = host.EntryTypeAt(folder->Handle(), own_name, true, type);
        if (asked < 0) {
          Failed(entry, ReasonOfResult(asked));
          return true;
        }
        if (type == sys::EntryType::Folder && !options_.follow) {
          Failed(entry, core::FailureReason::LinkToFolder);
          return true;
        }
      }
      if (type != sys::EntryType::Folder) break;
      bool has_record = false;
      if (Enter(folder.get(), own_name, link, entry, has_record, link ? nullptr : &listed)) {
        if (has_record) return true;
        break;
      }
      // What took the place of the folder listed (a link, which the open
      // never follows, or a file) is reported, or walked, as what it is.
      const bool not_there = entry.what == WalkEntry::What::Failed && (entry.reason == core::FailureReason::LinkLoop ||
                                                                       entry.reason == core::FailureReason::NotFound);
      if (link || asked_again || !not_there) return true;
      asked_again = true;
      const core::FailureReason why = entry.reason;
      if (host.EntryTypeAt(folder->Handle(), own_name, false, type) < 0 || type == sys::EntryType::Folder) {
        Failed(entry, why);
        return true;
      }
    }
    switch (type) {
      case sys::EntryType::File:
        entry.what = WalkEntry::What::Examine;
        entry.folder = folder;
        entry.folder_length = level.path_length;
        entry.link = link;
        entry.walk = walks_;
        entry.reason = core::FailureReason::Other;
        return true;
      case sys::EntryType::Folder:
        // Entered: its entries come next.
        continue;
      case sys::EntryType::Link:
      case sys::EntryType::Special:
      case sys::EntryType::Unknown:
        break;
    }
    entry.what = WalkEntry::What::NotAFile;
    entry.folder.reset();
    entry.folder_length = 0;
    entry.link = false;
    entry.walk = walks_;
    entry.reason = core::FailureReason::Other;
    return true;
  }
  below_.reset();
  return false;
}

}  // namespace tavik::sources
