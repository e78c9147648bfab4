// What assistive technology sees of the grid: a table whose cells are made when asked for,
// and the events that tell it what changed.
#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QString>

#include "basegrid/GridTypes.h"
#include "basegrid/StringGrid.h"
#include "basegrid/TableFormat.h"

class GridView;

// "B3": the cell's column letters and row number, as a person names a cell.
QString cellName(int col, int row);

// Hands the grid's events also to `handler` (null: no more), as if assistive technology
// listened: Qt passes on nothing on a platform without an accessibility bridge, such as
// the offscreen one.
void setAccessibilityRecorder(QAccessible::UpdateHandler handler);

// Installs the accessibility factory for the grid and the main window; once is enough.
void installGridAccessibility();

// The grid view as a table. Cells are the grid's cells, fixed ones included (as
// headers); child index row * columns + column.
class GridAccessible final : public QAccessibleWidget, public QAccessibleTableInterface {
 public:
  explicit GridAccessible(GridView* view);
  ~GridAccessible() override;

  QAccessible::Role role() const override { return QAccessible::Table; }
  QString text(QAccessible::Text t) const override;
  int childCount() const override;
  QAccessibleInterface* child(int index) const override;
  int indexOfChild(const QAccessibleInterface* child) const override;
  QAccessibleInterface* childAt(int x, int y) const override;
  QAccessibleInterface* focusChild() const override;
  void* interface_cast(QAccessible::InterfaceType t) override;

  QAccessibleInterface* caption() const override { return nullptr; }
  QAccessibleInterface* summary() const override { return nullptr; }
  QAccessibleInterface* cellAt(int row, int column) const override;
  int selectedCellCount() const override;
  QList<QAccessibleInterface*> selectedCells() const override;
  QString columnDescription(int column) const override;
  QString rowDescription(int row) const override;
  int selectedColumnCount() const override { return static_cast<int>(selectedColumns().size()); }
  int selectedRowCount() const override { return static_cast<int>(selectedRows().size()); }
  int columnCount() const override;
  int rowCount() const override;
  QList<int> selectedColumns() const override;
  QList<int> selectedRows() const override;
  bool isColumnSelected(int column) const override;
  bool isRowSelected(int row) const override;
  bool selectRow(int) override { return false; }
  bool selectColumn(int) override { return false; }
  bool unselectRow(int) override { return false; }
  bool unselectColumn(int) override { return false; }
  void modelChange(QAccessibleTableModelChangeEvent* event) override;

  GridView* view() const;
  // How many cell interfaces exist now: only those asked for.
  int cachedCells() const { return static_cast<int>(cells_.size()); }

 private:
  void dropCells();
  mutable QHash<quint64, QAccessible::Id> cells_;
};

// Sends the grid's accessibility events. Every entry returns at once while no assistive
// technology listens, so the grid costs nothing more then.
class GridAccessEvents {
 public:
  // The grid's state now is what later changes are measured against.
  GridAccessEvents(GridView& view, const TStringGrid& grid);

  // After any notice of the model: the current cell, the selection and the counts.
  void stateChanged();
  void cellsChanged(const TGridRect& cells);
  void tableReset();
  void focusIn();

 private:
  QAccessibleInterface* table() const;
  void sendFocus();
  void remember(const TStringGrid& grid);

  GridView& view_;
  TGridCoord current_;
  TGridRect selection_;
  int rows_ = 0;
  int cols_ = 0;
  TableFormat format_;
};
