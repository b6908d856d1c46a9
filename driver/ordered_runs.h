#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "driver/result.h"

namespace tavik::driver {

// Examines files in the order their names come and shows each result in that
// order, with up to `jobs` examinations under way at once.
//
// Threads cost more than they give on files in the page cache (a cached
// file's examination is a few microseconds, less than handing it to another
// thread), and give the storage's pace on files that are not, where each one
// waits. So a run starts one file after another and goes wide only once
// files are seen to wait: from then on names are handed to a pool, and the
// results, which may arrive in any order, are shown in the order of the
// names. Only the calling thread ever shows anything.
class OrderedRuns {
 public:
  // Told whether it may wait: the calling thread's examinations may not,
  // since every other file would wait with them; a result with
  // `would_wait` set sends that file to the pool.
  using Examine = std::function<FileResult(std::string_view name, bool may_wait)>;
  using Show = std::function<void(std::string_view name, const FileResult& result)>;
  // Called while waiting for a result, often enough for a break to end the
  // run promptly.
  using Idle = std::function<void()>;

  OrderedRuns(unsigned jobs, Examine examine, Show show, Idle idle);
  OrderedRuns(const OrderedRuns&) = delete;
  OrderedRuns& operator=(const OrderedRuns&) = delete;
  ~OrderedRuns();

  // Examines `name`, now or on the pool; shows the results that are due,
  // waiting for the oldest when as many names as allowed are pending. The
  // name is copied unless `lasting` says it outlives the run, as the words
  // of the command line do: those are handed on as they are, since a host
  // may know a word by where it lives.
  void Add(std::string_view name, bool lasting);
  // Shows every result still due. Called before the names' source may wait,
  // so that nothing examined is kept from the output meanwhile.
  void ShowAll();
  // No name not yet started is opened from now on; those are dropped.
  void Stop();
  bool IsWide() const { return !workers_.empty(); }

 private:
  struct Job {
    std::string copy;
    std::string_view lasting;
    bool is_lasting = false;
    FileResult result;
    bool done = false;
    bool dropped = false;
    // Worked out on use: a copy moves with the job.
    std::string_view Name() const { return is_lasting ? lasting : std::string_view(copy); }
  };

  void ExamineHere(std::string_view name, bool lasting);
  void Push(std::string_view name, bool lasting);
  void GoWide();
  void Work();
  // Shows the done results at the front, in order; waits for the front one
  // first when `wait` is set.
  void ShowDone(bool wait);

  const unsigned jobs_;
  Examine examine_;
  Show show_;
  Idle idle_;

  // While not wide: how many of the last examinations waited.
  std::uint32_t recent_ = 0;
  std::uint32_t recent_waits_ = 0;

  std::mutex lock_;
  std::condition_variable work_ready_;
  std::condition_variable result_ready_;
  // Every job not yet shown, oldest first; jobs at and after `next_` are
  // not yet started.
  std::deque<Job> pending_;
  std::size_t next_ = 0;
  bool stopping_ = false;
  bool closing_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace tavik::driver
