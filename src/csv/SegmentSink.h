// A segment of a file being loaded on several threads, and the sink that stores its
// lines as the grid's own sink does, apart from the table.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory_resource>
#include <optional>
#include <utility>
#include <vector>

#include "basegrid/CellStore.h"
#include "basegrid/TextCodec.h"
#include "csv/ReadErrors.h"
#include "csv/SegmentedLoad.h"
#include "platform/BigMemory.h"

namespace segmented {

constexpr std::uint64_t kNoLine = ~std::uint64_t{0};

// Memory for a segment's row headers straight from the system, so that it goes back
// whole once the segment is joined: a thread's heap would keep it.
template <class T>
struct PageAllocator {
  using value_type = T;
  PageAllocator() = default;
  template <class U>
  explicit PageAllocator(const PageAllocator<U>&) {}
  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    return static_cast<T*>(mapPages(bytes, pageBytes(), bytes >= (std::size_t{2} << 20)));
  }
  void deallocate(T* p, std::size_t n) { unmapPages(p, n * sizeof(T)); }
  bool operator==(const PageAllocator&) const = default;
};

// One segment of the file: its lines, read apart from the others.
struct Segment {
  std::uint64_t begin = 0;
  std::uint64_t end = kNoLine;  // kNoLine: to the end of the file.
  TextPool pool;
  std::vector<CellStore::Row, PageAllocator<CellStore::Row>> rows;
  std::vector<int> poolRows;  // Rows with texts in the pool, in order.
  // (line, width) where the widest line so far, or the narrowest, changed.
  std::vector<std::pair<int, std::size_t>> widest, narrowest;
  Utf8Validator utf8;
  std::size_t memory = 0;  // What it takes, as counted against the budget.
  int lines = 0;
  bool started = false;
  bool complete = false;             // Read to its end (or to the end of the input).
  bool endsInput = false;            // The input ends in it: at the file's end, or at a Ctrl-Z.
  std::uint64_t bytesAfterText = 0;  // The file's bytes after that Ctrl-Z.
  bool lineEnded = true;
  std::exception_ptr error;
};

// Stores a segment's lines when they are complete, as the grid's own sink does.
class SegmentSink {
 public:
  SegmentSink(Segment& segment, std::pmr::memory_resource* rows, bool exact)
      : seg_(segment), pool_(segment.pool), rows_(rows), exact_(exact) {}

  int LinesStored() const { return line_; }
  std::size_t MemoryUse() const {
    return pool_.bytes() + (handles_ + cells_.capacity()) * sizeof(TextHandle) +
           static_cast<std::size_t>(line_) * kRowCost;
  }
  void Abandon() {
    if (pieces_) pool_.abandonPieces(*pieces_);
    pieces_.reset();
    held_ = 0;
  }

  // A short start of a field cut by a read waits here, not in the pool: a pool that
  // holds no text then stays untouched, so each segment's costs no memory.
  void Piece(const char* p, std::size_t n) {
    if (!pieces_ && held_ + n <= kHeldMax) {
      std::memcpy(heldBytes_ + held_, p, n);
      held_ += n;
      return;
    }
    if (!pieces_) {
      pieces_ = pool_.beginPieces();
      pool_.appendPiece(heldBytes_, held_);
      held_ = 0;
    }
    pool_.appendPiece(p, n);
  }

  void Field(const char* p, std::size_t n) {
    if (line_ >= kMaxGridIndex || cells_.size() >= static_cast<std::size_t>(kMaxGridIndex)) {
      TooLarge();
    }
    if (held_ > 0 && held_ + n <= kHeldMax) {
      std::memcpy(heldBytes_ + held_, p, n);
      const std::size_t size = held_ + n;
      held_ = 0;
      Field(heldBytes_, size);
      return;
    }
    if (held_ > 0) {  // Too long to wait: into the pool, with what follows.
      pieces_ = pool_.beginPieces();
      pool_.appendPiece(heldBytes_, held_);
      held_ = 0;
    }
    TextHandle h;
    if (!pieces_) {
      h = n <= TextPool::kShortMax ? TextPool::makeShortPadded(p, n) : 0;
      if (h == TextPool::kEmpty && n != 0) h = pool_.add({p, n});
    } else {
      pool_.appendPiece(p, n);
      h = pool_.endPieces(*pieces_);
      pieces_.reset();
    }
    if (!TextPool::isInline(h)) pooled_ = true;
    cells_.push_back(h);
  }

  void EndLine() {
    const std::size_t fields = cells_.size();
    if (fields < narrowest_) {
      narrowest_ = fields;
      seg_.narrowest.emplace_back(line_, fields);
    }
    if (!exact_) {
      while (!cells_.empty() && cells_.back() == TextPool::kEmpty) cells_.pop_back();
    }
    seg_.rows.emplace_back(cells_.begin(), cells_.end(), rows_);
    if (pooled_) seg_.poolRows.push_back(line_);
    pooled_ = false;
    handles_ += cells_.size();
    cells_.clear();
    if (fields > widest_) {
      widest_ = fields;
      seg_.widest.emplace_back(line_, fields);
    }
    ++line_;
  }

 private:
  [[gnu::cold]] [[noreturn]] void TooLarge() {
    if (line_ >= kMaxGridIndex) throw LineLimitError();
    Abandon();
    throw FieldLimitError(line_ + 1);  // Counted within the segment.
  }

  Segment& seg_;
  TextPool& pool_;
  std::pmr::memory_resource* rows_;
  std::vector<TextHandle> cells_;
  std::optional<std::size_t> pieces_;
  std::size_t handles_ = 0;
  int line_ = 0;
  std::size_t widest_ = 0;
  std::size_t narrowest_ = ~std::size_t{0};
  bool exact_;
  bool pooled_ = false;
  static constexpr std::size_t kHeldMax = 32;
  char heldBytes_[kHeldMax + 8] = {};  // Room to read 8 bytes from any of them.
  std::size_t held_ = 0;
};

}  // namespace segmented
