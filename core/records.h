#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tavik::core {

// The words the records give for how a file came out, why it was not read,
// or why it is no picture: the same on every platform. Each is a literal,
// so its data is NUL-terminated.
std::string_view OutcomeWord(Outcome outcome);
std::string_view ReasonWord(FailureReason reason);
std::string_view InvalidWord(InvalidReason reason);

// A result as every form shows it, field by field: each field is given
// exactly where the text lines show its line, and missing (a record's null)
// where they leave it out. Records, the library and its callers read this
// one rule.
struct ShownFields {
  std::string_view status;
  // The kind's tag.
  std::optional<std::string_view> format;
  std::optional<std::int64_t> runs;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::optional<std::int64_t> colors;
  std::optional<std::int64_t> error;
  std::optional<std::int64_t> size;
  std::optional<std::string_view> reason;
};
ShownFields Shown(const FileResult& result);

// One record: the name and the result as JSON, or as a CSV row after the
// header row; without a line end.
std::string JsonRecord(std::string_view name, const FileResult& result);
std::string CsvHeader();
std::string CsvRecord(std::string_view name, const FileResult& result);

}  // namespace tavik::core
