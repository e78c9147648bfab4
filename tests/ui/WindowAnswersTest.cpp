// What the window answers: the real message box to each key, the changed mark to each
// command, and the editor's caret after a paste it had to trim.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <functional>

#include "support/TestSupport.h"
#include "ui/GridView.h"
#include "ui/QtDialogs.h"
#include "ui/WindowFixture.h"

namespace {

// Presses `key` in the next modal box that opens, as soon as it is up.
void pressInNextBox(Qt::Key key) {
  QTimer::singleShot(0, [key] {
    if (QWidget* modal = QApplication::activeModalWidget()) QTest::keyClick(modal, key);
  });
}

}  // namespace

// Escape takes the way out that changes nothing; Enter the default, Yes.
TEST(RealMessageBox, EachKeyGivesItsAnswer) {
  QtDialogs boxes;
  const struct {
    TMsgDlgButtons buttons;
    Qt::Key key;
    TModalResult answer;
  } cases[] = {
      {TMsgDlgButtons::mbYesNoCancel, Qt::Key_Escape, mrCancel},
      {TMsgDlgButtons::mbYesNoCancel, Qt::Key_Return, mrYes},
      {TMsgDlgButtons::mbYesNoCancel, Qt::Key_N, mrNo},
      {TMsgDlgButtons::mbYesNo, Qt::Key_Escape, mrNo},
      {TMsgDlgButtons::mbYesNo, Qt::Key_Y, mrYes},
      {TMsgDlgButtons::mbOK, Qt::Key_Escape, mrOk},
  };
  for (const auto& c : cases) {
    pressInNextBox(c.key);
    const DialogRequest request{"Confirm", "Save the changes?", TMsgDlgType::mtConfirmation,
                                c.buttons};
    EXPECT_EQ(boxes.ShowMessageBox(request), c.answer)
        << static_cast<int>(c.buttons) << " key " << c.key;
  }
}

// Escape on the real question about unsaved changes keeps the window open with its table.
TEST_F(Window, EscapeOnTheRealUnsavedChangesBoxKeepsTheWindowAndTable) {
  auto form = open();
  form->cbxEdit->click();
  form->sgData.FocusCell(1, 1, false);
  form->sgData.CharInput('X');
  form->sgData.HideEditor();
  QtDialogs boxes;
  InstallDialogs(&boxes);
  pressInNextBox(Qt::Key_Escape);
  const bool closed = form->close();
  InstallDialogs(&dialogs);
  EXPECT_FALSE(closed);
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->sgData.Cells(1, 1), "X");
  EXPECT_TRUE(form->sgData.Modified());
  EXPECT_TRUE(files.asked.empty());
}

// The mark is set exactly by the commands that change the table: the table itself,
// compared before and after, is the reference.
TEST(ChangedMark, FollowsEveryCommandThatChangesTheTable) {
  using Keys = std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>;
  const Qt::KeyboardModifiers none = Qt::NoModifier;
  const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
  const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
  const struct {
    const char* name;
    Keys keys;
    std::vector<TModalResult> answers;
    bool editFirst;  // Starts from an edit whose mark was then cleared, as a save does.
  } cases[] = {
      {"typing", {{Qt::Key_Q, none}, {Qt::Key_Return, none}}, {}, false},
      {"Backspace in a cell", {{Qt::Key_Backspace, none}, {Qt::Key_Return, none}}, {}, false},
      {"Delete", {{Qt::Key_Delete, none}}, {}, false},
      {"Ctrl+Delete, Yes", {{Qt::Key_Delete, ctrl}}, {mrYes}, false},
      {"Ctrl+Delete, No", {{Qt::Key_Delete, ctrl}}, {mrNo}, false},
      {"Shift+Insert, Yes", {{Qt::Key_Insert, shift}}, {mrYes}, false},
      {"Shift+Insert, No", {{Qt::Key_Insert, shift}}, {mrNo}, false},
      {"copy and paste", {{Qt::Key_C, ctrl}, {Qt::Key_Down, none}, {Qt::Key_V, ctrl}}, {}, false},
      {"cut and paste",
       {{Qt::Key_X, ctrl}, {Qt::Key_Right, none}, {Qt::Key_Insert, shift}},
       {},
       false},
      {"Ctrl+Insert, Shift+Insert",
       {{Qt::Key_Insert, ctrl}, {Qt::Key_Up, none}, {Qt::Key_Insert, shift}},
       {},
       false},
      {"Ctrl+Z", {{Qt::Key_Z, ctrl}}, {}, true},
      {"Alt+Backspace", {{Qt::Key_Backspace, Qt::AltModifier}}, {}, true},
      {"taking a block only",
       {{Qt::Key_X, ctrl}, {Qt::Key_Down, none}, {Qt::Key_Escape, none}},
       {},
       false},
      {"moving around",
       {{Qt::Key_Down, none}, {Qt::Key_End, ctrl}, {Qt::Key_Left, shift}},
       {},
       false},
      {"F2 and Enter", {{Qt::Key_F2, none}, {Qt::Key_Return, none}}, {}, false},
      {"Ctrl+Z with nothing to undo", {{Qt::Key_Z, ctrl}}, {}, false},
      {"Ctrl+Z, Ctrl+Y, Ctrl+Z",
       {{Qt::Key_Z, ctrl}, {Qt::Key_Y, ctrl}, {Qt::Key_Z, ctrl}},
       {},
       true},
      {"Ctrl+Y with nothing to redo", {{Qt::Key_Y, ctrl}}, {}, true},
      {"Ctrl+Shift+Z with nothing to redo", {{Qt::Key_Z, ctrl | shift}}, {}, true},
      {"Ctrl+V outside copy mode", {{Qt::Key_V, ctrl}}, {}, false},
  };
  for (const auto& c : cases) {
    ScriptedDialogs dialogs;
    GridProbe grid;
    fillNamed(grid, 6, 6, 1, 1);
    grid.SetOptions(grid.Options() | goEditing);
    GridView view(grid);
    view.resize(500, 300);
    view.show();
    view.setFocus();
    if (c.editFirst) {
      grid.FocusCell(4, 4, false);
      grid.type("e");
      grid.HideEditor();
    }
    grid.SetSelection({2, 2, 3, 3});
    grid.SetModified(false);
    const auto before = tableOf(grid);
    for (const TModalResult a : c.answers) dialogs.answer(a);
    for (const auto& [key, modifiers] : c.keys) {
      QWidget* target = view.cellEditor()->isVisible() ? static_cast<QWidget*>(view.cellEditor())
                                                       : static_cast<QWidget*>(&view);
      QTest::keyClick(target, key, modifiers);
    }
    EXPECT_TRUE(dialogs.answers.empty()) << c.name;
    grid.HideEditor();
    EXPECT_EQ(grid.Modified(), tableOf(grid) != before) << c.name;
  }
}

// What the cell cannot hold is dropped from a paste; the caret stands right after what
// was pasted, so the next character goes there.
TEST(EditorPaste, CaretStandsAfterWhatWasKept) {
  const struct {
    const char* pasted;
    int caret;  // Where the paste goes into "abcd".
    const char* after;
  } cases[] = {
      {"xyz", 2, "abxyzqcd"}, {"x,y\rz", 2, "abxyzqcd"}, {",,x", 0, "xqabcd"},
      {"x,\r,", 4, "abcdxq"}, {",", 1, "aqbcd"},         {"x\r\ny,", 3, "abcx\nyqd"},
  };
  for (const auto& c : cases) {
    ScriptedDialogs dialogs;
    TEditStringGrid grid;
    grid.SetOptions(grid.Options() | goEditing);
    GridView view(grid);
    view.resize(400, 300);
    view.show();
    view.setFocus();
    QTest::keyClicks(&view, "abcd");
    CellEditor* editor = view.cellEditor();
    ASSERT_TRUE(editor->isVisible());
    editor->setCursorPosition(c.caret);
    QApplication::clipboard()->setText(QString::fromUtf8(c.pasted));
    editor->paste();
    QTest::keyClick(editor, Qt::Key_Q);
    EXPECT_EQ(editor->text().toStdString(), c.after) << c.pasted;
    EXPECT_EQ(grid.Cells(1, 1), c.after) << c.pasted;
  }
}
