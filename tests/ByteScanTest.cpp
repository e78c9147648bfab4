// The block classifiers of every scanning kernel find exactly the bytes a plain loop finds.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "csv/ByteScan.h"

namespace {

// Bit i set when p[i] == c, for the 64 bytes from p: the obvious way.
std::uint64_t plainMask(const char* p, char c) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 64; ++i) bits |= std::uint64_t{p[i] == c} << i;
  return bits;
}

const char* kernelName(ScanKernel k) {
  return k == ScanKernel::Portable ? "portable" : k == ScanKernel::Sse2 ? "sse2" : "avx2";
}

TEST(ByteScan, EveryKernelFindsTheSeparatorsAPlainLoopFinds) {
  // Separators among bytes that differ from them by one bit, and high bytes, in blocks
  // read from every offset of a buffer (unaligned loads).
  const std::string alphabet =
      std::string(",;\t|\"\r\n\x1a") + "-#\x0c\x0b:\x08}" + "a\xac\xa2\x8d\x8a\xbb\x89\xfc";
  std::mt19937 random(22);
  std::string bytes(4096 + kScanPadding, 'x');
  for (char& c : bytes) c = alphabet[random() % alphabet.size()];
  const ScanKernel best = ActiveScanKernel();
  for (ScanKernel k : {ScanKernel::Portable, ScanKernel::Sse2, ScanKernel::Avx2}) {
    if (!UseScanKernel(k)) continue;
    SCOPED_TRACE(kernelName(k));
    for (std::size_t at = 0; at + 64 <= bytes.size(); at += 7) {
      const char* p = bytes.data() + at;
      SCOPED_TRACE("offset " + std::to_string(at));
      for (const char separator : {',', ';', '\t', '|'}) {
        for (const char lineEnd : {'\r', '\n'}) {
          const BlockMasks m = ClassifyBlock(p, separator, lineEnd);
          EXPECT_EQ(m.commas, plainMask(p, separator));
          EXPECT_EQ(m.ends, plainMask(p, lineEnd) | plainMask(p, kCtrlZ));
          const QuotedBlockMasks q = ClassifyQuotedBlock(p, separator, lineEnd);
          EXPECT_EQ(q.commas, plainMask(p, separator));
          EXPECT_EQ(q.ends, plainMask(p, lineEnd));
          EXPECT_EQ(q.quotes, plainMask(p, '"'));
        }
        const FormatBlockMasks f = ClassifyFormatBlock(p, separator);
        EXPECT_EQ(f.quotes, plainMask(p, '"'));
        EXPECT_EQ(f.commas, plainMask(p, separator));
        EXPECT_EQ(f.lf, plainMask(p, '\n'));
        EXPECT_EQ(f.cr, plainMask(p, '\r'));
      }
    }
  }
  UseScanKernel(best);
}

}  // namespace
