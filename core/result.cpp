#include "core/result.h"

#include <algorithm>
#include <optional>

namespace tavik::core {
namespace {

// A file read and found to be no picture.
FileResult NoPicture(const Reading& reading) {
  FileResult result = Refused(Outcome::Invalid);
  if (reading.device) {
    result.invalid = InvalidReason::NotAFile;
    return result;
  }
  if (reading.length_withheld) {
    if (reading.head.empty()) result.invalid = InvalidReason::Empty;
    return result;
  }
  if (!reading.length || reading.unsettled) return result;
  result.size_known = true;
  result.size = *reading.length;
  if (result.size == 0) result.invalid = InvalidReason::Empty;
  return result;
}

}  // namespace

FileResult Refused(Outcome outcome, FailureReason reason) {
  FileResult result;
  result.outcome = outcome;
  if (outcome == Outcome::Missing) result.reason = reason;
  return result;
}

FileResult Examine(const Reading& reading) {
  const std::span<const std::uint8_t> head =
      reading.head.first(std::min(reading.head.size(), formats::HeaderBuffer().size()));
  const formats::FileKind kind = formats::Probe([&](const formats::RunHeaderLayout& layout) {
    using Bytes = std::optional<std::span<const std::uint8_t>>;
    if ((reading.unread & formats::KindBit(layout.kind)) != 0) return Bytes();
    return Bytes(head.first(std::min<std::size_t>(head.size(), layout.header_size)));
  });
  if (kind == formats::KindNone) return NoPicture(reading);

  const formats::RunHeaderLayout& layout = formats::LayoutOf(kind);
  FileResult result;
  result.size_known = reading.length.has_value() && !reading.length_withheld;
  result.size = reading.length.value_or(0);
  result.runs_known = !reading.length_withheld;
  if (reading.length) result.runs = formats::RunCount(kind, *reading.length);
  // Failures count in the order the reading met them: a newer one replaces
  // an older, and each line is shown only while none has come, so a failure
  // silences the lines after it and the last one is the "Error: " line's.
  // Bytes of a file that never held still come with no length, which
  // outranks their being too few.
  const std::span<const std::uint8_t> header = head.first(std::min<std::size_t>(head.size(), layout.header_size));
  std::uint16_t failure = reading.unsettled ? kFileChanged : header.size() < layout.header_size ? kShortRead : 0;
  if (failure == 0) result.format = kind;
  if (reading.length_failure != 0) failure = reading.length_failure;
  result.values = formats::DecodeHeader(layout, header);
  result.values_shown = failure == 0;
  if (reading.close_failure != 0) failure = reading.close_failure;
  result.error = failure;
  result.outcome = failure != 0 ? Outcome::Error : Outcome::Ok;
  return result;
}

FileResult ExamineHead(std::span<const std::uint8_t> head, std::int64_t length) {
  Reading reading;
  reading.head = head;
  reading.length = length;
  return Examine(reading);
}

}  // namespace tavik::core
