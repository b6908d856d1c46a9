#include "fileio/name_list.h"

#include <cstdint>
#include <cstring>
#include <span>

#include "fileio/console.h"
#include "fileio/host.h"
#include "fileio/process.h"
#include "fileio/unicode.h"

namespace tavik::fileio {
namespace {

// Longer than any name a system opens (a Windows path of 32,767 UTF-16
// units is at most three times that in UTF-8). A longer "name" means the
// list is not a list of names.
constexpr std::size_t kLongestName = std::size_t{128} * 1024;
// Read a little at a time: a list of any length costs the same memory.
constexpr std::size_t kChunk = std::size_t{16} * 1024;

}  // namespace

struct ListState {
  bool open = false;
  HostHandle handle = -1;
  bool own_handle = false;
  char separator = '\n';
  bool failed = false;
  bool at_end = false;
  bool started = false;
  bool utf16 = false;
  unicode::Utf16Decoder utf16_decoder;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// A list being read, and the text of its names. Made only for a run that
// reads a list, and let go of with it.
struct NameList::Reader {
  ListState list;
  // Names as UTF-8, with room for a NUL after the longest.
  char text[kLongestName + kChunk + 1];
  std::uint8_t raw[kChunk];

  std::int64_t ReadList(std::uint8_t* into, std::size_t count) const;
  void Decode16(std::span<const std::uint8_t> bytes);
  void FinishUtf16();
  bool ReadMore();
  bool Start();
};

std::int64_t NameList::Reader::ReadList(std::uint8_t* into, std::size_t count) const {
  Host& host = CurrentHost();
  return CallHonouringBreaks([&] { return host.Read(list.handle, into, count); });
}

// Turns UTF-16LE bytes into UTF-8 at the end of the text.
void NameList::Reader::Decode16(std::span<const std::uint8_t> bytes) {
  list.end = static_cast<std::size_t>(list.utf16_decoder.PutLittleEndian(bytes, text + list.end) - text);
}

void NameList::Reader::FinishUtf16() {
  list.end = static_cast<std::size_t>(list.utf16_decoder.Finish(text + list.end) - text);
}

// Reads more of the list to the end of the text; false after a failure.
bool NameList::Reader::ReadMore() {
  // Whatever is complete goes out before a wait on the list's writer.
  WriteHeldGroups();
  // UTF-16 takes at most three bytes of UTF-8 per two bytes read.
  const std::size_t room = list.utf16 ? kChunk / 2 : kChunk;
  const std::int64_t got = ReadList(list.utf16 ? raw : reinterpret_cast<std::uint8_t*>(text + list.end), room);
  if (got < 0) return false;
  if (got == 0) {
    list.at_end = true;
    if (list.utf16) FinishUtf16();
    return true;
  }
  if (list.utf16) {
    Decode16(std::span(raw, static_cast<std::size_t>(got)));
  } else {
    list.end += static_cast<std::size_t>(got);
  }
  return true;
}

// Reads until the list's encoding is known from its first bytes.
bool NameList::Reader::Start() {
  list.started = true;
  if (!CurrentHost().ListsMayBeUtf16()) return true;
  while (list.end < 3 && !list.at_end) {
    if (!ReadMore()) return false;
  }
  const auto starts = [this](const char* mark) { return std::memcmp(text, mark, std::strlen(mark)) == 0; };
  if (list.end >= 3 && starts("\xEF\xBB\xBF")) {
    list.begin = 3;
  } else if (list.end >= 2 && starts("\xFF\xFE")) {
    list.utf16 = true;
    const std::size_t rest = list.end - 2;
    std::memcpy(raw, text + 2, rest);
    list.end = 0;
    Decode16(std::span(raw, rest));
    if (list.at_end) FinishUtf16();
  }
  return true;
}

NameList::NameList() = default;

NameList::~NameList() { Close(); }

bool NameList::Open(const char* list_name, NameEnd end) {
  Close();
  // Not value-initialized: the text is written before it is read.
  if (!reader_) reader_ = std::make_unique_for_overwrite<Reader>();
  ListState& list = reader_->list;
  list = ListState{};
  list.separator = end == NameEnd::Nul ? '\0' : '\n';
  Host& host = CurrentHost();
  if (std::strcmp(list_name, "-") == 0) {
    list.handle = host.StandardInput();
  } else {
    list.handle = CallHonouringBreaks([&] { return host.OpenList(list_name); });
    if (list.handle < 0) return false;
    list.own_handle = true;
  }
  list.open = true;
  return true;
}

bool NameList::Next(std::string_view& name) {
  if (!reader_) return false;
  ListState& list = reader_->list;
  char* const text = reader_->text;
  if (!list.open || list.failed) return false;
  if (!list.started && !reader_->Start()) {
    list.failed = true;
    return false;
  }
  for (;;) {
    char* const first = text + list.begin;
    auto* const ends = static_cast<char*>(std::memchr(first, list.separator, list.end - list.begin));
    if (ends != nullptr || (list.at_end && list.begin < list.end)) {
      char* const last = ends != nullptr ? ends : text + list.end;
      auto length = static_cast<std::size_t>(last - first);
      if (list.separator == '\n' && length > 0 && first[length - 1] == '\r') --length;
      first[length] = '\0';
      list.begin = ends != nullptr ? static_cast<std::size_t>(ends - text) + 1 : list.end;
      if (length == 0) continue;
      name = std::string_view(first, length);
      return true;
    }
    if (list.at_end) return false;
    if (list.end - list.begin > kLongestName) {
      list.failed = true;
      return false;
    }
    // The unfinished name moves to the front, so the text never grows.
    std::memmove(text, first, list.end - list.begin);
    list.end -= list.begin;
    list.begin = 0;
    if (!reader_->ReadMore()) {
      list.failed = true;
      return false;
    }
  }
}

bool NameList::Failed() const { return reader_ && reader_->list.failed; }

void NameList::Close() {
  if (!reader_) return;
  ListState& list = reader_->list;
  if (list.open && list.own_handle) CurrentHost().Close(list.handle);
  list.open = false;
}

}  // namespace tavik::fileio
