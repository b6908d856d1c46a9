#include "driver/render.h"

#include <string>

#include "core/records.h"
#include "driver/lines.h"
#include "output/console.h"

namespace tavik::driver {
namespace {

void WriteValueLine(output::Console& console, const LinePrefix& prefix, std::string_view label, std::int64_t value) {
  console.WriteText(prefix.Text());
  console.WriteText(label);
  console.WriteNumber(value);
  console.EndLine();
}

void WriteRecord(output::Console& console, const std::string& record) {
  console.WriteText(record);
  console.EndLine();
}

}  // namespace

void WriteTextLines(output::Console& console, const FileResult& result, const LinePrefix& prefix) {
  switch (result.outcome) {
    case Outcome::Missing:
      WriteLine(console, prefix, kMissingMessage);
      return;
    case Outcome::Invalid:
      WriteLine(console, prefix, kInvalidMessage);
      return;
    case Outcome::Ok:
    case Outcome::Error:
      break;
  }
  if (result.format != formats::KindNone) WriteLine(console, prefix, formats::LayoutOf(result.format).name);
  if (result.values_shown) {
    WriteValueLine(console, prefix, "Run Count = ", result.runs);
    WriteValueLine(console, prefix, "Width     = ", result.values.width);
    WriteValueLine(console, prefix, "Height    = ", result.values.height);
    WriteValueLine(console, prefix, "Colors    = ", result.values.colors);
  }
  if (result.error != 0) WriteValueLine(console, prefix, "Error: ", result.error);
}

void WriteJsonRecord(output::Console& console, std::string_view name, const FileResult& result) {
  WriteRecord(console, core::JsonRecord(name, result));
}

void WriteCsvHeader(output::Console& console) { WriteRecord(console, core::CsvHeader()); }

void WriteCsvRecord(output::Console& console, std::string_view name, const FileResult& result) {
  WriteRecord(console, core::CsvRecord(name, result));
}

}  // namespace tavik::driver
