#include "sources/name_list.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "core/unicode.h"
#include "system/host.h"
#include "system/process.h"

namespace tavik::sources {
namespace {

// Read a little at a time: a list of any length costs the same memory.
constexpr std::size_t kChunk = std::size_t{16} * 1024;
// How many of a list's first bytes decide whether it is UTF-16LE without a
// byte order mark.
constexpr std::size_t kSniffed = 16;

enum class Utf16 { No, Little, Big };

}  // namespace

struct ListState {
  bool open = false;
  sys::HostHandle handle = -1;
  bool own_handle = false;
  char separator = '\n';
  ListFailure failure = ListFailure::None;
  int error_number = 0;
  bool at_end = false;
  bool started = false;
  Utf16 utf16 = Utf16::No;
  core::unicode::Utf16Decoder utf16_decoder;
  sys::FileIdentity identity;
  bool output_checked = false;
  bool is_output = false;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// A list being read, and the text of its names. Made only for a run that
// reads a list, and let go of with it.
struct NameList::Reader {
  explicit Reader(const sys::System& system) : system(system) {}
  sys::System system;
  ListState list;
  const std::function<bool()>* before_waiting = nullptr;
  // Names as UTF-8: an unfinished name (and the CR that may end it) and a
  // chunk after it, with room for a NUL.
  char text[kLongestName + 1 + kChunk + 1];
  std::uint8_t raw[kChunk];

  void Fail(ListFailure failure, int error_number = 0) {
    list.failure = failure;
    list.error_number = error_number;
  }
  void Decode16(std::span<const std::uint8_t> bytes);
  bool FinishUtf16();
  bool ReadMore();
  bool Start();
};

// Turns UTF-16 bytes into UTF-8 at the end of the text.
void NameList::Reader::Decode16(std::span<const std::uint8_t> bytes) {
  char* const out = text + list.end;
  char* const made = list.utf16 == Utf16::Big ? list.utf16_decoder.PutBigEndian(bytes, out)
                                              : list.utf16_decoder.PutLittleEndian(bytes, out);
  list.end = static_cast<std::size_t>(made - text);
}

bool NameList::Reader::FinishUtf16() {
  if (list.utf16_decoder.HalfUnitWaiting()) {
    Fail(ListFailure::HalfCharacter);
    return false;
  }
  list.end = static_cast<std::size_t>(list.utf16_decoder.Finish(text + list.end) - text);
  return true;
}

// Reads more of the list to the end of the text; false after a failure.
bool NameList::Reader::ReadMore() {
  sys::Host& host = system.host;
  // Whatever is finished goes out before, and while, the list's writer
  // keeps the run waiting.
  for (;;) {
    const bool under_way = before_waiting != nullptr && *before_waiting && (*before_waiting)();
    // Looked at again every so often while something is under way.
    constexpr int kLookEvery = 20;
    const int ready =
        sys::CallHonouringBreaks(system, [&] { return host.WaitForList(list.handle, under_way ? kLookEvery : -1); });
    if (ready != 0) break;
  }
  const bool utf16 = list.utf16 != Utf16::No;
  // UTF-16 takes at most three bytes of UTF-8 per two bytes read.
  const std::size_t room = utf16 ? kChunk / 2 : kChunk;
  std::uint8_t* const into = utf16 ? raw : reinterpret_cast<std::uint8_t*>(text + list.end);
  const std::int64_t got = sys::CallHonouringBreaks(system, [&] { return host.ReadList(list.handle, into, room); });
  if (got < 0) {
    Fail(ListFailure::Read, static_cast<int>(std::min<std::int64_t>(-got, 0x7FFFFFFF)));
    return false;
  }
  if (got == 0) {
    list.at_end = true;
    return !utf16 || FinishUtf16();
  }
  if (utf16) {
    Decode16(std::span(raw, static_cast<std::size_t>(got)));
  } else {
    list.end += static_cast<std::size_t>(got);
  }
  return true;
}

// Reads until the list's encoding is known from its first bytes.
bool NameList::Reader::Start() {
  list.started = true;
  if (!system.host.ListsMayBeUtf16()) return true;
  // Three bytes tell every byte order mark; the rest is decided on what
  // arrived with them, so a slow writer's first name is not kept waiting.
  while (list.end < 3 && !list.at_end) {
    if (!ReadMore()) return false;
  }
  const auto starts = [this](const char* mark) {
    const std::size_t length = std::strlen(mark);
    return list.end >= length && std::memcmp(text, mark, length) == 0;
  };
  // No Windows name holds a NUL, so in a list of lines a NUL in every other
  // byte from the second on is UTF-16LE, as a console set to Unicode writes
  // it. A list ended by NULs may hold that much in UTF-8 (names of one
  // character each): only a mark tells it.
  const auto nul_every_other_byte = [this] {
    if (list.separator != '\n') return false;
    const std::size_t sniffed = std::min(list.end, kSniffed) & ~std::size_t{1};
    if (sniffed == 0 || text[0] == '\0') return false;
    for (std::size_t at = 1; at < sniffed; at += 2) {
      if (text[at] != '\0') return false;
    }
    return true;
  };
  std::size_t mark = 0;
  if (starts("\xEF\xBB\xBF")) {
    list.begin = 3;
  } else if (starts("\xFF\xFE")) {
    list.utf16 = Utf16::Little;
    mark = 2;
  } else if (starts("\xFE\xFF")) {
    list.utf16 = Utf16::Big;
    mark = 2;
  } else if (nul_every_other_byte()) {
    list.utf16 = Utf16::Little;
  }
  if (list.utf16 == Utf16::No) return true;
  const std::size_t rest = list.end - mark;
  std::memcpy(raw, text + mark, rest);
  list.end = 0;
  Decode16(std::span(raw, rest));
  return !list.at_end || FinishUtf16();
}

NameList::NameList(const sys::System& system) : system_(system) {}

NameList::~NameList() { Close(); }

bool NameList::Open(const char* list_name, NameEnd end) {
  Close();
  // The text is left as it comes: it is written before it is read.
  if (!reader_) reader_ = std::make_unique<Reader>(system_);
  ListState& list = reader_->list;
  list = ListState{};
  reader_->before_waiting = &before_waiting_;
  list.separator = end == NameEnd::Nul ? '\0' : '\n';
  sys::Host& host = system_.host;
  if (std::strcmp(list_name, "-") == 0) {
    list.handle = host.StandardInput(list.identity);
  } else {
    list.handle = sys::CallHonouringBreaks(system_, [&] { return host.OpenList(list_name, list.identity); });
    if (list.handle < 0) {
      reader_->Fail(ListFailure::Open, static_cast<int>(std::min<sys::HostHandle>(-list.handle, 0x7FFFFFFF)));
      return false;
    }
    list.own_handle = true;
  }
  list.open = true;
  return true;
}

bool NameList::Next(std::string_view& name) {
  if (!reader_) return false;
  ListState& list = reader_->list;
  char* const text = reader_->text;
  if (!list.open || list.failure != ListFailure::None) return false;
  if (!list.started && !reader_->Start()) return false;
  for (;;) {
    char* const first = text + list.begin;
    auto* const ends = static_cast<char*>(std::memchr(first, list.separator, list.end - list.begin));
    if (ends != nullptr || (list.at_end && list.begin < list.end)) {
      char* const last = ends != nullptr ? ends : text + list.end;
      auto length = static_cast<std::size_t>(last - first);
      if (list.separator == '\n' && length > 0 && first[length - 1] == '\r') --length;
      // Measured as a whole, whatever part of it came in which read.
      if (length > kLongestName) {
        reader_->Fail(ListFailure::NameTooLong);
        return false;
      }
      first[length] = '\0';
      list.begin = ends != nullptr ? static_cast<std::size_t>(ends - text) + 1 : list.end;
      if (length == 0) continue;
      name = std::string_view(first, length);
      return true;
    }
    if (list.at_end) return false;
    // Room for the longest name and the CR that may end it.
    if (list.end - list.begin > kLongestName + 1) {
      reader_->Fail(ListFailure::NameTooLong);
      return false;
    }
    // The unfinished name moves to the front, so the text never grows.
    std::memmove(text, first, list.end - list.begin);
    list.end -= list.begin;
    list.begin = 0;
    if (!reader_->ReadMore()) return false;
  }
}

ListFailure NameList::Failure() const { return reader_ ? reader_->list.failure : ListFailure::None; }

int NameList::ErrorNumber() const { return reader_ ? reader_->list.error_number : 0; }

const sys::FileIdentity& NameList::Identity() const {
  static const sys::FileIdentity unknown;
  return reader_ ? reader_->list.identity : unknown;
}

bool NameList::IsStandardOutput() {
  if (!reader_ || !reader_->list.open) return false;
  ListState& list = reader_->list;
  if (!list.output_checked) {
    list.output_checked = true;
    list.is_output = list.identity.regular && sys::SameFile(list.identity, system_.host.OutputIdentity());
  }
  return list.is_output;
}

void NameList::Close() {
  if (!reader_) return;
  ListState& list = reader_->list;
  if (list.open && list.own_handle) system_.host.Close(list.handle);
  list.open = false;
}

}  // namespace tavik::sources
