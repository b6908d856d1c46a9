#pragma once

#include <cstdint>

namespace tavik::fileio {

// Codes with a meaning of their own; any other non-zero code is an error
// number of the host (see status.cpp for how they map).
inline constexpr std::uint16_t StatusShortRead = 100;
inline constexpr std::uint16_t StatusShortWrite = 101;
inline constexpr std::uint16_t StatusNotOpen = 103;

// Returns the pending code (0 when none) and clears it.
std::uint16_t TakeStatus();

// For the layer itself: a failure replaces whatever code was pending.
void RecordStatus(std::uint16_t code);
// Records a failed system call from its (positive) host error number.
void RecordHostError(int error_number);
bool StatusIsPending();

}  // namespace tavik::fileio
