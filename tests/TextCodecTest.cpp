// Characters and cell bytes in the two table encodings.
#include <gtest/gtest.h>

#include "app/TableFiles.h"
#include "basegrid/TextCodec.h"
#include "support/TestSupport.h"

TEST(TextCodec, Utf8ValidatorAcrossPieces) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii text, long enough for words", true},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true},
      {"\xed\x9f\xbf", true},       // Last character before the surrogates.
      {"\xed\xa0\x80", false},      // A surrogate.
      {"\xe0\x80\xaf", false},      // Overlong.
      {"\xf4\x90\x80\x80", false},  // Beyond U+10FFFF.
      {"\x80", false},
      {"\xc3", false},
      {"abcdefgh\xff", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes;
    // Fed one byte at a time, the answer is the same.
    Utf8Validator v;
    for (const char& b : c.bytes) v.Feed(&b, &b + 1);
    EXPECT_EQ(v.Valid(), c.valid) << c.bytes;
  }
}

// The well-formed sequences as the Unicode standard tables them: lead bytes, the range of
// the byte after the lead, and the length. Any other lead byte starts nothing.
struct WellFormed {
  int leadLo, leadHi, secondLo, secondHi, length;
};
constexpr WellFormed kWellFormed[] = {
    {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
    {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
    {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
};

// Every lead byte from 0x80 up, followed by continuation bytes at the edges of the ranges,
// in a short text and after a long ASCII run, checked whole, a byte at a time and by loads.
TEST(TextCodec, Utf8DecisionForEveryLeadByte) {
  TempDir dir;
  const std::string longRun(100, 'a');
  // Whether the lead byte, the byte after it and continuation bytes up to `length` make
  // one well-formed sequence.
  const auto wellFormed = [](int lead, int second, int length) {
    for (const auto& f : kWellFormed) {
      if (lead >= f.leadLo && lead <= f.leadHi) {
        return length == f.length && second >= f.secondLo && second <= f.secondHi;
      }
    }
    return false;
  };
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    for (const int second : {0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF}) {
      for (int length = 2; length <= 4; ++length) {
        std::string sequence{static_cast<char>(lead), static_cast<char>(second)};
        sequence.resize(static_cast<std::size_t>(length), '\x80');
        const bool valid = wellFormed(lead, second, length);
        const struct {
          std::string text;
          bool valid;
        } texts[] = {
            {"x" + sequence + "y", valid},
            {longRun + sequence, valid},
            // The same bytes without the last: whole only when that is a shorter sequence.
            {longRun + sequence.substr(0, sequence.size() - 1),
             wellFormed(lead, second, length - 1)},
        };
        for (const auto& t : texts) {
          const std::string what = std::to_string(lead) + " " + std::to_string(second) + " " +
                                   std::to_string(length) + " in " + std::to_string(t.text.size()) +
                                   " bytes";
          EXPECT_EQ(IsValidUtf8(t.text), t.valid) << what;
          Utf8Validator v;
          for (const char& b : t.text) v.Feed(&b, &b + 1);
          EXPECT_EQ(v.Valid(), t.valid) << what;
        }
        // A loaded table decides the same; a few sequences per lead byte keep this quick.
        if (second == 0x80 || second == 0xBF) {
          TStringGrid g;
          LoadGrid(g, dir.write("t.csv", texts[1].text));
          EXPECT_EQ(g.Format().Encoding, valid ? TextEncoding::Utf8 : TextEncoding::Cp1252)
              << lead << " " << second << " " << length;
        }
      }
    }
  }
}

TEST(TextCodec, Cp1252MapsItsHighBytesAndKeepsUnassignedOnes) {
  EXPECT_EQ(Cp1252ToUnicode(0x80), U'\u20AC');
  EXPECT_EQ(Cp1252ToUnicode(0x9F), U'\u0178');
  EXPECT_EQ(Cp1252ToUnicode(0x81), U'\u0081');
  EXPECT_EQ(Cp1252ToUnicode(0xE9), U'\u00E9');
  // Every byte comes back as itself.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(EncodeText(DecodeText(all, TextEncoding::Cp1252), TextEncoding::Cp1252), all);
}

TEST(TextCodec, AppendRefusesWhatTheEncodingCannotHold) {
  std::string text;
  EXPECT_TRUE(AppendChar(text, U'\u20AC', TextEncoding::Cp1252));
  EXPECT_EQ(text, "\x80");
  EXPECT_FALSE(AppendChar(text, U'\u4E2D', TextEncoding::Cp1252));
  EXPECT_EQ(text, "\x80");
  EXPECT_TRUE(AppendChar(text, U'\u4E2D', TextEncoding::Utf8));
  EXPECT_EQ(text, "\x80\xe4\xb8\xad");
  EXPECT_FALSE(EncodeText(U"a\u4E2D", TextEncoding::Cp1252).has_value());
}

TEST(TextCodec, DropLastCharTakesAWholeCharacter) {
  const struct {
    std::string text;
    TextEncoding encoding;
    std::string left;
  } cases[] = {
      {"ab\xc3\xa9", TextEncoding::Utf8, "ab"},
      {"a\xf0\x9f\x98\x80", TextEncoding::Utf8, "a"},
      {"a\xe9", TextEncoding::Utf8, "a"},  // A stray byte goes alone.
      {"ab\xc3\xa9", TextEncoding::Cp1252, "ab\xc3"},
      {"", TextEncoding::Utf8, ""},
  };
  for (auto c : cases) {
    DropLastChar(c.text, c.encoding);
    EXPECT_EQ(c.text, c.left);
  }
}

TEST(TextCodec, PrefixNeverSplitsACharacter) {
  const std::string text = "ab\xe2\x82\xac";  // a, b, euro sign.
  EXPECT_EQ(PrefixLength(text, 2, TextEncoding::Utf8), 2u);
  EXPECT_EQ(PrefixLength(text, 3, TextEncoding::Utf8), 2u);
  EXPECT_EQ(PrefixLength(text, 4, TextEncoding::Utf8), 2u);
  EXPECT_EQ(PrefixLength(text, 5, TextEncoding::Utf8), 5u);
  EXPECT_EQ(PrefixLength(text, 3, TextEncoding::Cp1252), 3u);
  EXPECT_EQ(DecodeText("a\xff", TextEncoding::Utf8), U"a\uFFFD");
}
