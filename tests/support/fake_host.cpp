#include "tests/support/fake_host.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "output/console.h"
#include "system/process.h"

namespace tavik::testing {
namespace {

// What the last CatchUserBreak asked to have called on a break.
void (*break_note)() = nullptr;

}  // namespace

FakeHost::FakeHost() = default;
FakeHost::~FakeHost() = default;

void RaiseUserBreak() {
#ifdef _WIN32
  // A console control event needs a console, which a test process may not
  // have (none under Wine); the end-to-end test sends a real one.
  if (break_note != nullptr) break_note();
#else
  static_cast<void>(std::raise(SIGINT));
#endif
}

void FakeHost::CatchUserBreak(void (*note)()) {
  break_note = note;
  sys::SystemHost().CatchUserBreak(note);
}

void FakeHost::Fail(Call call, int nth, int error_number) {
  const std::lock_guard<std::recursive_mutex> hold(lock_);
  failures_[{call, nth}] = error_number;
}

void FakeHost::Fail(Call call, const std::string& name, int nth, int error_number) {
  const std::lock_guard<std::recursive_mutex> hold(lock_);
  named_failures_[{call, name, nth}] = error_number;
}

void FakeHost::ShortWrite(int nth, std::int64_t accepted) {
  const std::lock_guard<std::recursive_mutex> hold(lock_);
  short_writes_[nth] = accepted;
}

int FakeHost::Count(Call call) const {
  const std::lock_guard<std::recursive_mutex> hold(lock_);
  const auto found = counts_.find(call);
  return found == counts_.end() ? 0 : found->second;
}

std::string FakeHost::Output() const {
  std::string all;
  for (const std::string& piece : writes) all += piece;
  return all;
}

bool FakeHost::Environment(const char* name, std::string& value) {
  const auto set = environment.find(name);
  if (set == environment.end()) return sys::SystemHost().Environment(name, value);
  if (!set->second) return false;
  value = *set->second;
  return true;
}

int FakeHost::Planned(Call call, const std::string* name) {
  const std::lock_guard<std::recursive_mutex> hold(lock_);
  const int nth = ++counts_[call];
  if (const auto found = failures_.find({call, nth}); found != failures_.end()) return found->second;
  if (name == nullptr) return 0;
  const int nth_there = ++named_counts_[{call, *name}];
  for (const int planned : {nth_there, 0}) {
    const auto found = named_failures_.find({call, *name, planned});
    if (found != named_failures_.end()) return found->second;
  }
  return 0;
}

std::optional<std::string> FakeHost::NameOf(sys::HostHandle handle) const {
  const std::lock_guard<std::recursive_mutex> hold(lock_);
  const auto named = file_names_.find(handle);
  if (named == file_names_.end()) return std::nullopt;
  return named->second;
}

sys::HostHandle FakeHost::OpenForReading(sys::HostHandle at, const char* name, const sys::OpenRules& rules,
                                         sys::InputKind& kind, sys::FileState& state, sys::FileIdentity& identity) {
  {
    const std::lock_guard<std::recursive_mutex> hold(lock_);
    opened.emplace_back(name);
    open_rules.push_back(rules.what);
  }
  const std::string named(name);
  if (const int error = Planned(Call::Open, &named)) return -error;
  const sys::HostHandle handle = sys::SystemHost().OpenForReading(at, name, rules, kind, state, identity);
  if (handle < 0) return handle;
  {
    const std::lock_guard<std::recursive_mutex> hold(lock_);
    ++open_handles;
    file_names_[handle] = named;
    identities.push_back(identity);
    if (adjust_state) adjust_state(0, state);
  }
  if (after_open) after_open();
  if (after_open_of) after_open_of(name);
  return handle;
}

int FakeHost::StatusAt(const char* path, bool follow, sys::FileIdentity& identity, sys::FileState& state) {
  {
    const std::lock_guard<std::recursive_mutex> hold(lock_);
    statuses_at.emplace_back(path);
  }
  const std::string named(path);
  if (const int error = Planned(Call::StatusAt, &named)) return -error;
  return sys::SystemHost().StatusAt(path, follow, identity, state);
}

sys::HostHandle FakeHost::OpenFolder(sys::HostHandle at, const char* name, bool follow,
                                     const std::uint64_t* plain_device, sys::FileIdentity& identity) {
  {
    const std::lock_guard<std::recursive_mutex> hold(lock_);
    opened_folders.emplace_back(name);
  }
  const std::string named(name);
  if (const int error = Planned(Call::OpenFolder, &named)) return -error;
  const sys::HostHandle handle = sys::SystemHost().OpenFolder(at, name, follow, plain_device, identity);
  if (handle < 0) return handle;
  const std::lock_guard<std::recursive_mutex> hold(lock_);
  if (adjust_folder_identity) adjust_folder_identity(name, identity);
  most_open_folders = std::max(most_open_folders, ++open_folders);
  folder_names_[handle] = name;
  return handle;
}

int FakeHost::ReadFolder(sys::HostHandle folder, sys::FolderListing& listing) {
  std::optional<std::string> named;
  {
    const std::lock_guard<std::recursive_mutex> hold(lock_);
    const auto found = folder_names_.find(folder);
    if (found != folder_names_.end()) named = found->second;
  }
  if (const int error = Planned(Call::ReadFolder, named ? &*named : nullptr)) return -error;
  const int result = sys::SystemHost().ReadFolder(folder, listing);
  if (after_folder_read) after_folder_read(listing);
  return result;
}

int FakeHost::EntryTypeAt(sys::HostHandle folder, const char* name, bool follow, sys::EntryType& type) {
  const std::string named(name);
  if (const int error = Planned(Call::EntryTypeAt, &named)) return -error;
  return sys::SystemHost().EntryTypeAt(folder, name, follow, type);
}

int FakeHost::CloseFolder(sys::HostHandle folder) {
  std::optional<std::string> named;
  {
    // Forgotten before the handle is let go of, which another thread may
    // be given next.
    const std::lock_guard<std::recursive_mutex> hold(lock_);
    --open_folders;
    if (const auto found = folder_names_.find(folder); found != folder_names_.end()) {
      named = found->second;
      folder_names_.erase(found);
    }
  }
  const int result = sys::SystemHost().CloseFolder(folder);
  if (const int error = Planned(Call::CloseFolder, named ? &*named : nullptr)) return -error;
  return result;
}

sys::HostHandle FakeHost::OpenList(const char* name, sys::FileIdentity& identity) {
  const sys::HostHandle handle = sys::SystemHost().OpenList(name, identity);
  const std::lock_guard<std::recursive_mutex> hold(lock_);
  if (handle >= 0) {
    ++open_handles;
    file_names_[handle] = name;
  }
  return handle;
}

std::int64_t FakeHost::ReadList(sys::HostHandle handle, std::uint8_t* into, std::size_t count) {
  const std::optional<std::string> named = NameOf(handle);
  if (const int error = Planned(Call::ReadList, named ? &*named : nullptr)) return -error;
  const std::int64_t got = Read(handle, into, count);
  if (got != -EAGAIN && got != -EWOULDBLOCK) return got;
  return sys::SystemHost().ReadList(handle, into, count);
}

std::int64_t FakeHost::Read(sys::HostHandle handle, std::uint8_t* into, std::size_t count) {
  const std::optional<std::string> named = NameOf(handle);
  if (const int error = Planned(Call::Read, named ? &*named : nullptr)) return -error;
  bool breaks_now = false;
  {
    const std::lock_guard<std::recursive_mutex> hold(lock_);
    if (named && break_during_read_of_ == named) {
      breaks_now = true;
      break_during_read_of_.reset();
    }
  }
  // Not under the lock: a read may wait on a pipe's writer.
  const std::int64_t got = sys::SystemHost().Read(handle, into, count);
  const std::lock_guard<std::recursive_mutex> hold(lock_);
  if (got > 0) bytes_read += got;
  if (after_read) after_read();
  if (breaks_now) RaiseUserBreak();
  return got;
}

int FakeHost::Status(sys::HostHandle handle, sys::FileState& state) {
  const std::lock_guard<std::recursive_mutex> hold(lock_);
  if (before_status) before_status();
  const std::optional<std::string> named = NameOf(handle);
  if (const int error = Planned(Call::Status, named ? &*named : nullptr)) return -error;
  const int result = sys::SystemHost().Status(handle, state);
  if (result == 0 && adjust_state) adjust_state(++states_, state);
  return result;
}

std::int64_t FakeHost::Seek(sys::HostHandle handle, std::int64_t offset, sys::SeekFrom from) {
  const std::optional<std::string> named = NameOf(handle);
  if (const int error = Planned(Call::Seek, named ? &*named : nullptr)) return -error;
  return sys::SystemHost().Seek(handle, offset, from);
}

int FakeHost::Close(sys::HostHandle handle) {
  std::optional<std::string> named;
  {
    // Forgotten before the handle is let go of, which another thread may
    // be given next.
    const std::lock_guard<std::recursive_mutex> hold(lock_);
    if (const auto found = file_names_.find(handle); found != file_names_.end()) {
      named = found->second;
      file_names_.erase(found);
    }
  }
  // A failing close still releases the handle, as on Linux.
  const int result = sys::SystemHost().Close(handle);
  const std::lock_guard<std::recursive_mutex> hold(lock_);
  --open_handles;
  if (const int error = Planned(Call::Close, named ? &*named : nullptr)) return -error;
  return result;
}

std::int64_t FakeHost::Write(sys::Stream stream, const char* bytes, std::size_t count) {
  const std::lock_guard<std::recursive_mutex> hold(lock_);
  if (stream == sys::Stream::Error) {
    error_writes.emplace_back(bytes, count);
    return static_cast<std::int64_t>(count);
  }
  if (interrupted_writes_ > 0) {
    --interrupted_writes_;
    RaiseUserBreak();
    return -InterruptedError();
  }
  if (const int error = Planned(Call::Write)) return -error;
  const auto planned_short = short_writes_.find(Count(Call::Write));
  const std::size_t taken =
      planned_short == short_writes_.end() ? count : static_cast<std::size_t>(planned_short->second);
  writes.emplace_back(bytes, taken);
  return static_cast<std::int64_t>(taken);
}

sys::HostHandle FakeHost::BorrowFolder(sys::HostHandle process, sys::HostHandle folder, sys::FileIdentity& identity) {
  std::optional<std::string> named;
  {
    const std::lock_guard<std::recursive_mutex> hold(lock_);
    if (const auto found = folder_names_.find(folder); found != folder_names_.end()) named = found->second;
  }
  if (const int error = Planned(Call::BorrowFolder, named ? &*named : nullptr)) return -error;
  return sys::SystemHost().BorrowFolder(process, folder, identity);
}

int FakeHost::StartThread(void (*body)(void*), void* argument) {
  if (const int error = Planned(Call::StartThread)) return -error;
  return sys::SystemHost().StartThread(body, argument);
}

void FakeHost::WatchForUserBreak() { sys::WatchForUserBreak(*this, breaks); }

void FakeHost::Exit(int status) { throw ExitRequest{status}; }

int RunToExit(FakeHost& host, const std::function<int()>& body) {
  try {
    output::EndProcess(host.system, host.console, body());
  } catch (const ExitRequest& exit) {
    return exit.status;
  }
}

}  // namespace tavik::testing
