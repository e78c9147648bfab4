/*
 * Converts between cell bytes and Unicode code points in UTF-8 or the single-byte Windows Western
 * code page. Decoding UTF-8 accepts only shortest-form sequences of Unicode scalar values, checked
 * through the lead byte and a narrowed range for the second byte. Utf8Validator applies the same
 * ranges across chunks, keeping the number of pending continuation bytes and their allowed range
 * between Feed calls. Encoding refuses characters the target cannot hold, either failing or
 * counting them. DropLastChar and PrefixLength shorten text without splitting a valid character.
 */
#include "basegrid/TextCodec.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// cp1252 bytes 0x80..0x9F; the unassigned ones keep their own value.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::optional<unsigned char> unicodeToCp1252(char32_t ch) {
  // ASCII and 0xA0..0xFF are their own byte; any other code point is searched in the table, whose
  // index i stands for byte 0x80+i.
  if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) return static_cast<unsigned char>(ch);
  for (std::size_t i = 0; i < kCp1252High.size(); ++i) {
    if (kCp1252High[i] == ch) return static_cast<unsigned char>(0x80 + i);
  }
  return std::nullopt;
}

void appendUtf8(std::string& out, char32_t cp) {
  // The byte count follows the code point's range; the lead byte marks the length and each
  // continuation byte carries 6 bits. Example: U+00E9 gives 0xC3 0xA9.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool isContinuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// Length of the valid UTF-8 sequence at p (at most n bytes available), 0 if invalid.
std::size_t sequenceLength(const unsigned char* p, std::size_t n, char32_t& cp) {
  const unsigned char b = p[0];
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  std::size_t len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // Leads 0xC0 and 0xC1 could only encode ASCII overlong, and 0xF5..0xFF or a continuation byte
  // never start a sequence, so they return 0.
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    cp = b & 0x0F;
    // Narrowed second-byte bounds reject overlong forms (E0 80 80) and surrogates (ED A0 80); F0
    // and F4 likewise bound the four-byte range.
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // The length is checked first, so p[1] and later bytes are read only within the n available.
  if (n < len || p[1] < lo || p[1] > hi) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if (!isContinuation(p[i])) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  return len;
}

}  // namespace

void Utf8Validator::Feed(const char* p, const char* end) {
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  const auto* e = reinterpret_cast<const unsigned char*>(end);
  while (valid_ && s < e) {
    if (pending_ > 0) {
      // Only the first pending byte uses the narrowed range; the rest go back to 0x80..0xBF. Once
      // invalid, later calls read nothing.
      if (*s < lowest_ || *s > highest_) {
        valid_ = false;
        return;
      }
      lowest_ = 0x80;
      highest_ = 0xBF;
      --pending_;
      ++s;
      continue;
    }
    // ASCII runs go 64 bytes at a time where the processor has 16-byte registers, else 32.
#if defined(__SSE2__)
    while (e - s >= 64) {
      const auto* v = reinterpret_cast<const __m128i*>(s);
      const __m128i any =
          _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                       _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
      if (_mm_movemask_epi8(any) != 0) break;
      s += 64;
    }
#endif
    while (e - s >= 32) {
      std::uint64_t w[4];
      std::memcpy(w, s, sizeof w);
      // memcpy reads the 32 bytes without an alignment requirement; the mask tests the high bit of
      // each byte.
      if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) break;
      s += 32;
    }
    if (s == e) return;
    const unsigned char b = *s++;
    if (b < 0x80) continue;
    lowest_ = 0x80;
    highest_ = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      pending_ = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      pending_ = 2;
      if (b == 0xE0) lowest_ = 0xA0;
      if (b == 0xED) highest_ = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      pending_ = 3;
      if (b == 0xF0) lowest_ = 0x90;
      if (b == 0xF4) highest_ = 0x8F;
    } else {
      valid_ = false;
    }
  }
}

bool IsValidUtf8(std::string_view bytes) {
  Utf8Validator v;
  v.Feed(bytes.data(), bytes.data() + bytes.size());
  return v.Valid();
}

char32_t Cp1252ToUnicode(unsigned char byte) {
  // Outside 0x80..0x9F the byte value is the code point.
  if (byte >= 0x80 && byte < 0xA0) return kCp1252High[byte - 0x80];
  return byte;
}

bool AppendChar(std::string& text, char32_t ch, TextEncoding encoding) {
  if (encoding == TextEncoding::Cp1252) {
    const auto byte = unicodeToCp1252(ch);
    if (!byte) return false;
    text += static_cast<char>(*byte);
    return true;
  }
  // Values past the Unicode range and surrogates have no UTF-8 form.
  if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return false;
  appendUtf8(text, ch);
  return true;
}

void DropLastChar(std::string& text, TextEncoding encoding) {
  if (text.empty()) return;
  if (encoding == TextEncoding::Cp1252) {
    text.pop_back();
    return;
  }
  // Backs over at most three continuation bytes to where the last character's lead byte would be.
  std::size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 &&
         isContinuation(static_cast<unsigned char>(text[start]))) {
    --start;
  }
  char32_t cp = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + start;
  // A broken tail loses one byte, a whole character all of its bytes.
  const std::size_t len = sequenceLength(p, text.size() - start, cp);
  // Example: for "é" (C3 A9), start reaches 0 and the sequence's length is 2, so both bytes go.
  // For "a" followed by a lone A9, the sequence at "a" has length 1 of 2, so only A9 goes.
  text.resize(len == text.size() - start ? start : text.size() - 1);
}

std::u32string DecodeText(std::string_view bytes, TextEncoding encoding) {
  std::u32string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  if (encoding == TextEncoding::Cp1252) {
    for (std::size_t i = 0; i < n; ++i) out += Cp1252ToUnicode(p[i]);
    return out;
  }
  for (std::size_t i = 0; i < n;) {
    char32_t cp = 0;
    const std::size_t len = sequenceLength(p + i, n - i, cp);
    // An invalid byte becomes U+FFFD and only that byte is skipped, so decoding picks up again at
    // the next byte.
    out += len ? cp : U'\uFFFD';
    i += len ? len : 1;
  }
  return out;
}

std::string EncodeDropping(std::u32string_view text, TextEncoding encoding, std::size_t& dropped) {
  std::string out;
  out.reserve(text.size());
  dropped = 0;
  for (const char32_t ch : text) {
    if (!AppendChar(out, ch, encoding)) ++dropped;
  }
  return out;
}

std::optional<std::string> EncodeText(std::u32string_view text, TextEncoding encoding) {
  std::size_t dropped = 0;
  std::string out = EncodeDropping(text, encoding, dropped);
  // All or nothing: one unencodable character fails the whole text.
  if (dropped != 0) return std::nullopt;
  return out;
}

std::size_t PrefixLength(std::string_view bytes, std::size_t maxBytes, TextEncoding encoding) {
  if (bytes.size() <= maxBytes) return bytes.size();
  if (encoding == TextEncoding::Cp1252) return maxBytes;
  std::size_t end = maxBytes;
  // Back off over continuation bytes to the start of the character that was cut.
  for (int i = 0; i < 3 && end > 0 && isContinuation(static_cast<unsigned char>(bytes[end])); ++i) {
    --end;
  }
  return end;
}
