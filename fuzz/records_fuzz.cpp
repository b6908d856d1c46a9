// Fuzz target over the forms for many files fed by a list: the fuzzer's
// bytes, after a first byte that picks the form, the list's kind and whether
// lists may be UTF-16, become the list, whose names are looked up beside a
// Single, a Packed and a text file. Whatever the bytes, the output is whole
// lines that no name can break or forge, one record or group per name.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "driver/tavik.h"
#include "tests/support/fake_host.h"
#include "tests/support/fixtures.h"

namespace {

void Require(bool holds) {
  if (!holds) std::abort();
}

bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    std::uint32_t code = lead;
    if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07U;
    } else if (lead >= 0xE0) {
      length = 3;
      code = lead & 0x0FU;
    } else if (lead >= 0xC2) {
      length = 2;
      code = lead & 0x1FU;
    } else if (lead >= 0x80) {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3FU);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// Where lists may be UTF-16: whether this one may be read as UTF-16, by a
// byte order mark of either order or, in a list of lines, a NUL as its
// second byte.
bool MayBeUtf16(std::string_view list, bool nul) {
  return list.starts_with("\xFF\xFE") || list.starts_with("\xFE\xFF") || (!nul && list.size() >= 2 && list[1] == '\0');
}

// Names in a list of lines or of NUL-ended names, counted independently of
// the program; -1 where a byte order mark or UTF-16 may change the list's
// encoding.
long CountNames(std::string_view list, bool nul, bool utf16) {
  if (utf16 && (MayBeUtf16(list, nul) || list.starts_with("\xEF\xBB\xBF"))) return -1;
  long names = 0;
  while (!list.empty()) {
    const std::size_t end = list.find(nul ? '\0' : '\n');
    std::string_view name = list.substr(0, end);
    if (!nul && name.ends_with('\r')) name.remove_suffix(1);
    names += name.empty() ? 0 : 1;
    list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tavik::testing::TempDir dir;
  static const bool ready = [] {
    dir.Write("s", tavik::testing::SingleFile(160, 100, 4, 400));
    dir.Write("p", tavik::testing::PackedFile(320, 200, 8, 600));
    dir.Write("t", tavik::testing::Text("text"));
    // A list may name /dev/stdin: it must end at once, not wait on the
    // fuzzer's own input.
    const int null = ::open("/dev/null", O_RDONLY);
    return null >= 0 && ::dup2(null, STDIN_FILENO) == STDIN_FILENO;
  }();
  Require(ready);
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view list(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string path = dir.Write("list", tavik::testing::Bytes(data + 1, data + size));
  const char* const forms[] = {"--each", "--jsonl", "--csv", "--jsonl"};
  const std::string_view form = forms[mode & 3];
  const bool nul = (mode & 4) != 0;
  const bool utf16 = (mode & 8) != 0;

  tavik::testing::FakeHost host;
  host.lists_may_be_utf16 = utf16;
  const char* const words[] = {form.data(), nul ? "--from0" : "--from", path.c_str()};
  // Names are looked up beside the three files, but only during the run: the
  // fuzzer keeps its own files relative to where it was started.
  const std::filesystem::path started = std::filesystem::current_path();
  std::filesystem::current_path(tavik::testing::PathOf(dir.Path("")));
  const int status = tavik::testing::RunToExit(host, [&] {
    return tavik::driver::TavikMain({host.system, host.console}, words);
  });
  std::filesystem::current_path(started);
  const std::string out = host.Output();
  // A UTF-16 list that ends in half a character is not read to its end.
  Require(status == 0 || status == 1 || (status == 2 && utf16 && MayBeUtf16(list, nul)));
  Require(out.empty() || out.ends_with("\r\n"));

  long records = 0;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find("\r\n", at);
    const std::string_view line(out.data() + at, end - at);
    at = end + 2;
    // No name can end a line early or start another; CSV keeps a name's
    // bytes, quoted.
    for (const char c : line) Require(static_cast<unsigned char>(c) >= 0x20 || form == "--csv");
    if (form == "--jsonl") {
      Require(line.starts_with(R"({"name":")") && line.ends_with("}") && IsUtf8(line));
      ++records;
    } else if (form == "--csv") {
      // A quoted name may hold CR LF itself: count rows by their status.
      for (const char* status_field : {",ok,", ",missing,", ",invalid,", ",error,"}) {
        if (line.find(status_field) != std::string_view::npos) {
          ++records;
          break;
        }
      }
    } else {
      Require(line.find(": ") != std::string_view::npos);
      records += line.ends_with(": Colors    = 16") || line.ends_with(": Colors    = 256") ||
                 line.ends_with(": File does not exist!") || line.ends_with(": Not a valid Pelorin SPR/PPR file.") ||
                 line.find(": Error: ") != std::string_view::npos;
    }
  }
  const long expected = CountNames(list, nul, utf16);
  if (expected >= 0 && form != "--csv") Require(records == expected);
  if (form == "--csv")
    Require(out.starts_with("name,name_base64,status,format,runs,width,height,colors,error,size,reason\r\n"));
  return 0;
}
