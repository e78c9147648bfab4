// The lines of a file read again in passes: where each starts, how wide each column is,
// and the first output rows, gathered while the lines are found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "app/BatchIO.h"
#include "batch/BandReader.h"
#include "csv/MappedInput.h"

// Room after each row of a band: for its row end and for the wide copies of short fields.
constexpr std::size_t kRowGap = OutBuffer::kSlack;

// The lines of the file and the bytes of each column's fields together, in arrays sized
// for the most there may be, of which only the pages used cost memory.
struct Index {
  Index(std::size_t maxLines, std::size_t maxColumns)
      : maxLines(maxLines), maxColumns(maxColumns), cursors(maxLines), widths(maxColumns) {}
  std::size_t maxLines;
  std::size_t maxColumns;
  BigArray<const char*> cursors;  // Where each line's next field starts.
  BigArray<std::uint64_t> widths;
  std::size_t lines = 0;
  std::size_t columns = 0;
  // The end of the last line when the input ends without a line end; it is given one.
  const char* sentinel = nullptr;
};

// Lets go of the file's pages behind the reading, so the mapping stays within the budget.
class Releaser {
 public:
  Releaser(MappedInput& in, std::size_t step) : in_(in), step_(step) { in.Rewind(); }
  void Passed(const char* p) {
    const auto at = static_cast<std::size_t>(p - in_.Data());
    if (at - done_ < step_) return;
    in_.Release(at);
    done_ = at;
  }

 private:
  MappedInput& in_;
  std::size_t step_;
  std::size_t done_ = 0;
};

// The first output rows, gathered while the lines are indexed so that they need no pass
// of their own. Each row has room of its own, sized from a look at the file's start; a
// row that outgrows its room, or rows and index together outgrowing the memory, end the
// gathering, and the lines are indexed again without it.
class FirstRows {
 public:
  FirstRows() = default;
  FirstRows(const std::vector<std::uint64_t>& room, std::size_t memory, char separator)
      : memory_(memory), separator_(separator) {
    std::uint64_t total = 0;
    for (const std::uint64_t bytes : room) total += bytes + kRowGap;
    total_ = static_cast<std::size_t>(total);
    buffer_ = std::make_unique<BigArray<char>>(total_);
    char* next = buffer_->get();
    for (const std::uint64_t bytes : room) {
      starts_.push_back(next);
      next += bytes;
      limits_.push_back(next);
      next += kRowGap;
    }
    at_ = starts_;
  }
  std::size_t Count() const { return at_.size(); }
  // The memory the rows may take until Free().
  std::size_t Bytes() const { return buffer_ ? total_ : 0; }

  // Adds field `n` bytes at p to row r, after a separator unless it is the first line; false
  // when it does not fit. `indexBytes` is what the index holds so far.
  bool Put(std::size_t r, const char* p, std::size_t n, bool comma, std::size_t indexBytes) {
    char* q = at_[r];
    used_ += n + comma;
    if (n + comma > static_cast<std::size_t>(limits_[r] - q) || used_ + indexBytes > memory_)
      return false;
    *q = separator_;
    q += comma;
    // Short fields take one wide copy; the row has room after it.
    if (n <= 16) {
      std::memcpy(q, p, 16);
    } else {
      std::memcpy(q, p, n);
    }
    at_[r] = q + n;
    return true;
  }

  // The first `rows` rows, each ended with `rowEnd`.
  std::vector<std::string_view> Rows(std::size_t rows, std::string_view rowEnd) {
    std::vector<std::string_view> out;
    for (std::size_t r = 0; r < std::min(rows, Count()); ++r) {
      std::memcpy(at_[r], rowEnd.data(), rowEnd.size());
      out.emplace_back(starts_[r], static_cast<std::size_t>(at_[r] - starts_[r]) + rowEnd.size());
    }
    return out;
  }
  void Free() { buffer_.reset(); }

 private:
  std::size_t memory_ = 0;
  char separator_ = ',';
  std::size_t total_ = 0;
  std::uint64_t used_ = 0;
  std::unique_ptr<BigArray<char>> buffer_;
  std::vector<char*> starts_;
  std::vector<char*> limits_;
  std::vector<char*> at_;
};

// Guesses from the file's first lines how many bytes each output row will take and how
// many lines there are, and picks the first rows that fit beside the index in `memory`.
FirstRows PlanFirstRows(const MappedInput& in, const LineRules& rules, std::size_t memory);

enum class Indexed { Done, TooBig, Again };

// Finds the lines and column widths, gathering the first rows. TooBig when they outgrow
// the limits, Again when the first rows do not fit. The last line of the input ends at a
// Ctrl-Z (in the oldest format), or at the end of the file where the mapping has one. Each line's
// cursor is left after the first rows' fields.
Indexed IndexLines(MappedInput& in, const LineRules& rules, std::size_t releaseStep, Index& index,
                   FirstRows& first);
