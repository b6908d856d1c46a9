#include "core/records.h"

#include "core/encode.h"

namespace tavik::core {

std::string_view OutcomeWord(Outcome outcome) {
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

// The words a record gives for why a file did not open: the same on every
// platform, whatever the system's own number.
std::string_view ReasonWord(FailureReason reason) {
  switch (reason) {
    case FailureReason::NotFound:
      return "not-found";
    case FailureReason::PermissionDenied:
      return "permission-denied";
    case FailureReason::IsADirectory:
      return "is-a-directory";
    case FailureReason::NameTooLong:
      return "name-too-long";
    case FailureReason::LinkLoop:
      return "link-loop";
    case FailureReason::BadName:
      return "bad-name";
    case FailureReason::Busy:
      return "busy";
    case FailureReason::OwnOutput:
      return "own-output";
    case FailureReason::LinkToFolder:
      return "link-to-folder";
    case FailureReason::OtherFileSystem:
      return "other-file-system";
    case FailureReason::WalkedAlready:
      return "walked-already";
    case FailureReason::Moved:
      return "moved";
    case FailureReason::FolderLoop:
      return "folder-loop";
    case FailureReason::Network:
      return "network";
    case FailureReason::Other:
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

ShownFields Shown(const FileResult& result) {
  ShownFields shown;
  shown.status = OutcomeWord(result.outcome);
  if (result.format != formats::KindNone) shown.format = formats::LayoutOf(result.format).tag;
  if (result.values_shown) {
    if (result.runs_known) shown.runs = result.runs;
    shown.width = result.values.width;
    shown.height = result.values.height;
    shown.colors = result.values.colors;
  }
  if (result.error != 0) shown.error = result.error;
  if (result.size_known) shown.size = result.size;
  if (result.outcome == Outcome::Missing) shown.reason = ReasonWord(result.reason);
  if (result.outcome == Outcome::Invalid) shown.reason = InvalidWord(result.invalid);
  return shown;
}

namespace {

// The record's fields after the name, in order, each given as text, as a
// number or as null.
template <typename Field, typename Null>
void EachField(const FileResult& result, Field field, Null null) {
  const ShownFields shown = Shown(result);
  const auto text = [&](std::string_view key, std::optional<std::string_view> value) {
    value ? field(key, *value, true) : null(key);
  };
  const auto number = [&](std::string_view key, std::optional<std::int64_t> value) {
    value ? field(key, std::to_string(*value), false) : null(key);
  };
  text("status", shown.status);
  text("format", shown.format);
  number("runs", shown.runs);
  number("width", shown.width);
  number("height", shown.height);
  number("colors", shown.colors);
  number("error", shown.error);
  number("size", shown.size);
  text("reason", shown.reason);
}

}  // namespace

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

}  // namespace tavik::core
