#pragma once

#include <cstdint>

namespace tavik::fileio {

// Codes with a meaning of their own; any other non-zero code is an error
// number of the host (see status.cpp for how they map).
inline constexpr std::uint16_t StatusShortRead = 100;
inline constexpr std::uint16_t StatusShortWrite = 101;
// A file on disk changed every time its header was read: no header and
// length of one state could be had.
inline constexpr std::uint16_t StatusFileChanged = 102;
inline constexpr std::uint16_t StatusNotOpen = 103;

// The pending code is the calling thread's own: an examination runs on one
// thread, and its failures are never another's to take.

// Returns the pending code (0 when none) and clears it.
std::uint16_t TakeStatus();

// For the layer itself: a failure replaces whatever code was pending.
void RecordStatus(std::uint16_t code);
// Records a failed system call from its (positive) host error number.
void RecordHostError(int error_number);
bool StatusIsPending();
// For the layer itself: true when `host_result` is a failure (a negative
// error number), which is then recorded, so the caller only has to stop.
bool RecordIfFailed(std::int64_t host_result);

}  // namespace tavik::fileio
