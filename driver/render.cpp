#include "driver/render.h"

#include <string>

#include "driver/encode.h"
#include "driver/lines.h"
#include "fileio/console.h"

namespace tavik::driver {
namespace {

std::string_view FormatName(formats::FileKind kind) {
  return kind == formats::KindSingle ? "Single Pixel Run Format" : "Packed Pixel Run Format";
}

void WriteValueLine(std::string_view label, std::int64_t value) {
  BeginLine();
  fileio::WriteText(label);
  fileio::WriteNumber(value);
  fileio::EndLine();
}

std::string_view OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Ok:
      return "ok";
    case Outcome::Missing:
      return "missing";
    case Outcome::Invalid:
      return "invalid";
    case Outcome::Error:
      break;
  }
  return "error";
}

std::string_view FormatTag(formats::FileKind kind) { return kind == formats::KindSingle ? "SPR" : "PPR"; }

// The record's fields after the name, in order, each given as text or as
// null; a field is null exactly where the text lines leave its line out.
template <typename Field, typename Null>
void EachField(const FileResult& result, Field field, Null null) {
  field("status", OutcomeName(result.outcome), true);
  if (result.format != formats::KindNone) {
    field("format", FormatTag(result.format), true);
  } else {
    null("format");
  }
  const struct {
    const char* name;
    std::int64_t value;
  } values[] = {{"runs", result.runs},
                {"width", result.values.width},
                {"height", result.values.height},
                {"colors", result.values.colors}};
  for (const auto& value : values) {
    if (result.values_shown) {
      field(value.name, std::to_string(value.value), false);
    } else {
      null(value.name);
    }
  }
  if (result.error != 0) {
    field("error", std::to_string(result.error), false);
  } else {
    null("error");
  }
}

// Reused from record to record, so a long run allocates once.
std::string record;

void WriteRecord() {
  fileio::WriteText(record);
  fileio::EndLine();
}

}  // namespace

void WriteTextLines(const FileResult& result) {
  switch (result.outcome) {
    case Outcome::Missing:
      WriteLine(kMissingMessage);
      return;
    case Outcome::Invalid:
      WriteLine(kInvalidMessage);
      return;
    case Outcome::Ok:
    case Outcome::Error:
      break;
  }
  if (result.format != formats::KindNone) WriteLine(FormatName(result.format));
  if (result.values_shown) {
    WriteValueLine("Run Count = ", result.runs);
    WriteValueLine("Width     = ", result.values.width);
    WriteValueLine("Height    = ", result.values.height);
    WriteValueLine("Colors    = ", result.values.colors);
  }
  if (result.error != 0) WriteValueLine("Error: ", result.error);
}

void WriteJsonRecord(std::string_view name, const FileResult& result) {
  record.clear();
  record += R"({"name":)";
  // A name that is not UTF-8 could not be found again from the string alone.
  if (!AppendJsonString(record, name)) {
    record += R"(,"name_base64":")";
    AppendBase64(record, name);
    record += '"';
  }
  EachField(
      result,
      [](std::string_view key, std::string_view value, bool text) {
        record += ",\"";
        record += key;
        record += "\":";
        if (text) {
          AppendJsonString(record, value);
        } else {
          record += value;
        }
      },
      [](std::string_view key) {
        record += ",\"";
        record += key;
        record += "\":null";
      });
  record += '}';
  WriteRecord();
}

void WriteCsvHeader() {
  record = "name";
  EachField(
      FileResult{}, [](std::string_view key, std::string_view, bool) { (record += ',') += key; },
      [](std::string_view key) { (record += ',') += key; });
  WriteRecord();
}

void WriteCsvRecord(std::string_view name, const FileResult& result) {
  record.clear();
  AppendCsvField(record, name);
  EachField(
      result,
      [](std::string_view, std::string_view value, bool) {
        record += ',';
        AppendCsvField(record, value);
      },
      [](std::string_view) { record += ','; });
  WriteRecord();
}

}  // namespace tavik::driver
