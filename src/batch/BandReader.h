// Reads a table file in bands of whole lines that fit a memory budget, finding where each
// line of a band starts and how many fields its widest line has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>

#include "app/BatchIO.h"
#include "batch/LineRules.h"
#include "csv/MappedInput.h"
#include "csv/TableScanner.h"

// An array in memory taken straight from the system: pages never touched cost nothing,
// so the size can be an upper bound.
template <class T>
class BigArray {
 public:
  explicit BigArray(std::size_t n);
  ~BigArray();
  BigArray(const BigArray&) = delete;
  BigArray& operator=(const BigArray&) = delete;
  T* get() const { return data_; }

 private:
  std::size_t size_;
  T* data_;
};

// Offsets of line starts within a band; a band stays below 4 GiB so they take 4 bytes.
using LineOffset = std::uint32_t;

class BandReader {
 public:
  enum class Band {
    End,       // Nothing left.
    Lines,     // One or more whole lines are in memory.
    LongLine,  // A line too long for the budget has begun; SpillLongLine() takes it.
  };

  // `budget` bounds the band's bytes plus 4 bytes per line.
  BandReader(TableInput& in, const LineRules& rules, std::size_t budget);
  // Bands of a file mapped into memory, its bytes used where they are: none of its lines
  // can be longer than the budget.
  BandReader(MappedInput& in, const LineRules& rules, std::size_t budget);

  Band Next();
  // The whole input has been read into the current band.
  bool Exhausted() const { return eof_ && lineStart_ == size_; }

  // The lines of a band of kind Lines: line i starts at Data() + Starts()[i] and ends at
  // its line end byte. The last line of the input may instead end at Sentinel(), a line
  // end byte that is not part of the input, followed by the tail of PutTail().
  const char* Data() const { return data_; }
  LineOffset* Starts() const { return starts_.get(); }
  std::size_t Lines() const { return lines_; }
  // Bytes from the band's first line start to its last line's end.
  std::size_t Bytes() const { return bandEnd_; }
  std::uint64_t Widest() const { return widest_; }
  const char* Sentinel() const { return sentinel_; }

  // Writes the line of a LongLine band to `out` one field after the other, each followed
  // by a Ctrl-Z, and returns its number of fields.
  std::uint64_t SpillLongLine(OutBuffer& out);

 private:
  bool ScanLines();
  bool Accept(std::size_t end);
  void ReadMore();
  void StartLine(std::size_t next);
  void Translate(OutBuffer& out, std::size_t from, std::size_t to, std::uint64_t& commas,
                 bool& inside);

  void SetSentinel(std::size_t at);

  TableInput* in_ = nullptr;
  MappedInput* mapped_ = nullptr;
  LineRules rules_;
  LineEnds ends_;
  char lineEnd_;
  std::size_t budget_;
  std::size_t capacity_;
  std::unique_ptr<BigArray<char>> buffer_;  // What is read goes here, unless mapped.
  char* data_;  // The band's bytes; those of a mapped file change only through SetByte().
  BigArray<LineOffset> starts_;
  std::size_t size_ = 0;       // Bytes in data_.
  std::size_t scanned_ = 0;    // Bytes already looked at for line ends.
  std::size_t lineStart_ = 0;  // Where the first line not yet in the band starts.
  std::size_t bandEnd_ = 0;    // Bytes of the current band, dropped by the next Next().
  std::size_t lines_ = 0;
  std::uint64_t commas_ = 0;  // In the line being scanned, before scanned_.
  std::uint64_t carry_ = 0;   // All ones while scanned_ lies inside quotes.
  std::uint64_t widest_ = 0;
  const char* sentinel_ = nullptr;
  bool eof_ = false;
  bool skipLf_ = false;  // A CR ended the data read so far; an LF after it is skipped.
};
