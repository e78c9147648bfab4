/*
 * Classifies 64-byte blocks into bitmasks in which bit i is set when byte i of the block matches a
 * chosen character. BlockMasks marks the separator and the line end or Ctrl-Z, QuotedBlockMasks
 * marks the separator, the line end and quotes, and FormatBlockMasks marks quotes, the separator,
 * LF and CR. Each kind has a portable, an SSE2 and an AVX2 kernel, available according to what the
 * build targets and, for AVX2, what the processor reports at run time. At static initialisation
 * the best available set is stored in three function pointers in scan_detail, and UseScanKernel
 * switches all three together.
 */
#include "csv/ByteScan.h"

#include <initializer_list>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CSVROTATE_X86 1
#endif

namespace {

// Gathers the top bit of each byte of flags into the low eight bits, in byte order.
std::uint64_t gather(std::uint64_t flags) {
  // After >> 7 each byte holds its flag in bit 0, and the multiplier moves byte k's bit to bit 56
  // + k without carries, so >> 56 leaves it in bit k. For example, flags set in bytes 0 and 2
  // (0x800080) give 0b101.
  return ((flags >> 7) * 0x0102040810204080ull) >> 56;
}

// Eight bytes at a time with plain integer arithmetic: runs on any processor.
BlockMasks classifyPortable(const char* p, char separator, char lineEnd) {
  BlockMasks m{0, 0};
  for (int w = 0; w < 8; ++w) {
    std::uint64_t word;
    // Each kernel reads 64 bytes from p, so the caller must have 64 readable bytes there; memcpy
    // allows an unaligned p.
    std::memcpy(&word, p + 8 * w, sizeof word);
    // Word w's eight bits are shifted by 8 * w, so the eight words fill the 64-bit mask from the
    // low end.
    m.commas |= gather(scan_detail::bytesEqual(word, separator)) << (8 * w);
    // Ctrl-Z is folded into the line-end mask so that a scan stops at it as it does at a line end;
    // the quoted and format kernels leave it out.
    m.ends |= gather(scan_detail::bytesEqual(word, lineEnd) | scan_detail::bytesEqual(word, kCtrlZ))
              << (8 * w);
  }
  return m;
}

QuotedBlockMasks classifyQuotedPortable(const char* p, char separator, char lineEnd) {
  QuotedBlockMasks m{0, 0, 0};
  for (int w = 0; w < 8; ++w) {
    std::uint64_t word;
    std::memcpy(&word, p + 8 * w, sizeof word);
    m.commas |= gather(scan_detail::bytesEqual(word, separator)) << (8 * w);
    m.ends |= gather(scan_detail::bytesEqual(word, lineEnd)) << (8 * w);
    m.quotes |= gather(scan_detail::bytesEqual(word, '"')) << (8 * w);
  }
  return m;
}

FormatBlockMasks classifyFormatPortable(const char* p, char separator) {
  FormatBlockMasks m{0, 0, 0, 0};
  for (int w = 0; w < 8; ++w) {
    std::uint64_t word;
    std::memcpy(&word, p + 8 * w, sizeof word);
    m.quotes |= gather(scan_detail::bytesEqual(word, '"')) << (8 * w);
    m.commas |= gather(scan_detail::bytesEqual(word, separator)) << (8 * w);
    m.lf |= gather(scan_detail::bytesEqual(word, '\n')) << (8 * w);
    m.cr |= gather(scan_detail::bytesEqual(word, '\r')) << (8 * w);
  }
  return m;
}

#if defined(__SSE2__)
FormatBlockMasks classifyFormatSse2(const char* p, char separator) {
  FormatBlockMasks m{0, 0, 0, 0};
  // Four 16-byte loads each give a 16-bit movemask, placed at bit 16 * i of the mask.
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const auto bits = [&](char c) {
      return std::uint64_t{
                 static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))))}
             << (16 * i);
    };
    m.quotes |= bits('"');
    m.commas |= bits(separator);
    m.lf |= bits('\n');
    m.cr |= bits('\r');
  }
  return m;
}

QuotedBlockMasks classifyQuotedSse2(const char* p, char separator, char lineEnd) {
  const __m128i comma = _mm_set1_epi8(separator);
  const __m128i end = _mm_set1_epi8(lineEnd);
  const __m128i quote = _mm_set1_epi8('"');
  QuotedBlockMasks m{0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const auto bits = [&](__m128i c) {
      return std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, c)))}
             << (16 * i);
    };
    m.commas |= bits(comma);
    m.ends |= bits(end);
    m.quotes |= bits(quote);
  }
  return m;
}

BlockMasks classifySse2(const char* p, char separator, char lineEnd) {
  const __m128i comma = _mm_set1_epi8(separator);
  const __m128i end = _mm_set1_epi8(lineEnd);
  const __m128i ctrlZ = _mm_set1_epi8(kCtrlZ);
  BlockMasks m{0, 0};
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const auto commas = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma)));
    const auto ends = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, end), _mm_cmpeq_epi8(v, ctrlZ))));
    m.commas |= std::uint64_t{commas} << (16 * i);
    m.ends |= std::uint64_t{ends} << (16 * i);
  }
  return m;
}
#endif

#if defined(CSVROTATE_X86)
// The target attribute compiles this function for AVX2 without the rest of the file needing it; it
// is chosen only after hasKernel has confirmed AVX2 support.
__attribute__((target("avx2"))) BlockMasks classifyAvx2(const char* p, char separator,
                                                        char lineEnd) {
  const __m256i comma = _mm256_set1_epi8(separator);
  const __m256i end = _mm256_set1_epi8(lineEnd);
  const __m256i ctrlZ = _mm256_set1_epi8(kCtrlZ);
  BlockMasks m{0, 0};
  for (int i = 0; i < 2; ++i) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
    // The 32-bit movemask carries the last byte's flag in its sign bit; the cast to uint32_t keeps
    // that bit from sign-extending over the upper half when the value is widened to 64 bits.
    const auto commas =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, comma)));
    const auto ends = static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_or_si256(_mm256_cmpeq_epi8(v, end), _mm256_cmpeq_epi8(v, ctrlZ))));
    m.commas |= std::uint64_t{commas} << (32 * i);
    m.ends |= std::uint64_t{ends} << (32 * i);
  }
  return m;
}

// Without a lambda: it would not take this function's instruction set.
__attribute__((target("avx2"))) QuotedBlockMasks classifyQuotedAvx2(const char* p, char separator,
                                                                    char lineEnd) {
  const __m256i comma = _mm256_set1_epi8(separator);
  const __m256i end = _mm256_set1_epi8(lineEnd);
  const __m256i quote = _mm256_set1_epi8('"');
  QuotedBlockMasks m{0, 0, 0};
  for (int i = 0; i < 2; ++i) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
    const auto commas =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, comma)));
    const auto ends = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, end)));
    const auto quotes =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, quote)));
    m.commas |= std::uint64_t{commas} << (32 * i);
    m.ends |= std::uint64_t{ends} << (32 * i);
    m.quotes |= std::uint64_t{quotes} << (32 * i);
  }
  return m;
}

__attribute__((target("avx2"))) FormatBlockMasks classifyFormatAvx2(const char* p, char separator) {
  FormatBlockMasks m{0, 0, 0, 0};
  for (int i = 0; i < 2; ++i) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
    const auto quotes = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"'))));
    const auto commas = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(separator))));
    const auto lf = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))));
    const auto cr = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r'))));
    m.quotes |= std::uint64_t{quotes} << (32 * i);
    m.commas |= std::uint64_t{commas} << (32 * i);
    m.lf |= std::uint64_t{lf} << (32 * i);
    m.cr |= std::uint64_t{cr} << (32 * i);
  }
  return m;
}
#endif

// The portable kernel is always available, and SSE2 depends only on the build flags. AVX2 also
// needs the processor's support, checked at run time.
bool hasKernel(ScanKernel kernel) {
  switch (kernel) {
    case ScanKernel::Portable:
      return true;
    case ScanKernel::Sse2:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case ScanKernel::Avx2:
#if defined(CSVROTATE_X86)
      __builtin_cpu_init();  // May run before the library's own constructors.
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  // Reached only for a value outside the listed enumerators.
  return false;
}

// Returns a pointer to a kernel taking (const char*, char, char). A kernel the build lacks falls
// to the portable default, though hasKernel keeps such kernels from being chosen.
BlockMasks (*kernelFunction(ScanKernel kernel))(const char*, char, char) {
  switch (kernel) {
#if defined(CSVROTATE_X86)
    case ScanKernel::Avx2:
      return classifyAvx2;
#endif
#if defined(__SSE2__)
    case ScanKernel::Sse2:
      return classifySse2;
#endif
    default:
      return classifyPortable;
  }
}

QuotedBlockMasks (*quotedKernelFunction(ScanKernel kernel))(const char*, char, char) {
#if defined(CSVROTATE_X86)
  if (kernel == ScanKernel::Avx2) return classifyQuotedAvx2;
#endif
#if defined(__SSE2__)
  // Any kernel other than Portable that is not AVX2 gets the SSE2 version.
  if (kernel != ScanKernel::Portable) return classifyQuotedSse2;
#endif
  (void)kernel;
  return classifyQuotedPortable;
}

FormatBlockMasks (*formatKernelFunction(ScanKernel kernel))(const char*, char) {
  switch (kernel) {
#if defined(CSVROTATE_X86)
    case ScanKernel::Avx2:
      return classifyFormatAvx2;
#endif
#if defined(__SSE2__)
    case ScanKernel::Sse2:
      return classifyFormatSse2;
#endif
    default:
      return classifyFormatPortable;
  }
}

ScanKernel bestKernel() {
  // AVX2 is tried before SSE2, so the widest available kernel wins, and the portable kernel is the
  // fallback.
  for (ScanKernel k : {ScanKernel::Avx2, ScanKernel::Sse2}) {
    if (hasKernel(k)) return k;
  }
  return ScanKernel::Portable;
}

// Declared above the scan_detail pointers in the same file, so it is initialised before them and
// they match the kernel it picked.
ScanKernel active = bestKernel();

}  // namespace

namespace scan_detail {
BlockMasks (*classify)(const char* p, char separator, char lineEnd) = kernelFunction(active);
QuotedBlockMasks (*classifyQuoted)(const char* p, char separator,
                                   char lineEnd) = quotedKernelFunction(active);
FormatBlockMasks (*classifyFormat)(const char* p, char separator) = formatKernelFunction(active);
}  // namespace scan_detail

ScanKernel ActiveScanKernel() {
  return active;
}

bool UseScanKernel(ScanKernel kernel) {
  // An unavailable kernel changes nothing. Otherwise active and all three pointers switch
  // together, so ActiveScanKernel always names the kernels in use.
  if (!hasKernel(kernel)) return false;
  active = kernel;
  scan_detail::classify = kernelFunction(kernel);
  scan_detail::classifyQuoted = quotedKernelFunction(kernel);
  scan_detail::classifyFormat = formatKernelFunction(kernel);
  return true;
}
