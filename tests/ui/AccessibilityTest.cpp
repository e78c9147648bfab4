// The grid as assistive technology reads it, through Qt's own accessibility API.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLineEdit>
#include <QTest>
#include <vector>

#include "app/TableFiles.h"
#include "grid/UEditGrid.h"
#include "support/TestSupport.h"
#include "ui/GridAccessible.h"
#include "ui/GridView.h"
#include "ui/MainForm.h"
#include "ui/WindowFixture.h"

namespace {

// One recorded accessibility event. Row and col stay -1 when the event's interface is not a table
// cell, change stays -1 unless the event is a TableModelChanged, and value stays empty unless it
// is a ValueChanged, so a lookup can tell events on the whole table from events on a cell.
struct Seen {
  QAccessible::Event type = QAccessible::InvalidEvent;
  int row = -1;
  int col = -1;
  QString value;
  int change = -1;  // The table change's type, for TableModelChanged.
};

// Shared by record and the lookups below. Listening::SetUp clears it so no event from an earlier
// test can match, and tests clear it again partway through so that a check sees only what the
// steps after the clear sent.
std::vector<Seen> seen;

// Passed to setAccessibilityRecorder. It downcasts only for the two event types it tests for, so
// every other event keeps its sentinel change and empty value.
void record(QAccessibleEvent* event) {
  Seen s;
  s.type = event->type();
  if (event->type() == QAccessible::TableModelChanged) {
    s.change = static_cast<QAccessibleTableModelChangeEvent*>(event)->modelChangeType();
  }
  if (event->type() == QAccessible::ValueChanged) {
    s.value = static_cast<QAccessibleValueChangeEvent*>(event)->value().toString();
  }
  // Table-wide events such as SelectionWithin carry no cell interface, so they are stored with row
  // and col at -1, and sawEvent(type, -1, -1) matches exactly those.
  if (QAccessibleInterface* iface = event->accessibleInterface()) {
    if (QAccessibleTableCellInterface* cell = iface->tableCellInterface()) {
      s.row = cell->rowIndex();
      s.col = cell->columnIndex();
    }
  }
  seen.push_back(s);
}

// True when any event since the last clear has this type and exactly this cell. Order and number
// of matches are not checked, so extra events of other kinds never make it fail.
bool sawEvent(QAccessible::Event type, int row, int col) {
  for (const Seen& s : seen) {
    if (s.type == type && s.row == row && s.col == col) return true;
  }
  return false;
}

// Matches a TableModelChanged by its change type alone. The cell fields are not compared because
// model changes concern the whole table.
bool sawTableChange(QAccessibleTableModelChangeEvent::ModelChangeType change) {
  for (const Seen& s : seen) {
    if (s.type == QAccessible::TableModelChanged && s.change == change) return true;
  }
  return false;
}

// Assistive technology listening: every event goes to `seen`.
struct Listening : ::testing::Test {
  // The accessibility factory is installed before the recorder is set, so the interfaces that send
  // events are the grid's own from the first event on.
  void SetUp() override {
    seen.clear();
    installGridAccessibility();
    setAccessibilityRecorder(record);
  }
  // Drops the recorder so that events sent after the test, for example while widgets are torn
  // down, are no longer appended to seen.
  void TearDown() override { setAccessibilityRecorder(nullptr); }
  // Key tests need the view active and focused, otherwise QTest::keyClick never reaches the grid's
  // key handling and no Focus events are sent.
  static void showFocused(GridView& view) {
    view.resize(400, 300);
    view.show();
    QApplication::setActiveWindow(&view);
    view.setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    ASSERT_TRUE(view.hasFocus());
  }
  // Gives null when the view has no accessible interface or that interface is not a table.
  static QAccessibleTableInterface* tableOf(GridView& view) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&view);
    return iface ? iface->tableInterface() : nullptr;
  }
  TempDir data;
};

}  // namespace

// Row 0 and column 0 are fixed after the load. That makes cell (0, 0) a column header, (1, 0) a
// row header and (1, 1) an ordinary cell. Note that cellAt takes the row first, while the grid's
// Cells and SetCells take the column first.
TEST_F(Listening, TableTellsCountsAndValuesOfCellsAsTheyRead) {
  struct Case {
    const char* bytes;
    const char* corner;  // Cell (0, 0), a column header.
    const char* cell;    // Cell (1, 1).
  };
  const Case cases[] = {
      {"h,b,c\r\nk,v,w\r\n", "h", "v"},
      // Quoted fields read as their values: no enclosing quotes, doubled quotes single.
      {"\"a,b\",x\n1,\"say \"\"hi\"\"\"\n", "a,b", "say \"hi\""},
      // Not UTF-8: the bytes are the Western code page's characters.
      {"caf\xe9,x\r\n1,\x80\r\n", "caf\xc3\xa9", "\xe2\x82\xac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    TEditStringGrid grid;
    GridView view(grid);
    LoadGrid(grid, data.write("t.csv", c.bytes));
    grid.SetFixedRows(1);
    grid.SetFixedCols(1);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&view);
    ASSERT_TRUE(iface);
    EXPECT_EQ(iface->role(), QAccessible::Table);
    EXPECT_EQ(iface->text(QAccessible::Name), "Table");
    QAccessibleTableInterface* table = iface->tableInterface();
    ASSERT_TRUE(table);
    EXPECT_EQ(table->rowCount(), grid.RowCount());
    EXPECT_EQ(table->columnCount(), grid.ColCount());
    QAccessibleInterface* corner = table->cellAt(0, 0);
    QAccessibleInterface* cell = table->cellAt(1, 1);
    ASSERT_TRUE(corner && cell);
    EXPECT_EQ(corner->text(QAccessible::Name), QString::fromUtf8(c.corner));
    EXPECT_EQ(cell->text(QAccessible::Name), QString::fromUtf8(c.cell));
    EXPECT_EQ(corner->role(), QAccessible::ColumnHeader);
    EXPECT_EQ(table->cellAt(1, 0)->role(), QAccessible::RowHeader);
    EXPECT_EQ(cell->role(), QAccessible::Cell);
    QAccessibleTableCellInterface* cellInfo = cell->tableCellInterface();
    ASSERT_TRUE(cellInfo);
    EXPECT_EQ(cellInfo->rowIndex(), 1);
    EXPECT_EQ(cellInfo->columnIndex(), 1);
    EXPECT_TRUE(cellInfo->isSelected());  // The current cell.
    ASSERT_EQ(cellInfo->columnHeaderCells().size(), 1);
    EXPECT_EQ(cellInfo->columnHeaderCells().front(), table->cellAt(0, 1));
    EXPECT_EQ(cellInfo->rowHeaderCells().front(), table->cellAt(1, 0));
    // The row index equal to RowCount is one past the last row, so it must give null rather than a
    // cell.
    EXPECT_EQ(table->cellAt(grid.RowCount(), 0), nullptr);
  }
}

// A 20 x 1,000,000 grid shows that cell interfaces are made only when asked for and then reused.
// cachedCells counts the ones made so far: zero before any lookup.
TEST_F(Listening, OnlyTheCellsAskedForAreMade) {
  TEditStringGrid grid;
  grid.SetColCount(20);
  grid.SetRowCount(1000000);
  grid.SetCells(3, 500000, "deep");
  GridView view(grid);
  view.setAccessibleName("big.csv");
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&view);
  EXPECT_EQ(iface->text(QAccessible::Name), "big.csv");
  auto* table = static_cast<GridAccessible*>(iface);
  EXPECT_EQ(table->cachedCells(), 0);
  QAccessibleInterface* cell = table->cellAt(500000, 3);
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->text(QAccessible::Name), "deep");
  EXPECT_EQ(table->cellAt(500000, 3), cell);
  // The child index is row * columnCount + column, here 500000 * 20 + 3 = 10000003. indexOfChild
  // maps that interface back to the same number.
  EXPECT_EQ(iface->child(500000 * 20 + 3), cell);
  EXPECT_EQ(iface->indexOfChild(cell), 500000 * 20 + 3);
  // cellAt twice and child once all reach the same cell, so only one interface is cached.
  EXPECT_EQ(table->cachedCells(), 1);
}

TEST_F(Listening, MovingTheCurrentCellSendsFocusAndSelection) {
  TEditStringGrid grid;
  grid.SetColCount(10);
  grid.SetRowCount(10);
  grid.SetCells(2, 1, "right of the first");
  GridView view(grid);
  showFocused(view);
  // Cleared after showFocused so that the Focus event checked next comes from the key alone.
  seen.clear();
  // The current cell starts at (col 1, row 1). Right moves it to column 2 of row 1, which holds
  // the text set with SetCells(2, 1), so the Focus event is for row 1, column 2.
  QTest::keyClick(&view, Qt::Key_Right);
  EXPECT_TRUE(sawEvent(QAccessible::Focus, 1, 2));
  QAccessibleInterface* cell = tableOf(view)->cellAt(1, 2);
  EXPECT_TRUE(cell->state().focused);
  EXPECT_TRUE(cell->state().selected);
  EXPECT_FALSE(tableOf(view)->cellAt(1, 1)->state().focused);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(&view)->focusChild(), cell);
  QTest::keyClick(&view, Qt::Key_End);
  // End goes to the last of the 10 columns, index 9.
  EXPECT_TRUE(sawEvent(QAccessible::Focus, 1, 9));
  seen.clear();
  // Shift+Down extends the selection from (row 1, col 9) to row 2. That gives one Focus event for
  // the new cell, one table-wide SelectionWithin event, and two selected cells.
  QTest::keyClick(&view, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_TRUE(sawEvent(QAccessible::Focus, 2, 9));
  EXPECT_TRUE(sawEvent(QAccessible::SelectionWithin, -1, -1));
  EXPECT_EQ(tableOf(view)->selectedCellCount(), 2);
}

TEST_F(Listening, EditingUndoingAndClearingSendValueChanged) {
  TEditStringGrid grid;
  grid.SetOptions(grid.Options() | goEditing);
  grid.SetCells(1, 1, "old");
  GridView view(grid);
  showFocused(view);
  seen.clear();
  // N opens the cell editor on (1, 1) with that letter. The grid already holds "new" before
  // Return, so the editor writes each keystroke through, and each write is reported as a value
  // change of cell (1, 1).
  QTest::keyClick(&view, Qt::Key_N);
  QTest::keyClicks(view.cellEditor(), "ew");
  ASSERT_EQ(grid.Cells(1, 1), "new");
  // Column 1, row 1 reads as B2: the letter comes from the column, and the row number is 1-based.
  EXPECT_EQ(view.cellEditor()->accessibleName(), "Cell B2");
  ASSERT_TRUE(sawEvent(QAccessible::ValueChanged, 1, 1));
  // After the value events the editor's name is set, so NameChanged is the last event recorded.
  EXPECT_EQ(seen.back().type, QAccessible::NameChanged);
  // Typing may send several ValueChanged events, so only the latest one recorded is compared.
  const auto lastValue = [] {
    QString value;
    for (const Seen& s : seen) {
      if (s.type == QAccessible::ValueChanged) value = s.value;
    }
    return value;
  };
  EXPECT_EQ(lastValue(), "new");
  EXPECT_EQ(QAccessible::queryAccessibleInterface(view.cellEditor())->text(QAccessible::Name),
            "Cell B2");
  // Return closes the editor before the undo, and the clear that follows keeps the typing's events
  // out of the undo's checks.
  QTest::keyClick(view.cellEditor(), Qt::Key_Return);
  seen.clear();
  QTest::keyClick(&view, Qt::Key_Backspace, Qt::AltModifier);  // Undo.
  ASSERT_EQ(grid.Cells(1, 1), "old");
  EXPECT_TRUE(sawEvent(QAccessible::ValueChanged, 1, 1));
  EXPECT_EQ(lastValue(), "old");
  seen.clear();
  // Delete on the current cell empties it, which is also reported as a value change, with an empty
  // value.
  QTest::keyClick(&view, Qt::Key_Delete);
  ASSERT_EQ(grid.Cells(1, 1), "");
  EXPECT_TRUE(sawEvent(QAccessible::ValueChanged, 1, 1));
  EXPECT_EQ(lastValue(), "");
}

TEST_F(Listening, LoadAndRotateResetTheTable) {
  TEditStringGrid grid;
  GridView view(grid);
  // The table interface is taken before the load and used after both resets. The same interface
  // must stay valid across ModelReset.
  QAccessibleTableInterface* table = tableOf(view);
  LoadGrid(grid, data.write("t.csv", "a,b,c\r\nd,e,f\r\n"));
  EXPECT_TRUE(sawTableChange(QAccessibleTableModelChangeEvent::ModelReset));
  EXPECT_EQ(table->rowCount(), 2);
  EXPECT_EQ(table->columnCount(), 3);
  QAccessibleInterface* before = table->cellAt(0, 2);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->text(QAccessible::Name), "c");
  seen.clear();
  // RotateGrid transposes the table: 3 columns by 2 rows become 2 columns by 3 rows, so "c" at
  // (row 0, col 2) moves to (row 2, col 0), and "e" at (1, 1) stays put.
  RotateGrid(grid);
  EXPECT_TRUE(sawTableChange(QAccessibleTableModelChangeEvent::ModelReset));
  EXPECT_EQ(table->rowCount(), 3);
  EXPECT_EQ(table->columnCount(), 2);
  // The reset empties the cell cache, so no interface made before the rotation is handed out for
  // the new layout.
  EXPECT_EQ(
      static_cast<GridAccessible*>(QAccessible::queryAccessibleInterface(&view))->cachedCells(), 0);
  EXPECT_EQ(table->cellAt(0, 2), nullptr);
  EXPECT_EQ(table->cellAt(2, 0)->text(QAccessible::Name), "c");
  EXPECT_EQ(table->cellAt(1, 1)->text(QAccessible::Name), "e");
}

TEST_F(Listening, LinesAddedOrTakenAwayAreTold) {
  TEditStringGrid grid;
  GridView view(grid);
  QAccessibleTableInterface* table = tableOf(view);
  // A new grid has 5 rows. Growing to 8 must report RowsInserted and make row 7 reachable;
  // shrinking to 3 must report RowsRemoved and make row 7 give null again.
  ASSERT_EQ(table->rowCount(), 5);
  grid.ChangeRowCount(8);
  EXPECT_TRUE(sawTableChange(QAccessibleTableModelChangeEvent::RowsInserted));
  EXPECT_EQ(table->rowCount(), 8);
  EXPECT_NE(table->cellAt(7, 1), nullptr);
  seen.clear();
  grid.ChangeRowCount(3);
  EXPECT_TRUE(sawTableChange(QAccessibleTableModelChangeEvent::RowsRemoved));
  EXPECT_EQ(table->cellAt(7, 1), nullptr);
}

TEST(CellNames, ColumnLettersAndRowNumbers) {
  struct Case {
    int col, row;
    const char* name;
  };
  // The letters count in base 26 with no zero digit, and the row number is 1-based. Column 26 is
  // AA, 27 is AB, 701 = 26 + 26 * 26 - 1 is the last two-letter name ZZ, and 702 starts three
  // letters with AAA.
  for (const Case& c : {Case{0, 0, "A1"}, Case{1, 2, "B3"}, Case{25, 9, "Z10"}, Case{26, 0, "AA1"},
                        Case{27, 0, "AB1"}, Case{701, 0, "ZZ1"}, Case{702, 0, "AAA1"}}) {
    EXPECT_EQ(cellName(c.col, c.row), c.name) << c.col;
  }
}

TEST_F(Window, MainWindowIsANamedFrameWithReadableLabels) {
  auto form = open();
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form.get());
  ASSERT_TRUE(window);
  EXPECT_EQ(window->role(), QAccessible::Window);
  // The file-name label's accessible name is the full path that was loaded, while the grid view's
  // name is only the file's base name.
  EXPECT_EQ(window->text(QAccessible::Name), "Form1");
  const std::string in = data.write("in.csv", "a,b\r\n");
  form->LoadFile(in);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(form->lblFileName)->text(QAccessible::Name),
            QString::fromStdString(in));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(form->sgDataView)->text(QAccessible::Name),
            "in.csv");
}

// A screen reader ticks the Edit box through its actions, not by a click: editing
// follows either way, on and off.
TEST_F(Window, TheEditBoxsActionsSwitchEditing) {
  auto form = open();
  QAccessibleInterface* box = QAccessible::queryAccessibleInterface(form->cbxEdit);
  ASSERT_TRUE(box && box->actionInterface());
  QAccessibleActionInterface* actions = box->actionInterface();
  for (const QString& action :
       {QAccessibleActionInterface::toggleAction(), QAccessibleActionInterface::pressAction()}) {
    SCOPED_TRACE(action.toStdString());
    for (const bool on : {true, false}) {
      // Each action is done twice, the first time turning the box on and the second turning it
      // off. The result of qWaitFor is ignored because the EXPECT after it reports a timeout
      // anyway.
      actions->doAction(action);
      // A press is animated: the click lands a moment later.
      (void)QTest::qWaitFor([&] { return form->cbxEdit->isChecked() == on; }, 2000);
      EXPECT_EQ(form->cbxEdit->isChecked(), on);
      // The grid's goEditing option must follow the box, whichever action changed it.
      EXPECT_EQ((form->sgData.Options() & goEditing) != 0, on);
    }
  }
}

TEST_F(Window, ClosingTheEditorHandsTheFocusStraightBackToTheGrid) {
  auto form = open();
  QApplication::setActiveWindow(form.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  // Ticking Edit turns editing on and puts the focus in the grid. The A key then opens the editor
  // on the fresh grid's first cell after the fixed ones, (1, 1).
  form->cbxEdit->click();
  ASSERT_TRUE(form->sgDataView->hasFocus());
  QTest::keyClick(form->sgDataView, Qt::Key_A);
  ASSERT_TRUE(form->sgDataView->cellEditor()->hasFocus());
  // Every widget that gains focus while Return is handled is collected. Expecting exactly one
  // entry, the grid view, rules out a stop at any other widget on the way back.
  std::vector<QWidget*> focused;
  const auto connection = QObject::connect(qApp, &QApplication::focusChanged,
                                           [&](QWidget*, QWidget* now) { focused.push_back(now); });
  QTest::keyClick(form->sgDataView->cellEditor(), Qt::Key_Return);
  QObject::disconnect(connection);
  EXPECT_EQ(focused, std::vector<QWidget*>{form->sgDataView});
  EXPECT_EQ(form->sgData.Cells(1, 1), "a");
}

// Whole rows or columns selected with the keys, then asked for by a screen reader: in a
// loaded table (no fixed row or column) and in a fresh window (one of each). A row is
// whole from the first column after the fixed ones to the last, a column from the first
// row after the fixed ones to the last; one cell short of either end is not whole.
TEST_F(Window, ScreenReaderHearsWholeRowsAndColumnsSelected) {
  struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
  };
  const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
  const Qt::KeyboardModifiers shiftCtrl = Qt::ShiftModifier | Qt::ControlModifier;
  // Trace of "two columns": Shift+Right selects columns 0-1 of row 0, Shift+Ctrl+End stretches the
  // block to column 3, row 2, and two Shift+Left bring it back to column 1. That leaves columns 0
  // and 1 across rows 0-2 and no whole row.
  struct Case {
    const char* name;
    bool loaded;  // Else the fresh window's 5 x 5 grid.
    std::vector<Key> keys;
    QList<int> rows;
    QList<int> columns;
  };
  // The loaded table is 4 columns by 3 rows; the cursor starts on its first cell, and on
  // the fresh grid's first cell after the fixed ones.
  const Case cases[] = {
      {"a row", true, {{Qt::Key_Down}, {Qt::Key_End, shift}}, {1}, {}},
      {"two rows", true, {{Qt::Key_Down}, {Qt::Key_End, shift}, {Qt::Key_Down, shift}}, {1, 2}, {}},
      {"a row but its last cell", true, {{Qt::Key_End, shift}, {Qt::Key_Left, shift}}, {}, {}},
      {"a row but its first cell", true, {{Qt::Key_Right}, {Qt::Key_End, shift}}, {}, {}},
      {"a column", true, {{Qt::Key_Right}, {Qt::Key_Down, shift}, {Qt::Key_Down, shift}}, {}, {1}},
      {"two columns",
       true,
       {{Qt::Key_Right, shift},
        {Qt::Key_End, shiftCtrl},
        {Qt::Key_Left, shift},
        {Qt::Key_Left, shift}},
       {},
       {0, 1}},
      {"a column but its last cell", true, {{Qt::Key_Down, shift}}, {}, {}},
      {"a column but its first cell", true, {{Qt::Key_Down}, {Qt::Key_Down, shift}}, {}, {}},
      {"the whole table", true, {{Qt::Key_End, shiftCtrl}}, {0, 1, 2}, {0, 1, 2, 3}},
      {"a row after the fixed column", false, {{Qt::Key_End, shift}}, {1}, {}},
      {"a row but its first cell after the fixed column",
       false,
       {{Qt::Key_Right}, {Qt::Key_End, shift}},
       {},
       {}},
      {"a column under the fixed row",
       false,
       {{Qt::Key_End, shiftCtrl}, {Qt::Key_Home, shift}},
       {},
       {1}},
      {"a column but its first cell under the fixed row",
       false,
       {{Qt::Key_Down}, {Qt::Key_End, shiftCtrl}, {Qt::Key_Home, shift}},
       {},
       {}},
      {"every cell after the fixed ones",
       false,
       {{Qt::Key_End, shiftCtrl}},
       {1, 2, 3, 4},
       {1, 2, 3, 4}},
  };
  // The Window fixture, unlike Listening, does not install the grid's accessibility, so it is
  // installed here before any window opens.
  installGridAccessibility();
  const std::string in = data.write("in.csv", "a,b,c,d\r\ne,f,g,h\r\ni,j,k,l\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new window, so no selection or loaded table carries over from the case
    // before.
    auto form = open();
    if (c.loaded) form->LoadFile(in);
    for (const Key& k : c.keys) QTest::keyClick(form->sgDataView, k.key, k.modifiers);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(form->sgDataView);
    ASSERT_TRUE(iface && iface->tableInterface());
    QAccessibleTableInterface* table = iface->tableInterface();
    EXPECT_EQ(table->selectedRows(), c.rows);
    EXPECT_EQ(table->selectedColumns(), c.columns);
    EXPECT_EQ(table->selectedRowCount(), c.rows.size());
    EXPECT_EQ(table->selectedColumnCount(), c.columns.size());
    // Every row and column is checked in both directions, so a line reported as selected when it
    // is not fails just as one that is missed.
    for (int row = 0; row < table->rowCount(); ++row) {
      EXPECT_EQ(table->isRowSelected(row), c.rows.contains(row)) << "row " << row;
    }
    for (int column = 0; column < table->columnCount(); ++column) {
      EXPECT_EQ(table->isColumnSelected(column), c.columns.contains(column)) << "column " << column;
    }
  }
}
