#include "platform/CellStore.h"

#include <algorithm>

namespace {
constexpr std::size_t kMinCompactBytes = std::size_t{1} << 20;
}

const TextHandle* CellStore::find(int col, int row) const {
  if (row < 0 || col < 0 || static_cast<std::size_t>(row) >= rows_.size()) return nullptr;
  const auto& cells = rows_[static_cast<std::size_t>(row)];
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
  if (text.empty() && handle(col, row) == TextPool::kEmpty) return;
  setHandle(col, row, pool_.add(text), pool_);
  compactIfWasteful();
}

void CellStore::setHandle(int col, int row, TextHandle h, const TextPool& from) {
  if (!inRange(col, row)) return;
  const auto r = static_cast<std::size_t>(row);
  const auto c = static_cast<std::size_t>(col);
  if (h == TextPool::kEmpty && (r >= rows_.size() || c >= rows_[r].size())) return;
  const TextHandle mine = &from == &pool_ ? h : pool_.adopt(h, from);
  if (r >= rows_.size()) rows_.resize(r + 1);
  auto& cells = rows_[r];
  if (c >= cells.size()) cells.resize(c + 1, TextPool::kEmpty);
  forget(cells[c]);
  cells[c] = mine;
}

std::span<const TextHandle> CellStore::row(int r) const {
  if (r < 0 || static_cast<std::size_t>(r) >= rows_.size()) return {};
  return rows_[static_cast<std::size_t>(r)];
}

void CellStore::setRowStart(int r, std::span<const TextHandle> cells) {
  if (!inRange(0, r) || cells.empty()) return;
  const auto row = static_cast<std::size_t>(r);
  if (row >= rows_.size()) rows_.resize(row + 1);
  auto& target = rows_[row];
  if (target.size() < cells.size()) {
    if (target.empty()) target.reserve(cells.size());  // Exact fit for freshly read rows.
    target.resize(cells.size(), TextPool::kEmpty);
  }
  for (std::size_t c = 0; c < cells.size(); ++c) {
    forget(target[c]);
    target[c] = cells[c];
  }
}

void CellStore::clearRowFrom(int r, int from) {
  if (r < 0 || static_cast<std::size_t>(r) >= rows_.size()) return;
  auto& cells = rows_[static_cast<std::size_t>(r)];
  const auto start = static_cast<std::size_t>(std::max(from, 0));
  if (start >= cells.size()) return;
  for (std::size_t c = start; c < cells.size(); ++c) forget(cells[c]);
  cells.resize(start);
}

CellStore::Scratch CellStore::copyTransposed(int cols, int rows) const {
  Scratch scratch(static_cast<std::size_t>(cols),
                  std::vector<TextHandle>(static_cast<std::size_t>(rows), TextPool::kEmpty));
  const int lastRow = std::min(rows, static_cast<int>(rows_.size()));
  for (int r = 0; r < lastRow; ++r) {
    const auto& cells = rows_[static_cast<std::size_t>(r)];
    const auto width = std::min(static_cast<std::size_t>(cols), cells.size());
    for (std::size_t c = 0; c < width; ++c) scratch[c][static_cast<std::size_t>(r)] = cells[c];
  }
  return scratch;
}

void CellStore::writeRows(const Scratch& scratch) {
  for (std::size_t r = 0; r < scratch.size(); ++r) {
    setRowStart(static_cast<int>(r), scratch[r]);
  }
  // Overwritten handles count as waste even where they moved elsewhere; a high
  // estimate only brings the next compaction sooner.
  compactIfWasteful();
}

void CellStore::clear() {
  std::vector<std::vector<TextHandle>>().swap(rows_);
  pool_.clear();
  garbage_ = 0;
}

void CellStore::forget(TextHandle old) { garbage_ += pool_.footprint(old); }

void CellStore::compactIfWasteful() {
  if (garbage_ < kMinCompactBytes || garbage_ * 2 < pool_.bytes()) return;
  TextPool fresh;
  for (auto& cells : rows_) {
    for (auto& h : cells) h = fresh.adopt(h, pool_);
  }
  pool_.swap(fresh);
  garbage_ = 0;
}
