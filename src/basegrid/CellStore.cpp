#include "basegrid/CellStore.h"

#include <algorithm>
#include <new>
#include <optional>

#include "platform/BigMemory.h"

namespace {
constexpr std::size_t kMinCompactBytes = std::size_t{1} << 20;
// What a rotation may hold at once in pages moved ahead or not yet handed on, over all
// the lines it walks side by side; with more lines, pages go back and come anew.
constexpr std::size_t kRecycleBytes = std::size_t{16} << 20;

std::uintptr_t address(const void* p) {
  return reinterpret_cast<std::uintptr_t>(p);
}

// Pages move in blocks of about a thousandth of the table: few mappings, and little held
// ahead of the lines walked side by side.
std::size_t moveBytesFor(std::size_t tableBytes) {
  std::size_t bytes = std::size_t{64} << 10;
  while (bytes < (std::size_t{2} << 20) && bytes * 2 <= tableBytes / 1024) bytes *= 2;
  return bytes;
}

// Ends the recycling of row memory whichever way a rotation ends.
class Recycling {
 public:
  Recycling(RowMemory& memory, std::size_t moveBytes) : memory_(memory) {
    memory_.beginRecycling(moveBytes);
  }
  ~Recycling() { memory_.endRecycling(); }
  Recycling(const Recycling&) = delete;
  Recycling& operator=(const Recycling&) = delete;

 private:
  RowMemory& memory_;
};
}  // namespace

CellStore::Row& CellStore::rowAt(std::size_t r) {
  auto& rows = rows_->rows;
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

std::string_view CellStore::get(int col, int row, TextRoom& room) const {
  const TextHandle* h = find(col, row);
  return h ? pool_.view(*h, room) : std::string_view();
}

void CellStore::set(int col, int row, std::string_view text) {
  if (!inRange(col, row)) return;
  if (text.empty() && handle(col, row) == TextPool::kEmpty) return;
  setHandle(col, row, pool_.add(text), pool_);
  compactIfWasteful();
}

void CellStore::setHandle(int col, int row, TextHandle h, const TextPool& from) {
  if (!inRange(col, row)) return;
  const auto r = static_cast<std::size_t>(row);
  const auto c = static_cast<std::size_t>(col);
  if (h == TextPool::kEmpty && find(col, row) == nullptr) return;
  const TextHandle mine = &from == &pool_ ? h : pool_.adopt(h, from);
  auto& cells = rowAt(r);
  if (c >= cells.size()) cells.resize(c + 1, TextPool::kEmpty);
  forget(cells[c]);
  cells[c] = mine;
}

std::size_t CellStore::memoryUse() const {
  std::size_t bytes = pool_.bytes() + rows_->rows.size() * sizeof(Row);
  for (const Row& cells : rows_->rows) bytes += cells.size() * sizeof(TextHandle);
  return bytes;
}

std::span<const TextHandle> CellStore::row(int r) const {
  const auto& rows = rows_->rows;
  if (r < 0 || static_cast<std::size_t>(r) >= rows.size()) return {};
  return rows[static_cast<std::size_t>(r)];
}

void CellStore::setRowStart(int r, std::span<const TextHandle> cells) {
  if (!inRange(0, r) || cells.empty()) return;
  auto& target = rowAt(static_cast<std::size_t>(r));
  if (target.empty()) {
    target.assign(cells.begin(), cells.end());  // A freshly read row: an exact fit.
    return;
  }
  if (target.size() < cells.size()) target.resize(cells.size(), TextPool::kEmpty);
  for (std::size_t c = 0; c < cells.size(); ++c) {
    forget(target[c]);
    target[c] = cells[c];
  }
}

void CellStore::moveRowsIn(std::size_t first, std::span<Row> rows) {
  auto& all = rows_->rows;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (rows[k].empty()) continue;
    if (all.size() < first + k) all.resize(first + k);
    all.push_back(std::move(rows[k]));
  }
}

// The square both tables share is mirrored by swapping pairs; the rest of the old table
// moves across, rows into columns or columns into rows, in bands, and each band's old
// memory goes back once it has moved, so the table is never held twice.
void CellStore::transposeTable(int cols, int rows) {
  const auto c = static_cast<std::size_t>(cols);
  const auto r = static_cast<std::size_t>(rows);
  const std::size_t n = std::min(c, r);
  auto& all = rows_->rows;
  // Every allocation comes first: if one fails, no cell has moved. Reserved room is not
  // touched before it fills, so it costs no memory yet. The many short rows a wide table
  // turns into are mapped ahead instead, and made one band at a time: their headers too
  // would otherwise all be written before the first old page goes back.
  // The pages the old shape gives up are moved to where the new one grows.
  std::optional<Recycling> recycling;
  const std::size_t moveBytes = moveBytesFor(c * r * sizeof(TextHandle));
  if (n * moveBytes <= kRecycleBytes) recycling.emplace(rows_->memory, moveBytes);
  bool rowsAsTheyFill = false;
  if (c > r && all.size() <= r && rows_->memory.prepare(c - r, r * sizeof(TextHandle))) {
    all.reserve(c);
    rowsAsTheyFill = true;
  }
  const std::size_t headers = rowsAsTheyFill ? n : c;
  if (all.size() < headers) all.resize(headers);
  for (std::size_t k = 0; k < headers; ++k) {
    Row& row = all[k];
    row.reserve(std::max(row.size(), k < n && c >= r ? n : r));
    if (k < n && row.size() < n) row.resize(n, TextPool::kEmpty);
  }
  mirrorSquare(n);
  if (r > c) rowsToColumns(c, r);
  if (c > r) columnsToRows(c, r);
  recycling.reset();
  dropTrailingEmptyRows();
}

void CellStore::mirrorSquare(std::size_t n) {
  auto& all = rows_->rows;
  constexpr std::size_t kTile = 32;
  for (std::size_t i0 = 0; i0 < n; i0 += kTile) {
    for (std::size_t j0 = i0; j0 < n; j0 += kTile) {
      for (std::size_t i = i0; i < std::min(i0 + kTile, n); ++i) {
        for (std::size_t j = std::max(j0, i + 1); j < std::min(j0 + kTile, n); ++j) {
          std::swap(all[i][j], all[j][i]);
        }
      }
    }
  }
}

// The room of `items` from `from` to `to` is about to be written for the first time: each
// block of `step` bytes it enters gets pages moved over from the rows given up.
template <typename T>
void CellStore::fillAhead(T* items, std::size_t from, std::size_t to, std::size_t capacity,
                          std::size_t step) {
  const std::uintptr_t start = address(items + from);
  const std::uintptr_t limit = address(items + capacity);
  for (std::uintptr_t b = (start / step + 1) * step; b <= address(items + to) && b < limit;
       b += step) {
    rows_->memory.fillRoom(reinterpret_cast<void*>(b), std::min(step, limit - b));
  }
}

// Cells first..last-1 of a row about to be written over, as empty cells: texts a cell
// outside the old table held there are forgotten, and a short row grows within the room
// reserved for it.
TextHandle* CellStore::spanOf(Row& row, std::size_t first, std::size_t last) {
  for (std::size_t i = first; i < std::min(row.size(), last); ++i) {
    forget(row[i]);
    row[i] = TextPool::kEmpty;
  }
  if (row.size() < last) row.resize(last, TextPool::kEmpty);
  return row.data() + first;
}

// A tall table: old rows cols.. become columns cols.. of the first rows.
void CellStore::rowsToColumns(std::size_t cols, std::size_t rows) {
  auto& all = rows_->rows;
  constexpr std::size_t kBand = 64;
  const std::size_t step = rows_->memory.moveBytes();
  for (std::size_t y0 = cols; y0 < rows; y0 += kBand) {
    const std::size_t y1 = std::min(rows, y0 + kBand);
    const std::size_t stored = std::min(y1, std::max(all.size(), y0));
    for (std::size_t k = 0; k < cols; ++k) {
      Row& row = all[k];
      if (row.size() < y1) fillAhead(row.data(), row.size(), y1, row.capacity(), step);
      TextHandle* out = spanOf(row, y0, y1);
      for (std::size_t y = y0; y < stored; ++y) {
        const Row& from = all[y];
        out[y - y0] = k < from.size() ? from[k] : TextPool::kEmpty;
      }
    }
    for (std::size_t y = y0; y < std::min(y1, all.size()); ++y) {
      Row& used = all[y];
      if (used.size() <= cols) {
        Row(&rows_->memory).swap(used);
      } else {
        std::fill_n(used.begin(), cols, TextPool::kEmpty);
      }
    }
  }
}

// A wide table: old columns rows.. of the first rows become rows rows.., in bands, each
// band's pages of the old rows going back once it has moved.
void CellStore::columnsToRows(std::size_t cols, std::size_t rows) {
  auto& all = rows_->rows;
  constexpr std::size_t kBand = 1024;
  const std::size_t moveBytes = rows_->memory.moveBytes();
  const std::size_t step = rows_->memory.recycling() ? moveBytes : pageBytes();
  for (std::size_t b = rows; b < cols; b += kBand) {
    const std::size_t e = std::min(cols, b + kBand);
    if (all.size() < e) {
      fillAhead(all.data(), all.size(), e, all.capacity(), moveBytes);
      all.resize(e);  // Within the room reserved: nothing allocated.
    }
    for (std::size_t k = b; k < e; ++k) {
      TextHandle* out = spanOf(all[k], 0, rows);
      for (std::size_t y = 0; y < rows; ++y) {
        const Row& from = all[y];
        out[y] = k < from.size() ? from[k] : TextPool::kEmpty;
      }
    }
    for (std::size_t y = 0; y < rows; ++y) {
      Row& used = all[y];
      const std::size_t end = std::min(used.size(), e);
      if (b >= end) continue;
      // Cells past the old table stay: the moved ones before them must read as empty.
      // Empty handles are zeros, so pages given back read as empty cells too.
      if (used.size() > cols) {
        std::fill(used.begin() + static_cast<std::ptrdiff_t>(b),
                  used.begin() + static_cast<std::ptrdiff_t>(end), TextPool::kEmpty);
      }
      // The pages of the moved cells go on a step at a time; the last ones with the row's
      // last band.
      const std::uintptr_t first = address(used.data() + rows);
      const std::uintptr_t last = address(used.data() + end);
      const std::uintptr_t from = std::max(address(used.data() + b) / step * step, first);
      const std::uintptr_t to = end < e || e == cols ? last : last / step * step;
      if (to > from) rows_->memory.giveBack(reinterpret_cast<void*>(from), to - from);
    }
  }
  for (std::size_t y = 0; y < rows; ++y) {
    Row& used = all[y];
    if (used.size() <= cols) used.resize(std::min(used.size(), rows));
    // The room of a wide row is gone for good: with it go the mappings the moved pages
    // split it into, which would otherwise add up over many rotations. Kept when no
    // smaller room can be had.
    if (used.capacity() > 2 * used.size() + pageBytes() / sizeof(TextHandle)) {
      used.shrink_to_fit();
    }
  }
}

void CellStore::dropTrailingEmptyRows() {
  auto& all = rows_->rows;
  while (!all.empty() && all.back().empty()) all.pop_back();
  if (all.capacity() < 2 * all.size() + 4096) return;
  // Far fewer rows than before: the row headers move to a smaller array when one can be
  // had; otherwise the big one stays.
  try {
    std::pmr::vector<Row> fewer(&rows_->memory);
    fewer.reserve(all.size());
    for (Row& row : all) fewer.push_back(std::move(row));
    all.swap(fewer);
  } catch (const std::bad_alloc&) {
  }
}

void CellStore::insertLines(bool columns, int at, int count) {
  if (at < 0 || count <= 0) return;
  auto& rows = rows_->rows;
  const auto first = static_cast<std::size_t>(at);
  const auto n = static_cast<std::size_t>(count);
  if (!columns) {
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

void CellStore::readBlock(const TGridRect& rect, std::pmr::vector<TextHandle>& out,
                          TextPool& into) const {
  const long long end = rect.Right + 1LL;
  for (int r = rect.Top; r <= rect.Bottom; ++r) {
    const auto cells = row(r);
    const std::size_t start = out.size();
    // Stored cells [lo, hi) of the row lie in the rectangle; the rest read as empty.
    const long long lo = std::min(std::max<long long>(rect.Left, 0), end);
    const long long hi = std::min(std::max(static_cast<long long>(cells.size()), lo), end);
    if (lo > rect.Left)
      out.insert(out.end(), static_cast<std::size_t>(lo - rect.Left), TextPool::kEmpty);
    if (hi > lo) out.insert(out.end(), cells.begin() + lo, cells.begin() + hi);
    if (end > hi) out.insert(out.end(), static_cast<std::size_t>(end - hi), TextPool::kEmpty);
    for (std::size_t i = start; i < out.size(); ++i) {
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
    if (end <= static_cast<std::size_t>(lo)) continue;
    Row& cells = rowAt(static_cast<std::size_t>(r));
    if (cells.size() < end) cells.resize(end, TextPool::kEmpty);
    TextHandle* to = cells.data() + lo;
    const std::size_t n = end - static_cast<std::size_t>(lo);
    for (std::size_t i = 0; i < n; ++i) forget(to[i]);
    if (&from == &pool_) {
      std::copy_n(v, n, to);
    } else {
      for (std::size_t i = 0; i < n; ++i) to[i] = pool_.adopt(v[i], from);
    }
  }
}

void CellStore::swapBlock(const TGridRect& rect, TextHandle* values, const TextPool& from,
                          TextPool& into) {
  const auto width = static_cast<std::size_t>(rect.Right - rect.Left + 1);
  const int lo = std::max(rect.Left, 0);
  const int hi = std::min(rect.Right, kMaxGridIndex - 1);
  const auto first = static_cast<std::size_t>(lo);
  const auto last = static_cast<std::size_t>(hi);
  // Room first: rows long enough for the texts coming in, pool bytes for both ways.
  std::size_t incoming = 0;
  std::size_t outgoing = 0;
  TextHandle* v = values;
  for (int r = rect.Top; r <= rect.Bottom; ++r, v += width) {
    if (!inRange(0, r) || lo > hi) continue;
    const TextHandle* in = v + (lo - rect.Left);
    std::size_t end = first;
    for (std::size_t c = first; c <= last; ++c) {
      const TextHandle h = in[c - first];
      if (!TextPool::isInline(h)) incoming += from.footprint(h);
      if (h != TextPool::kEmpty) end = c + 1;
    }
    const auto cells = row(r);
    for (std::size_t c = first; c < std::min(cells.size(), last + 1); ++c) {
      if (!TextPool::isInline(cells[c])) outgoing += pool_.footprint(cells[c]);
    }
    if (end > cells.size()) rowAt(static_cast<std::size_t>(r)).resize(end, TextPool::kEmpty);
  }
  pool_.reserve(incoming);
  into.reserve(outgoing);
  v = values;
  auto& rows = rows_->rows;
  for (int r = rect.Top; r <= rect.Bottom; ++r, v += width) {
    if (!inRange(0, r) || lo > hi) continue;
    TextHandle* in = v + (lo - rect.Left);
    Row* cells =
        static_cast<std::size_t>(r) < rows.size() ? &rows[static_cast<std::size_t>(r)] : nullptr;
    const std::size_t stored = cells ? std::min(cells->size(), last + 1) : 0;
    for (std::size_t c = first; c < stored; ++c) {
      const TextHandle old = (*cells)[c];
      if (!TextPool::isInline(old)) forget(old);
      (*cells)[c] = pool_.adopt(in[c - first], from);
      in[c - first] = into.adopt(old, pool_);
    }
    // Past the row's end the cells are empty, and so is what comes in (the row was made
    // long enough for the rest): nothing changes hands there.
  }
}

void CellStore::copyBlock(const TGridRect& src, const TGridRect& dst, bool move) {
  const int height = src.Bottom - src.Top + 1;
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
    if (move) fillBlock({src.Left, sr, src.Right, sr}, TextPool::kEmpty);
    writeBlock({dst.Left, dr, dst.Right, dr}, line.data(), pool_);
  }
}

void CellStore::fillBlock(const TGridRect& rect, TextHandle h) {
  const int right = std::min(rect.Right, kMaxGridIndex - 1);
  for (int r = std::max(rect.Top, 0); r <= std::min(rect.Bottom, kMaxGridIndex - 1); ++r) {
    if (rect.Left > right) break;
    if (h == TextPool::kEmpty && static_cast<std::size_t>(r) >= rows_->rows.size()) break;
    auto& cells = rowAt(static_cast<std::size_t>(r));
    const auto left = static_cast<std::size_t>(std::max(rect.Left, 0));
    if (h == TextPool::kEmpty && left >= cells.size()) continue;
    const auto end = std::min(static_cast<std::size_t>(right) + 1,
                              h == TextPool::kEmpty ? cells.size() : kMaxGridIndex);
    if (cells.size() < end) cells.resize(end, TextPool::kEmpty);
    for (std::size_t c = left; c < end; ++c) forget(cells[c]);
    std::fill(cells.begin() + static_cast<std::ptrdiff_t>(left),
              cells.begin() + static_cast<std::ptrdiff_t>(end), h);
  }
}

void CellStore::clear() {
  rows_ = std::make_unique<Rows>();
  pool_.clear();
  garbage_ = 0;
}

void CellStore::compactIfWasteful() {
  if (garbage_ < kMinCompactBytes || garbage_ * 2 < pool_.bytes()) return;
  TextPool fresh;
  for (auto& cells : rows_->rows) {
    for (auto& h : cells) h = fresh.adopt(h, pool_);
  }
  pool_.swap(fresh);
  garbage_ = 0;
}
