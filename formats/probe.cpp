#include "formats/probe.h"

#include "fileio/data_file.h"
#include "fileio/status.h"

namespace tavik::formats {
namespace {

// One attempt on a fresh handle. The probe buffer starts cleared, so bytes a
// short file never delivered cannot match a tag; a short read alone does not
// refuse the file.
bool AttemptMatches(fileio::Input& input, const RunHeaderLayout& layout) {
  fileio::DataFile file;
  fileio::BindFile(file, input);
  fileio::OpenForReading(file);
  const bool opened = fileio::TakeStatus() == 0;
  HeaderBuffer probe{};
  const std::span<std::uint8_t> wanted(probe.data(), layout.header_size);
  fileio::ReadExact(file, wanted);
  fileio::CloseFile(file);
  fileio::TakeStatus();
  return opened && HasTag(layout, wanted);
}

}  // namespace

FileKind ProbeFileKind(fileio::Input& input) {
  if (AttemptMatches(input, SingleLayout)) return KindSingle;
  if (AttemptMatches(input, PackedLayout)) return KindPacked;
  return KindNone;
}

}  // namespace tavik::formats
