/*
 * Stores each cell as a handle into one text pool, keeping rows as vectors that grow only as far
 * as cells are written, so absent rows and columns read as empty. Overwrites call forget to count
 * the old text's bytes as garbage, and set ends with compactIfWasteful, which rebuilds the pool
 * once garbage outweighs the live texts. Block reads copy handles into a caller's pool, block
 * writes adopt them from one. Line insertion, erasure and transposition reshape the row vectors in
 * place, counting every dropped handle as garbage.
 */
#include "platform/CellStore.h"

#include <algorithm>

namespace {
// Compaction also needs garbage of at least 1 MiB, so small tables never pay for a pool rebuild.
constexpr std::size_t kMinCompactBytes = std::size_t{1} << 20;
}

CellStore::Row& CellStore::rowAt(std::size_t r) {
  auto& rows = rows_->rows;
  // Grows the row list to reach r; callers check the range first, since any r is accepted here.
  if (r >= rows.size()) rows.resize(r + 1);
  return rows[r];
}

const TextHandle* CellStore::find(int col, int row) const {
  const auto& rows = rows_->rows;
  if (row < 0 || col < 0 || static_cast<std::size_t>(row) >= rows.size()) return nullptr;
  const auto& cells = rows[static_cast<std::size_t>(row)];
  return static_cast<std::size_t>(col) < cells.size() ? &cells[static_cast<std::size_t>(col)]
                                                      : nullptr;
}

TextHandle CellStore::handle(int col, int row) const {
  const TextHandle* h = find(col, row);
  return h ? *h : TextPool::kEmpty;
}

std::string_view CellStore::get(int col, int row) const {
  const TextHandle* h = find(col, row);
  return h ? pool_.view(*h) : std::string_view();
}

void CellStore::set(int col, int row, std::string_view text) {
  if (!inRange(col, row)) return;
  // Clearing a cell that is already empty or absent leaves the store untouched, so it never grows
  // a row for nothing.
  if (text.empty() && handle(col, row) == TextPool::kEmpty) return;
  setHandle(col, row, pool_.add(text), pool_);
  compactIfWasteful();
}

void CellStore::setHandle(int col, int row, TextHandle h, const TextPool& from) {
  if (!inRange(col, row)) return;
  const auto r = static_cast<std::size_t>(row);
  const auto c = static_cast<std::size_t>(col);
  if (h == TextPool::kEmpty && find(col, row) == nullptr) return;
  // Handles of another pool are copied into this one; handles of this pool are stored as they are.
  const TextHandle mine = &from == &pool_ ? h : pool_.adopt(h, from);
  auto& cells = rowAt(r);
  if (c >= cells.size()) cells.resize(c + 1, TextPool::kEmpty);
  // The replaced text stays in the pool and is only counted as garbage.
  forget(cells[c]);
  cells[c] = mine;
}

std::span<const TextHandle> CellStore::row(int r) const {
  const auto& rows = rows_->rows;
  if (r < 0 || static_cast<std::size_t>(r) >= rows.size()) return {};
  return rows[static_cast<std::size_t>(r)];
}

void CellStore::setRowStart(int r, std::span<const TextHandle> cells) {
  if (!inRange(0, r) || cells.empty()) return;
  auto& target = rowAt(static_cast<std::size_t>(r));
  if (target.size() < cells.size()) {
    // A row that starts empty gets exactly this many slots instead of a grown capacity.
    if (target.empty()) target.reserve(cells.size());  // Exact fit for freshly read rows.
    target.resize(cells.size(), TextPool::kEmpty);
  }
  for (std::size_t c = 0; c < cells.size(); ++c) {
    forget(target[c]);
    target[c] = cells[c];
  }
}

TextHandle& CellStore::cellAt(std::size_t col, std::size_t row) {
  Row& cells = rowAt(row);
  if (col >= cells.size()) cells.resize(col + 1, TextPool::kEmpty);
  return cells[col];
}

// The square both tables share is mirrored by swapping pairs; the rest of the old table
// lies in rows or columns the new table's other part never writes, so it is copied
// straight across without a second copy of the table.
void CellStore::transposeTable(int cols, int rows) {
  // Example, cols 3 and rows 2: n is 2, the square swaps cells (1,0) and (0,1), then the wide
  // branch fills new row 2 with old cells (2,0) and (2,1).
  const auto c = static_cast<std::size_t>(cols);
  const auto r = static_cast<std::size_t>(rows);
  const std::size_t n = std::min(c, r);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      const TextHandle a = handle(static_cast<int>(j), static_cast<int>(i));
      const TextHandle b = handle(static_cast<int>(i), static_cast<int>(j));
      // Equal handles, for instance both empty, need no write, so no row is lengthened for them.
      if (a != b) {
        cellAt(j, i) = b;
        cellAt(i, j) = a;
      }
    }
  }
  if (c > r) {
    // Wide table: old columns n.. become new rows n.., each holding r cells.
    for (std::size_t newRow = n; newRow < c; ++newRow) {
      Row& target = rowAt(newRow);
      if (target.size() < r) target.resize(r, TextPool::kEmpty);
      for (std::size_t k = 0; k < r; ++k) {
        forget(target[k]);
        target[k] = handle(static_cast<int>(newRow), static_cast<int>(k));
      }
    }
  } else if (r > c) {
    // Tall table: old rows n.. become new columns n.. of the first c rows.
    for (std::size_t k = 0; k < c; ++k) {
      // Rows 0..c-1 are first widened to r cells so the index [k][oldRow] below exists.
      Row& target = rowAt(k);
      if (target.size() < r) target.resize(r, TextPool::kEmpty);
    }
    // Example, cols 2 and rows 3: old row 2's cells (0,2) and (1,2) become cells (2,0) and (2,1),
    // in rows 0 and 1.
    for (std::size_t oldRow = n; oldRow < r; ++oldRow) {
      const auto source = row(static_cast<int>(oldRow));
      for (std::size_t k = 0; k < c; ++k) {
        TextHandle& cell = rows_->rows[k][oldRow];
        forget(cell);
        cell = k < source.size() ? source[k] : TextPool::kEmpty;
      }
    }
  }
}

void CellStore::insertLines(bool columns, int at, int count) {
  if (at < 0 || count <= 0) return;
  auto& rows = rows_->rows;
  const auto first = static_cast<std::size_t>(at);
  const auto n = static_cast<std::size_t>(count);
  if (!columns) {
    // Inserting at or past the last stored row has nothing to shift, so nothing is added.
    if (first >= rows.size()) return;
    rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(first), n, Row(&rows_->memory));
    // Rows pushed past the last index the store holds are gone.
    const auto limit = static_cast<std::size_t>(kMaxGridIndex);
    if (rows.size() > limit) {
      for (std::size_t r = limit; r < rows.size(); ++r) {
        for (const TextHandle h : rows[r]) forget(h);
      }
      rows.resize(limit);
    }
    return;
  }
  for (auto& cells : rows) {
    // Rows too short to reach `at` hold no cells to move right.
    if (first >= cells.size()) continue;
    cells.insert(cells.begin() + static_cast<std::ptrdiff_t>(first), n, TextPool::kEmpty);
    if (cells.size() > static_cast<std::size_t>(kMaxGridIndex)) {
      for (std::size_t c = kMaxGridIndex; c < cells.size(); ++c) forget(cells[c]);
      cells.resize(kMaxGridIndex);
    }
  }
}

void CellStore::eraseLines(bool columns, int at, int count) {
  if (at < 0 || count <= 0) return;
  auto& rows = rows_->rows;
  const auto first = static_cast<std::size_t>(at);
  // Clamps the range to the vector: size 5, at 3 and count 10 erase items 3 and 4, each forgotten
  // first.
  const auto eraseRange = [first, count](auto& v, auto&& forgetItem) {
    if (first >= v.size()) return;
    const std::size_t last = std::min(v.size(), first + static_cast<std::size_t>(count));
    for (std::size_t i = first; i < last; ++i) forgetItem(v[i]);
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(first),
            v.begin() + static_cast<std::ptrdiff_t>(last));
  };
  if (!columns) {
    eraseRange(rows, [this](const Row& cells) {
      for (const TextHandle h : cells) forget(h);
    });
    return;
  }
  for (auto& cells : rows) eraseRange(cells, [this](TextHandle h) { forget(h); });
}

// `out` must hold width × height handles; each row is first filled empty, then the stored part of
// the rectangle is copied over it, and handles that are not inline are adopted into `into`.
void CellStore::readBlock(const TGridRect& rect, TextHandle* out, TextPool& into) const {
  const auto width = static_cast<std::size_t>(rect.Right - rect.Left + 1);
  for (int r = rect.Top; r <= rect.Bottom; ++r, out += width) {
    const auto cells = row(r);
    std::fill_n(out, width, TextPool::kEmpty);
    // Example: Left −2, Right 3 and a row of 2 cells give lo 0 and hi 2, copied to out + 2.
    const long long lo = std::max(rect.Left, 0);
    const long long hi =
        std::min<long long>(rect.Right + 1LL, static_cast<long long>(cells.size()));
    if (lo < hi) {
      std::copy(cells.begin() + lo, cells.begin() + hi, out + (lo - rect.Left));
    }
    for (std::size_t i = 0; i < width; ++i) {
      if (!TextPool::isInline(out[i])) out[i] = into.adopt(out[i], pool_);
    }
  }
}

void CellStore::writeBlock(const TGridRect& rect, const TextHandle* values, const TextPool& from) {
  const auto width = static_cast<std::size_t>(rect.Right - rect.Left + 1);
  const int lo = std::max(rect.Left, 0);
  const int hi = std::min(rect.Right, kMaxGridIndex - 1);
  for (int r = rect.Top; r <= rect.Bottom; ++r, values += width) {
    if (!inRange(0, r) || lo > hi) continue;
    const TextHandle* v = values + (lo - rect.Left);
    // Empty texts past the end of a row need no room.
    auto end = static_cast<std::size_t>(hi) + 1;
    while (end > static_cast<std::size_t>(lo) &&
           v[end - 1 - static_cast<std::size_t>(lo)] == TextPool::kEmpty) {
      --end;
    }
    const auto& rows = rows_->rows;
    const std::size_t size =
        static_cast<std::size_t>(r) < rows.size() ? rows[static_cast<std::size_t>(r)].size() : 0;
    end = std::max(end, std::min(size, static_cast<std::size_t>(hi) + 1));
    // Nothing to write and no stored cells: no row is created.
    if (end <= static_cast<std::size_t>(lo)) continue;
    Row& cells = rowAt(static_cast<std::size_t>(r));
    if (cells.size() < end) cells.resize(end, TextPool::kEmpty);
    for (auto c = static_cast<std::size_t>(lo); c < end; ++c) {
      const TextHandle h = v[c - static_cast<std::size_t>(lo)];
      forget(cells[c]);
      cells[c] = &from == &pool_ ? h : pool_.adopt(h, from);
    }
  }
}

void CellStore::copyBlock(const TGridRect& src, const TGridRect& dst, bool move) {
  const int height = src.Bottom - src.Top + 1;
  // Moving up reads from the top, otherwise from the bottom, so that a source row is read before
  // an overlapping write reaches it: src rows 5..7 to dst 4..6 reads 5, writes 4, reads 6, writes
  // 5.
  const bool rowsUp = src.Top > dst.Top;
  std::vector<TextHandle> line(static_cast<std::size_t>(src.Right - src.Left + 1));
  // Rows in the direction that reads every source row before a write reaches it; within
  // a row the source is read whole before anything is written.
  for (int j = 0; j < height; ++j) {
    const int sr = rowsUp ? src.Top + j : src.Bottom - j;
    const int dr = rowsUp ? dst.Top + j : dst.Bottom - j;
    const auto cells = row(sr);
    for (std::size_t i = 0; i < line.size(); ++i) {
      const std::size_t c = static_cast<std::size_t>(src.Left) + i;
      line[i] = c < cells.size() ? cells[c] : TextPool::kEmpty;
    }
    // The source row is cleared before the destination is written, so cells where both overlap
    // keep the copied text.
    if (move) fillBlock({src.Left, sr, src.Right, sr}, TextPool::kEmpty);
    writeBlock({dst.Left, dr, dst.Right, dr}, line.data(), pool_);
  }
}

// Filling with the empty handle only clears stored cells and never lengthens rows; any other
// handle extends each row to the right edge, capped at kMaxGridIndex − 1.
void CellStore::fillBlock(const TGridRect& rect, TextHandle h) {
  const int right = std::min(rect.Right, kMaxGridIndex - 1);
  for (int r = std::max(rect.Top, 0); r <= std::min(rect.Bottom, kMaxGridIndex - 1); ++r) {
    if (rect.Left > right) break;
    // Every later row is absent too, so an empty fill can stop here.
    if (h == TextPool::kEmpty && static_cast<std::size_t>(r) >= rows_->rows.size()) break;
    auto& cells = rowAt(static_cast<std::size_t>(r));
    const auto left = static_cast<std::size_t>(std::max(rect.Left, 0));
    if (h == TextPool::kEmpty && left >= cells.size()) continue;
    const auto end = std::min(static_cast<std::size_t>(right) + 1,
                              h == TextPool::kEmpty ? cells.size() : kMaxGridIndex);
    if (cells.size() < end) cells.resize(end, TextPool::kEmpty);
    for (std::size_t c = left; c < end; ++c) {
      forget(cells[c]);
      cells[c] = h;
    }
  }
}

void CellStore::clear() {
  rows_ = std::make_unique<Rows>();
  pool_.clear();
  garbage_ = 0;
}

void CellStore::forget(TextHandle old) {
  garbage_ += pool_.footprint(old);
}

void CellStore::compactIfWasteful() {
  // Example: 3 MiB of garbage in a 5 MiB pool compacts (6 ≥ 5); 2 MiB does not (4 < 5).
  if (garbage_ < kMinCompactBytes || garbage_ * 2 < pool_.bytes()) return;
  TextPool fresh;
  for (auto& cells : rows_->rows) {
    // Only texts some cell still holds are copied into the fresh pool; after the swap every handle
    // of the old pool is invalid.
    for (auto& h : cells) h = fresh.adopt(h, pool_);
  }
  pool_.swap(fresh);
  garbage_ = 0;
}
