/*
 * Searches a grid's cells outside the fixed rows and columns for one whose value contains a text,
 * starting just after a given cell and wrapping around once. ValueMatcher prepares the text once.
 * It folds the text to lower case when case does not count, and packs a short text into a word so
 * that fields held inside their handle are compared by bit masks. Other fields are unquoted into a
 * reused buffer when quoted, then searched. ReadingOrder numbers cells as row * width + column,
 * and its Scan walks an index range one row at a time through ScanRow. FindValue runs at most two
 * such scans and marks the second as Wrapped.
 */
#include "app/FindValue.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "basegrid/FieldText.h"

namespace {

// Rows searched between two reports.
constexpr int kRowsPerReport = 1 << 14;

// Every byte maps to itself except 'A'–'Z', which map to 'a'–'z'. Bytes 128–255 are unchanged, so
// only ASCII letters fold.
constexpr std::array<unsigned char, 256> kFold = [] {
  std::array<unsigned char, 256> fold{};
  for (int i = 0; i < 256; ++i) {
    fold[static_cast<std::size_t>(i)] =
        static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i - 'A' + 'a' : i);
  }
  return fold;
}();

// Going through unsigned char makes a high byte index 128–255 even where char is signed.
unsigned char folded(char c) {
  return kFold[static_cast<unsigned char>(c)];
}

}  // namespace

ValueMatcher::ValueMatcher(std::string_view text, bool matchCase, const TableFormat& format)
    : text_(text), matchCase_(matchCase), format_(format) {
  // The text is folded once here, so later comparisons fold only the field's bytes.
  if (!matchCase_) {
    for (char& c : text_) c = static_cast<char>(folded(c));
  }
  // Byte i of the text goes to bits 8i, in the same order as the handle's bytes after `h >> 8`.
  // For example, "ab" gives shortMask_ 0xFFFF and shortText_ 0x6261.
  if (!text_.empty() && text_.size() <= TextPool::kInlineMax) {
    shortMask_ = (std::uint64_t{1} << (8 * text_.size())) - 1;
    for (std::size_t i = 0; i < text_.size(); ++i) {
      shortText_ |= std::uint64_t{static_cast<unsigned char>(text_[i])} << (8 * i);
    }
  } else {
    shortMask_ = 0;
    shortText_ = 1;  // No masked word equals it: a longer text is in no short field.
  }
}

// The inline bytes, quotes included, are copied out so that Matches can unquote them through
// value_.
bool ValueMatcher::MatchesQuotedInline(TextHandle h) {
  char bytes[16];
  const std::size_t length = TextPool::copyInline(h, bytes);
  return Matches(std::string_view(bytes, length));
}

// This expects a non-empty text, which Matches checks first; text_[0] is read unguarded.
bool ValueMatcher::Holds(std::string_view value) const {
  const std::size_t n = text_.size();
  if (n > value.size()) return false;
  if (matchCase_) return value.find(text_) != std::string_view::npos;
  const unsigned char first = static_cast<unsigned char>(text_[0]);
  const std::size_t last = value.size() - n;
  // Each start position whose folded byte equals the text's first byte is extended byte by byte.
  // For value "xAb" and text "ab", `last` is 1, i = 0 fails on 'x', and i = 1 matches both bytes.
  for (std::size_t i = 0; i <= last; ++i) {
    if (folded(value[i]) != first) continue;
    std::size_t k = 1;
    while (k < n && folded(value[i + k]) == static_cast<unsigned char>(text_[k])) ++k;
    if (k == n) return true;
  }
  return false;
}

bool ValueMatcher::Matches(std::string_view field) {
  // A field shorter than the text is rejected without being unquoted.
  if (text_.empty() || field.size() < text_.size()) return false;
  if (!IsQuotedField(field, format_)) return Holds(field);
  value_.clear();
  AppendFieldValue(field, format_, value_);
  return Holds(value_);
}

namespace {

// The searchable cells numbered in reading order: row by row, left to right.
class ReadingOrder {
 public:
  // Width and height are clamped to 0 when the fixed rows or columns cover the whole grid. Cells()
  // is then 0, and FindValue returns before anything divides by width_.
  ReadingOrder(const TStringGrid& grid, ValueMatcher& matcher, Progress* progress)
      : grid_(grid),
        matcher_(matcher),
        progress_(progress),
        left_(grid.FixedCols()),
        top_(grid.FixedRows()),
        width_(std::max(grid.ColCount() - left_, 0)),
        height_(std::max(grid.RowCount() - top_, 0)) {}

  long long Cells() const { return static_cast<long long>(width_) * height_; }
  // A coordinate in a fixed cell or outside the grid counts as the nearest searchable cell. With
  // left_ 1, top_ 1 and width_ 3, the cell (0, 2) becomes column 0, row 1, index 3.
  long long IndexOf(TGridCoord c) const {
    const int col = std::clamp(c.X - left_, 0, std::max(width_ - 1, 0));
    const int row = std::clamp(c.Y - top_, 0, std::max(height_ - 1, 0));
    return static_cast<long long>(row) * width_ + col;
  }
  // This inverts IndexOf. With width_ 3, index 4 is column 1, row 1, so the cell is (left_ + 1,
  // top_ + 1).
  TGridCoord CellOf(long long index) const {
    return {left_ + static_cast<int>(index % width_), top_ + static_cast<int>(index / width_)};
  }

  // The first match from `from` to `to` (both included) in the direction they give.
  std::optional<long long> Scan(long long from, long long to) {
    // Each pass covers one row, from the current index to that row's end in the scan's direction,
    // clipped at `to`. With width 4, scanning forward from 6 to 13 covers columns 2–3 of row 1,
    // then all of row 2, then columns 0–1 of row 3, and stops there.
    const bool back = to < from;
    const long long step = back ? -1 : 1;
    long long index = from;
    while (true) {
      const int row = static_cast<int>(index / width_);
      const int col = static_cast<int>(index % width_);
      const long long rowEnd = static_cast<long long>(row) * width_ + (back ? 0 : width_ - 1);
      const long long stop = back ? std::max(to, rowEnd) : std::min(to, rowEnd);
      if (auto found =
              ScanRow(row, col, static_cast<int>(stop - static_cast<long long>(row) * width_))) {
        return static_cast<long long>(row) * width_ + *found;
      }
      if (stop == to) return std::nullopt;
      index = stop + step;
      // Progress is reported once every kRowsPerReport row passes that find nothing, against a
      // total of height_ + 1.
      if (++rowsSearched_ % kRowsPerReport == 0) {
        ReportProgress(progress_, rowsSearched_, static_cast<std::uint64_t>(height_) + 1);
      }
    }
  }

 private:
  // Columns `from` to `to` of the row (counted from the first searchable column).
  std::optional<int> ScanRow(int row, int from, int to) {
    const CellStore& store = grid_.Store();
    const auto cells = store.row(top_ + row);
    // A row's store can hold fewer cells than the grid has columns, and the missing cells are
    // empty, so they are never tested. When `stored` is 0 or less, neither loop runs.
    const int stored = static_cast<int>(cells.size()) - left_;  // Beyond: empty cells.
    const auto test = [&](int col) {
      const TextHandle& h = cells[static_cast<std::size_t>(left_ + col)];
      // An inline handle is matched from its own bits; any other handle is viewed through the
      // pool.
      if (TextPool::isInline(h)) return matcher_.MatchesInline(h);
      TextRoom room;
      return matcher_.Matches(store.pool().view(h, room));
    };
    if (from <= to) {
      for (int col = from; col <= std::min(to, stored - 1); ++col) {
        if (test(col)) return col;
      }
    } else {
      for (int col = std::min(from, stored - 1); col >= to; --col) {
        if (test(col)) return col;
      }
    }
    return std::nullopt;
  }

  const TStringGrid& grid_;
  ValueMatcher& matcher_;
  Progress* progress_;
  int left_;
  int top_;
  int width_;
  int height_;
  std::uint64_t rowsSearched_ = 0;
};

}  // namespace

// The matcher and the reading order are built before the emptiness check, which needs the cell
// count.
FindResult FindValue(const TStringGrid& grid, const FindRequest& request, TGridCoord from,
                     Progress* progress) {
  FindResult result;
  ValueMatcher matcher(request.Text, request.MatchCase, grid.Format());
  ReadingOrder order(grid, matcher, progress);
  const long long cells = order.Cells();
  // An empty text or a grid with no searchable cells gives Found false and Wrapped false.
  if (request.Text.empty() || cells == 0) return result;
  const long long start = order.IndexOf(from);
  const long long last = cells - 1;
  std::optional<long long> found;
  // The second scan ends at the start cell itself, so a match only there is still found, with
  // Wrapped set. With 6 cells and a start of 5, the first scan is skipped and 0–5 is searched as
  // wrapped.
  if (!request.Backward) {
    if (start < last) found = order.Scan(start + 1, last);
    if (!found) {
      found = order.Scan(0, start);
      result.Wrapped = true;
    }
  } else {
    // Going back mirrors the forward case: from start - 1 down to 0, then from the last cell down
    // to the start.
    if (start > 0) found = order.Scan(start - 1, 0);
    if (!found) {
      found = order.Scan(last, start);
      result.Wrapped = true;
    }
  }
  // A fresh result is returned so that Wrapped is false when nothing matched.
  if (!found) return {};
  result.Found = true;
  result.Cell = order.CellOf(*found);
  return result;
}
