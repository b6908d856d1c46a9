#include <string_view>

#include "driver/tavik.h"
#include "fileio/console.h"
#include "fileio/data_file.h"
#include "fileio/status.h"

namespace tavik::driver {
namespace {

void WriteValueLine(std::string_view label, std::int64_t value) {
  fileio::WriteText(label);
  fileio::WriteNumber(value);
  fileio::EndLine();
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
  const auto tag = formats::FormatTagAt(layout, read);
  const formats::HeaderValues values = formats::DecodeHeader(layout, read);

  // The file may have changed since the probe, so the tag just read decides
  // the format, not the kind the probe found.
  const bool single = tag == formats::SingleLayout.tag;
  fileio::WriteText(single ? "Single Pixel Run Format" : "Packed Pixel Run Format");
  fileio::EndLine();
  const std::int64_t run_count =
      formats::RunCount(single ? formats::KindSingle : formats::KindPacked, fileio::FileSizeInBytes(file));
  WriteValueLine("Run Count = ", run_count);
  WriteValueLine("Width     = ", values.width);
  WriteValueLine("Height    = ", values.height);
  WriteValueLine("Colors    = ", values.colors);

  fileio::CloseFile(file);
  const std::uint16_t final_status = fileio::TakeStatus();
  if (final_status == 0) return 0;
  fileio::WriteText("Error: ");
  fileio::WriteNumber(final_status);
  fileio::EndLine();
  // The report says it failed, so the exit status must too.
  return 1;
}

}  // namespace tavik::driver
