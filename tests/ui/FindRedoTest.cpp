// Find and redo through the real window: the keys as the keyboard sends them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "ui/FindBox.h"
#include "ui/WindowFixture.h"

namespace {

struct Find : Window {
  void SetUp() override {
    Window::SetUp();
    form = open();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    fillNamed(form->sgData, 30, 300, 1, 1);
    form->sgData.Invalidate();
    form->sgDataView->setFocus();
    box = form->findBox;
  }
  // A key as the keyboard sends it: to whichever widget has the focus.
  static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    QTest::keyClick(focused, key, modifiers);
  }
  void search(const char* text) {
    press(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(box->isVisible());
    // A dialog counts as active with its window; the box is to be the active one itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == box; }));
    ASSERT_TRUE(box->edtText->hasFocus());
    // Replaces the selected text; Qt's test keys are ASCII only, the rest comes as a paste.
    const QString typed = QString::fromUtf8(text);
    bool ascii = true;
    for (const QChar ch : typed) ascii = ascii && ch.unicode() < 128;
    if (ascii) {
      QTest::keyClicks(box->edtText, typed);
    } else {
      box->edtText->insert(typed);
    }
    press(Qt::Key_Return);
  }
  TGridCoord current() const { return {form->sgData.Col(), form->sgData.Row()}; }
  bool shown(TGridCoord c) const {
    const TStringGrid& g = form->sgData;
    return c.X >= g.LeftCol() && c.X < g.LeftCol() + g.VisibleColCount() && c.Y >= g.TopRow() &&
           c.Y < g.TopRow() + g.VisibleRowCount();
  }
  std::string note() const { return box->lblNote->text().toStdString(); }

  std::unique_ptr<TForm1> form;
  FindBox* box = nullptr;
};

}  // namespace

// Ctrl+F, the text, Enter: the cell found far below becomes the current cell and shows;
// F3 and Shift+F3 go on from there, round the end with a note.
TEST_F(Find, KeysFindTheNextAndPreviousCellAndShowIt) {
  TEditStringGrid& g = form->sgData;
  g.SetCells(20, 150, "a needle");
  g.SetCells(3, 200, "NEEDLE");
  g.FocusCell(1, 1, false);
  search("needle");
  EXPECT_EQ(current(), (TGridCoord{20, 150}));
  EXPECT_TRUE(shown(current()));
  EXPECT_EQ(note(), "");
  press(Qt::Key_F3);  // From the box.
  EXPECT_EQ(current(), (TGridCoord{3, 200}));
  EXPECT_TRUE(shown(current()));
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == form.get(); }));
  form->sgDataView->setFocus();
  press(Qt::Key_F3);  // From the grid: round the end, to the first again.
  EXPECT_EQ(current(), (TGridCoord{20, 150}));
  EXPECT_EQ(note(), "Passed the end; continued from the start");
  press(Qt::Key_F3, Qt::ShiftModifier);  // Back round the start, to the last.
  EXPECT_EQ(current(), (TGridCoord{3, 200}));
  EXPECT_EQ(note(), "Passed the start; continued from the end");
  EXPECT_EQ(g.Selection(), (TGridRect{3, 200, 3, 200}));
  EXPECT_TRUE(dialogs.events.empty());
  EXPECT_FALSE(g.Modified());
}

TEST_F(Find, MatchCaseAndNothingFound) {
  TEditStringGrid& g = form->sgData;
  g.SetCells(5, 5, "Needle");
  g.FocusCell(2, 2, false);
  box->cbxMatchCase->setChecked(true);
  search("needle");
  EXPECT_EQ(note(), "Not found");
  EXPECT_EQ(current(), (TGridCoord{2, 2}));
  QTest::mouseClick(box->cbxMatchCase, Qt::LeftButton);
  QTest::mouseClick(box->btnNext, Qt::LeftButton);
  EXPECT_EQ(current(), (TGridCoord{5, 5}));
  EXPECT_EQ(note(), "");
  QTest::mouseClick(box->btnPrevious, Qt::LeftButton);  // The only one: found again, round.
  EXPECT_EQ(current(), (TGridCoord{5, 5}));
  EXPECT_EQ(note(), "Passed the start; continued from the end");
  EXPECT_TRUE(dialogs.events.empty());
}

// The text typed is looked for in the table's own encoding, in the values as drawn.
TEST_F(Find, TextIsLookedForAsTheGridShowsValues) {
  TEditStringGrid& g = form->sgData;
  TableFormat format;
  format.Encoding = TextEncoding::Cp1252;
  format.Quoted = true;
  g.SetFormat(format);
  g.SetCells(4, 40, "\"\xe9t\xe9, \"\"hiver\"\"\"");  // Shown as: été, "hiver"
  g.FocusCell(1, 1, false);
  search("\xc3\xa9t\xc3\xa9, \"hiver\"");
  EXPECT_EQ(current(), (TGridCoord{4, 40}));
  g.FocusCell(1, 1, false);
  search("\"\xc3\xa9t");  // The quote around the field is not part of the value.
  EXPECT_EQ(note(), "Not found");
  search("\xe4\xb8\xad");  // A character the table cannot hold is in no cell.
  EXPECT_EQ(note(), "Not found");
  EXPECT_EQ(current(), (TGridCoord{1, 1}));
}

// A long search shows its progress dialog; Escape there stops it and the window goes on.
TEST_F(Find, EscapeStopsALongSearch) {
  TEditStringGrid& g = form->sgData;
  g.SetRowCount(400'000);
  g.SetCells(2, 399'000, "far away");
  g.FocusCell(1, 1, false);
  box->ProgressDelay = 0;
  {
    PressCancel escape(true);
    search("far away");
    EXPECT_TRUE(escape.pressed);
  }
  EXPECT_EQ(note(), "Search stopped");
  EXPECT_EQ(current(), (TGridCoord{1, 1}));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);  // The wait cursor is gone too.
  box->ProgressDelay = 100'000;
  box->activateWindow();  // A window manager hands it back when the dialog goes.
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == box; }));
  press(Qt::Key_F3);
  EXPECT_EQ(current(), (TGridCoord{2, 399'000}));
  EXPECT_TRUE(shown(current()));
}

// Undo and redo through the window's keys, each step; the mark says the table changed.
TEST_F(Window, RedoKeysBringBackWhatUndoTookBack) {
  auto form = open();
  TEditStringGrid& g = form->sgData;
  fillNamed(g, 6, 6, 1, 1);
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  form->cbxEdit->click();
  ASSERT_TRUE(g.Options() & goEditing);
  g.FocusCell(2, 2, false);
  QTest::keyClicks(form->sgDataView, "one");
  QTest::keyClick(form->sgDataView->cellEditor(), Qt::Key_Return);
  g.FocusCell(3, 3, false);
  QTest::keyClicks(form->sgDataView, "two");
  QTest::keyClick(form->sgDataView->cellEditor(), Qt::Key_Return);
  const auto edited = tableOf(g);
  QTest::keyClick(form->sgDataView, Qt::Key_Z, Qt::ControlModifier);
  QTest::keyClick(form->sgDataView, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(g.Cells(2, 2), nameOf(2, 2));
  g.SetModified(false);  // As a save would leave it.
  QTest::keyClick(form->sgDataView, Qt::Key_Y, Qt::ControlModifier);
  EXPECT_EQ(g.Cells(2, 2), "one");
  EXPECT_EQ(g.Cells(3, 3), nameOf(3, 3));
  EXPECT_TRUE(g.Modified());
  QTest::keyClick(form->sgDataView, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(tableOf(g), edited);
  EXPECT_TRUE(dialogs.events.empty());
}
