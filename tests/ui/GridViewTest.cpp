// The Qt view end to end: keys and mouse reach the model, the editor writes through.
#include <gtest/gtest.h>

#include <QInputMethodEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include "grid/UEditGrid.h"
#include "support/TestSupport.h"
#include "ui/GridView.h"
#include "ui/QtCanvas.h"

TEST(GridView, TypedCharacterReachesTheEditorAndTheCell) {
  TEditStringGrid grid;
  grid.SetOptions(grid.Options() | goEditing);
  GridView view(grid);
  view.resize(400, 300);
  view.show();
  view.setFocus();
  QTest::keyClick(&view, Qt::Key_H);
  ASSERT_TRUE(grid.EditorMode());
  EXPECT_TRUE(view.cellEditor()->isVisible());
  QKeyEvent accented(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier,
                     QString::fromUtf8("\xc3\xa9"));
  QApplication::sendEvent(view.cellEditor(), &accented);
  QTest::keyClicks(view.cellEditor(), "llo");
  EXPECT_EQ(grid.Cells(1, 1), "h\xc3\xa9llo");
  QTest::keyClick(view.cellEditor(), Qt::Key_Return);
  EXPECT_FALSE(grid.EditorMode());
  EXPECT_FALSE(view.cellEditor()->isVisible());
  QTest::keyClick(&view, Qt::Key_Down);
  EXPECT_EQ(grid.Row(), 2);
}

TEST(GridView, MouseDragSelectsAndScrollBarScrolls) {
  TStringGrid grid;
  grid.SetColCount(50);
  grid.SetRowCount(200);
  GridView view(grid);
  view.resize(400, 300);
  view.show();
  QTest::mousePress(view.viewport(), Qt::LeftButton, {}, QPoint(100, 40));
  QMouseEvent move(QEvent::MouseMove, QPointF(230, 90), QPointF(230, 90), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view.viewport(), &move);
  QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, QPoint(230, 90));
  EXPECT_EQ(grid.Selection(), (TGridRect{1, 1, 3, 3}));
  view.verticalScrollBar()->setValue(150);
  EXPECT_EQ(grid.TopRow(), 150);
  grid.SetTopRow(20);
  EXPECT_EQ(view.verticalScrollBar()->value(), 20);
}

TEST(GridView, CellBytesShowAsUtf8OrLatin1) {
  EXPECT_EQ(cellText("caf\xc3\xa9"), QString::fromUtf8("caf\xc3\xa9"));
  EXPECT_EQ(cellText("caf\xe9"), QString::fromLatin1("caf\xe9"));
  EXPECT_EQ(cellBytes(QString::fromUtf8("\xc3\xa9")), "\xc3\xa9");
}

TEST(GridView, CopyPasteAndUndoByRealKeys) {
  ScriptedDialogs dialogs;
  TEditStringGrid grid;
  fillNamed(grid, 6, 6, 1, 1);
  grid.SetOptions(grid.Options() | goEditing);
  GridView view(grid);
  view.resize(500, 300);
  view.show();
  view.setFocus();
  grid.SetSelection({1, 1, 2, 1});
  QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
  QTest::keyClick(&view, Qt::Key_Down);
  QTest::keyClick(&view, Qt::Key_Down);
  QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(grid.Cells(1, 3), nameOf(1, 1));
  EXPECT_EQ(grid.Cells(2, 3), nameOf(2, 1));
  EXPECT_EQ(dialogs.beeps(), 0);  // The characters of Ctrl+C and Ctrl+V are dropped quietly.
  QTest::keyClick(&view, Qt::Key_Escape);
  QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(grid.Cells(1, 3), nameOf(1, 3));
  // Keys the open editor hands on: Down closes it and moves; Delete stays in the editor.
  QTest::keyClick(&view, Qt::Key_Q);
  ASSERT_TRUE(view.cellEditor()->isVisible());
  QTest::keyClick(view.cellEditor(), Qt::Key_Delete);
  EXPECT_TRUE(grid.EditorMode());
  const int row = grid.Row();
  QTest::keyClick(view.cellEditor(), Qt::Key_Down);
  EXPECT_FALSE(grid.EditorMode());
  EXPECT_EQ(grid.Row(), row + 1);
}

TEST(GridView, ComposedCharactersOpenTheEditorToo) {
  TEditStringGrid grid;
  grid.SetOptions(grid.Options() | goEditing);
  GridView view(grid);
  view.show();
  QInputMethodEvent composed;
  composed.setCommitString(QString::fromUtf8("\xc3\xa8"));
  QApplication::sendEvent(&view, &composed);
  EXPECT_TRUE(grid.EditorMode());
  EXPECT_EQ(grid.Cells(1, 1), "\xc3\xa8");
}
