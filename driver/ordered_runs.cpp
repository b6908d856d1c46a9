#include "driver/ordered_runs.h"

#include <utility>

namespace tavik::driver {
namespace {

// An examination that takes longer than this waited for the storage: a
// cached file takes a few microseconds, even on a busy machine.
constexpr std::chrono::microseconds kWaited{100};
// Go wide when this many of the last kWindow examinations waited: one slow
// file (a preempted run, a first look at a folder) is not a cold archive.
constexpr std::uint32_t kWindow = 32;
constexpr std::uint32_t kWaitsToGoWide = 4;
// How often a wait for a result looks up to see whether the run must end.
constexpr std::chrono::milliseconds kIdleEvery{20};

}  // namespace

OrderedRuns::OrderedRuns(unsigned jobs, Examine examine, Show show, Idle idle)
    : jobs_(jobs), examine_(std::move(examine)), show_(std::move(show)), idle_(std::move(idle)) {}

OrderedRuns::~OrderedRuns() {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    closing_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void OrderedRuns::Add(std::string_view name, bool lasting) {
  if (stopping_) return;
  if (!IsWide()) {
    ExamineHere(name, lasting);
    return;
  }
  // Results wait for their turn in memory: no more of them than a few per
  // worker, however long the list.
  const std::size_t most = std::size_t{2} * jobs_;
  const auto full = [&] {
    const std::lock_guard<std::mutex> hold(lock_);
    return pending_.size() >= most;
  };
  while (full()) ShowDone(true);
  Push(name, lasting);
  ShowDone(false);
}

void OrderedRuns::Push(std::string_view name, bool lasting) {
  Job job;
  if (lasting) {
    job.lasting = name;
    job.is_lasting = true;
  } else {
    job.copy = name;
  }
  {
    const std::lock_guard<std::mutex> hold(lock_);
    pending_.push_back(std::move(job));
  }
  work_ready_.notify_one();
}

void OrderedRuns::ExamineHere(std::string_view name, bool lasting) {
  const auto start = std::chrono::steady_clock::now();
  // With one job there is no one else to wait for.
  const FileResult result = examine_(name, jobs_ < 2);
  if (result.would_wait) {
    // A file held by another program: it waits on the pool, the run goes on.
    GoWide();
    Push(name, lasting);
    return;
  }
  const bool waited = std::chrono::steady_clock::now() - start > kWaited;
  show_(name, result);
  if (jobs_ < 2) return;
  // A window of kWindow examinations, counted in bits, newest lowest.
  const bool oldest_waited = (recent_ >> (kWindow - 1) & 1U) != 0;
  recent_ = recent_ << 1 | (waited ? 1U : 0U);
  recent_waits_ += (waited ? 1U : 0U);
  recent_waits_ -= (oldest_waited ? 1U : 0U);
  if (recent_waits_ >= kWaitsToGoWide) GoWide();
}

void OrderedRuns::GoWide() {
  workers_.reserve(jobs_);
  for (unsigned i = 0; i < jobs_; ++i) workers_.emplace_back([this] { Work(); });
}

void OrderedRuns::Work() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    work_ready_.wait(hold, [this] { return closing_ || next_ < pending_.size(); });
    if (next_ == pending_.size()) return;
    Job& job = pending_[next_++];
    if (stopping_) {
      job.dropped = true;
      job.done = true;
      result_ready_.notify_all();
      continue;
    }
    hold.unlock();
    FileResult result = examine_(job.Name(), true);
    hold.lock();
    // Only this worker writes the job until it is marked done, and a job is
    // never removed before then, so the reference still holds.
    job.result = result;
    job.done = true;
    result_ready_.notify_all();
  }
}

void OrderedRuns::ShowDone(bool wait) {
  std::unique_lock<std::mutex> hold(lock_);
  while (!pending_.empty()) {
    if (!pending_.front().done) {
      if (!wait) return;
      result_ready_.wait_for(hold, kIdleEvery, [this] { return pending_.front().done; });
      if (!pending_.front().done) {
        hold.unlock();
        idle_();
        hold.lock();
        continue;
      }
    }
    Job job = std::move(pending_.front());
    pending_.pop_front();
    --next_;
    wait = false;
    if (job.dropped) continue;
    // Showing writes output, which may wait on its reader: the workers go on
    // meanwhile.
    hold.unlock();
    show_(job.Name(), job.result);
    hold.lock();
  }
}

void OrderedRuns::ShowAll() {
  for (;;) {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      if (pending_.empty()) return;
    }
    ShowDone(true);
  }
}

void OrderedRuns::Stop() {
  const std::lock_guard<std::mutex> hold(lock_);
  stopping_ = true;
}

}  // namespace tavik::driver
