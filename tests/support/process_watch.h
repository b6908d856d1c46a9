#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

#include "tests/support/fixtures.h"

namespace tavik::testing {

// Whether a process's state can be read (from /proc), to know it waits in a
// system call; where it cannot, the cases that need it skip.
bool CanSeeProcessState();
// The process's state letter from /proc ('S' while it sleeps in a system
// call), or '?' when it cannot be read.
char ProcessState(pid_t pid);
// Waits until the process sleeps in a system call; false if it has not
// within 10 seconds.
bool WaitUntilBlocked(pid_t pid);
// The exit status as WaitForProgram gives it, or -1 if the process has not
// ended within `limit`; it is then killed, so a test never hangs.
int WaitWithin(pid_t pid, std::chrono::milliseconds limit);
// Makes the named pipe `fifo` (unless it is there) and starts a writer that
// waits on it to write `bytes`, from a file kept in `dir`; returns once the
// writer waits, so a run that opens the pipe finds it.
pid_t StartWaitingWriter(const TempDir& dir, const std::string& fifo, const Bytes& bytes);

// Starts a program that holds `path` under a lease, as a file server does,
// and lets go once the system asks for the file back, or, where `go` is a
// descriptor, only once a byte (or its end) arrives on it after that. Its
// exit status is 0 when the system asked. Returns -1 where no lease can be
// taken (another file system, another user).
pid_t StartLeaseHolder(const std::string& path, int go = -1);
// The same, but once the system asks for the file back the holder first
// runs `on_break` (in its own process, so only system calls), then lets go:
// whoever broke the lease goes on only after `on_break` is done, which lets
// a test change a tree at a chosen point of a run without any timing.
pid_t StartLeaseHolder(const std::string& path, const std::function<void()>& on_break);

}  // namespace tavik::testing
