#include "system/process.h"

namespace tavik::sys {
namespace {

// The one place a break is kept where a signal can find it.
std::atomic<UserBreak*> watched{nullptr};

void NoteUserBreak() {
  // Nothing else is safe here; the run sees the break at its next look.
  if (UserBreak* const breaks = watched.load()) breaks->Note();
}

}  // namespace

UserBreak::~UserBreak() {
  UserBreak* self = this;
  watched.compare_exchange_strong(self, nullptr);
}

void WatchForUserBreak(Host& host, UserBreak& breaks) {
  watched.store(&breaks);
  host.CatchUserBreak(NoteUserBreak);
}

std::span<const char* const> CommandLineWords(Host& host, int argc, char** argv) {
  return host.CommandLineWords(argc, argv);
}

bool IsOwnStream(Host& host, const FileIdentity& file) {
  if (!file.stream || !file.known) return false;
  return SameFile(file, host.StreamIdentity(Stream::Output)) || SameFile(file, host.StreamIdentity(Stream::Error));
}

}  // namespace tavik::sys
