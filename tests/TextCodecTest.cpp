// Characters and cell bytes in the two table encodings.
#include <gtest/gtest.h>

#include "basegrid/TextCodec.h"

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
