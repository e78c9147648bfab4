#include "basegrid/StringGrid.h"

#include <algorithm>

#include "basegrid/FieldText.h"

namespace {
constexpr int kColStep = TStringGrid::kDefaultColWidth + TStringGrid::kGridLineWidth;
constexpr int kRowStep = TStringGrid::kDefaultRowHeight + TStringGrid::kGridLineWidth;
constexpr int kTextMargin = 2;
}  // namespace

TStringGrid::TStringGrid() = default;

void TStringGrid::SetCells(int ACol, int ARow, std::string_view text) {
  if (editor_.Open && editor_.Cell == TGridCoord{ACol, ARow}) DiscardEditor();
  store_.set(ACol, ARow, text);
  InvalidateCell(ACol, ARow);
  NotifyCellsChanged({ACol, ARow, ACol, ARow});
}

void TStringGrid::SetFormat(const TableFormat& format) {
  if (format == format_) return;
  format_ = format;
  Invalidate();
}

void TStringGrid::ClearAllCells() {
  DiscardEditor();
  store_.clear();
  Invalidate();
}

void TStringGrid::TakeTable(TStringGrid& from) {
  DiscardEditor();
  store_.swap(from.store_);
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
  value = std::clamp(value, 1, kMaxGridIndex);
  if (value == colCount_) return;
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
  current_ = anchor_ = clamped;
  ClampScroll();
  NotifyScrolled();
  Invalidate();
}

// ---- Selection ----------------------------------------------------------------------

TGridRect TStringGrid::Selection() const {
  return {std::min(anchor_.X, current_.X), std::min(anchor_.Y, current_.Y),
          std::max(anchor_.X, current_.X), std::max(anchor_.Y, current_.Y)};
}

void TStringGrid::SetSelection(const TGridRect& rect) {
  const auto clampCol = [this](int c) { return std::clamp(c, 0, colCount_ - 1); };
  const auto clampRow = [this](int r) { return std::clamp(r, 0, rowCount_ - 1); };
  const TGridCoord newAnchor{clampCol(std::min(rect.Left, rect.Right)),
                             clampRow(std::min(rect.Top, rect.Bottom))};
  const TGridCoord newCurrent{clampCol(std::max(rect.Left, rect.Right)),
                              clampRow(std::max(rect.Top, rect.Bottom))};
  if (newAnchor == anchor_ && newCurrent == current_) return;
  if (newCurrent != current_) HideEditor();
  const TGridRect before = Selection();
  anchor_ = newAnchor;
  current_ = newCurrent;
  InvalidateRect(before);
  InvalidateRect(Selection());
}

bool TStringGrid::FocusCell(int ACol, int ARow, bool extend) {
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

void TStringGrid::SetClientSize(int width, int height) {
  clientWidth_ = std::max(width, 0);
  clientHeight_ = std::max(height, 0);
  ClampScroll();
  NotifyScrolled();
}

int TStringGrid::MaxLeftCol() const {
  const int fit = std::max((clientWidth_ - fixedCols_ * kColStep) / kColStep, 1);
  return std::max(fixedCols_, colCount_ - fit);
}

int TStringGrid::MaxTopRow() const {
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
  topLeft_.X = std::clamp(topLeft_.X, fixedCols_, MaxLeftCol());
  topLeft_.Y = std::clamp(topLeft_.Y, fixedRows_, MaxTopRow());
}

int TStringGrid::VisibleColCount() const {
  const int fit = std::max((clientWidth_ - fixedCols_ * kColStep) / kColStep, 0);
  return std::min(fit, colCount_ - topLeft_.X);
}

int TStringGrid::VisibleRowCount() const {
  const int fit = std::max((clientHeight_ - fixedRows_ * kRowStep) / kRowStep, 0);
  return std::min(fit, rowCount_ - topLeft_.Y);
}

void TStringGrid::ScrollIntoView(TGridCoord cell) {
  if (cell.X >= fixedCols_) {
    const int visible = std::max(VisibleColCount(), 1);
    if (cell.X < topLeft_.X) {
      SetLeftCol(cell.X);
    } else if (cell.X >= topLeft_.X + visible) {
      SetLeftCol(cell.X - visible + 1);
    }
  }
  if (cell.Y >= fixedRows_) {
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
  if (ACol < fixedCols_) return ACol * kColStep;
  if (ACol < topLeft_.X) return -1;
  const long long x = static_cast<long long>(fixedCols_) * kColStep +
                      static_cast<long long>(ACol - topLeft_.X) * kColStep;
  return x < clientWidth_ ? static_cast<int>(x) : -1;
}

int TStringGrid::RowTop(int ARow) const {
  if (ARow < 0 || ARow >= rowCount_) return -1;
  if (ARow < fixedRows_) return ARow * kRowStep;
  if (ARow < topLeft_.Y) return -1;
  const long long y = static_cast<long long>(fixedRows_) * kRowStep +
                      static_cast<long long>(ARow - topLeft_.Y) * kRowStep;
  return y < clientHeight_ ? static_cast<int>(y) : -1;
}

TRect TStringGrid::CellRect(int ACol, int ARow) const {
  const int x = ColLeft(ACol);
  const int y = RowTop(ARow);
  if (x < 0 || y < 0 || x >= clientWidth_ || y >= clientHeight_) return {};
  return {x, y, std::min(x + kDefaultColWidth, clientWidth_),
          std::min(y + kDefaultRowHeight, clientHeight_)};
}

TGridCoord TStringGrid::MouseCoord(int X, int Y) const {
  const auto axis = [](int p, int fixed, int first, int count, int extent, int step) {
    if (p < 0 || p >= extent) return -1;
    const long long fixedExtent = static_cast<long long>(fixed) * step;
    const long long index = p < fixedExtent ? p / step : first + (p - fixedExtent) / step;
    return index < count ? static_cast<int>(index) : -1;
  };
  const int c = axis(X, fixedCols_, topLeft_.X, colCount_, clientWidth_, kColStep);
  const int r = axis(Y, fixedRows_, topLeft_.Y, rowCount_, clientHeight_, kRowStep);
  if (c < 0 || r < 0) return {-1, -1};
  return {c, r};
}

TGridRect TStringGrid::VisibleCells() const {
  const int cols = (std::max(clientWidth_ - fixedCols_ * kColStep, 0) + kColStep - 1) / kColStep;
  const int rows = (std::max(clientHeight_ - fixedRows_ * kRowStep, 0) + kRowStep - 1) / kRowStep;
  return {topLeft_.X, topLeft_.Y, std::min(topLeft_.X + cols, colCount_) - 1,
          std::min(topLeft_.Y + rows, rowCount_) - 1};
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
  PaintLines(canvas, visible);
}

void TStringGrid::PaintCells(Canvas& canvas, const TGridRect& visible) {
  const TGridRect sel = Selection();
  const auto paintCell = [&](int c, int r) {
    const TRect rect = CellRect(c, r);
    if (rect.Left == rect.Right || rect.Top == rect.Bottom) return;
    const bool fixed = c < fixedCols_ || r < fixedRows_;
    const bool selected = !fixed && c >= sel.Left && c <= sel.Right && r >= sel.Top &&
                          r <= sel.Bottom && !(TGridCoord{c, r} == current_ && Focused);
    canvas.Brush = {fixed ? clBtnFace : selected ? clHighlight : Color, TBrushStyle::bsSolid};
    canvas.FillRect(rect);
    TextRoom room;
    const std::string_view field = store_.get(c, r, room);
    if (!field.empty()) {
      // A quoted field is drawn as its value; any other as it is, without a copy.
      std::string value;
      const std::string_view text =
          IsQuotedField(field, format_) ? (value = FieldValue(field, format_)) : field;
      canvas.TextRect(rect, rect.Left + kTextMargin, rect.Top + kTextMargin, text,
                      selected ? clHighlightText : clWindowText);
    }
    if (!fixed && Focused && TGridCoord{c, r} == current_) {
      canvas.Pen = {clBlack, 1, TPenStyle::psDot};
      canvas.Brush.Style = TBrushStyle::bsClear;
      canvas.Rectangle({rect.Left, rect.Top, rect.Right - 1, rect.Bottom - 1});
    }
  };
  const auto paintRow = [&](int r) {
    for (int c = 0; c < fixedCols_ && c * kColStep < clientWidth_; ++c) paintCell(c, r);
    for (int c = visible.Left; c <= visible.Right; ++c) paintCell(c, r);
  };
  for (int r = 0; r < fixedRows_ && r * kRowStep < clientHeight_; ++r) paintRow(r);
  for (int r = visible.Top; r <= visible.Bottom; ++r) paintRow(r);
}

// Fixed lines first, then the lines of the ordinary cells, so that the pen keeps the
// ordinary line colour for whatever is drawn on top.
void TStringGrid::PaintLines(Canvas& canvas, const TGridRect& visible) {
  const int fixedRight = std::min(fixedCols_ * kColStep, clientWidth_);
  const int fixedBottom = std::min(fixedRows_ * kRowStep, clientHeight_);
  const int cellsRight =
      std::min(fixedRight + (visible.Right - visible.Left + 1) * kColStep, clientWidth_);
  const int cellsBottom =
      std::min(fixedBottom + (visible.Bottom - visible.Top + 1) * kRowStep, clientHeight_);
  const auto verticals = [&](int from, int to, int top, int bottom) {
    for (int x = from; x < to; x += kColStep)
      canvas.Line(x + kDefaultColWidth, top, x + kDefaultColWidth, bottom);
  };
  const auto horizontals = [&](int from, int to, int left, int right) {
    for (int y = from; y < to; y += kRowStep)
      canvas.Line(left, y + kDefaultRowHeight, right, y + kDefaultRowHeight);
  };
  canvas.Pen = {clGray, kGridLineWidth, TPenStyle::psSolid};
  if (options_ & goFixedVertLine) {
    verticals(0, fixedRight, 0, cellsBottom);
    verticals(fixedRight, cellsRight, 0, fixedBottom);
  }
  if (options_ & goFixedHorzLine) {
    horizontals(0, fixedBottom, 0, cellsRight);
    horizontals(fixedBottom, cellsBottom, 0, fixedRight);
  }
  canvas.Pen = {Color == clSilver ? clGray : clSilver, kGridLineWidth, TPenStyle::psSolid};
  if (options_ & goVertLine) verticals(fixedRight, cellsRight, fixedBottom, cellsBottom);
  if (options_ & goHorzLine) horizontals(fixedBottom, cellsBottom, fixedRight, cellsRight);
}

// ---- Hooks and notices --------------------------------------------------------------

bool TStringGrid::SelectCell(int ACol, int ARow) {
  bool canSelect = true;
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
  if (store_.get(ACol, ARow, room) != Value) {
    store_.set(ACol, ARow, Value);
    InvalidateCell(ACol, ARow);
    NotifyCellsChanged({ACol, ARow, ACol, ARow});
  }
  if (OnSetEditText) OnSetEditText(this, ACol, ARow, Value);
}

void TStringGrid::SetEditTextBlock(const TGridRect& rect, std::string_view value) {
  const TextHandle handle = store_.addText(value);
  if (OnSetEditText) {
    for (int c = rect.Left; c <= rect.Right; ++c) {
      for (int r = rect.Top; r <= rect.Bottom; ++r) StoreEditText(c, r, handle, store_.pool());
    }
  } else {
    // Nobody watches the single writes, so they may go row by row, the store's order.
    store_.fillBlock(rect, handle);
  }
  store_.compactIfWasteful();
  InvalidateRect(rect);
  NotifyCellsChanged(rect);
}

void TStringGrid::StoreEditText(int ACol, int ARow, TextHandle value, const TextPool& pool) {
  const TextHandle old = store_.handle(ACol, ARow);
  TextRoom oldRoom;
  TextRoom newRoom;
  const bool same = (&pool == &store_.pool() && old == value) ||
                    store_.get(ACol, ARow, oldRoom) == pool.view(value, newRoom);
  if (!same) store_.setHandle(ACol, ARow, value, pool);
  if (OnSetEditText) OnSetEditText(this, ACol, ARow, std::string(pool.view(value, newRoom)));
}

void TStringGrid::Invalidate() {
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
