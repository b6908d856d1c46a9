// Unicode's rules apart from any system: sequences read as UTF-8 or WTF-8,
// and UTF-16 to and from WTF-8, whole or in pieces.
#include "core/unicode.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavik::core::unicode {
namespace {

TEST(Unicode, NamesComeBackFromBytesExactlyAsTheSystemGaveThem) {
  const struct {
    const char* name;
    std::u16string units;
    std::string bytes;
  } cases[] = {
      {"ascii", u"single.spr", "single.spr"},
      {"two and three bytes", u"caf\u00e9-\u65e5\u672c", "caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC"},
      {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      // Unpaired surrogates keep their own three bytes; UTF-8 converters
      // make them U+FFFD and lose the name.
      {"high alone", u"a\xD800.spr", "a\xED\xA0\x80.spr"},
      {"low alone", u"\xDC00", "\xED\xB0\x80"},
      {"high at the end", u"a\xDBFF", "a\xED\xAF\xBF"},
      {"low before high", u"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80"},
      {"empty", u"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Wtf8FromUtf16(c.units), c.bytes);
    EXPECT_EQ(Utf16FromWtf8(c.bytes), c.units);
  }
}

TEST(Unicode, BytesThatAreNotWtf8BecomeReplacementCharacters) {
  const struct {
    const char* name;
    std::string bytes;
    std::u16string units;
  } cases[] = {
      {"stray continuation",
       "a\x80"
       "b",
       u"a\uFFFDb"},
      {"cut at the end", "a\xE6\x97", u"a\uFFFD"},
      {"cut by an ascii byte",
       "\xE6\x97"
       "a",
       u"\uFFFDa"},
      {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"never a lead", "\xFF", u"\uFFFD"},
      // A surrogate cut short is one bad sequence in WTF-8, which takes it.
      {"surrogate cut by an ascii byte",
       "\xED\xA0"
       "a",
       u"\uFFFDa"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf16FromWtf8(c.bytes), c.units);
  }
}

TEST(Unicode, SequencesAreReadAsUtf8OrWtf8) {
  using Kind = Sequence::Kind;
  const struct {
    const char* name;
    std::string bytes;
    Encoding encoding;
    Kind kind;
    std::size_t length;
    char32_t point;
  } cases[] = {
      {"ascii", "a\x80", Encoding::Utf8, Kind::Whole, 1, U'a'},
      {"four bytes", "\xF0\x9F\x98\x80", Encoding::Utf8, Kind::Whole, 4, U'\U0001F600'},
      {"cut four bytes", "\xF0\x9F\x98", Encoding::Utf8, Kind::Cut, 3, kReplacement},
      {"broken after two", "\xF0\x9F\x41", Encoding::Utf8, Kind::Bad, 2, kReplacement},
      {"second byte out of range", "\xE0\x80\x80", Encoding::Utf8, Kind::Bad, 1, kReplacement},
      // An encoded surrogate is one bad sequence in UTF-8, a character in
      // WTF-8; cut short, UTF-8 refuses its lead alone.
      {"surrogate in UTF-8", "\xED\xA0\x80", Encoding::Utf8, Kind::Bad, 3, kReplacement},
      {"surrogate in WTF-8", "\xED\xA0\x80", Encoding::Wtf8, Kind::Whole, 3, 0xD800},
      {"cut surrogate in UTF-8", "\xED\xA0", Encoding::Utf8, Kind::Bad, 1, kReplacement},
      {"cut surrogate in WTF-8", "\xED\xA0", Encoding::Wtf8, Kind::Cut, 2, kReplacement},
      {"last before the surrogates", "\xED\x9F\xBF", Encoding::Utf8, Kind::Whole, 3, 0xD7FF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Sequence sequence = ReadSequence(c.bytes, c.encoding);
    EXPECT_EQ(sequence.kind, c.kind);
    EXPECT_EQ(sequence.length, c.length);
    EXPECT_EQ(sequence.point, c.point);
  }
}

TEST(Unicode, Utf16BytesInPiecesOfAnyLengthGiveTheSameText) {
  // A pair, an unpaired high surrogate before a BMP character, and an
  // unpaired high surrogate at the very end.
  const std::vector<std::uint8_t> bytes = {'a', 0, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xD8, 0x3A, 0x04, 0x00, 0xD8};
  const std::string whole = "a\xF0\x9F\x98\x80\xED\xA0\x80\xD0\xBA\xED\xA0\x80";
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    Utf16Decoder decoder;
    std::string text(bytes.size() / 2 * Utf16Decoder::kMostPerUnit, '\0');
    char* end = decoder.PutLittleEndian(std::span(bytes).first(cut), text.data());
    end = decoder.PutLittleEndian(std::span(bytes).subspan(cut), end);
    end = decoder.Finish(end);
    text.resize(static_cast<std::size_t>(end - text.data()));
    EXPECT_EQ(text, whole);
  }
}

}  // namespace
}  // namespace tavik::core::unicode
