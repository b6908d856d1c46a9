#include "engine/ordered_examinations.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>
#include <vector>

#include "sources/borrowed_folders.h"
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
constexpr std::uint64_t kSpreadHeld = 256;
// Names at hand in bulk that do not wait are handed over in claims, never
// one by one: a hand-off per cached file (a lock, a wake-up, a switch)
// costs more than examining it. A thread claims up to this many at once,
// and a sleeping one is woken only once this many wait: few enough that a
// file that turns out to wait holds up few others behind it on its thread.
constexpr std::uint64_t kMostClaimed = 32;
// The most processors names in bulk are spread over, this thread among
// them. Past a few, the run's own thread (the names' source and all the
// output) sets the pace, and more threads only cost processor time: over
// 20,000 cached files in 40 folders, the walk spread over 4 took 0.41 of
// the time of one after another at 1.45 times its processor time, and
// over 8 or 15 no less time at 1.7 to 1.8 times the processor time. (With
// every thread sharing one table of handles, it was 0.5 at 1.8 times.)
constexpr unsigned kMostSpread = 4;
// The window's room: more than any run holds back (twice the most jobs a
// run is allowed, and kSpreadHeld), a power of two.
constexpr std::uint64_t kRoom = 1024;

}  // namespace

// What the pool's threads share with the run. The window is a ring of
// jobs: those from `shown` to `added` are in it. The run's thread alone
// fills the job at `added` and then counts it added, and shows the job at
// `shown` once it is done and then lets go of it; the pool's threads claim
// the jobs after `claimed`, a claim at a time, with one exchange and no
// lock, and mark each done once its result is in. A job's room is filled
// again only once it was shown, and a job is shown only once done, so a
// thread never loses a job it claimed before it is done with it.
struct OrderedExaminations::Pool {
  Pool(sys::Host& host, const Hooks& hooks, unsigned jobs)
      : host(host), examine(hooks.examine), start(hooks.start), now(hooks.now), limit(jobs), jobs(jobs) {}

  sys::Host& host;
  // The process, for threads with tables of handles of their own, opened
  // before the first thread starts; none where the system has no such
  // tables.
  sys::HostHandle process = sys::kNoFolder;

  std::function<FileResult(std::string_view, const Place&, bool, bool)> examine;
  decltype(Hooks::start) start;
  std::function<Clock::time_point()> now;
  // The most threads the pool may start: the processors' count while it
  // is spread over them and files are not seen to wait, `jobs` otherwise.
  std::atomic<unsigned> limit;
  // Under `lock`, but for the examinations that did not wait since the
  // last one that did, counted without it.
  WaitWindow recent;
  std::atomic<std::uint64_t> quiet{0};
  std::atomic<unsigned> jobs;
  // Spread over the processors, with no file seen to wait: names are
  // claimed in bulk.
  std::atomic<bool> bulk{false};

  // Made when the pool starts its first thread: a run that never goes
  // wide never needs it.
  std::unique_ptr<Job[]> ring;
  Job& At(std::uint64_t index) const { return ring[index & (kRoom - 1)]; }
  std::uint64_t shown = 0;
  std::atomic<std::uint64_t> added{0};
  std::atomic<std::uint64_t> claimed{0};

  // Sleeping threads wait on `work_ready`, the run's thread on
  // `result_ready`, the end of the run on `all_gone`, each under `lock`.
  std::mutex lock;
  std::condition_variable work_ready;
  std::condition_variable result_ready;
  std::condition_variable all_gone;
  bool closing = false;
  // Threads started (by the run's thread alone), those still running and
  // those started that have not yet come for work (under `lock`), and
  // those asleep waiting for it.
  std::atomic<unsigned> started{0};
  unsigned running = 0;
  std::atomic<unsigned> arriving{0};
  std::atomic<unsigned> idle{0};
  // Threads in an examination that waits on them: a thread that only
  // started one (a URL's request) is free again at once. Set while the
  // last name a thread took was started so.
  std::atomic<unsigned> examining{0};
  std::atomic<bool> starting{false};
  // A thread failed to start: the pool stays as it is.
  std::atomic<bool> full{false};
  // Read by a thread about to examine a file.
  std::atomic<bool> stopped{false};
  // The job the run's thread waits for, while it waits: the thread that
  // finishes that one wakes it, and no other does.
  std::atomic<const Job*> awaited{nullptr};

  // Claims up to `most` jobs: their first index and how many, none when no
  // job waits unclaimed.
  std::pair<std::uint64_t, std::uint64_t> Claim(std::uint64_t most) {
    std::uint64_t first = claimed.load();
    for (;;) {
      const std::uint64_t waiting = added.load() - first;
      if (waiting == 0 || waiting > kRoom) return {first, 0};
      const std::uint64_t count = std::min(waiting, most);
      if (claimed.compare_exchange_weak(first, first + count)) return {first, count};
    }
  }
  // The job at `index`, if it is still the one claimed and not done: a job
  // known from the start is done, and once shown its room may hold
  // another.
  Job* Claimed(std::uint64_t index) const {
    Job& job = At(index);
    if (job.done.load() || job.index.load() != index) return nullptr;
    return &job;
  }
  // Marks a job done, and wakes the run's thread if it waits for that one:
  // waking it for any other would cost a switch per file for nothing.
  void Done(Job& job) {
    job.done.store(true);
    if (awaited.load() == &job) {
      const std::lock_guard<std::mutex> hold(lock);
      result_ready.notify_all();
    }
  }
  // Whether a thread more would take names no thread is free to take, with
  // `coming` more about to be added. One thread starts at a time, and each
  // that has done a claim may start the next. In bulk, for a claim's
  // worth; where threads only start examinations (URLs' requests) and are
  // free again at once, only once every thread is held by one that waits;
  // otherwise, where each waits on its file, for a name more than the
  // threads not held by one could take.
  // `claiming` is 1 on a thread that just claimed names, which it is
  // about to examine itself.
  bool WantsThread(std::uint64_t coming, unsigned claiming) const {
    if (full.load() || arriving.load() != 0 || started.load() >= limit.load()) return false;
    const std::uint64_t waiting = added.load() + coming - claimed.load();
    if (waiting == 0 || waiting > kRoom) return false;
    if (bulk.load()) return waiting >= kMostClaimed && idle.load() == 0;
    // A thread that starts what it claimed is free again at once.
    if (starting.load()) return examining.load() >= started.load();
    const unsigned held = std::min(examining.load() + claiming, started.load());
    return waiting > started.load() - held;
  }
  // Starts one more thread, if the pool may; false when the system would
  // not start one, or the pool is full.
  bool Grow(const std::shared_ptr<Pool>& self) {
    const std::lock_guard<std::mutex> hold(lock);
    return StartHeld(self);
  }
  // The same, under `lock`.
  bool StartHeld(const std::shared_ptr<Pool>& self) {
    if (full || started >= limit) return false;
    // The thread's own share of the pool keeps it alive for as long as the
    // thread runs, whatever becomes of the run.
    if (sys::StartSharingThread(host, self, &OrderedExaminations::Work) != 0) {
      full = true;
      return false;
    }
    ++started;
    ++running;
    ++arriving;
    return true;
  }
  // Wakes one sleeping thread when jobs wait unclaimed.
  void Wake() {
    if (idle.load() == 0 || claimed.load() >= added.load()) return;
    const std::lock_guard<std::mutex> hold(lock);
    work_ready.notify_one();
  }
  // Files that wait are storage that makes the run wait: the pool may grow
  // to as many as were asked for, each taking one name at a time. Those
  // that did not wait are only counted, with no lock, until one does.
  void NoteExamined(std::uint64_t count, std::uint64_t waits) {
    if (waits == 0) {
      quiet += count;
      return;
    }
    const std::lock_guard<std::mutex> hold(lock);
    for (std::uint64_t before = std::min(quiet.exchange(0), std::uint64_t{kWindow}); before > 0; --before) {
      recent.Note(false);
    }
    bool waiting = false;
    for (std::uint64_t at = 0; at < count; ++at) waiting = recent.Note((waits >> at & 1U) != 0) || waiting;
    if (!waiting) return;
    limit = jobs.load();
    bulk = false;
  }
};

OrderedExaminations::OrderedExaminations(sys::Host& host, unsigned jobs, Hooks hooks)
    : host_(host), jobs_(jobs), hooks_(std::move(hooks)), pool_(std::make_shared<Pool>(host, hooks_, jobs)) {}

OrderedExaminations::~OrderedExaminations() {
  std::unique_lock<std::mutex> hold(pool_->lock);
  pool_->closing = true;
  pool_->work_ready.notify_all();
  // A run a break ended does not wait for a thread stuck on a file.
  if (ended_) return;
  pool_->all_gone.wait(hold, [this] { return pool_->running == 0; });
  // The process's own handle to itself; each thread closed its copy.
  if (pool_->process >= 0) host_.CloseFolder(pool_->process);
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
  const std::uint64_t most = spread_ ? std::max(kSpreadHeld, std::uint64_t{2} * jobs_) : std::uint64_t{2} * jobs_;
  const auto full = [&] { return pool_->added.load() - pool_->shown >= most; };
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
  // Once files wait, this thread keeps to showing: the pool's threads wait
  // on the storage for it, and a file examined here would hold up the
  // names the others are to be handed.
  if (!pool_->bulk.load()) return false;
  for (;;) {
    const auto [index, count] = pool_->Claim(1);
    if (count == 0) return false;
    Job* job = pool_->Claimed(index);
    if (job == nullptr) continue;
    const auto start = hooks_.now();
    job->result = hooks_.examine(job->Name(), job->place, true, true);
    const bool waited = hooks_.now() - start > kWaited;
    pool_->Done(*job);
    pool_->NoteExamined(1, waited ? 1 : 0);
    return true;
  }
}

void OrderedExaminations::SpreadOverProcessors(unsigned processors) {
  if (processors < 2 || jobs_ < 2 || spread_) return;
  spread_ = true;
  {
    const std::lock_guard<std::mutex> hold(pool_->lock);
    // This thread is the other one.
    pool_->limit = std::min({jobs_, processors, kMostSpread}) - 1;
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
// Under the lock.
bool OrderedExaminations::StartThread() {
  if (!pool_->ring) {
    pool_->ring = std::make_unique<Job[]>(kRoom);
    const sys::HostHandle process = host_.OpenProcess();
    if (process >= 0) pool_->process = process;
  }
  return pool_->StartHeld(pool_);
}

// Hands a name to the pool, starting a thread for it when it needs one;
// false when there is no thread to take it.
bool OrderedExaminations::Push(std::string_view name, bool lasting, Place place, const FileResult* known) {
  Pool& pool = *pool_;
  const std::uint64_t index = pool.added.load();
  if (known == nullptr && pool.WantsThread(1, 0)) pool.Grow(pool_);
  if (pool.started.load() == 0) return false;
  Job& job = pool.At(index);
  job.is_lasting = lasting;
  if (lasting) {
    job.lasting = name;
  } else {
    job.copy.assign(name);
  }
  job.place = std::move(place);
  job.index.store(index);
  // A result known from the start only waits for its turn: a thread that
  // comes to it passes it by.
  if (known != nullptr) job.result = *known;
  job.done.store(known != nullptr);
  pool.added.store(index + 1);
  if (known != nullptr || pool.idle.load() == 0) return true;
  // In bulk, a sleeping thread is woken for a claim's worth of names, not
  // for each one; the run wakes one for fewer before it waits itself.
  if (!pool.bulk.load() || index + 1 - pool.claimed.load() >= kMostClaimed) pool.Wake();
  return true;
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

void OrderedExaminations::Work(const std::shared_ptr<Pool>& shared) {
  Pool& pool = *shared;
  --pool.arriving;
  // Each thread opens and closes its files in a table of handles of its
  // own, where the system has them, and reaches a walk's folders by
  // borrowing each from the process's table.
  std::optional<sources::BorrowedFolders> borrowed;
  if (pool.process >= 0 && pool.host.OwnHandleTable() == 0) borrowed.emplace(pool.host, pool.process);
  // Set while the names this thread takes are started, not waited for:
  // it takes a claim of them at a time, as few threads keep up with many.
  bool starting = false;
  for (;;) {
    // One name at a time where files wait, each to a thread of its own; in
    // bulk, a claim, so that the few threads the run's pace needs stay
    // awake and the others asleep.
    const auto [first, count] = pool.Claim(pool.bulk.load() || starting ? kMostClaimed : 1);
    if (count == 0) {
      std::unique_lock<std::mutex> hold(pool.lock);
      ++pool.idle;
      pool.work_ready.wait(hold, [&] { return pool.closing || pool.claimed.load() < pool.added.load(); });
      --pool.idle;
      if (pool.closing && pool.claimed.load() >= pool.added.load()) break;
      continue;
    }
    // A claim's worth more waits: another sleeping thread takes it. Names
    // may still wait for a thread after the run has added its last: one
    // more starts now, if they need it, before this one waits on its own.
    if (pool.bulk.load() && pool.added.load() - pool.claimed.load() >= kMostClaimed) pool.Wake();
    if (pool.WantsThread(0, 1)) pool.Grow(shared);
    std::uint64_t waits = 0;
    for (std::uint64_t at = 0; at < count; ++at) {
      Job* job = pool.Claimed(first + at);
      if (job == nullptr) continue;
      // A run stopped since this job was taken opens nothing more, and
      // shows nothing of it.
      const auto start = pool.now();
      if (!pool.stopped.load()) {
        const sys::HostHandle folder = borrowed && job->place.folder ? borrowed->For(job->place.folder) : 0;
        if (folder < 0) {
          job->result = core::Refused(core::Outcome::Missing, sys::ReasonOf(static_cast<int>(-folder)));
        } else if (pool.start && pool.start(job->Name(), job->place, [shared, job](const FileResult& result) {
                     job->result = result;
                     shared->Done(*job);
                   })) {
          // Done when its answer comes, on whatever thread brings it.
          starting = true;
          if (!pool.starting.load(std::memory_order_relaxed)) pool.starting = true;
          continue;
        } else {
          starting = false;
          // Written only when it changes: every thread reads it.
          if (pool.starting.load(std::memory_order_relaxed)) pool.starting = false;
          if (borrowed && job->place.folder) job->place.own_handle = folder;
          // Counted only where threads start as files wait: in bulk no
          // thread starts for a file held up.
          const bool counted = !pool.bulk.load(std::memory_order_relaxed);
          if (counted) ++pool.examining;
          job->result = pool.examine(job->Name(), job->place, true, false);
          if (counted) --pool.examining;
        }
      }
      if (pool.now() - start > kWaited) waits |= std::uint64_t{1} << at;
      pool.Done(*job);
    }
    pool.NoteExamined(count, waits);
  }
  if (borrowed) {
    borrowed.reset();
    // This thread's copy, in its own table.
    pool.host.CloseFolder(pool.process);
  }
  const std::lock_guard<std::mutex> hold(pool.lock);
  --pool.running;
  pool.all_gone.notify_all();
}

void OrderedExaminations::ShowDone(bool wait) {
  Pool& pool = *pool_;
  while (pool.shown < pool.added.load()) {
    Job& front = pool.At(pool.shown);
    if (!front.done.load()) {
      if (!wait) return;
      pool.Wake();
      // A thread that started the last may have gone on before the one
      // before it was counted as held, as on a busy machine: looked at
      // again at each wait, so names never wait on a thread none starts.
      if (pool.WantsThread(0, 0)) pool.Grow(pool_);
      pool.awaited.store(&front);
      {
        std::unique_lock<std::mutex> hold(pool.lock);
        pool.result_ready.wait_for(hold, kLookEvery, [&front] { return front.done.load(); });
      }
      pool.awaited.store(nullptr);
      if (!front.done.load()) {
        if (CheckEnd()) return;
        continue;
      }
    }
    wait = false;
    // A job known from the start that no thread has come to yet is passed
    // here, before its room may hold another.
    std::uint64_t claimed = pool.claimed.load();
    while (claimed <= pool.shown && !pool.claimed.compare_exchange_weak(claimed, pool.shown + 1)) {
    }
    // Once stopped (output failed, or the list was named) nothing more is
    // shown, not even what was under way then. Showing writes output,
    // which may wait on its reader: the pool goes on meanwhile.
    if (!Stopped()) {
      // A break may have cut this examination short on its thread: the
      // run ends here rather than show what the break made of it.
      if (CheckEnd()) return;
      if (!ShowInTurn(front.Name(), front.place, front.result)) Stop();
    }
    // What it was read through (a walk's folder) is let go of now, not when
    // the room is filled again.
    front.place = Place();
    ++pool.shown;
  }
}

bool OrderedExaminations::ShowFinished() {
  // The names' source may wait next: what it gave so far is handed over.
  if (IsWide()) pool_->Wake();
  ShowDone(false);
  return pool_->shown < pool_->added.load();
}

void OrderedExaminations::ShowAll() {
  while (!ended_ && pool_->shown < pool_->added.load()) ShowDone(true);
}

void OrderedExaminations::Stop() {
  Pool& pool = *pool_;
  pool.stopped = true;
  // Jobs not yet claimed are dropped here, not by a thread that may never
  // come for them.
  const std::uint64_t added = pool.added.load();
  for (std::uint64_t at = pool.claimed.exchange(added); at < added; ++at) pool.At(at).done.store(true);
  const std::lock_guard<std::mutex> hold(pool.lock);
  pool.result_ready.notify_all();
}

}  // namespace tavik::engine
