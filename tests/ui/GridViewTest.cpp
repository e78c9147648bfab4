// The Qt view end to end: keys and mouse reach the model, the editor writes through.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QImage>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <functional>

#include "app/TableFiles.h"
#include "grid/UEditGrid.h"
#include "support/TestSupport.h"
#include "ui/GridView.h"
#include "ui/QtCanvas.h"

namespace {

void showFocused(GridView& view) {
  view.resize(400, 300);
  view.show();
  view.setFocus();
}

// A character the test keyboard has no key for.
void typeInto(QWidget* widget, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
  QApplication::sendEvent(widget, &press);
}

}  // namespace

TEST(GridView, TypedCharacterReachesTheEditorAndTheCell) {
  TEditStringGrid grid;
  grid.SetOptions(grid.Options() | goEditing);
  GridView view(grid);
  showFocused(view);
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

// The line edit's own limit is 32767 characters; a cell past it is edited whole.
TEST(GridView, LongCellIsEditedWhole) {
  TEditStringGrid grid;
  grid.SetOptions(grid.Options() | goEditing);
  const std::string cell(40'001, 'a');
  grid.SetCells(1, 1, cell);
  GridView view(grid);
  showFocused(view);
  QTest::keyClick(&view, Qt::Key_F2);
  ASSERT_TRUE(view.cellEditor()->isVisible());
  QTest::keyClick(view.cellEditor(), Qt::Key_Backspace);
  QTest::keyClick(view.cellEditor(), Qt::Key_Return);
  EXPECT_EQ(grid.Cells(1, 1), cell.substr(1));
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

TEST(GridView, CellBytesShowInTheTablesEncoding) {
  std::size_t dropped = 0;
  EXPECT_EQ(cellText("caf\xc3\xa9", TextEncoding::Utf8), QString::fromUtf8("caf\xc3\xa9"));
  EXPECT_EQ(cellText("\x80 caf\xe9", TextEncoding::Cp1252),
            QString::fromUtf8("\xe2\x82\xac caf\xc3\xa9"));
  EXPECT_EQ(cellBytes(QString::fromUtf8("\xe2\x82\xac"), TextEncoding::Cp1252, dropped), "\x80");
  EXPECT_EQ(cellBytes(QString::fromUtf8("a\xe4\xb8\xad"), TextEncoding::Cp1252, dropped), "a");
  EXPECT_EQ(dropped, 1u);
}

// Regression: an edited cell of a file that was not UTF-8 was written back as UTF-8, so
// its untouched characters changed bytes.
TEST(GridView, EditingALatin1FileChangesOnlyTheTypedCharacter) {
  ScriptedDialogs dialogs;
  TempDir dir;
  TEditStringGrid grid;
  LoadGrid(grid, dir.write("l1.csv", "caf\xe9,na\xefve\r\n"));
  ASSERT_EQ(grid.Format().Encoding, TextEncoding::Cp1252);
  grid.SetOptions(grid.Options() | goEditing);
  GridView view(grid);
  showFocused(view);
  grid.FocusCell(1, 0, false);
  QTest::keyClick(&view, Qt::Key_F2);
  ASSERT_TRUE(view.cellEditor()->isVisible());
  EXPECT_EQ(view.cellEditor()->text(), QString::fromUtf8("na\xc3\xafve"));
  typeInto(view.cellEditor(), QString::fromUtf8("\xc3\xa9"));      // Held by cp1252.
  typeInto(view.cellEditor(), QString::fromUtf8("\xe4\xb8\xad"));  // Not held: refused.
  EXPECT_EQ(dialogs.beeps(), 1);
  EXPECT_EQ(view.cellEditor()->text(), QString::fromUtf8("na\xc3\xafve\xc3\xa9"));
  QTest::keyClick(view.cellEditor(), Qt::Key_Return);
  SaveGrid(grid, dir.path("out.csv"));
  EXPECT_EQ(TempDir::read(dir.path("out.csv")), "caf\xe9,na\xefve\xe9\r\n");
}

// A comma or a CR would split the cell when the file is read back.
TEST(GridView, EditorRefusesCommaAndCrTypedOrPasted) {
  ScriptedDialogs dialogs;
  TEditStringGrid grid;
  grid.SetOptions(grid.Options() | goEditing);
  GridView view(grid);
  showFocused(view);
  QTest::keyClick(&view, Qt::Key_Comma);  // Would open the editor: refused instead.
  EXPECT_FALSE(grid.EditorMode());
  EXPECT_EQ(dialogs.beeps(), 1);
  QTest::keyClicks(&view, "ab");
  ASSERT_TRUE(view.cellEditor()->isVisible());
  QTest::keyClicks(view.cellEditor(), ",c");
  EXPECT_EQ(dialogs.beeps(), 2);
  QApplication::clipboard()->setText(QStringLiteral("x,y\rz\nw"));
  view.cellEditor()->paste();
  EXPECT_EQ(dialogs.beeps(), 3);             // One beep for the whole paste.
  EXPECT_EQ(grid.Cells(1, 1), "abcxyz\nw");  // An LF stays: it reads back unchanged.
  EXPECT_EQ(view.cellEditor()->text(), QStringLiteral("abcxyz\nw"));
}

// In a table with quoting the editor works on the value; the field is quoted on writing.
TEST(GridView, QuotedTableEditsValuesAndQuotesWhatNeedsIt) {
  ScriptedDialogs dialogs;
  TempDir dir;
  TEditStringGrid grid;
  LoadGrid(grid, dir.write("in.csv", "\"Doe, John\",x\n"));
  grid.SetOptions(grid.Options() | goEditing);
  GridView view(grid);
  showFocused(view);
  grid.FocusCell(0, 0, false);
  QTest::keyClick(&view, Qt::Key_F2);
  ASSERT_TRUE(view.cellEditor()->isVisible());
  EXPECT_EQ(view.cellEditor()->text(), QStringLiteral("Doe, John"));
  QTest::keyClick(view.cellEditor(), Qt::Key_Return);
  grid.FocusCell(1, 0, false);
  QTest::keyClicks(&view, "1,5 \"in\"");
  QTest::keyClick(view.cellEditor(), Qt::Key_Return);
  EXPECT_EQ(dialogs.beeps(), 0);
  SaveGrid(grid, dir.path("out.csv"));
  EXPECT_EQ(TempDir::read(dir.path("out.csv")), "\"Doe, John\",\"1,5 \"\"in\"\"\"\n");
}

// Regression: a long UTF-8 cell was cut for drawing inside a character and then shown as
// Latin-1.
TEST(GridView, LongUtf8CellIsDrawnAsItsCharacters) {
  std::string bytes = "a";
  for (int i = 0; i < 300; ++i) bytes += "\xc3\xa9";
  const auto draw = [](const std::function<void(QPainter&)>& paint) {
    QImage image(300, 30, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    paint(painter);
    return image;
  };
  const QImage drawn = draw([&](QPainter& p) {
    QtCanvas canvas(p, TextEncoding::Utf8);
    canvas.TextRect({0, 0, 300, 30}, 0, 0, bytes, clBlack);
  });
  const QImage expected = draw([](QPainter& p) {
    p.setPen(Qt::black);
    p.drawText(0, p.fontMetrics().ascent(), QString::fromUtf8("a") + QString(255, QChar(0xE9)));
  });
  EXPECT_EQ(drawn, expected);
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
