// The text of every cell a grid ever held, independent of the grid's counts.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "platform/GridTypes.h"
#include "platform/TextPool.h"

// Rows of 8-byte handles over one text pool. Indices outside 0..kMaxGridIndex-1 read
// as empty and are never written, so a stray coordinate cannot grow the store.
class CellStore {
 public:
  static bool inRange(int col, int row) {
    return col >= 0 && row >= 0 && col < kMaxGridIndex && row < kMaxGridIndex;
  }

  // Stays valid until the next write to the store.
  std::string_view get(int col, int row) const;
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
  TextHandle addText(std::string_view text) { return pool_.add(text); }
  // Overwrites columns 0..cells.size()-1 of row r with handles of this store's pool.
  void setRowStart(int r, std::span<const TextHandle> cells);
  // Empties the cells of row r from column `from` on.
  void clearRowFrom(int r, int from);

  // The table of `cols` x `rows` cells read column by column: element [c][r] is cell (c, r).
  using Scratch = std::vector<std::vector<TextHandle>>;
  Scratch copyTransposed(int cols, int rows) const;
  // Writes scratch[r][c] into cell (c, r) for every element.
  void writeRows(const Scratch& scratch);

  const TextPool& pool() const { return pool_; }
  void clear();
  std::size_t rowCapacity() const { return rows_.size(); }

 private:
  void forget(TextHandle old);
  const TextHandle* find(int col, int row) const;

  std::vector<std::vector<TextHandle>> rows_;
  TextPool pool_;
  std::size_t garbage_ = 0;  // Pool bytes no cell refers to any more (an estimate).
};
