#include "driver/lines.h"
#include "driver/tavik.h"
#include "fileio/console.h"
#include "fileio/data_file.h"
#include "fileio/status.h"
#include "formats/probe.h"

namespace tavik::driver {
namespace {

constexpr int kRefused = 1;
constexpr std::string_view kMissingMessage = "File does not exist!";
constexpr std::string_view kEachWord = "--each";

int Refuse(std::string_view message) {
  // Letting go of a file being refused has nothing to add to the refusal.
  fileio::ReleaseInput();
  fileio::TakeStatus();
  WriteLine(message);
  return kRefused;
}

}  // namespace

void ShowUsage() {
  WriteLine("Tavik V" TAVIK_VERSION);
  WriteLine("Copyright (C) 2026 the Tavik authors.");
  WriteLine("");
  WriteLine("Purpose: Displays information from Pelorin Spr/Ppr files.");
  WriteLine("");
  WriteLine("Tavik <Input_File>");
  WriteLine("Tavik --each <Input_File>...");
  WriteLine("");
}

bool FileIsPresent(const char* name) {
  fileio::DataFile file;
  fileio::BindFile(file, name);
  fileio::OpenForReading(file);
  // After a failed open this close records StatusNotOpen, so any failure
  // leaves a code; which code does not matter here.
  fileio::CloseFile(file);
  return fileio::TakeStatus() == 0 && name[0] != '\0';
}

int RunOne(const char* name) {
  if (!FileIsPresent(name)) return Refuse(kMissingMessage);
  const formats::FileKind kind = formats::ProbeFileKind(name);
  if (kind == formats::KindNone) return Refuse(kInvalidMessage);
  return ReportFileInfo(name, kind);
}

int RunEach(std::span<const char* const> names) {
  if (names.empty()) {
    ShowUsage();
    return kRefused;
  }
  int status = 0;
  for (const char* const name : names) {
    // Nothing more can be reported, so no further file is touched.
    if (fileio::OutputFailed()) break;
    SetLinePrefix(name);
    if (RunOne(name) != 0) status = kRefused;
  }
  SetLinePrefix(nullptr);
  return fileio::OutputFailed() ? kRefused : status;
}

int RunTavik(std::span<const char* const> arguments) {
  if (arguments.empty()) {
    ShowUsage();
    return kRefused;
  }
  if (arguments.front() == kEachWord) return RunEach(arguments.subspan(1));
  // Further words are ignored.
  return RunOne(arguments.front());
}

}  // namespace tavik::driver
