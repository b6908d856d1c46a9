#pragma once
// Where the entries a run examines come from. Each name a run is given goes
// to the first source that takes it (a URL, a folder to walk, a path), and
// that source yields the entries the name stands for, each carrying how it
// is read, so that nothing after this point tells sources apart by a
// name's look.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "system/host.h"
#include "system/process.h"

namespace tavik::sources {

class Folder;
class Remote;
struct RemoteCause;

// How an entry is read.
struct Reach {
  enum class Via {
    // Opened by its name, as given.
    Path,
    // A walk's entry: its own name (from `own_name_at` on) opened within
    // the walk's `folder`, kept open for it; the rest as in WalkEntry.
    InFolder,
    // Read with a request through `remote`.
    Url,
  };
  Via via = Via::Path;
  std::shared_ptr<const Folder> folder;
  // On a thread with a table of handles of its own, its own handle for
  // `folder`, which the entry is opened within instead.
  sys::HostHandle own_handle = sys::kNoFolder;
  std::size_t own_name_at = 0;
  std::size_t folder_length = 0;
  bool link = false;
  std::shared_ptr<Remote> remote;
  // Which walk of the run the entry belongs to, from 1; 0 for a name of no
  // walk.
  std::uint64_t walk = 0;
};

struct Entry {
  // Valid while the source hands it over, unless `lasting`: a word of the
  // command line, which outlives the run.
  std::string_view name;
  bool lasting = false;
  Reach reach;
  // Set when the source already knows the entry's result (what a walk met
  // and did not open, an empty object of a listing, a listing cut short):
  // nothing is opened for it.
  const core::FileResult* known = nullptr;
};

// Takes the entries a source yields, in its order; false stops the source.
using EntrySink = std::function<bool(const Entry& entry)>;

// What a source made of a name.
struct Yielded {
  enum class Outcome {
    // Not a name of this source's: the next one is asked.
    NotMine,
    Done,
    // The run cannot go on as asked (URLs that cannot be read, a bucket
    // that does not exist): why, for the user, under the name as it may
    // be shown.
    Failed,
  };
  Outcome outcome = Outcome::NotMine;
  std::string shown_name;
  std::string why;
};

class Source {
 public:
  virtual ~Source() = default;
  // The entries `name` stands for, to `sink`, when it is this source's.
  virtual Yielded Yield(std::string_view name, bool lasting, const EntrySink& sink) = 0;
};

// Every name is a path to open, as given: the source asked last.
class PathSource final : public Source {
 public:
  Yielded Yield(std::string_view name, bool lasting, const EntrySink& sink) override;
};

// Hands `name` to the first of `sources` that takes it.
Yielded YieldFrom(std::span<Source* const> sources, std::string_view name, bool lasting, const EntrySink& sink);

// How an entry is examined besides what its reach says.
struct ExamineOptions {
  // As for ExamineFile.
  const sys::FileIdentity* list = nullptr;
  bool may_wait = true;
  const std::function<void()>* before_waiting = nullptr;
  // For a URL that could not be read: why, when given.
  RemoteCause* cause = nullptr;
};

// The entry's result, read as its reach says.
core::FileResult Examine(const sys::System& system, std::string_view name, const Reach& reach,
                         const ExamineOptions& options = {});

// Starts reading the entry without waiting, where its reach lets it be
// (a URL: the request is made, and its answer gives the result): `done`
// then gets the result once, on any thread, and true is returned. False
// for an entry that is examined only by waiting for it.
bool StartExamining(const sys::System& system, std::string_view name, const Reach& reach,
                    std::function<void(const core::FileResult&)> done);

// The entry's name as it may be shown: a URL's user and password never are.
// The name itself, or a copy made in `holder`.
std::string_view NameToShow(std::string_view name, const Reach& reach, std::string& holder);

}  // namespace tavik::sources
