// Finding the bytes that cut a table file into fields and lines, many bytes at a time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

constexpr char kCtrlZ = 26;
// The scanners read up to this many bytes past the data they are given, so every buffer
// they work on keeps that much readable room after its data.
constexpr std::size_t kScanPadding = 64;

// Instruction sets for scanning; the best one the processor has is chosen at start.
enum class ScanKernel { Portable, Sse2, Avx2 };

// Bit i of each mask stands for byte i of a 64-byte block. `commas` are the table's
// separator bytes, whichever byte that is; the separator is given at run time.
struct BlockMasks {
  std::uint64_t commas;
  std::uint64_t ends;  // The line end byte and Ctrl-Z.
};

// The same for files with quoting, where Ctrl-Z is text and quotes matter.
struct QuotedBlockMasks {
  std::uint64_t commas;
  std::uint64_t ends;  // The line end byte only.
  std::uint64_t quotes;
};

// Both line end bytes at once, for telling a file's format.
struct FormatBlockMasks {
  std::uint64_t quotes;
  std::uint64_t commas;
  std::uint64_t lf;
  std::uint64_t cr;
};

namespace scan_detail {
extern BlockMasks (*classify)(const char* p, char separator, char lineEnd);
extern QuotedBlockMasks (*classifyQuoted)(const char* p, char separator, char lineEnd);
extern FormatBlockMasks (*classifyFormat)(const char* p, char separator);

// 0x80 in every byte of v that is zero, and nothing else.
inline std::uint64_t zeroBytes(std::uint64_t v) {
  constexpr std::uint64_t k7f = 0x7f7f7f7f7f7f7f7full;
  return ~(((v & k7f) + k7f) | v | k7f);
}
inline std::uint64_t bytesEqual(std::uint64_t v, char c) {
  return zeroBytes(v ^ (0x0101010101010101ull * static_cast<unsigned char>(c)));
}
}  // namespace scan_detail

// Set bits of v. Inline arithmetic: without a popcount instruction in the baseline
// instruction set, std::popcount becomes a library call.
inline int CountBits(std::uint64_t v) {
  v -= (v >> 1) & 0x5555555555555555ull;
  v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
  v = (v + (v >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return static_cast<int>((v * 0x0101010101010101ull) >> 56);
}

// The separators, line ends and Ctrl-Z bytes among the 64 bytes from p.
inline BlockMasks ClassifyBlock(const char* p, char separator, char lineEnd) {
  return scan_detail::classify(p, separator, lineEnd);
}

inline QuotedBlockMasks ClassifyQuotedBlock(const char* p, char separator, char lineEnd) {
  return scan_detail::classifyQuoted(p, separator, lineEnd);
}

inline FormatBlockMasks ClassifyFormatBlock(const char* p, char separator) {
  return scan_detail::classifyFormat(p, separator);
}

ScanKernel ActiveScanKernel();
// Makes the scanners use `kernel`; false when the processor lacks it. Every kernel gives
// the same results, which lets the tests run each of them.
bool UseScanKernel(ScanKernel kernel);

// Where a field ends: at a separator (`comma`), or at the line end.
struct FieldEnd {
  const char* at;
  bool comma;
};

// Bytes of the field from p to `end`. With LF line ends (`lf`) a CR right before the
// line end belongs to it, unless that end is the sentinel put after a last line.
inline std::size_t FieldLength(const char* p, FieldEnd end, bool lf, const char* sentinel) {
  auto n = static_cast<std::size_t>(end.at - p);
  if (lf && !end.comma && n > 0 && end.at[-1] == '\r' && end.at != sentinel) --n;
  return n;
}

// Finders of the end of one field: the first separator or lineEnd from p on. The caller
// guarantees one of them before the padding after its data runs out.
struct PortableFinder {
  static FieldEnd Find(const char* p, char separator, char lineEnd) {
    for (;; p += 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      const std::uint64_t commas = scan_detail::bytesEqual(word, separator);
      const std::uint64_t hits = commas | scan_detail::bytesEqual(word, lineEnd);
      if (hits) {
        const int bit = std::countr_zero(hits);
        return {p + bit / 8, ((commas >> bit) & 1) != 0};
      }
    }
  }
};

#if defined(__SSE2__)
struct Sse2Finder {
  static FieldEnd Find(const char* p, char separator, char lineEnd) {
    const __m128i comma = _mm_set1_epi8(separator);
    const __m128i end = _mm_set1_epi8(lineEnd);
    for (;; p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const auto commas = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma)));
      const auto hits = commas | static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, end)));
      if (hits) {
        const int bit = std::countr_zero(hits);
        return {p + bit, ((commas >> bit) & 1) != 0};
      }
    }
  }
};
#endif

// Runs f with the finder that matches the active kernel.
template <class F>
decltype(auto) WithFieldFinder(F&& f) {
#if defined(__SSE2__)
  if (ActiveScanKernel() != ScanKernel::Portable) return f(Sse2Finder{});
#endif
  return f(PortableFinder{});
}
