/*
 * Keeps a grid of text cells in store_ along with its counts, fixed lines, selection, scroll
 * position and column widths, and turns these into pixel geometry, painting and notices. The
 * selection is held as an anchor and a current cell. topLeft_ is the first scrollable column and
 * row in view, and every pixel position is summed from the fixed columns, then from topLeft_
 * onward. Each setter clamps its input and then re-clamps the scroll position before notifying and
 * invalidating. The editor is hidden or discarded before any step that moves the current cell or
 * replaces its text. Every notice goes through observer_, so a grid without an observer changes
 * state silently.
 */
#include "basegrid/StringGrid.h"

#include <algorithm>

#include "basegrid/FieldText.h"

namespace {
// Every row takes the same step, so row positions are found by multiplying rather than by summing
// heights.
constexpr int kRowStep = TStringGrid::kDefaultRowHeight + TStringGrid::kGridLineWidth;
constexpr int kTextMargin = 2;
// The most of a cell's value that drawing and measuring read.
constexpr std::size_t kShownBytes = 512;
}  // namespace

TStringGrid::TStringGrid() = default;

void TStringGrid::SetCells(int ACol, int ARow, std::string_view text) {
  // The editor is discarded rather than hidden: hiding writes the editor's text back (see
  // SetOptions), which would overwrite the value set here.
  if (editor_.Open && editor_.Cell == TGridCoord{ACol, ARow}) DiscardEditor();
  store_.set(ACol, ARow, text);
  InvalidateCell(ACol, ARow);
  NotifyCellsChanged({ACol, ARow, ACol, ARow});
}

void TStringGrid::SetFormat(const TableFormat& format) {
  // An equal format is ignored, so setting it again causes no repaint.
  if (format == format_) return;
  format_ = format;
  Invalidate();
}

void TStringGrid::ClearAllCells() {
  DiscardEditor();
  store_.clear();
  Invalidate();
}

// The stores are swapped, so `from` is left holding this grid's old cells. The format is copied,
// so `from` keeps its own. The fixed counts of `from` are not taken.
void TStringGrid::TakeTable(TStringGrid& from) {
  DiscardEditor();
  store_.swap(from.store_);
  // Passing through one column and one row first forces the fixed columns and rows to zero and the
  // current cell to (0, 0), even when both grids already have the same counts.
  SetColCount(0);
  SetRowCount(0);
  SetColCount(from.colCount_);
  SetRowCount(from.rowCount_);
  format_ = from.format_;
  TableReplaced();
  Invalidate();
}

// ---- Counts -------------------------------------------------------------------------

void TStringGrid::SetColCount(int value) {
  // A grid always keeps at least one column; for example, 0 becomes 1.
  value = std::clamp(value, 1, kMaxGridIndex);
  if (value == colCount_) return;
  // The fixed columns must stay below the count so that one scrollable column remains. This runs
  // before colCount_ changes, so the clamp in SetFixedCols still uses the larger old count. For
  // example, with 3 fixed columns, a new count of 3 gives 2 fixed columns.
  if (value <= fixedCols_) SetFixedCols(value - 1);
  colCount_ = value;
  AfterCountChange();
}

void TStringGrid::SetRowCount(int value) {
  value = std::clamp(value, 1, kMaxGridIndex);
  if (value == rowCount_) return;
  if (value <= fixedRows_) SetFixedRows(value - 1);
  rowCount_ = value;
  AfterCountChange();
}

void TStringGrid::SetFixedCols(int value) {
  // The upper bound of colCount_ - 1 always leaves one scrollable column. The cursor and scroll
  // position then restart at the first scrollable cell.
  fixedCols_ = std::clamp(value, 0, colCount_ - 1);
  ResetToFirstCell();
}

void TStringGrid::SetFixedRows(int value) {
  fixedRows_ = std::clamp(value, 0, rowCount_ - 1);
  ResetToFirstCell();
}

void TStringGrid::ResetToFirstCell() {
  HideEditor();
  current_ = anchor_ = topLeft_ = {fixedCols_, fixedRows_};
  NotifyScrolled();
  Invalidate();
}

void TStringGrid::AfterCountChange() {
  HideEditor();
  const TGridCoord clamped{std::min(current_.X, colCount_ - 1),
                           std::min(current_.Y, rowCount_ - 1)};
  // The move is offered to SelectCell, but the current cell must end inside the table
  // whatever the answer, or the selection would point at cells that do not exist.
  if (clamped != current_) SelectCell(clamped.X, clamped.Y);
  // The anchor collapses onto the current cell, so any range selection is lost when the counts
  // change.
  current_ = anchor_ = clamped;
  ClampScroll();
  NotifyScrolled();
  Invalidate();
}

// ---- Selection ----------------------------------------------------------------------

TGridRect TStringGrid::Selection() const {
  // The range is normalised, so an anchor below or right of the current cell still gives Left <=
  // Right and Top <= Bottom.
  return {std::min(anchor_.X, current_.X), std::min(anchor_.Y, current_.Y),
          std::max(anchor_.X, current_.X), std::max(anchor_.Y, current_.Y)};
}

void TStringGrid::SetSelection(const TGridRect& rect) {
  const auto clampCol = [this](int c) { return std::clamp(c, 0, colCount_ - 1); };
  const auto clampRow = [this](int r) { return std::clamp(r, 0, rowCount_ - 1); };
  // The corners are normalised and clamped. The anchor takes the top-left corner and the current
  // cell the bottom-right. For example, {5, 2, 1, 7} in a 10 by 10 grid gives anchor (1, 2) and
  // current (5, 7). Neither SelectCell nor ScrollIntoView is involved.
  const TGridCoord newAnchor{clampCol(std::min(rect.Left, rect.Right)),
                             clampRow(std::min(rect.Top, rect.Bottom))};
  const TGridCoord newCurrent{clampCol(std::max(rect.Left, rect.Right)),
                              clampRow(std::max(rect.Top, rect.Bottom))};
  if (newAnchor == anchor_ && newCurrent == current_) return;
  if (newCurrent != current_) HideEditor();
  const TGridRect before = Selection();
  anchor_ = newAnchor;
  current_ = newCurrent;
  // Both the old and the new range are invalidated, so cells that leave the selection are
  // repainted too.
  InvalidateRect(before);
  InvalidateRect(Selection());
}

bool TStringGrid::FocusCell(int ACol, int ARow, bool extend) {
  // A veto from SelectCell leaves everything unchanged. With `extend`, the anchor stays put and
  // the selection grows to the new cell.
  if (!SelectCell(ACol, ARow)) return false;
  HideEditor();
  const TGridRect before = Selection();
  current_ = {ACol, ARow};
  if (!extend) anchor_ = current_;
  InvalidateRect(before);
  InvalidateRect(Selection());
  ScrollIntoView(current_);
  return true;
}

void TStringGrid::SetOptions(TGridOptions value) {
  if (value == options_) return;
  // The editor's last text is written while editing is still on, as any edit is.
  if (!(value & goEditing)) HideEditor();
  options_ = value;
  Invalidate();
}

// ---- Geometry -----------------------------------------------------------------------

void TStringGrid::SetColWidths(int ACol, int width) {
  if (ACol < 0 || ACol >= kMaxGridIndex) return;
  width = std::clamp(width, kMinColWidth, kMaxColWidth);
  if (width == ColWidths(ACol)) return;
  // Columns past the end of colWidths_ are filled with the default width as the vector grows to
  // reach ACol.
  if (static_cast<std::size_t>(ACol) >= colWidths_.size()) {
    colWidths_.resize(static_cast<std::size_t>(ACol) + 1, kDefaultColWidth);
  }
  colWidths_[static_cast<std::size_t>(ACol)] = width;
  ClampScroll();
  NotifyScrolled();
  Invalidate();
}

void TStringGrid::ResetColWidths() {
  // When the widths are already default, nothing is notified.
  if (colWidths_.empty()) return;
  colWidths_.clear();
  ClampScroll();
  NotifyScrolled();
  Invalidate();
}

std::vector<int> TStringGrid::SampleRows() const {
  std::vector<int> rows;
  // The first rows are always sampled, and with them the fixed rows, which are usually headers.
  const int head = std::min(rowCount_, kFitHeadRows);
  for (int r = 0; r < head; ++r) rows.push_back(r);
  // Rows spread over the rest catch a column whose long texts start further down.
  const long long rest = rowCount_ - head;
  // Up to kFitSpreadRows rows are added at even steps through the rest. For example, with rest =
  // 1000 and spread = 4, the rows added are head, head + 250, head + 500 and head + 750. rest * i
  // is computed in long long so it cannot overflow int. When rest is 0, the loop does not run and
  // nothing is divided by zero.
  const int spread = static_cast<int>(std::min<long long>(rest, kFitSpreadRows));
  for (int i = 0; i < spread; ++i) rows.push_back(head + static_cast<int>(rest * i / spread));
  return rows;
}

int TStringGrid::WidestText(int ACol, const std::vector<int>& rows, int limit) const {
  std::string buffer;
  int widest = 0;
  for (const int r : rows) {
    TextRoom room;
    const std::string_view field = store_.get(ACol, r, room);
    if (field.empty()) continue;
    // Only the first line of the field is measured, read up to kShownBytes, just as painting shows
    // it. The buffer is reused across rows.
    const ShownLine line = FirstLineOfField(field, format_, kShownBytes, buffer);
    // Fixed rows are painted bold, so they are measured bold too.
    const bool bold = r < fixedRows_;
    const int mark = line.MoreLines ? measure_->MoreLinesMarkWidth() : 0;
    widest = std::max(widest, measure_->TextWidth(line.Text, format_.Encoding, bold) + mark);
    // Once the limit is reached, the caller's clamp would cut the width anyway, so the remaining
    // rows are not measured. With widest 40, the result is 40 + 6 + 1 = 47.
    if (widest >= limit) break;
  }
  // The text's margin on both sides, and a pixel for the ellipsis to spare.
  return widest + 3 * kTextMargin + 1;
}

void TStringGrid::FitColumn(int ACol) {
  if (!measure_ || ACol < 0 || ACol >= colCount_) return;
  std::vector<int> rows = SampleRows();
  const TGridRect visible = VisibleCells();
  // Besides the sample, the rows in view and the fixed rows are measured. A row may appear twice,
  // which only costs a second measurement.
  for (int r = visible.Top; r <= visible.Bottom; ++r) rows.push_back(r);
  for (int r = 0; r < fixedRows_ && r < rowCount_; ++r) rows.push_back(r);
  // The column may take all the room right of the fixed columns, less one grid line, but never
  // less than kMinFitWidth. SetColWidths then clamps to its own bounds as well.
  const int limit = std::max(clientWidth_ - FixedColsExtent() - kGridLineWidth, kMinFitWidth);
  SetColWidths(ACol, std::clamp(WidestText(ACol, rows, limit), kMinFitWidth, limit));
}

void TStringGrid::FitColumnsToText() {
  // Without a measurer, this simply resets every column to the default width.
  colWidths_.clear();
  if (measure_) {
    const std::vector<int> rows = SampleRows();
    // Each column may take a third of the client width, but never less than the default. Only the
    // first kFitColumns columns are measured; the rest keep the default width.
    const int limit = std::max(clientWidth_ / 3, kDefaultColWidth);
    const int columns = std::min(colCount_, kFitColumns);
    colWidths_.assign(static_cast<std::size_t>(columns), kDefaultColWidth);
    for (int c = 0; c < columns; ++c) {
      colWidths_[static_cast<std::size_t>(c)] =
          std::clamp(WidestText(c, rows, limit), kDefaultColWidth, limit);
    }
  }
  ClampScroll();
  NotifyScrolled();
  Invalidate();
}

int TStringGrid::ColEdgeAt(int X, int Y) const {
  // Edges only grip within the header band, which is the height of the fixed rows, or of one row
  // when there are none.
  if (Y < 0 || Y >= std::max(fixedRows_, 1) * kRowStep || Y >= clientHeight_) return -1;
  // The nearest edge wins; past the last column only its own edge counts.
  const auto near = [&](int c) {
    const int left = ColLeft(c);
    if (left < 0) return false;
    const int edge = left + ColWidths(c);
    return X >= edge - kEdgeGrip && X <= edge + kEdgeGrip;
  };
  // Fixed columns are tried before scrolled ones, and the first column whose right edge lies
  // within kEdgeGrip pixels is returned. Columns out of view never match, because ColLeft returns
  // -1 for them.
  for (int c = 0; c < fixedCols_; ++c) {
    if (near(c)) return c;
  }
  const TGridRect visible = VisibleCells();
  for (int c = visible.Left; c <= visible.Right; ++c) {
    if (near(c)) return c;
  }
  return -1;
}

void TStringGrid::SetClientSize(int width, int height) {
  clientWidth_ = std::max(width, 0);
  clientHeight_ = std::max(height, 0);
  // The scroll limits depend on the client size, so the top-left cell is clamped again.
  ClampScroll();
  NotifyScrolled();
}

int TStringGrid::FixedColsExtent() const {
  long long x = 0;
  // The sum stops once it passes the client width and is capped there. It is taken in long long so
  // many wide columns cannot overflow.
  for (int c = 0; c < fixedCols_ && x < clientWidth_; ++c) x += ColStep(c);
  return static_cast<int>(std::min<long long>(x, clientWidth_));
}

// The last columns that fit whole from the right edge: scrolling stops when they show.
int TStringGrid::MaxLeftCol() const {
  const int room = clientWidth_ - FixedColsExtent();
  int first = colCount_;
  long long used = 0;
  while (first > fixedCols_ && used + ColStep(first - 1) <= room) used += ColStep(--first);
  if (first == colCount_) first = colCount_ - 1;  // Not even one fits: the last one alone.
  return std::max(fixedCols_, first);
}

int TStringGrid::MaxTopRow() const {
  // At least one row counts as fitting. For example, with 100 rows, no fixed rows and room for 20,
  // the top row can go no further than 80.
  const int fit = std::max((clientHeight_ - fixedRows_ * kRowStep) / kRowStep, 1);
  return std::max(fixedRows_, rowCount_ - fit);
}

void TStringGrid::SetLeftCol(int value) {
  value = std::clamp(value, fixedCols_, MaxLeftCol());
  if (value == topLeft_.X) return;
  topLeft_.X = value;
  NotifyScrolled();
  Invalidate();
}

void TStringGrid::SetTopRow(int value) {
  value = std::clamp(value, fixedRows_, MaxTopRow());
  if (value == topLeft_.Y) return;
  topLeft_.Y = value;
  NotifyScrolled();
  Invalidate();
}

void TStringGrid::ClampScroll() {
  // This does not notify; each caller follows it with NotifyScrolled and Invalidate.
  topLeft_.X = std::clamp(topLeft_.X, fixedCols_, MaxLeftCol());
  topLeft_.Y = std::clamp(topLeft_.Y, fixedRows_, MaxTopRow());
}

int TStringGrid::VisibleColCount() const {
  long long x = FixedColsExtent();
  int count = 0;
  // Only columns that show whole are counted, unlike VisibleCells, which also includes a partly
  // shown last column.
  for (int c = topLeft_.X; c < colCount_ && x + ColStep(c) <= clientWidth_; ++c) {
    x += ColStep(c);
    ++count;
  }
  return count;
}

int TStringGrid::VisibleRowCount() const {
  // Only whole rows are counted, possibly none, and never more than remain from the top row.
  const int fit = std::max((clientHeight_ - fixedRows_ * kRowStep) / kRowStep, 0);
  return std::min(fit, rowCount_ - topLeft_.Y);
}

void TStringGrid::ScrollIntoView(TGridCoord cell) {
  // Fixed columns and rows always show, so only scrollable coordinates cause scrolling.
  if (cell.X >= fixedCols_) {
    if (cell.X < topLeft_.X) {
      SetLeftCol(cell.X);
    } else {
      // The first column from which the cell still shows whole (or as far as it can).
      const int room = clientWidth_ - FixedColsExtent();
      int first = cell.X;
      long long used = ColStep(cell.X);
      while (first > topLeft_.X && used + ColStep(first - 1) <= room) used += ColStep(--first);
      if (first > topLeft_.X) SetLeftCol(first);
    }
  }
  if (cell.Y >= fixedRows_) {
    // The cell becomes the last whole row in view. For example, with top row 10, 5 rows in view
    // and cell 17, the top row becomes 13, showing rows 13 to 17.
    const int visible = std::max(VisibleRowCount(), 1);
    if (cell.Y < topLeft_.Y) {
      SetTopRow(cell.Y);
    } else if (cell.Y >= topLeft_.Y + visible) {
      SetTopRow(cell.Y - visible + 1);
    }
  }
}

// Left pixel of a column, or -1 when it is scrolled out of view.
int TStringGrid::ColLeft(int ACol) const {
  if (ACol < 0 || ACol >= colCount_) return -1;
  long long x = 0;
  int c = 0;
  if (ACol >= fixedCols_) {
    // Fixed columns are summed from column 0. Scrolled columns are summed after the fixed band,
    // starting at topLeft_. A column starting at or past the right edge also gives -1.
    if (ACol < topLeft_.X) return -1;
    x = FixedColsExtent();
    c = topLeft_.X;
  }
  for (; c < ACol && x < clientWidth_; ++c) x += ColStep(c);
  return x < clientWidth_ ? static_cast<int>(x) : -1;
}

int TStringGrid::RowTop(int ARow) const {
  if (ARow < 0 || ARow >= rowCount_) return -1;
  if (ARow < fixedRows_) return ARow * kRowStep;
  if (ARow < topLeft_.Y) return -1;
  // A row that starts at or below the client's bottom edge gives -1.
  const long long y = static_cast<long long>(fixedRows_) * kRowStep +
                      static_cast<long long>(ARow - topLeft_.Y) * kRowStep;
  return y < clientHeight_ ? static_cast<int>(y) : -1;
}

TRect TStringGrid::CellRect(int ACol, int ARow) const {
  const int x = ColLeft(ACol);
  const int y = RowTop(ARow);
  // A cell out of view gives an empty rect. Painting checks for this to skip the cell.
  if (x < 0 || y < 0 || x >= clientWidth_ || y >= clientHeight_) return {};
  // The right and bottom are clipped to the client area. The height is kDefaultRowHeight, leaving
  // the grid line below the cell outside it.
  return {x, y,
          static_cast<int>(
              std::min<long long>(static_cast<long long>(x) + ColWidths(ACol), clientWidth_)),
          std::min(y + kDefaultRowHeight, clientHeight_)};
}

TGridCoord TStringGrid::MouseCoord(int X, int Y) const {
  if (X < 0 || X >= clientWidth_ || Y < 0 || Y >= clientHeight_) return {-1, -1};
  int c = -1;
  long long x = 0;
  // Each column's step includes its grid line, so a point on a line belongs to the column on its
  // left. Fixed columns are searched first, then scrolled ones from topLeft_.
  for (int i = 0; i < fixedCols_ && c < 0; ++i) {
    if (X < x + ColStep(i)) c = i;
    x += ColStep(i);
  }
  for (int i = topLeft_.X; i < colCount_ && c < 0 && x <= X; ++i) {
    if (X < x + ColStep(i)) c = i;
    x += ColStep(i);
  }
  const long long fixedExtent = static_cast<long long>(fixedRows_) * kRowStep;
  // Points in the fixed band map straight to fixed rows; below it, rows count on from the top row
  // in view.
  const long long r = Y < fixedExtent ? Y / kRowStep : topLeft_.Y + (Y - fixedExtent) / kRowStep;
  if (c < 0 || r >= rowCount_) return {-1, -1};
  return {c, static_cast<int>(r)};
}

TGridRect TStringGrid::VisibleCells() const {
  long long x = FixedColsExtent();
  int last = topLeft_.X - 1;
  while (last + 1 < colCount_ && x < clientWidth_) x += ColStep(++last);
  // The row count is rounded up, so a partly shown last row is included. When no room is left
  // below the fixed rows, Bottom comes out as topLeft_.Y - 1 and loops over the range run zero
  // times. The same holds for Right when the fixed columns fill the width.
  const int rows = (std::max(clientHeight_ - fixedRows_ * kRowStep, 0) + kRowStep - 1) / kRowStep;
  return {topLeft_.X, topLeft_.Y, last, std::min(topLeft_.Y + rows, rowCount_) - 1};
}

bool TStringGrid::IsScrollableCell(TGridCoord cell) const {
  return cell.X >= fixedCols_ && cell.Y >= fixedRows_ && cell.X < colCount_ && cell.Y < rowCount_;
}

// ---- Painting -----------------------------------------------------------------------

void TStringGrid::Paint(Canvas& canvas) {
  const TGridRect visible = VisibleCells();
  canvas.Brush = {Color, TBrushStyle::bsSolid};
  canvas.FillRect({0, 0, clientWidth_, clientHeight_});
  PaintCells(canvas, visible);
  PaintCurrentFrame(canvas);
  PaintLines(canvas, visible);
}

void TStringGrid::PaintCells(Canvas& canvas, const TGridRect& visible) {
  const TGridRect sel = Selection();
  std::string buffer;
  const auto paintCell = [&](int c, int r) {
    const TRect rect = CellRect(c, r);
    if (rect.Left == rect.Right || rect.Top == rect.Bottom) return;
    const bool fixed = c < fixedCols_ || r < fixedRows_;
    // The focused current cell is drawn unhighlighted, since its frame marks it instead.
    const bool selected = !fixed && c >= sel.Left && c <= sel.Right && r >= sel.Top &&
                          r <= sel.Bottom && !(TGridCoord{c, r} == current_ && Focused);
    canvas.Brush = {fixed ? clBtnFace : selected ? clHighlight : Color, TBrushStyle::bsSolid};
    canvas.FillRect(rect);
    TextRoom room;
    const std::string_view field = store_.get(c, r, room);
    if (!field.empty()) {
      // Only the start of a long cell can show, so only that is read.
      const ShownLine line = FirstLineOfField(field, format_, kShownBytes, buffer);
      const CellTextStyle style{r < fixedRows_, line.MoreLines, line.Cut};
      canvas.CellText(rect, rect.Left + kTextMargin, rect.Top + kTextMargin, line.Text,
                      selected ? clHighlightText : clWindowText, style);
    }
  };
  const auto paintRow = [&](int r) {
    // Fixed columns are painted only until one falls out of view.
    for (int c = 0; c < fixedCols_ && ColLeft(c) >= 0; ++c) paintCell(c, r);
    for (int c = visible.Left; c <= visible.Right; ++c) paintCell(c, r);
  };
  for (int r = 0; r < fixedRows_ && r * kRowStep < clientHeight_; ++r) paintRow(r);
  for (int r = visible.Top; r <= visible.Bottom; ++r) paintRow(r);
}

// The frame of the current cell while the grid has the focus: two pixels in the text
// colour, drawn inside the cell so that no grid line covers it.
void TStringGrid::PaintCurrentFrame(Canvas& canvas) {
  if (!Focused || !IsScrollableCell(current_)) return;
  const TRect rect = CellRect(current_.X, current_.Y);
  // The cell must be at least two pixels each way to hold the double frame.
  if (rect.Right - rect.Left < 2 || rect.Bottom - rect.Top < 2) return;
  canvas.Brush.Style = TBrushStyle::bsClear;
  canvas.Pen = {clWindowText, 1, TPenStyle::psSolid};
  canvas.Rectangle({rect.Left, rect.Top, rect.Right - 1, rect.Bottom - 1});
  canvas.Rectangle({rect.Left + 1, rect.Top + 1, rect.Right - 2, rect.Bottom - 2});
}

// Fixed lines first, then the lines of the ordinary cells, so that the pen keeps the
// ordinary line colour for whatever is drawn on top.
void TStringGrid::PaintLines(Canvas& canvas, const TGridRect& visible) {
  const int fixedRight = FixedColsExtent();
  const int fixedBottom = std::min(fixedRows_ * kRowStep, clientHeight_);
  long long right = fixedRight;
  // cellsRight and cellsBottom bound the painted cells, so lines stop where the cells end rather
  // than crossing empty background.
  for (int c = visible.Left; c <= visible.Right; ++c) right += ColStep(c);
  const int cellsRight = static_cast<int>(std::min<long long>(right, clientWidth_));
  const int cellsBottom =
      std::min(fixedBottom + (visible.Bottom - visible.Top + 1) * kRowStep, clientHeight_);
  // Each column's line lies right after its cells.
  const auto verticals = [&](int first, int last, int top, int bottom) {
    for (int c = first; c <= last; ++c) {
      const int x = ColLeft(c);
      // Columns are laid out left to right, so the first one out of view ends the loop.
      if (x < 0) break;
      canvas.Line(x + ColWidths(c), top, x + ColWidths(c), bottom);
    }
  };
  const auto horizontals = [&](int from, int to, int left, int right) {
    for (int y = from; y < to; y += kRowStep)
      canvas.Line(left, y + kDefaultRowHeight, right, y + kDefaultRowHeight);
  };
  canvas.Pen = {clGray, kGridLineWidth, TPenStyle::psSolid};
  if (options_ & goFixedVertLine) {
    // Fixed vertical lines run at full height beside the fixed columns, and only through the
    // header band beside the scrolled columns.
    verticals(0, fixedCols_ - 1, 0, cellsBottom);
    verticals(visible.Left, visible.Right, 0, fixedBottom);
  }
  if (options_ & goFixedHorzLine) {
    horizontals(0, fixedBottom, 0, cellsRight);
    horizontals(fixedBottom, cellsBottom, 0, fixedRight);
  }
  // When the background is silver, the ordinary lines turn gray so they still show.
  canvas.Pen = {Color == clSilver ? clGray : clSilver, kGridLineWidth, TPenStyle::psSolid};
  if (options_ & goVertLine) verticals(visible.Left, visible.Right, fixedBottom, cellsBottom);
  if (options_ & goHorzLine) horizontals(fixedBottom, cellsBottom, fixedRight, cellsRight);
}

// ---- Hooks and notices --------------------------------------------------------------

bool TStringGrid::SelectCell(int ACol, int ARow) {
  bool canSelect = true;
  // Selection is allowed unless a handler sets canSelect to false.
  if (OnSelectCell) OnSelectCell(this, ACol, ARow, canSelect);
  return canSelect;
}

void TStringGrid::Click() {
  if (OnClick) OnClick(this);
}

void TStringGrid::DblClick() {
  if (OnDblClick) OnDblClick(this);
}

void TStringGrid::SetEditText(int ACol, int ARow, const std::string& Value) {
  TextRoom room;
  // The store is written, and a change notified, only when the text differs. OnSetEditText is
  // called either way.
  if (store_.get(ACol, ARow, room) != Value) {
    store_.set(ACol, ARow, Value);
    InvalidateCell(ACol, ARow);
    NotifyCellsChanged({ACol, ARow, ACol, ARow});
  }
  if (OnSetEditText) OnSetEditText(this, ACol, ARow, Value);
}

void TStringGrid::SetEditTextBlock(const TGridRect& rect, std::string_view value) {
  // The text is added to the store once, and every cell of the block refers to the same handle.
  const TextHandle handle = store_.addText(value);
  if (OnSetEditText) {
    for (int c = rect.Left; c <= rect.Right; ++c) {
      // With a handler, each cell goes through StoreEditText column by column, so the handler sees
      // every write.
      for (int r = rect.Top; r <= rect.Bottom; ++r) StoreEditText(c, r, handle, store_.pool());
    }
  } else {
    // Nobody watches the single writes, so they may go row by row, the store's order.
    store_.fillBlock(rect, handle);
  }
  // The store's compaction check runs once after the whole block, not once per cell.
  store_.compactIfWasteful();
  InvalidateRect(rect);
  NotifyCellsChanged(rect);
}

void TStringGrid::StoreEditText(int ACol, int ARow, TextHandle value, const TextPool& pool) {
  const TextHandle old = store_.handle(ACol, ARow);
  TextRoom oldRoom;
  TextRoom newRoom;
  // The handles are compared first, which settles the question only when both come from this
  // store's pool. Otherwise the texts themselves are compared, so a handle from another pool is
  // accepted.
  const bool same = (&pool == &store_.pool() && old == value) ||
                    store_.get(ACol, ARow, oldRoom) == pool.view(value, newRoom);
  if (!same) store_.setHandle(ACol, ARow, value, pool);
  // The handler receives its own copy of the text, taken from the pool the handle came from.
  if (OnSetEditText) OnSetEditText(this, ACol, ARow, std::string(pool.view(value, newRoom)));
}

void TStringGrid::Invalidate() {
  // All notices are no-ops while no observer is set.
  if (observer_) observer_->gridInvalidated();
}

void TStringGrid::InvalidateRect(const TGridRect& cells) {
  if (observer_) observer_->cellsInvalidated(cells);
}

void TStringGrid::NotifyScrolled() {
  if (observer_) observer_->gridScrolled();
}

void TStringGrid::NotifyCellsChanged(const TGridRect& cells) {
  if (observer_) observer_->cellsChanged(cells);
}

void TStringGrid::NotifyTableReset() {
  if (observer_) observer_->tableReset();
}

void TStringGrid::NotifyEditor() {
  if (observer_) observer_->editorChanged();
}
