#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/result.h"
#include "sources/source.h"
#include "system/host.h"

namespace tavik::engine {

using core::FileResult;

// Examines files in the order their names come and shows each result in that
// order, with up to `jobs` examinations under way at once.
//
// Threads cost more than they give on files in the page cache (a cached
// file's examination is a few microseconds, less than handing it to another
// thread), and give the storage's pace on files that are not, where each one
// waits. So a run starts one file after another and goes wide only once
// files are seen to wait: from then on names are handed to a pool, and the
// results, which may arrive in any order, are shown in the order of the
// names. Only the calling thread ever shows anything. A walk's entry found
// under a moved folder (FileResult::folder_moved) is shown as the folder's
// record, and nothing of that folder's after it in the walk is shown, even
// what was examined meanwhile: the output is the same with any `jobs`. The
// pool's threads start as work needs them, each with a small stack; a
// thread that cannot start leaves the run to those that did, or to the
// calling thread alone.
class OrderedExaminations {
 public:
  using Clock = std::chrono::steady_clock;
  // How each name is read, as its source said.
  using Place = sources::Reach;

  struct Hooks {
    // Told whether it may wait, and whether it runs on the showing thread
    // (`in_line`), where output held may be written before a wait. A result
    // with `would_wait` set (a file another program holds under a lease)
    // sends that file to the pool, or with one job, has it examined again
    // in line, waiting, once the output held has left.
    std::function<FileResult(std::string_view name, const Place& place, bool may_wait, bool in_line)> examine;
    // Where set, starts the examination of a name on the pool without
    // waiting for it, where the name lets it (a URL's request): true, and
    // `finish` is then called once, on any thread, with the result; false
    // for a name `examine` is to examine. So the names that wait on a
    // server hold no thread each while they wait.
    std::function<bool(std::string_view name, const Place& place, std::function<void(const FileResult&)> finish)> start;
    // False stops the run (as Stop does) once the result is shown.
    std::function<bool(std::string_view name, const Place& place, const FileResult& result)> show;
    // Asked before each result is shown and while waiting for one: true
    // (a user break) ends the run there, with nothing more shown.
    std::function<bool()> should_end = [] { return false; };
    // Runs before the calling thread waits on a file in line: the output
    // held leaves first.
    std::function<void()> before_waiting = [] {};
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
  };

  // Threads are started through `host`.
  OrderedExaminations(sys::Host& host, unsigned jobs, Hooks hooks);
  OrderedExaminations(const OrderedExaminations&) = delete;
  OrderedExaminations& operator=(const OrderedExaminations&) = delete;
  ~OrderedExaminations();

  // Examines `name`, now or on the pool; shows the results that are due,
  // waiting for the oldest when as many names as allowed are pending. The
  // name is copied unless `lasting` says it outlives the run, as the words
  // of the command line do: those are handed on as they are, since a host
  // may know a word by where it lives.
  void Add(std::string_view name, bool lasting, Place place = {});
  // Shows `result` for `name` in its turn, as if examined: a walk's entry
  // it never opens (only the place's `walk` counts).
  void AddKnown(std::string_view name, const FileResult& result, Place place = {});
  // Shows the results that are done, in order, without waiting: before the
  // names' source may wait, so that nothing finished is kept from the
  // output meanwhile. True while results are still due.
  bool ShowFinished();
  // Shows every result still due.
  void ShowAll();
  // No name not yet started is opened from now on; those are dropped.
  void Stop();
  // Goes wide at once over `processors` (a few at most), for names that
  // are at hand in bulk (a folder's entries): the calling thread examines
  // beside one thread per other processor, each claiming names a few dozen
  // at a time, and the run holds more results back so that none of them
  // often waits for another. Once an examination is seen to wait, the pool
  // grows to `jobs` as ever, each thread taking one name at a time.
  // Nothing changes with one processor or one job.
  void SpreadOverProcessors(unsigned processors);
  // Allows up to `jobs` examinations at once from now on, where that is
  // more than allowed so far: for names that wait on something other than
  // the storage (a server's answer), where more at once costs nothing but
  // threads.
  void AllowJobs(unsigned jobs);
  // True once `should_end` ended the run.
  bool Ended() const { return ended_; }
  bool IsWide() const;
  // How many threads the pool has started.
  unsigned Threads() const;

 private:
  // A name in the window, from when it is added until its result is shown.
  // Jobs never move: a thread that claimed one marks it done, with no
  // lock, once its result is in.
  struct Job {
    std::string copy;
    std::string_view lasting;
    bool is_lasting = false;
    Place place;
    FileResult result;
    // Which job of the run this room holds now: a thread that claimed an
    // earlier one after it was shown finds another here, and passes it by.
    std::atomic<std::uint64_t> index{~std::uint64_t{0}};
    std::atomic<bool> done{false};
    std::string_view Name() const { return is_lasting ? lasting : std::string_view(copy); }
  };
  // What the pool's threads share with the run. Owned jointly, so that a
  // run ended by a break can return without waiting for a thread that is
  // still waiting on a file: the process ends under it.
  struct Pool;

  void ExamineHere(std::string_view name, bool lasting, const Place& place);
  // Waits, showing what is due, until the pool has room for another job;
  // false when the run ended or stopped meanwhile.
  bool MakeRoom();
  // Examines the oldest name not yet started on the calling thread; false
  // when there is none.
  bool ExamineNextHere();
  bool Push(std::string_view name, bool lasting, Place place, const FileResult* known = nullptr);
  bool StartThread();
  bool GoWide();
  static void Work(const std::shared_ptr<Pool>& shared);
  // Shows the done results at the front, in order; waits for the front one
  // first when `wait` is set.
  void ShowDone(bool wait);
  // Shows one result in its turn, unless it belongs to a moved folder
  // already shown as such; false when the run is to stop.
  bool ShowInTurn(std::string_view name, const Place& place, const FileResult& result);
  bool CheckEnd();
  bool Stopped() const;

  sys::Host& host_;
  unsigned jobs_;
  Hooks hooks_;
  bool ended_ = false;
  bool spread_ = false;
  // The last folder shown as moved, and its walk: what comes after it in
  // that walk and lies within it is never shown.
  std::string moved_folder_;
  std::uint64_t moved_walk_ = 0;

  // Which of the last examinations waited; Note says when enough did for
  // the storage to be making the run wait.
  struct WaitWindow {
    std::uint32_t bits = 0;
    std::uint32_t waits = 0;
    bool Note(bool waited);
  };
  // While not wide.
  WaitWindow recent_;

  std::shared_ptr<Pool> pool_;
};

}  // namespace tavik::engine
