// Reading the grid in the real window: column widths, whole columns, line breaks in cells.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "ui/WindowFixture.h"

namespace {

// Adds to the window fixture a load helper, the viewport that takes the mouse, a column-edge
// locator and a save helper.
struct GridWindow : Window {
  std::unique_ptr<TForm1> loaded(const std::string& bytes) {
    auto form = open();
    form->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
    files.answers = {data.write("in.csv", bytes)};
    QTest::mouseClick(form->btnLoad, Qt::LeftButton);
    return form;
  }
  static QWidget* cells(TForm1& form) { return form.sgDataView->viewport(); }
  // The column's right edge in the grid's top row.
  static QPoint edgeOf(TForm1& form, int col) { return {form.sgData.CellRect(col, 0).Right, 5}; }
  // The path is queued before the click, so Save writes into the test's data directory.
  void saveAs(TForm1& form, const std::string& name) {
    files.answers = {data.path(name)};
    QTest::mouseClick(form.btnSave, Qt::LeftButton);
  }
};

// After a load each column is sized to its text, but never below the default width. Column 0
// ("id", "1") stays at the default.
TEST_F(GridWindow, ALoadedTableStartsWithColumnsAsWideAsTheirText) {
  const std::string wide(400, 'w');
  auto form = loaded("id,a name that is somewhat long," + wide + "\r\n1,2,3\r\n");
  const TStringGrid& g = form->sgData;
  EXPECT_EQ(g.ColWidths(0), TStringGrid::kDefaultColWidth);
  EXPECT_GT(g.ColWidths(1), TStringGrid::kDefaultColWidth);
  // The 400-character column is capped at one third of the client width, or the default if that is
  // larger: a client 600 px wide gives 200.
  EXPECT_EQ(g.ColWidths(2), std::max(g.ClientWidth() / 3, TStringGrid::kDefaultColWidth));
  // Rotating fits the new columns: the first column's texts are short.
  QTest::mouseClick(form->btnRotate, Qt::LeftButton);
  // The two rows become two columns, and column 1 holds only the short texts "1", "2", "3".
  EXPECT_EQ(g.ColCount(), 2);
  EXPECT_EQ(g.ColWidths(1), TStringGrid::kDefaultColWidth);
}

TEST_F(GridWindow, DragAndDoubleClickSizeAColumn) {
  auto form = loaded("a,b,c\r\nshort,a text much longer than the column,x\r\n");
  TEditStringGrid& g = form->sgData;
  // A known starting width, so the drag's effect can be computed exactly.
  g.SetColWidths(1, 64);
  QWidget* view = cells(*form);
  QPoint edge = edgeOf(*form, 1);
  // The mouse is pressed on the edge, moved in two steps, the second of them 30 px down into a
  // data row, and then released. Only the horizontal 50 px counts: 64 + 50 = 114.
  QTest::mousePress(view, Qt::LeftButton, {}, edge);
  QTest::mouseMove(view, edge + QPoint(25, 0));
  QTest::mouseMove(view, edge + QPoint(50, 30));
  QTest::mouseRelease(view, Qt::LeftButton, {}, edge + QPoint(50, 30));
  EXPECT_EQ(g.ColWidths(1), 114);
  EXPECT_EQ(g.Selection(), (TGridRect{0, 0, 0, 0}));  // Nothing was selected on the way.
  // Over an edge in the top row the cursor says it can be dragged; elsewhere not.
  QTest::mouseMove(view, edgeOf(*form, 1));
  EXPECT_EQ(view->cursor().shape(), Qt::SplitHCursor);
  QTest::mouseMove(view, edgeOf(*form, 1) + QPoint(0, 30));
  EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);

  // Taken again because the drag moved the edge.
  edge = edgeOf(*form, 1);
  // A double-click fits the column to its widest text, allowing up to 12 px of padding past that
  // text's width in the view's font.
  QTest::mouseDClick(view, Qt::LeftButton, {}, edge);
  const int fitted = g.ColWidths(1);
  const int text =
      view->fontMetrics().horizontalAdvance(QStringLiteral("a text much longer than the column"));
  EXPECT_GE(fitted, text);
  EXPECT_LE(fitted, text + 12);
  // The edge of the first column in a data row is no edge to drag: the press selects.
  QTest::mouseClick(view, Qt::LeftButton, {}, {edgeOf(*form, 0).x() - 1, 30});
  EXPECT_EQ(g.ColWidths(0), 64);
  EXPECT_EQ(g.Selection(), (TGridRect{0, 1, 0, 1}));
}

// Right then Down makes (1,1) current. Ctrl+Space selects its whole column without opening the
// editor, so Delete empties column 1 in all three rows, header row included.
TEST_F(GridWindow, CtrlSpaceThenDeleteClearsAColumn) {
  auto form = loaded("a,b,c\r\nd,e,f\r\ng,h,i\r\n");
  form->cbxEdit->click();
  QWidget* view = form->sgDataView;
  QTest::keyClick(view, Qt::Key_Right);
  QTest::keyClick(view, Qt::Key_Down);
  QTest::keyClick(view, Qt::Key_Space, Qt::ControlModifier);
  EXPECT_FALSE(form->sgData.EditorMode());
  QTest::keyClick(view, Qt::Key_Delete);
  EXPECT_EQ(tableOf(form->sgData), (std::vector<std::vector<std::string>>{
                                       {"a", "", "c"}, {"d", "", "f"}, {"g", "", "i"}}));
  // Shift+Space types no space: it selects the row.
  QTest::keyClick(view, Qt::Key_Down);
  // Shift+Space selects the whole row across all three columns, and like Ctrl+Space it does not
  // start an edit.
  QTest::keyClick(view, Qt::Key_Space, Qt::ShiftModifier);
  EXPECT_FALSE(form->sgData.EditorMode());
  EXPECT_EQ(form->sgData.Selection(), (TGridRect{0, 1, 2, 1}));
  // Ctrl+A selects every cell of the 3 by 3 table.
  QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(form->sgData.Selection(), (TGridRect{0, 0, 2, 2}));
}

// Alt+Enter types a line break where the format keeps one; Enter ends the edit.
TEST_F(GridWindow, AltEnterKeepsALineBreakInAQuotedTable) {
  // The quoted second field makes this a quoted table, where a line break can stay inside a field.
  // Once typing opens the editor, keys go to QApplication::focusWidget(), which is then the
  // editor.
  auto form = loaded("name,address\r\nHomer,\"742 Evergreen\"\r\n");
  form->cbxEdit->click();
  QWidget* view = form->sgDataView;
  QTest::keyClick(view, Qt::Key_Down);
  QTest::keyClick(view, Qt::Key_Right);
  QTest::keyClicks(view, "1 Main St");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::AltModifier);
  ASSERT_TRUE(form->sgData.EditorMode());
  QTest::keyClicks(QApplication::focusWidget(), "Springfield");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_FALSE(form->sgData.EditorMode());
  // The saved field holds a bare LF inside its quotes, while the row still ends in CRLF.
  saveAs(*form, "out.csv");
  EXPECT_EQ(TempDir::read(data.path("out.csv")),
            "name,address\r\nHomer,\"1 Main St\nSpringfield\"\r\n");
  // No message box came up along the way.
  EXPECT_TRUE(dialogs.boxes().empty());
}

TEST_F(GridWindow, AltEnterKeepsALoneLineFeedInTheOldestFormat) {
  // A one-row CRLF table without quotes: the field is written with a bare LF inside it and no
  // quoting, and the row still ends in CRLF.
  auto form = loaded("a,b\r\n");
  form->cbxEdit->click();
  QWidget* view = form->sgDataView;
  QTest::keyClick(view, Qt::Key_Return, Qt::AltModifier);  // Opens the editor at its end.
  QTest::keyClicks(QApplication::focusWidget(), "x");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  saveAs(*form, "out.csv");
  EXPECT_EQ(TempDir::read(data.path("out.csv")), "a\nx,b\r\n");
}

TEST_F(GridWindow, AltEnterIsRefusedWithTheReasonWhereALineBreakEndsTheRow) {
  // A quoted field that does not end at its closing quote: LF lines without quoting.
  auto form = loaded("a,\"b\"c\nd,e\n");
  ASSERT_FALSE(form->sgData.Format().Quoted);
  form->cbxEdit->click();
  QWidget* view = form->sgDataView;
  // Typing "x" opens the editor on cell (0,0) with just that text.
  QTest::keyClicks(view, "x");
  // Queued before the key so that the one refusal box it raises is answered with OK.
  dialogs.answer(mrOk);
  // Alt+Enter is refused here: a single box names both the line break and the table's format.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::AltModifier);
  const auto boxes = dialogs.boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].Text.find("line break"), std::string::npos);
  EXPECT_NE(boxes[0].Text.find("UTF-8, LF"), std::string::npos);
  // Closing the editor stores the typed "x" alone, with no line break in it.
  form->sgData.HideEditor();
  EXPECT_EQ(form->sgData.Cells(0, 0), "x");
}

TEST_F(GridWindow, ALongCellOpensAnEditorThatShowsItWhole) {
  // 60 copies of "lorem ipsum " plus "END" make 723 characters, far wider than one column.
  const std::string words = [] {
    std::string s;
    for (int i = 0; i < 60; ++i) s += "lorem ipsum ";
    return s + "END";
  }();
  auto form = loaded("a,\"" + words + "\"\r\nb,\"one\ntwo\nthree\"\r\n");
  form->cbxEdit->click();
  QWidget* view = form->sgDataView;
  QTest::keyClick(view, Qt::Key_Right);
  QTest::keyClick(view, Qt::Key_F2);
  CellEditor* editor = form->sgDataView->cellEditor();
  ASSERT_TRUE(editor->isVisible());
  // Only this rectangle's width and height are used, as the size of one cell in column 1.
  const QRect cell(0, 0, form->sgData.ColWidths(1), TStringGrid::kDefaultRowHeight);
  // The editor grows past the cell, wider and over three rows tall, yet stays inside the viewport
  // and holds the whole value.
  EXPECT_GT(editor->width(), cell.width());
  EXPECT_GT(editor->height(), 3 * cell.height());
  EXPECT_TRUE(cells(*form)->rect().contains(editor->geometry()));
  EXPECT_EQ(editor->text().toStdString(), words);
  QTest::keyClick(editor, Qt::Key_Return);
  // A multi-line cell: its lines, with the arrows moving between them.
  QTest::keyClick(view, Qt::Key_Down);
  QTest::keyClick(view, Qt::Key_F2);
  ASSERT_TRUE(editor->isVisible());
  EXPECT_EQ(editor->text(), QStringLiteral("one\ntwo\nthree"));
  EXPECT_GE(editor->height(), 3 * editor->fontMetrics().lineSpacing());
  // With the caret at the start, Down has a line below it to move to: the caret moves within the
  // editor, while the editor stays open and the current row stays 1.
  editor->setCursorPosition(0);
  QTest::keyClick(editor, Qt::Key_Down);
  EXPECT_TRUE(editor->isVisible());
  EXPECT_EQ(form->sgData.Row(), 1);
  QTest::keyClick(editor, Qt::Key_End);
  QTest::keyClicks(editor, "!");
  QTest::keyClick(editor, Qt::Key_Return);
  // "!" goes at the end of the second line, and the cell keeps its field form, quotes included.
  EXPECT_EQ(form->sgData.Cells(1, 1), "\"one\ntwo!\nthree\"");
}

}  // namespace
