#include <algorithm>

#include "driver/result.h"
#include "fileio/data_file.h"
#include "fileio/status.h"

namespace tavik::driver {
namespace {

// The last stage lets go of the examination's file too, so a failure to do
// so is this stage's to report.
std::uint16_t Finish(fileio::DataFile& file, fileio::Input& input) {
  fileio::CloseFile(file);
  input.Close();
  return fileio::TakeStatus();
}

}  // namespace

FileResult ReportFileInfo(fileio::Input& input, formats::FileKind kind) {
  const formats::RunHeaderLayout& layout = formats::LayoutOf(kind);
  FileResult result;
  fileio::DataFile file;
  fileio::BindFile(file, input);
  // No status is taken until the close. A failure from here on silences the
  // lines that follow it, so they are left out of the result, and shows in
  // the error line instead.
  fileio::OpenForReading(file);
  formats::HeaderBuffer header{};
  const std::span<std::uint8_t> read(header.data(), layout.header_size);
  fileio::ReadExact(file, read);
  // The probe and this stage read the same bytes, but trust only a tag that
  // matches the kind: values read at another kind's offsets are never shown.
  if (formats::FormatTagAt(layout, read) != layout.tag) {
    result.error = Finish(file, input);
    if (result.error != 0) {
      result.outcome = Outcome::Error;
    } else {
      MarkInvalid(result, input);
    }
    return result;
  }
  if (!fileio::StatusIsPending()) result.format = kind;
  result.size = fileio::FileSizeInBytes(file);
  result.size_known = input.LengthKnown();
  result.runs = formats::RunCount(kind, result.size);
  result.values = formats::DecodeHeader(layout, read);
  result.values_shown = !fileio::StatusIsPending();
  result.error = Finish(file, input);
  result.outcome = result.error != 0 ? Outcome::Error : Outcome::Ok;
  return result;
}

FileResult ReportHead(std::span<const std::uint8_t> head, std::int64_t length) {
  FileResult result;
  result.size_known = true;
  result.size = length;
  // A file on disk is probed one kind's header at a time, each read as far
  // as the file goes.
  const auto probe = [&](const formats::RunHeaderLayout& layout) {
    return formats::HasTag(layout, head.first(std::min<std::size_t>(head.size(), layout.header_size)));
  };
  const formats::FileKind kind = probe(formats::SingleLayout)   ? formats::KindSingle
                                 : probe(formats::PackedLayout) ? formats::KindPacked
                                                                : formats::KindNone;
  if (kind == formats::KindNone) {
    result.outcome = Outcome::Invalid;
    result.invalid = length == 0 ? InvalidReason::Empty : InvalidReason::NoTag;
    return result;
  }
  const formats::RunHeaderLayout& layout = formats::LayoutOf(kind);
  result.runs = formats::RunCount(kind, length);
  if (head.size() < layout.header_size) {
    // As on disk: a header cut short shows only the error line.
    result.outcome = Outcome::Error;
    result.error = fileio::StatusShortRead;
    return result;
  }
  result.outcome = Outcome::Ok;
  result.format = kind;
  result.values = formats::DecodeHeader(layout, head.first(layout.header_size));
  result.values_shown = true;
  return result;
}

}  // namespace tavik::driver
