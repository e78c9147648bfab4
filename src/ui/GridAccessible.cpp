/*
 * Exposes the grid to assistive technology. A factory builds a GridAccessible for each GridView,
 * which makes a GridCellAccessible for a cell when asked. Cells are cached by row and column and
 * registered with Qt, so their ids stay stable. GridAccessEvents remembers the grid's last current
 * cell, selection, size and format; when told of a change it compares and sends the matching Qt
 * events. Each event goes through send, which first lets the table drop stale cells and feeds an
 * optional recorder. Cells hold only indexes and read the grid anew on every query.
 */
#include "ui/GridAccessible.h"

#include <QScrollBar>
#include <algorithm>
#include <climits>
#include <string>

#include "basegrid/FieldText.h"
#include "ui/GridView.h"
#include "ui/QtCanvas.h"

namespace {

// All four bounds are inclusive.
bool inside(const TGridRect& r, int col, int row) {
  return col >= r.Left && col <= r.Right && row >= r.Top && row <= r.Bottom;
}

// One cell of the grid, made when assistive technology asks for it. Its text is offered
// whole through the text interface: the name may be all a reader shows of a long cell.
class GridCellAccessible final : public QAccessibleInterface,
                                 public QAccessibleTableCellInterface,
                                 public QAccessibleTextInterface {
 public:
  GridCellAccessible(GridAccessible* table, int row, int col)
      : table_(table), row_(row), col_(col) {}

  bool isValid() const override {
    const GridView* view = table_->view();
    // Only upper bounds are checked, as cellAt never makes a cell with a negative index; a cell
    // beyond a grid that has shrunk reports itself invalid.
    return view && row_ < view->grid().RowCount() && col_ < view->grid().ColCount();
  }
  // No QObject stands behind a cell; it exists only as this interface.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return table_->window(); }
  QAccessibleInterface* parent() const override { return table_; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }

  QString text(QAccessible::Text t) const override {
    // Name and Value both give the decoded value; every other text kind is empty.
    if (t != QAccessible::Name && t != QAccessible::Value) return {};
    if (!isValid()) return {};
    const TStringGrid& grid = table_->view()->grid();
    // The value as the grid draws it: a quoted field without its quotes.
    TextRoom room;
    return cellText(FieldValue(grid.CellView(col_, row_, room), grid.Format()),
                    grid.Format().Encoding);
  }
  void setText(QAccessible::Text, const QString&) override {}

  QRect rect() const override {
    if (!isValid()) return {};
    GridView* view = table_->view();
    const TRect r = view->grid().CellRect(col_, row_);
    if (r.Right <= r.Left || r.Bottom <= r.Top) return {};
    // The corner maps through the viewport to global coordinates, which is what Qt expects of
    // rect.
    const QPoint topLeft = view->viewport()->mapToGlobal(QPoint(r.Left, r.Top));
    return {topLeft, QSize(r.Right - r.Left, r.Bottom - r.Top)};
  }

  QAccessible::Role role() const override {
    if (!isValid()) return QAccessible::Cell;
    const TStringGrid& grid = table_->view()->grid();
    // Fixed rows are tested first, so a corner cell in both fixed rows and fixed columns counts as
    // a column header.
    if (row_ < grid.FixedRows()) return QAccessible::ColumnHeader;
    if (col_ < grid.FixedCols()) return QAccessible::RowHeader;
    return QAccessible::Cell;
  }

  QAccessible::State state() const override {
    QAccessible::State s;
    if (!isValid()) {
      s.invalid = true;
      return s;
    }
    const GridView* view = table_->view();
    const TStringGrid& grid = view->grid();
    // Fixed cells are headers: they are never selectable, focusable or editable.
    const bool fixed = row_ < grid.FixedRows() || col_ < grid.FixedCols();
    s.selectable = !fixed;
    s.focusable = !fixed;
    s.selected = !fixed && isSelected();
    // Focus needs both the current cell and the view's own keyboard focus.
    s.focused = grid.Col() == col_ && grid.Row() == row_ && view->hasFocus();
    const TRect r = grid.CellRect(col_, row_);
    // An empty CellRect marks the cell out of view; rect returns empty for it too.
    s.offscreen = r.Right <= r.Left || r.Bottom <= r.Top;
    s.invisible = s.offscreen;
    s.editable = !fixed && (grid.Options() & goEditing);
    s.readOnly = !s.editable;
    return s;
  }

  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TableCellInterface)
      return static_cast<QAccessibleTableCellInterface*>(this);
    if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return nullptr;
  }

  // The text interface: the cell's value, read only, with no selection of its own.
  void selection(int, int* startOffset, int* endOffset) const override {
    *startOffset = *endOffset = 0;
  }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  QString text(int startOffset, int endOffset) const override {
    const QString all = text(QAccessible::Value);
    // Offsets are clamped into the text, and a negative end means the end: for "abc", text(1, -1)
    // is "bc" and text(2, 9) is "c".
    const int from = std::clamp(startOffset, 0, static_cast<int>(all.size()));
    const int to = endOffset < 0 ? static_cast<int>(all.size())
                                 : std::clamp(endOffset, from, static_cast<int>(all.size()));
    return all.mid(from, to - from);
  }
  int characterCount() const override { return static_cast<int>(text(QAccessible::Value).size()); }
  // Only the first line shows, one line high: characters are placed along it.
  QRect characterRect(int offset) const override {
    const QRect cell = rect();
    if (cell.isEmpty()) return {};
    // shown holds the characters up to and including offset; for an offset past the end, the width
    // comes out zero and the rectangle marks the place just after the text.
    const QString shown = text(QAccessible::Value).left(offset + 1);
    const QFontMetrics metrics(table_->view()->font());
    // Characters start 2 pixels in from the cell's left and top, the same inset offsetAtPoint
    // starts from.
    const int x = metrics.horizontalAdvance(shown.left(offset)) + 2;
    const int width = offset < shown.size() ? metrics.horizontalAdvance(shown.mid(offset, 1)) : 0;
    // Clipped to the cell, so characters beyond its right edge get a partial or empty rectangle.
    return QRect(cell.left() + x, cell.top() + 2, width, metrics.height()).intersected(cell);
  }
  int offsetAtPoint(const QPoint& point) const override {
    const QRect cell = rect();
    if (!cell.contains(point)) return -1;
    const QString all = text(QAccessible::Value);
    const QFontMetrics metrics(table_->view()->font());
    int x = cell.left() + 2;
    // Walks the first line only, adding each character's advance until the point is passed; a
    // point past the end of that line gives -1.
    for (int i = 0; i < all.size() && all[i] != QLatin1Char('\n'); ++i) {
      x += metrics.horizontalAdvance(all[i]);
      if (point.x() < x) return i;
    }
    return -1;
  }
  void scrollToSubstring(int, int) override {}
  QString attributes(int offset, int* startOffset, int* endOffset) const override {
    *startOffset = *endOffset = offset;
    return {};
  }

  bool isSelected() const override {
    return isValid() && inside(table_->view()->grid().Selection(), col_, row_);
  }
  QList<QAccessibleInterface*> columnHeaderCells() const override {
    QList<QAccessibleInterface*> headers;
    if (!isValid()) return headers;
    // The loop stops at the cell's own row, so a header cell lists only the header rows above it,
    // while a body cell lists every fixed row.
    for (int r = 0; r < table_->view()->grid().FixedRows() && r != row_; ++r) {
      headers.append(table_->cellAt(r, col_));
    }
    return headers;
  }
  QList<QAccessibleInterface*> rowHeaderCells() const override {
    QList<QAccessibleInterface*> headers;
    if (!isValid()) return headers;
    for (int c = 0; c < table_->view()->grid().FixedCols() && c != col_; ++c) {
      headers.append(table_->cellAt(row_, c));
    }
    return headers;
  }
  int columnIndex() const override { return col_; }
  int rowIndex() const override { return row_; }
  int columnExtent() const override { return 1; }
  int rowExtent() const override { return 1; }
  QAccessibleInterface* table() const override { return table_; }

 private:
  GridAccessible* table_;
  int row_;
  int col_;
};

// Set only by setAccessibilityRecorder; it hears every event send passes on, and makes listening
// true even while Qt's accessibility is off.
QAccessible::UpdateHandler recorder = nullptr;

bool listening() {
  return QAccessible::isActive() || recorder;
}

void send(QAccessibleEvent* event) {
  // The table's cells follow a change of the table before anyone hears of it (Qt may
  // tell the table again, which changes nothing then).
  if (event->type() == QAccessible::TableModelChanged) {
    if (QAccessibleInterface* iface = event->accessibleInterface();
        iface && iface->tableInterface()) {
      iface->tableInterface()->modelChange(static_cast<QAccessibleTableModelChangeEvent*>(event));
    }
  }
  if (recorder) recorder(event);
  QAccessible::updateAccessibility(event);
}

QAccessibleInterface* accessibleFactory(const QString& key, QObject* object) {
  // Qt asks the factory by class name; returning nullptr leaves any other class to Qt's own
  // interfaces.
  if (key == QLatin1String("GridView")) {
    if (auto* view = qobject_cast<GridView*>(object)) return new GridAccessible(view);
  }
  // The main window is a plain widget, which would otherwise count as a client area.
  if (key == QLatin1String("TForm1") && object->isWidgetType()) {
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
  }
  return nullptr;
}

}  // namespace

QString cellName(int col, int row) {
  QString letters;
  // Bijective base 26 on col + 1: col 0 gives A and 25 gives Z. For col 26, c is 27: (27 - 1) % 26
  // = 0 gives A, then c becomes 1 and gives another A. Rows count from 1, so cellName(26, 0) is
  // "AA1".
  for (int c = col + 1; c > 0; c = (c - 1) / 26) {
    letters.prepend(QChar(u'A' + (c - 1) % 26));
  }
  return letters + QString::number(row + 1);
}

void setAccessibilityRecorder(QAccessible::UpdateHandler handler) {
  recorder = handler;
}

void installGridAccessibility() {
  // The static makes the factory install once per process, however often this is called.
  static const bool installed = [] {
    QAccessible::installFactory(accessibleFactory);
    return true;
  }();
  (void)installed;
}

// ---- The table ----------------------------------------------------------------------

GridAccessible::GridAccessible(GridView* view) : QAccessibleWidget(view, QAccessible::Table) {}

// The cells are registered with Qt and point back at this table, so they are deleted here along
// with it.
GridAccessible::~GridAccessible() {
  dropCells();
}

GridView* GridAccessible::view() const {
  return static_cast<GridView*>(widget());
}

QString GridAccessible::text(QAccessible::Text t) const {
  if (t == QAccessible::Name) {
    const QString name = widget()->accessibleName();
    return name.isEmpty() ? QStringLiteral("Table") : name;
  }
  return QAccessibleWidget::text(t);
}

int GridAccessible::rowCount() const {
  return view()->grid().RowCount();
}

int GridAccessible::columnCount() const {
  return view()->grid().ColCount();
}

int GridAccessible::childCount() const {
  // Counted in 64 bits and capped, since rows times columns can pass INT_MAX: 100000 rows by 30000
  // columns reports INT_MAX.
  const qint64 cells = qint64(rowCount()) * columnCount();
  return static_cast<int>(std::min<qint64>(cells, INT_MAX));
}

QAccessibleInterface* GridAccessible::child(int index) const {
  if (index < 0 || columnCount() <= 0) return nullptr;
  // Children are numbered row by row: with 5 columns, index 12 is row 2, column 2.
  return cellAt(index / columnCount(), index % columnCount());
}

int GridAccessible::indexOfChild(const QAccessibleInterface* child) const {
  auto* cell = const_cast<QAccessibleInterface*>(child)->tableCellInterface();
  if (!cell || child->parent() != this) return -1;
  // The inverse of child's numbering; a cell whose index would pass INT_MAX reports -1.
  const qint64 index = qint64(cell->rowIndex()) * columnCount() + cell->columnIndex();
  return index <= INT_MAX ? static_cast<int>(index) : -1;
}

QAccessibleInterface* GridAccessible::childAt(int x, int y) const {
  // Qt passes screen coordinates, and MouseCoord works in the viewport's.
  const QPoint p = view()->viewport()->mapFromGlobal(QPoint(x, y));
  if (!view()->viewport()->rect().contains(p)) return nullptr;
  const TGridCoord cell = view()->grid().MouseCoord(p.x(), p.y());
  return cellAt(cell.Y, cell.X);
}

QAccessibleInterface* GridAccessible::focusChild() const {
  if (!view()->hasFocus()) return nullptr;
  return cellAt(view()->grid().Row(), view()->grid().Col());
}

void* GridAccessible::interface_cast(QAccessible::InterfaceType t) {
  if (t == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
  return QAccessibleWidget::interface_cast(t);
}

QAccessibleInterface* GridAccessible::cellAt(int row, int column) const {
  if (row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) return nullptr;
  // Row in the high 32 bits and column in the low 32, so each cell has one key; both are
  // non-negative after the check above.
  const quint64 key = (quint64(quint32(row)) << 32) | quint32(column);
  if (const auto found = cells_.constFind(key); found != cells_.cend()) {
    // The cache holds Qt ids, not pointers, and Qt gives back the interface registered under each.
    return QAccessible::accessibleInterface(*found);
  }
  auto* cell = new GridCellAccessible(const_cast<GridAccessible*>(this), row, column);
  // Registering hands the cell to Qt and returns the id that dropCells later deletes it by.
  cells_.insert(key, QAccessible::registerAccessibleInterface(cell));
  return cell;
}

// The selection can hold millions of cells: those on screen are what can be told.
QList<QAccessibleInterface*> GridAccessible::selectedCells() const {
  QList<QAccessibleInterface*> cells;
  const TStringGrid& grid = view()->grid();
  const TGridRect sel = grid.Selection();
  const TGridRect shown = grid.VisibleCells();
  // The loops cover the overlap of the selection and the visible cells; when the two do not meet,
  // the bounds cross and nothing is added.
  for (int r = std::max(sel.Top, shown.Top); r <= std::min(sel.Bottom, shown.Bottom); ++r) {
    for (int c = std::max(sel.Left, shown.Left); c <= std::min(sel.Right, shown.Right); ++c) {
      if (QAccessibleInterface* cell = cellAt(r, c)) cells.append(cell);
    }
  }
  return cells;
}

int GridAccessible::selectedCellCount() const {
  const TGridRect sel = view()->grid().Selection();
  // Counts the whole selection, capped at INT_MAX, though selectedCells lists only its visible
  // part.
  const qint64 cells = qint64(sel.Right - sel.Left + 1) * (sel.Bottom - sel.Top + 1);
  return static_cast<int>(std::min<qint64>(cells, INT_MAX));
}

QString GridAccessible::columnDescription(int column) const {
  const TStringGrid& grid = view()->grid();
  if (grid.FixedRows() == 0 || column < 0 || column >= grid.ColCount()) return {};
  // The cell in the first fixed row names the column by its decoded value.
  return cellAt(0, column)->text(QAccessible::Name);
}

QString GridAccessible::rowDescription(int row) const {
  const TStringGrid& grid = view()->grid();
  if (grid.FixedCols() == 0 || row < 0 || row >= grid.RowCount()) return {};
  return cellAt(row, 0)->text(QAccessible::Name);
}

// A row is selected when the selection spans all of its cells that can be selected.
bool GridAccessible::isRowSelected(int row) const {
  const TStringGrid& grid = view()->grid();
  const TGridRect sel = grid.Selection();
  // Starting at or before the first unfixed column counts as spanning: with one fixed column out
  // of 10, a selection of columns 1 to 9 selects its rows.
  return row >= sel.Top && row <= sel.Bottom && sel.Left <= grid.FixedCols() &&
         sel.Right >= grid.ColCount() - 1;
}

bool GridAccessible::isColumnSelected(int column) const {
  const TStringGrid& grid = view()->grid();
  const TGridRect sel = grid.Selection();
  return column >= sel.Left && column <= sel.Right && sel.Top <= grid.FixedRows() &&
         sel.Bottom >= grid.RowCount() - 1;
}

QList<int> GridAccessible::selectedRows() const {
  QList<int> rows;
  const TGridRect sel = view()->grid().Selection();
  // The selection is one rectangle, so if its top row is fully spanned, every row in it is.
  if (!isRowSelected(sel.Top)) return rows;
  for (int r = sel.Top; r <= sel.Bottom; ++r) rows.append(r);
  return rows;
}

QList<int> GridAccessible::selectedColumns() const {
  QList<int> cols;
  const TGridRect sel = view()->grid().Selection();
  if (!isColumnSelected(sel.Left)) return cols;
  for (int c = sel.Left; c <= sel.Right; ++c) cols.append(c);
  return cols;
}

// Cells know only their row and column: a changed value needs nothing, any other change
// starts the cache afresh.
void GridAccessible::modelChange(QAccessibleTableModelChangeEvent* event) {
  if (event->modelChangeType() != QAccessibleTableModelChangeEvent::DataChanged) dropCells();
}

void GridAccessible::dropCells() {
  const auto ids = cells_.values();
  cells_.clear();
  for (const QAccessible::Id id : ids) QAccessible::deleteAccessibleInterface(id);
}

// ---- Events -------------------------------------------------------------------------

QAccessibleInterface* GridAccessEvents::table() const {
  // Looked up on each use; the first lookup makes Qt build the view's interface through the
  // factory.
  return QAccessible::queryAccessibleInterface(&view_);
}

// Takes the starting state, so the first stateChanged reports only what changed after
// construction.
GridAccessEvents::GridAccessEvents(GridView& view, const TStringGrid& grid) : view_(view) {
  remember(grid);
}

void GridAccessEvents::remember(const TStringGrid& grid) {
  current_ = {grid.Col(), grid.Row()};
  selection_ = grid.Selection();
  rows_ = grid.RowCount();
  cols_ = grid.ColCount();
  format_ = grid.Format();
}

void GridAccessEvents::sendFocus() {
  if (!view_.hasFocus()) return;
  const TStringGrid& grid = view_.grid();
  QAccessibleInterface* iface = table();
  if (!iface || !iface->tableInterface()) return;
  if (QAccessibleInterface* cell = iface->tableInterface()->cellAt(grid.Row(), grid.Col())) {
    QAccessibleEvent event(cell, QAccessible::Focus);
    send(&event);
  }
}

void GridAccessEvents::stateChanged() {
  // While no one listens, nothing is sent and the new state is not remembered either.
  if (!listening()) return;
  const TStringGrid& grid = view_.grid();
  const TGridCoord wasCurrent = current_;
  const TGridRect wasSelection = selection_;
  const int wasRows = rows_;
  const int wasCols = cols_;
  const TableFormat wasFormat = format_;
  remember(view_.grid());
  // Another encoding or quoting reads every cell anew.
  if (wasFormat.Encoding != format_.Encoding || wasFormat.Quoted != format_.Quoted) {
    tableReset();
    return;
  }
  // Lines added or taken away at the end, as counts change.
  using Change = QAccessibleTableModelChangeEvent;
  const auto sendRows = [this](Change::ModelChangeType type, int first, int last) {
    Change event(&view_, type);
    event.setFirstRow(first);
    event.setLastRow(last);
    send(&event);
  };
  const auto sendColumns = [this](Change::ModelChangeType type, int first, int last) {
    Change event(&view_, type);
    event.setFirstColumn(first);
    event.setLastColumn(last);
    send(&event);
  };
  // Counts change only at the end: 10 rows becoming 12 reports rows 10 to 11 inserted, and 12
  // becoming 10 reports rows 10 to 11 removed.
  if (rows_ > wasRows) sendRows(Change::RowsInserted, wasRows, rows_ - 1);
  if (rows_ < wasRows) sendRows(Change::RowsRemoved, rows_, wasRows - 1);
  if (cols_ > wasCols) sendColumns(Change::ColumnsInserted, wasCols, cols_ - 1);
  if (cols_ < wasCols) sendColumns(Change::ColumnsRemoved, cols_, wasCols - 1);
  if (current_ != wasCurrent) sendFocus();
  if (selection_ != wasSelection) {
    QAccessibleInterface* iface = table();
    if (!iface || !iface->tableInterface()) return;
    // A one-cell selection is told as the current cell being selected; a wider one only as a
    // change within the table.
    if (selection_.Left == selection_.Right && selection_.Top == selection_.Bottom) {
      if (QAccessibleInterface* cell = iface->tableInterface()->cellAt(grid.Row(), grid.Col())) {
        QAccessibleEvent event(cell, QAccessible::Selection);
        send(&event);
      }
    } else {
      QAccessibleEvent event(iface, QAccessible::SelectionWithin);
      send(&event);
    }
  }
}

void GridAccessEvents::cellsChanged(const TGridRect& cells) {
  if (!listening()) return;
  // stateChanged runs first, so rows or columns that were added are told before any value in them
  // changes.
  stateChanged();
  const TStringGrid& grid = view_.grid();
  // Clamped to the grid, so callers may pass a range that reaches past it; if nothing is left,
  // nothing is sent.
  const TGridRect r{std::max(cells.Left, 0), std::max(cells.Top, 0),
                    std::min(cells.Right, grid.ColCount() - 1),
                    std::min(cells.Bottom, grid.RowCount() - 1)};
  if (r.Left > r.Right || r.Top > r.Bottom) return;
  QAccessibleTableModelChangeEvent changed(&view_, QAccessibleTableModelChangeEvent::DataChanged);
  changed.setFirstRow(r.Top);
  changed.setLastRow(r.Bottom);
  changed.setFirstColumn(r.Left);
  changed.setLastColumn(r.Right);
  send(&changed);
  // The current cell's new value is what a screen reader speaks.
  if (!inside(r, grid.Col(), grid.Row())) return;
  QAccessibleInterface* iface = table();
  if (!iface || !iface->tableInterface()) return;
  if (QAccessibleInterface* cell = iface->tableInterface()->cellAt(grid.Row(), grid.Col())) {
    QAccessibleValueChangeEvent value(cell, cell->text(QAccessible::Value));
    // Both events carry the new text, since the cell's name and value are the same.
    send(&value);
    QAccessibleEvent name(cell, QAccessible::NameChanged);
    send(&name);
  }
}

void GridAccessEvents::tableReset() {
  if (!listening()) return;
  // Remembered first, so the next stateChanged compares against the reset table.
  remember(view_.grid());
  QAccessibleTableModelChangeEvent event(&view_, QAccessibleTableModelChangeEvent::ModelReset);
  send(&event);
  sendFocus();
}

// Qt tells of the view's own focus after this: the cell's comes after it, or a screen
// reader would end on the table.
void GridAccessEvents::focusIn() {
  if (!listening()) return;
  remember(view_.grid());
  QMetaObject::invokeMethod(
      &view_, [this] { sendFocus(); }, Qt::QueuedConnection);
}
