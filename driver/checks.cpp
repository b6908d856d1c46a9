#include "driver/result.h"
#include "fileio/data_file.h"
#include "fileio/status.h"
#include "formats/probe.h"

namespace tavik::driver {
namespace {

FileResult Refuse(Outcome outcome) {
  // Letting go of a file being refused has nothing to add to the refusal.
  fileio::ReleaseInput();
  fileio::TakeStatus();
  FileResult result;
  result.outcome = outcome;
  return result;
}

}  // namespace

bool FileIsPresent(const char* name) {
  fileio::DataFile file;
  fileio::BindFile(file, name);
  fileio::OpenForReading(file);
  // After a failed open this close records StatusNotOpen, so any failure
  // leaves a code; which code does not matter here.
  fileio::CloseFile(file);
  return fileio::TakeStatus() == 0 && name[0] != '\0';
}

FileResult ExamineFile(std::string_view name) {
  // The system would see only the part before the NUL: another file.
  if (name.find('\0') != std::string_view::npos) return Refuse(Outcome::Missing);
  if (!FileIsPresent(name.data())) return Refuse(Outcome::Missing);
  const formats::FileKind kind = formats::ProbeFileKind(name.data());
  if (kind == formats::KindNone) return Refuse(Outcome::Invalid);
  return ReportFileInfo(name.data(), kind);
}

}  // namespace tavik::driver
