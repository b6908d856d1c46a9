#include "engine/ordered_examinations.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "system/path_rules.h"
#include "system/process.h"

namespace tavik::engine {
namespace {

// An examination that takes longer than this waited for the storage: a
// cached file takes a few microseconds, even on a busy machine.
constexpr std::chrono::microseconds kWaited{100};
// Go wide when this many of the last kWindow examinations waited: one slow
// file (a preempted run, a first look at a folder) is not a cold archive.
constexpr std::uint32_t kWindow = 32;
constexpr std::uint32_t kWaitsToGoWide = 4;

}  // namespace

bool OrderedExaminations::WaitWindow::Note(bool waited) {
  // kWindow examinations, counted in bits, newest lowest.
  const bool oldest_waited = (bits >> (kWindow - 1) & 1U) != 0;
  bits = bits << 1 | (waited ? 1U : 0U);
  waits += (waited ? 1U : 0U);
  waits -= (oldest_waited ? 1U : 0U);
  return waits >= kWaitsToGoWide;
}

namespace {
// How often a wait for a result looks up to see whether the run must end.
constexpr std::chrono::milliseconds kLookEvery{20};
// Spread over the processors, the most results held back: enough that the
// run rarely waits for any one of them, and wakes a thread rarely.
constexpr std::size_t kSpreadHeld = 256;
// Names at hand in bulk that do not wait are handed over in claims, never
// one by one: a hand-off per cached file (a lock, a wake-up, a switch)
// costs more than examining it. A thread claims up to this many at once,
// and a sleeping one is woken only once this many wait: few enough that a
// file that turns out to wait holds up few others behind it on its thread.
constexpr std::size_t kMostClaimed = 32;

}  // namespace

struct OrderedExaminations::Pool {
  Pool(std::function<FileResult(std::string_view, const Place&, bool, bool)> examine,
       std::function<Clock::time_point()> now, unsigned jobs)
      : examine(std::move(examine)), now(std::move(now)), limit(jobs), jobs(jobs) {}

  std::function<FileResult(std::string_view, const Place&, bool, bool)> examine;
  std::function<Clock::time_point()> now;
  // The most threads the pool may start: the processors' count while it
  // is spread over them and files are not seen to wait, `jobs` otherwise.
  unsigned limit;
  WaitWindow recent;
  unsigned jobs;
  // Spread over the processors, with no file seen to wait: names are
  // claimed in bulk.
  bool bulk = false;
  std::mutex lock;
  std::condition_variable work_ready;
  std::condition_variable result_ready;
  // Every job not yet shown, oldest first; jobs at and after `next` are not
  // yet started. Only the run's thread adds and removes jobs, under the
  // lock; the pool's threads read the queue only under it, so the run's
  // thread reads it without.
  std::deque<Job> pending;
  std::size_t next = 0;
  bool closing = false;
  // Threads started (written under the lock, by the run's thread alone),
  // those still running, those started that have not yet come for work,
  // and those waiting for it.
  std::atomic<unsigned> started{0};
  unsigned running = 0;
  unsigned arriving = 0;
  unsigned idle = 0;
  // A thread failed to start: the pool stays as it is.
  bool full = false;
  // Read without the lock by a thread about to examine a file.
  std::atomic<bool> stopped{false};
  // The job the run's thread waits for, while it waits: the thread that
  // finishes that one wakes it, and no other does.
  std::atomic<const Job*> awaited{nullptr};
  std::condition_variable all_gone;
};

OrderedExaminations::OrderedExaminations(sys::Host& host, unsigned jobs, Hooks hooks)
    : host_(host),
      jobs_(jobs),
      hooks_(std::move(hooks)),
      pool_(std::make_shared<Pool>(hooks_.examine, hooks_.now, jobs)) {}

OrderedExaminations::~OrderedExaminations() {
  std::unique_lock<std::mutex> hold(pool_->lock);
  pool_->closing = true;
  pool_->work_ready.notify_all();
  // A run a break ended does not wait for a thread stuck on a file.
  if (ended_) return;
  pool_->all_gone.wait(hold, [this] { return pool_->running == 0; });
}

bool OrderedExaminations::Stopped() const { return pool_->stopped.load(); }

bool OrderedExaminations::IsWide() const { return pool_->started.load(std::memory_order_relaxed) != 0; }

unsigned OrderedExaminations::Threads() const { return pool_->started.load(std::memory_order_relaxed); }

bool OrderedExaminations::CheckEnd() {
  if (!ended_ && hooks_.should_end()) {
    ended_ = true;
    Stop();
  }
  return ended_;
}

void OrderedExaminations::Add(std::string_view name, bool lasting, Place place) {
  if (Stopped() || CheckEnd()) return;
  if (!IsWide()) {
    ExamineHere(name, lasting, place);
    return;
  }
  if (!MakeRoom()) return;
  Push(name, lasting, std::move(place));
  ShowDone(false);
}

void OrderedExaminations::AddKnown(std::string_view name, const FileResult& result, Place place) {
  if (Stopped() || CheckEnd()) return;
  if (!IsWide()) {
    if (!ShowInTurn(name, place, result)) Stop();
    return;
  }
  if (!MakeRoom()) return;
  Push(name, false, std::move(place), &result);
  ShowDone(false);
}

bool OrderedExaminations::ShowInTurn(std::string_view name, const Place& place, const FileResult& result) {
  if (place.walk != 0 && place.walk == moved_walk_ && name.starts_with(moved_folder_)) {
    // The folder's own name again (the walk found it moved too), or a name
    // within it.
    const std::size_t length = moved_folder_.size();
    if (name.size() == length || sys::IsFolderSeparator(name[length]) ||
        (length != 0 && sys::IsFolderSeparator(moved_folder_.back()))) {
      return true;
    }
  }
  if (!result.folder_moved) return hooks_.show(name, place, result);
  moved_folder_.assign(name.substr(0, place.folder_length));
  moved_walk_ = place.walk;
  FileResult moved = result;
  moved.folder_moved = false;
  return hooks_.show(moved_folder_, place, moved);
}

bool OrderedExaminations::MakeRoom() {
  // Results wait for their turn in memory: no more of them than a few per
  // job, however long the list.
  const std::size_t most = spread_ ? std::max(kSpreadHeld, std::size_t{2} * jobs_) : std::size_t{2} * jobs_;
  const auto full = [&] { return pool_->pending.size() >= most; };
  while (full() && !ended_ && !Stopped() && !CheckEnd()) {
    // Spread over the processors, this thread is one of them: it takes the
    // next name rather than sleep until the oldest result is in.
    if (spread_ && ExamineNextHere()) {
      ShowDone(false);
      continue;
    }
    ShowDone(true);
  }
  // A show meanwhile may have ended or stopped the run.
  return !ended_ && !Stopped();
}

bool OrderedExaminations::ExamineNextHere() {
  std::unique_lock<std::mutex> hold(pool_->lock);
  // Once files wait, this thread keeps to showing: the pool's threads wait
  // on the storage for it, and a file examined here would hold up the
  // names the others are to be handed.
  if (!pool_->bulk) return false;
  while (pool_->next < pool_->pending.size() && pool_->pending[pool_->next].done.load()) ++pool_->next;
  if (pool_->next == pool_->pending.size()) return false;
  Job& job = pool_->pending[pool_->next++];
  hold.unlock();
  const auto start = hooks_.now();
  job.result = hooks_.examine(job.Name(), job.place, true, true);
  const bool waited = hooks_.now() - start > kWaited;
  job.done.store(true);
  hold.lock();
  if (pool_->recent.Note(waited)) {
    pool_->limit = pool_->jobs;
    pool_->bulk = false;
  }
  return true;
}

void OrderedExaminations::SpreadOverProcessors(unsigned processors) {
  if (processors < 2 || jobs_ < 2 || spread_) return;
  spread_ = true;
  {
    const std::lock_guard<std::mutex> hold(pool_->lock);
    // This thread is the other one.
    pool_->limit = std::min(jobs_, processors - 1);
    pool_->bulk = true;
  }
  GoWide();
}

void OrderedExaminations::AllowJobs(unsigned jobs) {
  if (jobs <= jobs_) return;
  jobs_ = jobs;
  const std::lock_guard<std::mutex> hold(pool_->lock);
  // A pool already grown to every job grows on; one still held to the
  // processors grows once an examination waits, as ever.
  if (!pool_->bulk) pool_->limit = jobs;
  pool_->jobs = jobs;
}

// Starts one more thread for the pool; false when the system would not.
bool OrderedExaminations::StartThread() {
  // The thread's own share of the pool keeps it alive for as long as the
  // thread runs, whatever becomes of the run.
  if (sys::StartSharingThread(host_, pool_, &OrderedExaminations::Work) != 0) {
    pool_->full = true;
    return false;
  }
  ++pool_->started;
  ++pool_->running;
  ++pool_->arriving;
  return true;
}

// Hands a name to the pool, starting a thread for it when none is free;
// false when there is no thread to take it.
bool OrderedExaminations::Push(std::string_view name, bool lasting, Place place, const FileResult* known) {
  const std::lock_guard<std::mutex> hold(pool_->lock);
  if (known == nullptr) {
    const std::size_t waiting_jobs = pool_->pending.size() - pool_->next + 1;
    if (waiting_jobs > pool_->idle + pool_->arriving && pool_->started < pool_->limit && !pool_->full) StartThread();
  }
  if (pool_->started == 0) return false;
  Job& job = pool_->pending.emplace_back();
  if (lasting) {
    job.lasting = name;
    job.is_lasting = true;
  } else {
    job.copy = name;
  }
  job.place = std::move(place);
  if (known != nullptr) {
    // Done already: it only waits for its turn, and a thread that comes to
    // it passes it by.
    job.result = *known;
    job.done.store(true);
    if (pool_->next + 1 == pool_->pending.size()) ++pool_->next;
    return true;
  }
  if (pool_->idle == 0) return true;
  // In bulk, a sleeping thread is woken for a claim's worth of names, not
  // for each one; the run wakes one for fewer before it waits itself.
  if (!pool_->bulk || pool_->pending.size() - pool_->next >= kMostClaimed) pool_->work_ready.notify_one();
  return true;
}

// Wakes a sleeping thread for the names that wait unclaimed, before the
// run's thread waits, or shows what is done, instead of examining.
void OrderedExaminations::HandOver() {
  const std::lock_guard<std::mutex> hold(pool_->lock);
  if (pool_->idle != 0 && pool_->next < pool_->pending.size()) pool_->work_ready.notify_one();
}

bool OrderedExaminations::GoWide() {
  const std::lock_guard<std::mutex> hold(pool_->lock);
  return pool_->started != 0 || (!pool_->full && StartThread());
}

void OrderedExaminations::ExamineHere(std::string_view name, bool lasting, const Place& place) {
  const auto start = hooks_.now();
  // With one job there is no one else to wait for, but what is finished
  // leaves before the wait.
  FileResult result = hooks_.examine(name, place, false, true);
  if (result.would_wait) {
    // A file held by another program: it waits on the pool, the run goes on.
    if (jobs_ >= 2 && GoWide() && Push(name, lasting, place)) return;
    if (CheckEnd()) return;
    hooks_.before_waiting();
    result = hooks_.examine(name, place, true, true);
  }
  const bool waited = hooks_.now() - start > kWaited;
  // A break may have cut this examination short: the run ends here rather
  // than show what the break made of it.
  if (CheckEnd()) return;
  if (!ShowInTurn(name, place, result)) {
    Stop();
    return;
  }
  if (jobs_ < 2) return;
  if (recent_.Note(waited)) GoWide();
}

void OrderedExaminations::Work(const std::shared_ptr<Pool>& pool) {
  std::unique_lock<std::mutex> hold(pool->lock);
  --pool->arriving;
  std::vector<Job*> claimed;
  claimed.reserve(kMostClaimed);
  for (;;) {
    ++pool->idle;
    pool->work_ready.wait(hold, [&] { return pool->closing || pool->next < pool->pending.size(); });
    --pool->idle;
    if (pool->next == pool->pending.size()) break;
    // One name at a time where files wait, each to a thread of its own; in
    // bulk, a claim, so that the few threads the run's pace needs stay
    // awake and the others asleep.
    const std::size_t take = pool->bulk ? kMostClaimed : 1;
    claimed.clear();
    while (claimed.size() < take && pool->next < pool->pending.size()) {
      Job& job = pool->pending[pool->next++];
      if (!job.done.load()) claimed.push_back(&job);
    }
    // A claim's worth more waits: another sleeping thread takes it.
    if (pool->idle != 0 && pool->pending.size() - pool->next >= (pool->bulk ? kMostClaimed : 1)) {
      pool->work_ready.notify_one();
    }
    hold.unlock();
    std::uint64_t waits = 0;
    for (std::size_t at = 0; at < claimed.size(); ++at) {
      Job& job = *claimed[at];
      // A run stopped since this job was taken opens nothing more, and
      // shows nothing of it.
      const auto start = pool->now();
      if (!pool->stopped.load()) job.result = pool->examine(job.Name(), job.place, true, false);
      if (pool->now() - start > kWaited && at < 64) waits |= std::uint64_t{1} << at;
      job.done.store(true);
      // Only the result the run waits for wakes it: waking it for any
      // other would cost a switch per file for nothing.
      if (pool->awaited.load() == &job) {
        const std::lock_guard<std::mutex> wake(pool->lock);
        pool->result_ready.notify_all();
      }
    }
    hold.lock();
    // Files that wait are storage that makes the run wait: the pool may
    // grow to as many as were asked for, each taking one name at a time.
    for (std::size_t at = 0; at < claimed.size(); ++at) {
      if (pool->recent.Note(at < 64 && (waits >> at & 1U) != 0)) {
        pool->limit = pool->jobs;
        pool->bulk = false;
      }
    }
  }
  --pool->running;
  pool->all_gone.notify_all();
}

void OrderedExaminations::ShowDone(bool wait) {
  while (!pool_->pending.empty()) {
    const Job& front = pool_->pending.front();
    if (!front.done.load()) {
      if (!wait) return;
      HandOver();
      pool_->awaited.store(&front);
      {
        std::unique_lock<std::mutex> hold(pool_->lock);
        pool_->result_ready.wait_for(hold, kLookEvery, [&front] { return front.done.load(); });
      }
      pool_->awaited.store(nullptr);
      if (!front.done.load()) {
        if (CheckEnd()) return;
        continue;
      }
    }
    wait = false;
    // Once stopped (output failed, or the list was named) nothing more is
    // shown, not even what was under way then. Showing writes output,
    // which may wait on its reader: the pool goes on meanwhile.
    if (!Stopped()) {
      // A break may have cut this examination short on its thread: the
      // run ends here rather than show what the break made of it.
      if (CheckEnd()) return;
      if (!ShowInTurn(front.Name(), front.place, front.result)) Stop();
    }
    const std::lock_guard<std::mutex> hold(pool_->lock);
    pool_->pending.pop_front();
    // A job known from the start may leave before any thread came to it.
    if (pool_->next > 0) --pool_->next;
  }
}

bool OrderedExaminations::ShowFinished() {
  // The names' source may wait next: what it gave so far is handed over.
  HandOver();
  ShowDone(false);
  return !pool_->pending.empty();
}

void OrderedExaminations::ShowAll() {
  while (!ended_ && !pool_->pending.empty()) ShowDone(true);
}

void OrderedExaminations::Stop() {
  pool_->stopped = true;
  const std::lock_guard<std::mutex> hold(pool_->lock);
  // Jobs not yet started are dropped here, not by a thread that may never
  // come for them.
  for (std::size_t at = pool_->next; at < pool_->pending.size(); ++at) pool_->pending[at].done.store(true);
  pool_->next = pool_->pending.size();
  pool_->result_ready.notify_all();
}

}  // namespace tavik::engine
