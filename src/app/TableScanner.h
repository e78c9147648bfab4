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
      std::uint64_t hits = m.commas | m.ends;
      if (end - block < 64) hits &= (std::uint64_t{1} << (end - block)) - 1;
      for (; hits; hits &= hits - 1) {
        const char* at = block + std::countr_zero(hits);
        if (*at == ',') {
          sink_.Field(field, static_cast<std::size_t>(at - field));
          lineOpen_ = true;
          field = at + 1;
        } else if (*at == lineEnd) {
          const char* text = at;
          if (ends_ == LineEnds::Lf && text > field && text[-1] == '\r') --text;
          sink_.Field(field, static_cast<std::size_t>(text - field));
          EndLine();
          field = at + 1;
          if (ends_ == LineEnds::Cr && field < end && *field == '\n') ++field;
          if (ends_ == LineEnds::Cr && field == end) skipLf_ = true;
        } else {  // Ctrl-Z: the input ends here.
          Pending(field, at);
          return at;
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
