#pragma once

#include <cstdint>

#include "core/reason.h"

namespace tavik::fileio {

// Codes with a meaning of their own (see core/reason.h); any other non-zero
// code is an error number of the host (see status.cpp for how they map).
inline constexpr std::uint16_t StatusShortRead = core::kShortRead;
inline constexpr std::uint16_t StatusShortWrite = core::kShortWrite;
inline constexpr std::uint16_t StatusFileChanged = core::kFileChanged;
inline constexpr std::uint16_t StatusNotOpen = core::kNotOpen;

// The code a host's (positive) error number is kept as, and that of a failed
// host call's result (a negative error number).
std::uint16_t StatusOfHostError(int error_number);
std::uint16_t StatusOfHostResult(std::int64_t host_result);

// The pending code, kept for the stages of DataFile, is the calling thread's own: an examination runs on one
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
