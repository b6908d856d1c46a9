#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/reason.h"
#include "formats/run_header.h"

namespace tavik::core {

// What a run says of one file, worked out once; the text lines, the JSON
// record and the CSV row are only ways of showing it.
enum class Outcome {
  // The full report.
  Ok,
  // "File does not exist!"
  Missing,
  // "Not a valid Pelorin SPR/PPR file."
  Invalid,
  // A report that ends with an "Error: " line.
  Error,
};

// Why a file that was read is not a picture of either format.
enum class InvalidReason {
  // Its first bytes hold neither format's tag (a file too short to hold one
  // included).
  NoTag,
  // It holds no byte at all.
  Empty,
  // It is not a file: a device that is not a disk, or a pipe, socket or
  // device met in a walk, which is never opened.
  NotAFile,
};

struct FileResult {
  Outcome outcome = Outcome::Missing;
  // The format line, when it was shown: KindNone otherwise.
  formats::FileKind format = formats::KindNone;
  // The run count, width, height and colours lines were shown. A failure
  // silences the lines after it, so they are shown together or not at all.
  bool values_shown = false;
  std::int64_t runs = 0;
  // False only for a header whose file's length was never given (a caller
  // of the library that knows the first bytes alone): no count can be had.
  bool runs_known = true;
  formats::HeaderValues values{};
  // The number on the "Error: " line; 0 when there is none.
  std::uint16_t error = 0;
  // Why the file was not read: set only when the outcome is Missing.
  FailureReason reason = FailureReason::Other;
  // Why the file is no picture: set only when the outcome is Invalid.
  InvalidReason invalid = InvalidReason::NoTag;
  // The length the run saw, the one the run count comes from, when
  // `size_known` says the run learnt it.
  bool size_known = false;
  std::int64_t size = 0;
  // The name opens the stream the list of names is read from: not a byte
  // of it was read, and the run is to end here.
  bool is_list = false;
  // A walk's entry found, once read, under a folder whose path no longer
  // leads to it: the record is the folder's, `missing` with reason
  // `moved`, and the folder's entries after it in the walk are not shown.
  bool folder_moved = false;
  // Only where the examination was told not to wait: the file could be
  // examined only by waiting (another program holds it under a lease), so
  // nothing was read and it is to be examined again where waiting is fine.
  bool would_wait = false;
};

// What reading a file that opened gave, wherever it was read from: a file
// on disk, a pipe, a walk's entry, an object over the network, or bytes a
// caller of the library holds. Every failure is a number as the "Error: "
// line gives it, 0 for none.
struct Reading {
  // The file's first bytes, as many as were read, up to a header's worth
  // (formats::HeaderBuffer); fewer only where the file ended there.
  std::span<const std::uint8_t> head;
  // The kinds (as formats::KindBit) whose header could not be read at all:
  // the read failed and gave nothing, so that kind cannot match.
  unsigned unread = 0;
  // The bytes are what a file on disk held at one moment, but it never held
  // still while they were read: no length belongs with them.
  bool unsettled = false;
  // The bytes came from a device that is not a disk (a terminal).
  bool device = false;
  // The file's length, where the reading learnt it. Of a file found to be
  // a picture it is asked for once the kind is known (a pipe is read to its
  // end only then); of any other, it is what the head's reading saw.
  std::optional<std::int64_t> length;
  // Learning the length failed: the count was cut short.
  std::uint16_t length_failure = 0;
  // Letting go of the file failed.
  std::uint16_t close_failure = 0;
  // The caller knows the first bytes but not the length (a caller of the
  // library): the bytes are all of the header the file has, and no count
  // of runs can be had.
  bool length_withheld = false;
};

// The result of a file from what was read of it: the only place the rules
// of a header live. The probe order, the short header, which lines a
// failure silences and which failure the "Error: " line gives (the last:
// the head's reading, then the length, then letting go) are decided here
// for every source alike.
FileResult Examine(const Reading& reading);

// The same for a file whose first bytes are `head` (all of them, up to a
// header's worth) and whose length is `length`, read in one piece.
FileResult ExamineHead(std::span<const std::uint8_t> head, std::int64_t length);

// A file that was not examined: what became of it.
FileResult Refused(Outcome outcome, FailureReason reason = FailureReason::Other);

}  // namespace tavik::core
