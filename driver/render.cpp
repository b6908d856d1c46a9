#include "driver/render.h"

#include <optional>
#include <string>

#include "driver/encode.h"
#include "driver/lines.h"
#include "fileio/console.h"

namespace tavik::driver {
namespace {

void WriteValueLine(fileio::Console& console, const LinePrefix& prefix, std::string_view label, std::int64_t value) {
  console.WriteText(prefix.Text());
  console.WriteText(label);
  console.WriteNumber(value);
  console.EndLine();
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

std::optional<std::string_view> FormatTag(formats::FileKind kind) {
  if (kind == formats::KindNone) return std::nullopt;
  return formats::LayoutOf(kind).TagText();
}

}  // namespace

// The words a record gives for why a file did not open: the same on every
// platform, whatever the system's own number.
std::string_view ReasonWord(fileio::FailureReason reason) {
  switch (reason) {
    case fileio::FailureReason::NotFound:
      return "not-found";
    case fileio::FailureReason::PermissionDenied:
      return "permission-denied";
    case fileio::FailureReason::IsADirectory:
      return "is-a-directory";
    case fileio::FailureReason::NameTooLong:
      return "name-too-long";
    case fileio::FailureReason::LinkLoop:
      return "link-loop";
    case fileio::FailureReason::BadName:
      return "bad-name";
    case fileio::FailureReason::Busy:
      return "busy";
    case fileio::FailureReason::OwnOutput:
      return "own-output";
    case fileio::FailureReason::LinkToFolder:
      return "link-to-folder";
    case fileio::FailureReason::OtherFileSystem:
      return "other-file-system";
    case fileio::FailureReason::WalkedAlready:
      return "walked-already";
    case fileio::FailureReason::Moved:
      return "moved";
    case fileio::FailureReason::FolderLoop:
      return "folder-loop";
    case fileio::FailureReason::Network:
      return "network";
    case fileio::FailureReason::Other:
      break;
  }
  return "other";
}

std::string_view InvalidWord(InvalidReason reason) {
  switch (reason) {
    case InvalidReason::Empty:
      return "empty";
    case InvalidReason::NotAFile:
      return "not-a-file";
    case InvalidReason::NoTag:
      break;
  }
  return "no-tag";
}

namespace {

std::optional<std::string_view> ReasonText(const FileResult& result) {
  switch (result.outcome) {
    case Outcome::Missing:
      return ReasonWord(result.reason);
    case Outcome::Invalid:
      return InvalidWord(result.invalid);
    case Outcome::Ok:
    case Outcome::Error:
      break;
  }
  return std::nullopt;
}

// The record's fields after the name, in order, each given as text, as a
// number or as null; a field is null exactly where the text lines leave its
// line out.
template <typename Field, typename Null>
void EachField(const FileResult& result, Field field, Null null) {
  const auto text = [&](std::string_view key, std::optional<std::string_view> value) {
    value ? field(key, *value, true) : null(key);
  };
  const auto number = [&](std::string_view key, std::optional<std::int64_t> value) {
    value ? field(key, std::to_string(*value), false) : null(key);
  };
  const auto shown = [&](std::int64_t value) { return result.values_shown ? std::optional(value) : std::nullopt; };
  text("status", OutcomeName(result.outcome));
  text("format", FormatTag(result.format));
  number("runs", result.runs_known ? shown(result.runs) : std::nullopt);
  number("width", shown(result.values.width));
  number("height", shown(result.values.height));
  number("colors", shown(result.values.colors));
  number("error", result.error != 0 ? std::optional<std::int64_t>(result.error) : std::nullopt);
  number("size", result.size_known ? std::optional(result.size) : std::nullopt);
  text("reason", ReasonText(result));
}

void WriteRecord(fileio::Console& console, const std::string& record) {
  console.WriteText(record);
  console.EndLine();
}

}  // namespace

void WriteTextLines(fileio::Console& console, const FileResult& result, const LinePrefix& prefix) {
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

void WriteJsonRecord(fileio::Console& console, std::string_view name, const FileResult& result) {
  WriteRecord(console, JsonRecord(name, result));
}

void WriteCsvHeader(fileio::Console& console) { WriteRecord(console, CsvHeader()); }

void WriteCsvRecord(fileio::Console& console, std::string_view name, const FileResult& result) {
  WriteRecord(console, CsvRecord(name, result));
}

std::string JsonRecord(std::string_view name, const FileResult& result) {
  std::string record = R"({"name":)";
  // A name that is not UTF-8 could not be found again from the string alone.
  if (!AppendJsonString(record, name)) {
    record += R"(,"name_base64":")";
    AppendBase64(record, name);
    record += '"';
  }
  EachField(
      result,
      [&](std::string_view key, std::string_view value, bool text) {
        record += ",\"";
        record += key;
        record += "\":";
        if (text) {
          AppendJsonString(record, value);
        } else {
          record += value;
        }
      },
      [&](std::string_view key) {
        record += ",\"";
        record += key;
        record += "\":null";
      });
  record += '}';
  return record;
}

std::string CsvHeader() {
  std::string record = "name,name_base64";
  EachField(
      FileResult{}, [&](std::string_view key, std::string_view, bool) { (record += ',') += key; },
      [&](std::string_view key) { (record += ',') += key; });
  return record;
}

std::string CsvRecord(std::string_view name, const FileResult& result) {
  std::string record;
  // The name is always UTF-8 without a NUL, so that every reader takes it;
  // where that changed it, its bytes follow.
  const bool kept = AppendCsvField(record, name);
  record += ',';
  if (!kept) AppendBase64(record, name);
  EachField(
      result,
      [&](std::string_view, std::string_view value, bool) {
        record += ',';
        AppendCsvField(record, value);
      },
      [&](std::string_view) { record += ','; });
  return record;
}

}  // namespace tavik::driver
