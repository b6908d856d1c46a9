#include "fileio/name_list.h"

#include <cstdint>
#include <cstring>

#include "fileio/console.h"
#include "fileio/host.h"
#include "fileio/process.h"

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
  // UTF-16 only: an odd byte left from the last read, and a high surrogate
  // waiting for its low half.
  int odd_byte = -1;
  std::uint16_t high_surrogate = 0;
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
  void AppendUtf8(std::uint32_t code);
  void FlushSurrogate();
  void Decode16(const std::uint8_t* bytes, std::size_t count);
  bool ReadMore();
  bool Start();
};

std::int64_t NameList::Reader::ReadList(std::uint8_t* into, std::size_t count) const {
  Host& host = CurrentHost();
  return CallHonouringBreaks([&] { return host.Read(list.handle, into, count); });
}

void NameList::Reader::AppendUtf8(std::uint32_t code) {
  char* out = text + list.end;
  if (code < 0x80) {
    *out++ = static_cast<char>(code);
  } else if (code < 0x800) {
    *out++ = static_cast<char>(0xC0 | code >> 6);
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out++ = static_cast<char>(0xE0 | code >> 12);
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | code >> 18);
    *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  }
  list.end = static_cast<std::size_t>(out - text);
}

void NameList::Reader::FlushSurrogate() {
  if (list.high_surrogate == 0) return;
  // Unpaired: kept as it is, as the file system would keep it.
  AppendUtf8(list.high_surrogate);
  list.high_surrogate = 0;
}

// Turns UTF-16LE bytes into UTF-8 at the end of the text.
void NameList::Reader::Decode16(const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (list.odd_byte < 0) {
      list.odd_byte = bytes[i];
      continue;
    }
    const auto unit = static_cast<std::uint16_t>(list.odd_byte | bytes[i] << 8);
    list.odd_byte = -1;
    if (unit >= 0xDC00 && unit <= 0xDFFF && list.high_surrogate != 0) {
      AppendUtf8(0x10000 + ((static_cast<std::uint32_t>(list.high_surrogate) - 0xD800) << 10) + (unit - 0xDC00U));
      list.high_surrogate = 0;
      continue;
    }
    FlushSurrogate();
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      list.high_surrogate = unit;
    } else {
      AppendUtf8(unit);
    }
  }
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
    if (list.utf16) FlushSurrogate();
    return true;
  }
  if (list.utf16) {
    Decode16(raw, static_cast<std::size_t>(got));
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
    Decode16(raw, rest);
    if (list.at_end) FlushSurrogate();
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
