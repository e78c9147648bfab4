// Cuts streaming bytes into the fields and lines of a table file; knows nothing of grids.
#pragma once

#include <bit>
#include <cstddef>

#include "app/ByteScan.h"

// Where lines end. Cr: at CR, an LF right after it belonging to the line end, a lone LF
// being text (the window's files). Lf: at LF, a CR right before it belonging to the line
// end, a lone CR being text (the files of Linux tools).
enum class LineEnds { Cr, Lf };

inline char LineEndByte(LineEnds ends) {
  return ends == LineEnds::Cr ? '\r' : '\n';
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
  TableScanner(Sink& sink, LineEnds ends) : sink_(sink), ends_(ends) {}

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
      const BlockMasks m = ClassifyBlock(block, lineEnd);
      const std::uint64_t valid =
          end - block < 64 ? (std::uint64_t{1} << (end - block)) - 1 : ~std::uint64_t{0};
      std::uint64_t commas = m.commas & valid;
      std::uint64_t ends = m.ends & valid;
      for (;;) {
        // The commas before the next line end, then that line end.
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
        if (*at == kCtrlZ) {  // The input ends here.
          Pending(field, at);
          return at;
        }
        const char* text = at;
        if (ends_ == LineEnds::Lf && text > field && text[-1] == '\r') --text;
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
    if (ends_ == LineEnds::Lf && field < end && end[-1] == '\r') {
      // Whether this CR is text or part of a line end shows only in the next chunk.
      Pending(field, end - 1);
      heldCr_ = true;
      lineOpen_ = true;
    } else {
      Pending(field, end);
    }
    return nullptr;
  }

  // The input has ended: completes the last line if it has no line end.
  void Finish() {
    if (heldCr_) sink_.Piece(kHeldCr, 1);
    heldCr_ = false;
    if (lineOpen_) {
      sink_.Field(kNothing, 0);
      EndLine();
    }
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
  bool lineOpen_ = false;  // Bytes or commas seen since the last line end.
  bool skipLf_ = false;    // The last chunk ended on a CR: an LF opening the next is skipped.
  bool heldCr_ = false;    // The last chunk ended on a CR that may belong to a line end.
};
