#include <string_view>

#include "driver/lines.h"
#include "driver/tavik.h"
#include "fileio/console.h"
#include "fileio/data_file.h"
#include "fileio/status.h"

namespace tavik::driver {
namespace {

void WriteValueLine(std::string_view label, std::int64_t value) {
  BeginLine();
  fileio::WriteText(label);
  fileio::WriteNumber(value);
  fileio::EndLine();
}

// The last stage lets go of the run's file too, so a failure to do so is this
// stage's to report.
std::uint16_t Finish(fileio::DataFile& file) {
  fileio::CloseFile(file);
  fileio::ReleaseInput();
  return fileio::TakeStatus();
}

int ErrorLine(std::uint16_t status) {
  BeginLine();
  fileio::WriteText("Error: ");
  fileio::WriteNumber(status);
  fileio::EndLine();
  // The report says it failed, so the exit status must too.
  return 1;
}

}  // namespace

int ReportFileInfo(const char* name, formats::FileKind kind) {
  const formats::RunHeaderLayout& layout = formats::LayoutOf(kind);
  fileio::DataFile file;
  fileio::BindFile(file, name);
  // No status is taken until the close: a failure from here on silences the
  // lines that follow it and shows in the error line instead.
  fileio::OpenForReading(file);
  formats::HeaderBuffer header{};
  const std::span<std::uint8_t> read(header.data(), layout.header_size);
  fileio::ReadExact(file, read);
  // The probe and this stage read the same bytes, but trust only a tag that
  // matches the kind: values read at another kind's offsets are never shown.
  if (formats::FormatTagAt(layout, read) != layout.tag) {
    const std::uint16_t status = Finish(file);
    if (status != 0) return ErrorLine(status);
    WriteLine(kInvalidMessage);
    return 1;
  }
  const formats::HeaderValues values = formats::DecodeHeader(layout, read);

  WriteLine(kind == formats::KindSingle ? "Single Pixel Run Format" : "Packed Pixel Run Format");
  WriteValueLine("Run Count = ", formats::RunCount(kind, fileio::FileSizeInBytes(file)));
  WriteValueLine("Width     = ", values.width);
  WriteValueLine("Height    = ", values.height);
  WriteValueLine("Colors    = ", values.colors);

  const std::uint16_t final_status = Finish(file);
  if (final_status == 0) return 0;
  return ErrorLine(final_status);
}

}  // namespace tavik::driver
