// Cuts streaming bytes into fields and lines where a field may be quoted: a field that
// starts with a quote runs to its closing quote, whatever separators and line breaks it
// holds, and a quote elsewhere is text. Fields are handed on as their bytes, quotes
// included. Slower than TableScanner, which pairs quotes by counting them; this one is
// for files where a bare field holds a quote.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "csv/ByteScan.h"

// The same sink calls as TableScanner. Ctrl-Z is text. With `quoting` off, a quote is
// an ordinary byte. Lines end at `lineEnd` outside quotes; with CR, an LF right after
// it belongs to the line end. Fields end at `separator`.
template <class Sink>
class QuotedScanner {
 public:
  QuotedScanner(Sink& sink, char lineEnd, bool quoting, char separator)
      : sink_(sink), lineEnd_(lineEnd), separator_(separator), quoting_(quoting) {}

  // Scans [p, end), which must be followed by kScanPadding readable bytes.
  void Feed(const char* p, const char* end) {
    if (p == end) return;
    base_ = p;
    end_ = end;
    cached_ = ~std::size_t{0};
    const char* x = p;
    if (skipLf_) {
      skipLf_ = false;
      if (*x == '\n' && ++x == end) return;
    }
    const char* field = x;
    if (quoteHeld_) {  // The last piece ended on a quote inside a quoted field.
      quoteHeld_ = false;
      if (*x == '"') {
        ++x;
      } else {
        inQuotes_ = false;
      }
    }
    for (;;) {
      if (inQuotes_) {
        const char* q = Next(x, kQuotes);
        if (q == end) break;
        if (q + 1 == end) {
          quoteHeld_ = true;
          break;
        }
        if (q[1] == '"') {
          x = q + 2;
        } else {
          inQuotes_ = false;
          x = q + 1;
        }
        continue;
      }
      if (atFieldStart_) {
        if (x == end) break;
        atFieldStart_ = false;
        lineOpen_ = true;
        if (quoting_ && *x == '"') {
          inQuotes_ = true;
          ++x;
          continue;
        }
      }
      const char* d = Next(x, kSeparators);
      if (d == end) break;
      sink_.Field(field, static_cast<std::size_t>(d - field));
      x = field = d + 1;
      atFieldStart_ = true;
      if (*d == separator_) {
        lineOpen_ = true;
        continue;
      }
      sink_.EndLine();
      lineOpen_ = false;
      if (lineEnd_ == '\r') {
        if (x == end) {
          skipLf_ = true;
          return;
        }
        if (*x == '\n') x = field = x + 1;
      }
    }
    if (field < end) {
      sink_.Piece(field, static_cast<std::size_t>(end - field));
      lineOpen_ = true;
    }
  }

  // The input has ended: completes the last line if it has no line end, and tells
  // whether it had one (an empty input counts as having one).
  bool Finish() {
    if (!lineOpen_) return true;
    sink_.Field(kNothing, 0);
    sink_.EndLine();
    lineOpen_ = false;
    return false;
  }

 private:
  static constexpr char kNothing[8] = {};
  enum Pick { kQuotes, kSeparators };

  // The first quote, or separator or line end, at or after x; end_ when there is none.
  const char* Next(const char* x, Pick pick) {
    auto offset = static_cast<std::size_t>(x - base_);
    const auto size = static_cast<std::size_t>(end_ - base_);
    for (std::size_t block = offset & ~std::size_t{63}; block < size; block += 64) {
      if (block != cached_) {
        masks_ = ClassifyQuotedBlock(base_ + block, separator_, lineEnd_);
        cached_ = block;
      }
      std::uint64_t bits = pick == kQuotes ? masks_.quotes : (masks_.commas | masks_.ends);
      if (size - block < 64) bits &= (std::uint64_t{1} << (size - block)) - 1;
      if (offset > block) bits &= ~std::uint64_t{0} << (offset - block);
      if (bits) return base_ + block + std::countr_zero(bits);
    }
    return end_;
  }

  Sink& sink_;
  char lineEnd_;
  char separator_;
  bool quoting_;
  const char* base_ = nullptr;
  const char* end_ = nullptr;
  std::size_t cached_ = ~std::size_t{0};
  QuotedBlockMasks masks_{};
  bool inQuotes_ = false;
  bool quoteHeld_ = false;
  bool atFieldStart_ = true;
  bool lineOpen_ = false;  // Bytes or separators seen since the last line end.
  bool skipLf_ = false;    // The last piece ended on a CR: an LF opening the next is skipped.
};
