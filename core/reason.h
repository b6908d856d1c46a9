#pragma once
// The words of a result that every layer shares: why a file was not read,
// and the numbers an "Error: " line gives that are no host's own.
#include <cstdint>

namespace tavik::core {

// Why a file could not be opened or read, in words that hold on every host.
// Each host maps its own error numbers to these in one place (sys::ReasonOf).
enum class FailureReason {
  // Nothing by that name, or a folder on its path is missing or no folder.
  NotFound,
  PermissionDenied,
  IsADirectory,
  NameTooLong,
  // Too many symbolic links on the way, or a loop of them.
  LinkLoop,
  // An empty name, a name holding a NUL, or one the system cannot hold.
  BadName,
  // Locked or held exclusively by another program.
  Busy,
  // The pipe or socket the run's own output goes to: it would be read only
  // as the run writes it, so it is never read.
  OwnOutput,
  // What a walk met and did not walk, never a host's error: a link to a
  // folder (walked only when asked), a folder on another file system
  // (where asked to stay on one), a folder walked once already (through
  // another link), a folder moved away while its entries were reported,
  // and a folder that is one of its own ancestors without a link leading
  // there (a bind mount of a folder inside itself).
  LinkToFolder,
  OtherFileSystem,
  WalkedAlready,
  Moved,
  FolderLoop,
  // An object over the network that could not be read: the server did not
  // answer, kept refusing after the retries, or answered with what could
  // not be trusted.
  Network,
  Other,
};

// Numbers with a meaning of their own on the "Error: " line; any other is an
// error number of the host (the file layer's Input says how they are kept
// apart).
inline constexpr std::uint16_t kShortRead = 100;
inline constexpr std::uint16_t kShortWrite = 101;
// A file on disk changed every time its header was read: no header and
// length of one state could be had.
inline constexpr std::uint16_t kFileChanged = 102;
inline constexpr std::uint16_t kNotOpen = 103;

}  // namespace tavik::core
