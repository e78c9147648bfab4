// The text of every cell a grid ever held, independent of the grid's counts.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <memory_resource>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "basegrid/GridTypes.h"
#include "basegrid/RowMemory.h"
#include "basegrid/TextPool.h"

// Rows of 8-byte handles over one text pool. Indices outside 0..kMaxGridIndex-1 read
// as empty and are never written, so a stray coordinate cannot grow the store.
class CellStore {
 public:
  using Row = std::pmr::vector<TextHandle>;

  static bool inRange(int col, int row) {
    return col >= 0 && row >= 0 && col < kMaxGridIndex && row < kMaxGridIndex;
  }

  // Stays valid until the next write to the store, and while `room` lives.
  std::string_view get(int col, int row, TextRoom& room) const;
  TextHandle handle(int col, int row) const;
  void set(int col, int row, std::string_view text);
  // Writes a handle of `from` (which may be this store's own pool). Never compacts, so
  // handles of this pool stay valid across a run of calls; end the run with
  // compactIfWasteful().
  void setHandle(int col, int row, TextHandle h, const TextPool& from);
  // Drops texts no cell refers to once they outweigh the live ones; invalidates handles.
  void compactIfWasteful();

  // Bulk access for readers and writers that walk whole rows.
  std::span<const TextHandle> row(int r) const;
  // Rows the store holds, empty ones at the end included; rows past them read as empty.
  std::size_t rowsHeld() const { return rows_->rows.size(); }
  TextHandle addText(std::string_view text) { return pool_.add(text); }
  void reserveText(std::size_t bytes) { pool_.reserve(bytes); }
  // Gives back the memory of the pool's room beyond its texts.
  void releaseSpareText() { pool_.releaseSpare(); }
  // A text that arrives in pieces goes straight into the pool (see TextPool).
  TextPool& piecesPool() { return pool_; }
  // Room for this many rows, so that filling them moves no row headers.
  void reserveRows(std::size_t rows) {
    rows_->rows.reserve(std::min(rows, static_cast<std::size_t>(kMaxGridIndex)));
  }
  // Overwrites columns 0..cells.size()-1 of row r with handles of this store's pool.
  void setRowStart(int r, std::span<const TextHandle> cells);
  // Where rows of this store get their memory, for rows made apart from it (see RowLane)
  // and handed over with moveRowsIn.
  RowMemory& rowMemory() { return rows_->memory; }
  // Moves `rows` (of rowMemory(), with handles of this store's pool) into rows `first` on,
  // as setRowStart would put them there; empty ones make no row. The store holds no rows
  // from `first` on yet.
  void moveRowsIn(std::size_t first, std::span<Row> rows);
  // Room for this many rows in all, so that adding them moves no row headers.
  void reserveRowsExactly(std::size_t rows) { rows_->rows.reserve(rows); }

  // Mirrors the table of `cols` x `rows` cells on its diagonal: cell (c, r) moves to
  // (r, c). Every cell of the new table is written and cells outside both tables keep
  // their text; cells of the old table that lie outside the new one were moved and are
  // left empty. Memory is taken before any cell moves, so a failure changes nothing,
  // and the old rows' memory goes back as they are used up.
  void transposeTable(int cols, int rows);
  // Inserts `count` empty rows (or columns) at `at`, moving the ones from there on by
  // `count`; erases them again, moving the later ones back. Row headers move, texts stay.
  void insertLines(bool columns, int at, int count);
  void eraseLines(bool columns, int at, int count);
  // Appends the handles of rect, row by row, to `out`; texts not held inline go into
  // `into`. Room reserved in `out` beforehand is written once, not cleared first.
  void readBlock(const TGridRect& rect, std::pmr::vector<TextHandle>& out, TextPool& into) const;
  // Writes handles of `from` (which may be this store's pool), row by row, into rect.
  void writeBlock(const TGridRect& rect, const TextHandle* values, const TextPool& from);
  // Exchanges the texts of rect with `values` (handles of `from`, row by row): the cells
  // get those, and `values` gets what the cells held, as handles of `into`. Takes all the
  // memory it needs before the first exchange, so a failure changes no text.
  void swapBlock(const TGridRect& rect, TextHandle* values, const TextPool& from, TextPool& into);
  // Gives dst (of src's size) src's texts and, when moving, empties the cells of src that
  // dst does not cover; overlapping blocks included.
  void copyBlock(const TGridRect& src, const TGridRect& dst, bool move);
  // Writes one handle of this pool into every cell of rect, row by row.
  void fillBlock(const TGridRect& rect, TextHandle h);

  const TextPool& pool() const { return pool_; }
  void clear();
  void swap(CellStore& other) noexcept {
    rows_.swap(other.rows_);
    pool_.swap(other.pool_);
    std::swap(garbage_, other.garbage_);
  }
  // Bytes the texts and rows take, room reserved ahead left out.
  std::size_t memoryUse() const;

 private:
  // Counts the pool bytes of a text no cell refers to any more.
  void forget(TextHandle old) {
    if (!TextPool::isInline(old)) garbage_ += pool_.footprint(old);
  }
  const TextHandle* find(int col, int row) const;

  // Rows of handles in memory of their own.
  struct Rows {
    Rows() = default;
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;
    // A table of millions of rows goes in one sweep, not row by row.
    ~Rows() { memory.dropAll(); }
    RowMemory memory;
    std::pmr::vector<Row> rows{&memory};
  };

  Row& rowAt(std::size_t r);
  TextHandle* spanOf(Row& row, std::size_t first, std::size_t last);
  template <typename T>
  void fillAhead(T* items, std::size_t from, std::size_t to, std::size_t capacity,
                 std::size_t step);
  void mirrorSquare(std::size_t n);
  void rowsToColumns(std::size_t cols, std::size_t rows);
  void columnsToRows(std::size_t cols, std::size_t rows);
  void dropTrailingEmptyRows();

  std::unique_ptr<Rows> rows_ = std::make_unique<Rows>();
  TextPool pool_;
  std::size_t garbage_ = 0;  // Pool bytes no cell refers to any more (an estimate).
};
