#include "fileio/status.h"

namespace tavik::fileio {
namespace {

// One code for each thread, so each examination has its own. A newer failure
// replaces an older one, and only TakeStatus clears it, so a caller chooses
// where failures are looked at.
thread_local std::uint16_t IoStatus = 0;

}  // namespace

std::uint16_t TakeStatus() {
  const std::uint16_t code = IoStatus;
  IoStatus = 0;
  return code;
}

void RecordStatus(std::uint16_t code) { IoStatus = code; }

// Host error numbers pass through unchanged (on Linux: 2 no such file, 13
// access denied, 21 is a directory, 36 name too long, 11 nothing to read yet
// on a FIFO, and so on), with two exceptions. Numbers that would read as one
// of our own codes (100 short read, 101 short write, 102 file kept
// changing, 103 not open) or fall in
// the device-failure range from 150 up would lie about what happened, so they
// become 5, the host's generic I/O error; so does an impossible 0 or a number
// that does not fit 16 bits. Linux has no device failure of the retry-or-abort
// kind, so codes from 150 up are never produced here.
std::uint16_t StatusOfHostError(int error_number) {
  constexpr int kGenericIoError = 5;
  const bool own_code = error_number == StatusShortRead || error_number == StatusShortWrite ||
                        error_number == StatusFileChanged || error_number == StatusNotOpen;
  const bool usable = error_number > 0 && error_number < 150 && !own_code;
  return static_cast<std::uint16_t>(usable ? error_number : kGenericIoError);
}

std::uint16_t StatusOfHostResult(std::int64_t host_result) {
  // A number past int's range is no error number this host gives.
  return StatusOfHostError(host_result < -0x7FFFFFFF ? 0 : static_cast<int>(-host_result));
}

void RecordHostError(int error_number) { RecordStatus(StatusOfHostError(error_number)); }

bool StatusIsPending() { return IoStatus != 0; }

bool RecordIfFailed(std::int64_t host_result) {
  if (host_result >= 0) return false;
  RecordStatus(StatusOfHostResult(host_result));
  return true;
}

}  // namespace tavik::fileio
