// Cuts streaming bytes into the fields and lines of a table file; knows nothing of grids.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "csv/ByteScan.h"

// Where lines end. Cr: at CR, an LF right after it belonging to the line end, a lone LF
// being text (the window's files). Lf: at LF, a CR right before it belonging to the line
// end, a lone CR being text (the files of Linux tools).
enum class LineEnds { Cr, Lf };

inline char LineEndByte(LineEnds ends) {
  return ends == LineEnds::Cr ? '\r' : '\n';
}

// How a file's bytes make lines and fields.
struct ScanRules {
  LineEnds ends = LineEnds::Cr;
  bool crJoinsLf = true;  // With LF ends, a CR right before the LF belongs to the line end.
  bool ctrlZEnds = true;  // A Ctrl-Z ends the input; otherwise it is text.
  // A field that starts with a quote runs to its closing quote. Every quote of the file
  // must open or close such a field (or be doubled inside one): the bytes inside quotes
  // are found from the parity of the quotes before them.
  bool quoted = false;
  char separator = ',';  // The byte between fields.
};

// Bit i set when an odd number of the bits 0..i of q are set.
inline std::uint64_t PrefixXor(std::uint64_t q) {
  q ^= q << 1;
  q ^= q << 2;
  q ^= q << 4;
  q ^= q << 8;
  q ^= q << 16;
  q ^= q << 32;
  return q;
}

// Input ends at the end of the data or at the first Ctrl-Z. A sink receives, for each
// line, its fields in order and then EndLine():
//   Piece(p, n)  n > 0 bytes of a field that goes on in a later chunk;
//   Field(p, n)  the last n >= 0 bytes of a field; 8 bytes from p are always readable;
//   EndLine()    the line is complete.
// An empty input has no lines; input ending right after a line end has no further line.
template <class Sink>
class TableScanner {
 public:
  TableScanner(Sink& sink, LineEnds ends) : TableScanner(sink, ScanRules{ends}) {}
  TableScanner(Sink& sink, const ScanRules& rules)
      : sink_(sink),
        ends_(rules.ends),
        crJoinsLf_(rules.ends == LineEnds::Lf && rules.crJoinsLf),
        plain_(rules.ctrlZEnds && !rules.quoted),
        quoted_(rules.quoted),
        separator_(rules.separator) {}

  // Scans [p, end), which must be followed by kScanPadding readable bytes. Returns where
  // a Ctrl-Z ended the input (nothing more may be fed then), or null.
  const char* Feed(const char* p, const char* end) {
    if (p == end) return nullptr;
    if (skipLf_) {
      skipLf_ = false;
      if (*p == '\n' && ++p == end) return nullptr;
    }
    if (heldCr_) {
      heldCr_ = false;
      if (*p == '\n') {
        sink_.Field(kNothing, 0);
        EndLine();
        if (++p == end) return nullptr;
      } else {
        sink_.Piece(kHeldCr, 1);
      }
    }
    const char lineEnd = LineEndByte(ends_);
    const char* field = p;
    for (const char* block = p; block < end; block += 64) {
      const std::uint64_t valid =
          end - block < 64 ? (std::uint64_t{1} << (end - block)) - 1 : ~std::uint64_t{0};
      std::uint64_t commas;
      std::uint64_t ends;
      if (plain_) {
        const BlockMasks m = ClassifyBlock(block, separator_, lineEnd);
        commas = m.commas & valid;
        ends = m.ends & valid;
      } else {
        const QuotedBlockMasks m = ClassifyQuotedBlock(block, separator_, lineEnd);
        commas = m.commas & valid;
        ends = m.ends & valid;
        if (quoted_ && (m.quotes | inside_)) {
          // Separators between an opening quote and its closing one are text.
          const std::uint64_t inside = PrefixXor(m.quotes & valid) ^ inside_;
          inside_ = std::uint64_t{0} - (inside >> 63);
          commas &= ~inside;
          ends &= ~inside;
        }
      }
      for (;;) {
        // The separators before the next line end, then that line end.
        const std::uint64_t before = ends ? (ends & -ends) - 1 : ~std::uint64_t{0};
        if (commas & before) lineOpen_ = true;
        for (std::uint64_t c = commas & before; c; c &= c - 1) {
          const char* at = block + std::countr_zero(c);
          sink_.Field(field, static_cast<std::size_t>(at - field));
          field = at + 1;
        }
        if (!ends) break;
        commas &= ~before;
        const char* at = block + std::countr_zero(ends);
        ends &= ends - 1;
        if (plain_ && *at == kCtrlZ) {  // The input ends here.
          Pending(field, at);
          return at;
        }
        const char* text = at;
        if (crJoinsLf_ && text > field && text[-1] == '\r') --text;
        sink_.Field(field, static_cast<std::size_t>(text - field));
        EndLine();
        field = at + 1;
        if (ends_ == LineEnds::Cr) {
          if (field == end) {
            skipLf_ = true;
          } else if (*field == '\n') {
            ++field;
          }
        }
      }
    }
    if (crJoinsLf_ && field < end && end[-1] == '\r') {
      // Whether this CR is text or part of a line end shows only in the next chunk.
      Pending(field, end - 1);
      heldCr_ = true;
      lineOpen_ = true;
    } else {
      Pending(field, end);
    }
    return nullptr;
  }

  // The input has ended: completes the last line if it has no line end, and tells
  // whether it had one (an empty input counts as having one).
  bool Finish() {
    if (heldCr_) sink_.Piece(kHeldCr, 1);
    heldCr_ = false;
    if (!lineOpen_) return true;
    sink_.Field(kNothing, 0);
    EndLine();
    return false;
  }

 private:
  static constexpr char kNothing[8] = {};
  static constexpr char kHeldCr[8] = {'\r'};

  void Pending(const char* p, const char* q) {
    if (p == q) return;
    sink_.Piece(p, static_cast<std::size_t>(q - p));
    lineOpen_ = true;
  }

  void EndLine() {
    sink_.EndLine();
    lineOpen_ = false;
  }

  Sink& sink_;
  LineEnds ends_;
  bool crJoinsLf_;
  bool plain_;  // Ctrl-Z ends the input and quotes are text: the oldest format.
  bool quoted_;
  char separator_;
  std::uint64_t inside_ = 0;  // All ones while the last block ended inside quotes.
  bool lineOpen_ = false;     // Bytes or separators seen since the last line end.
  bool skipLf_ = false;       // The last chunk ended on a CR: an LF opening the next is skipped.
  bool heldCr_ = false;       // The last chunk ended on a CR that may belong to a line end.
};
