// The window under a desktop: scroll bars, keys without a command, visible control
// characters, the minimum size, message boxes and the file dialog's own settings.
#include <gtest/gtest.h>

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "support/TestSupport.h"
#include "ui/GridView.h"
#include "ui/MainForm.h"
#include "ui/QtDialogs.h"

namespace {

// Runs `act` on the modal widget as soon as the next one opens.
template <typename Act>
void whenModalOpens(Act act) {
  // The zero-delay timer fires once an event loop runs, which for a modal dialog is its own loop;
  // if no modal widget is active by then, act is not called.
  QTimer::singleShot(0, [act] {
    if (QWidget* modal = QApplication::activeModalWidget()) act(modal);
  });
}

}  // namespace

TEST(WindowPolish, ScrollBarsShowOnlyWhenTheTableDoesNotFit) {
  TStringGrid grid;
  GridView view(grid);
  view.resize(400, 300);
  view.show();
  // The view shows or hides a bar once the change of its range has been posted.
  const auto bars = [&](int cols, int rows) {
    grid.SetColCount(cols);
    grid.SetRowCount(rows);
    QApplication::processEvents();
    return std::pair(view.horizontalScrollBar()->isVisible(),
                     view.verticalScrollBar()->isVisible());
  };
  // 5×5 fits in 400×300, 30 columns need the horizontal bar, 100 rows add the vertical one, and
  // 3×3 shows that both go away again.
  EXPECT_EQ(bars(5, 5), std::pair(false, false));
  EXPECT_EQ(bars(30, 5), std::pair(true, false));
  EXPECT_EQ(bars(30, 100), std::pair(true, true));
  EXPECT_EQ(bars(3, 3), std::pair(false, false));
}

// Keys the grid has no command for, with the character each types.
struct PlainKey {
  const char* name;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  const char* text;
};

class KeyWithoutCommand : public ::testing::TestWithParam<PlainKey> {
 protected:
  // QTest::keyClick sends the key with the text QTest makes from the key code.
  void press(QWidget* target) const {
    const PlainKey& k = GetParam();
    QTest::keyClick(target, k.key, k.modifiers);
  }
  // Sends the key's own text, decoded from UTF-8, so the event carries exactly the character
  // listed for it.
  void pressWithText(QWidget* target) const {
    const PlainKey& k = GetParam();
    QKeyEvent down(QEvent::KeyPress, k.key, k.modifiers, QString::fromUtf8(k.text));
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, k.key, k.modifiers, QString::fromUtf8(k.text));
    QApplication::sendEvent(target, &up);
  }
  ScriptedDialogs dialogs;
  GridProbe grid;
};

TEST_P(KeyWithoutCommand, BeepsOutsideEditModeAndEndsMousePlacementInCopyMode) {
  fillNamed(grid, 6, 6, 1, 1);
  GridView view(grid);
  view.resize(500, 300);
  view.show();
  // Not in edit mode, a key with no command only beeps.
  pressWithText(&view);
  EXPECT_EQ(dialogs.beeps(), 1);

  grid.SetOptions(grid.Options() | goEditing);
  grid.SetSelection({1, 1, 2, 2});
  // Ctrl+C enters copy mode, and the click places the block by mouse, which the key must then end.
  QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
  grid.click(3, 3);
  ASSERT_TRUE(grid.FCopyMode);
  ASSERT_TRUE(grid.FByMouse);
  press(&view);
  EXPECT_FALSE(grid.FByMouse);
}

// Keys that type a character a cell can hold.
class CharacterKey : public KeyWithoutCommand {};

// Each types its own character in edit mode and runs no command: '-' and '.' are not
// Insert and Delete, '$' is not Home.
TEST_P(CharacterKey, TypesItsCharacterInEditMode) {
  // 6×6 named cells, so cells the key leaves alone keep their names and can be checked.
  fillNamed(grid, 6, 6, 1, 1);
  grid.SetOptions(grid.Options() | goEditing);
  grid.SetSelection({2, 2, 3, 3});
  GridView view(grid);
  view.show();
  pressWithText(&view);
  EXPECT_EQ(dialogs.beeps(), 0);
  // The row count stays 6 and the selection stays put, so '-' and '.' did not insert or delete
  // rows.
  EXPECT_EQ(grid.RowCount(), 6);
  EXPECT_EQ(grid.Selection(), (TGridRect{2, 2, 3, 3}));
  // The character fills both corners of the 2..3 block, so typing fills the whole selection while
  // (1,1) outside it keeps its name.
  EXPECT_EQ(grid.Cells(2, 2), GetParam().text);
  EXPECT_EQ(grid.Cells(3, 3), GetParam().text);
  EXPECT_EQ(grid.Cells(1, 1), nameOf(1, 1));
  // Nor in copy mode, where Delete would sound its refusal.
  grid.HideEditor();
  QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
  ASSERT_TRUE(grid.FCopyMode);
  pressWithText(&view);
  EXPECT_EQ(dialogs.beeps(), 0);
  EXPECT_TRUE(grid.FCopyMode);
}

// Every printable punctuation key but the comma, which a cell cannot hold.
const PlainKey kCharacterKeys[] = {
    {"Exclam", Qt::Key_Exclam, Qt::ShiftModifier, "!"},
    {"QuoteDbl", Qt::Key_QuoteDbl, Qt::ShiftModifier, "\""},
    {"NumberSign", Qt::Key_NumberSign, Qt::ShiftModifier, "#"},
    {"Dollar", Qt::Key_Dollar, Qt::ShiftModifier, "$"},
    {"Percent", Qt::Key_Percent, Qt::ShiftModifier, "%"},
    {"Ampersand", Qt::Key_Ampersand, Qt::ShiftModifier, "&"},
    {"Apostrophe", Qt::Key_Apostrophe, Qt::NoModifier, "'"},
    {"ParenLeft", Qt::Key_ParenLeft, Qt::ShiftModifier, "("},
    {"ParenRight", Qt::Key_ParenRight, Qt::ShiftModifier, ")"},
    {"Asterisk", Qt::Key_Asterisk, Qt::ShiftModifier, "*"},
    {"Plus", Qt::Key_Plus, Qt::ShiftModifier, "+"},
    {"Minus", Qt::Key_Minus, Qt::NoModifier, "-"},
    {"Period", Qt::Key_Period, Qt::NoModifier, "."},
    {"Slash", Qt::Key_Slash, Qt::NoModifier, "/"},
    {"Colon", Qt::Key_Colon, Qt::ShiftModifier, ":"},
    {"Semicolon", Qt::Key_Semicolon, Qt::NoModifier, ";"},
    {"Less", Qt::Key_Less, Qt::ShiftModifier, "<"},
    {"Equal", Qt::Key_Equal, Qt::NoModifier, "="},
    {"Greater", Qt::Key_Greater, Qt::ShiftModifier, ">"},
    {"Question", Qt::Key_Question, Qt::ShiftModifier, "?"},
    {"At", Qt::Key_At, Qt::ShiftModifier, "@"},
    {"BracketLeft", Qt::Key_BracketLeft, Qt::NoModifier, "["},
    {"Backslash", Qt::Key_Backslash, Qt::NoModifier, "\\"},
    {"BracketRight", Qt::Key_BracketRight, Qt::NoModifier, "]"},
    {"AsciiCircum", Qt::Key_AsciiCircum, Qt::ShiftModifier, "^"},
    {"Underscore", Qt::Key_Underscore, Qt::ShiftModifier, "_"},
    {"QuoteLeft", Qt::Key_QuoteLeft, Qt::NoModifier, "`"},
    {"BraceLeft", Qt::Key_BraceLeft, Qt::ShiftModifier, "{"},
    {"Bar", Qt::Key_Bar, Qt::ShiftModifier, "|"},
    {"BraceRight", Qt::Key_BraceRight, Qt::ShiftModifier, "}"},
    {"AsciiTilde", Qt::Key_AsciiTilde, Qt::ShiftModifier, "~"},
    {"Eacute", Qt::Key_Eacute, Qt::NoModifier, "\xc3\xa9"},
    {"KeypadAsterisk", Qt::Key_Asterisk, Qt::KeypadModifier, "*"},
    {"KeypadMinus", Qt::Key_Minus, Qt::KeypadModifier, "-"},
    {"KeypadPlus", Qt::Key_Plus, Qt::KeypadModifier, "+"},
    {"KeypadSlash", Qt::Key_Slash, Qt::KeypadModifier, "/"},
    {"KeypadPeriod", Qt::Key_Period, Qt::KeypadModifier, "."},
};
// Keys left out of kCharacterKeys: the comma, and keys that type no text; they go only to
// KeyWithoutCommand.
const PlainKey kOtherKeys[] = {
    {"Comma", Qt::Key_Comma, Qt::NoModifier, ","},
    {"CapsLock", Qt::Key_CapsLock, Qt::NoModifier, ""},
    {"Menu", Qt::Key_Menu, Qt::NoModifier, ""},
};

// gtest builds test names from the result, so each name must be unique within a suite and contain
// only letters, digits and underscores.
template <typename Param>
std::string nameOfCase(const ::testing::TestParamInfo<Param>& info) {
  return info.param.name;
}
void PrintTo(const PlainKey& k, std::ostream* os) {
  *os << k.name;
}

// Both instantiations feed the same suite; the prefixes Characters and Others keep their test
// names apart.
INSTANTIATE_TEST_SUITE_P(Characters, KeyWithoutCommand, ::testing::ValuesIn(kCharacterKeys),
                         nameOfCase<PlainKey>);
INSTANTIATE_TEST_SUITE_P(Others, KeyWithoutCommand, ::testing::ValuesIn(kOtherKeys),
                         nameOfCase<PlainKey>);
INSTANTIATE_TEST_SUITE_P(Characters, CharacterKey, ::testing::ValuesIn(kCharacterKeys),
                         nameOfCase<PlainKey>);

// A cell of control characters must not look like an empty one or like its first part.
struct ShownCell {
  const char* name;
  const char* text;
  const char* lookalike;
};

void PrintTo(const ShownCell& c, std::ostream* os) {
  *os << c.name;
}

class ControlCharacterCell : public ::testing::TestWithParam<ShownCell> {};

TEST_P(ControlCharacterCell, IsDrawnVisibly) {
  TStringGrid grid;
  GridView view(grid);
  view.resize(400, 200);
  view.show();
  // Each shot sets cell (2,2) and grabs the viewport, so two texts can be compared by the pixels
  // they draw.
  const auto shot = [&](const char* text) {
    grid.SetCells(2, 2, text);
    return view.viewport()->grab().toImage();
  };
  // For example, "a\tb" must not draw the same pixels as "a", which it would if the tab and
  // everything after it were dropped.
  EXPECT_NE(shot(GetParam().text), shot(GetParam().lookalike));
}

INSTANTIATE_TEST_SUITE_P(Cells, ControlCharacterCell,
                         ::testing::Values(ShownCell{"Tab", "\t", ""},
                                           ShownCell{"LeadingTab", "\tb", ""},
                                           ShownCell{"InnerTab", "a\tb", "a"},
                                           ShownCell{"LineFeed", "\n", ""}),
                         nameOfCase<ShownCell>);

struct WindowWithSettings : ::testing::Test {
  // Only the config folder is redirected; these tests write no state.
  void SetUp() override { setenv("XDG_CONFIG_HOME", config.path("").c_str(), 1); }
  TempDir config;
  ScriptedDialogs dialogs;
};

TEST_F(WindowWithSettings, ControlsDoNotOverlapAtTheSmallestSize) {
  TForm1 form;
  form.show();
  // Asks for a 1×1 window; the window stays larger, so the checks below run at its real smallest
  // size.
  form.resize(1, 1);
  QApplication::processEvents();
  EXPECT_GT(form.width(), 1);
  const QRect rotate = form.btnRotate->geometry();
  for (const QWidget* w : {static_cast<QWidget*>(form.btnLoad), static_cast<QWidget*>(form.btnSave),
                           static_cast<QWidget*>(form.cbxEdit)}) {
    EXPECT_FALSE(w->geometry().intersects(rotate)) << w->objectName().toStdString();
  }
  // Rotate stays to the left of Load, so the right edge of the Load button marks how far the
  // buttons reach.
  EXPECT_LT(rotate.right(), form.btnLoad->x());
  EXPECT_LE(form.btnLoad->geometry().right(), form.pnlControls->width());
  // Even at the smallest size, at least one row of the table stays in view.
  EXPECT_GE(form.sgData.VisibleRowCount(), 1);
}

TEST_F(WindowWithSettings, FileDialogLeavesNoSettingsFileOfItsOwn) {
  TFileDialog dialog;
  dialog.FileName = config.path("table.csv");
  whenModalOpens([](QWidget* modal) {
    auto* box = qobject_cast<QFileDialog*>(modal);
    EXPECT_NE(box, nullptr);
    if (box) static_cast<QDialog*>(box)->accept();
  });
  QtFileDialogRunner runner;
  EXPECT_TRUE(runner.Execute(dialog, true, nullptr));
  EXPECT_EQ(dialog.FileName, config.path("table.csv"));
  // config is XDG_CONFIG_HOME here, so any settings file the dialog wrote would appear in it and
  // the folder would not be empty.
  EXPECT_TRUE(std::filesystem::is_empty(config.path("")));
}

// Nothing a dialog lists may block it: it tells files apart by name and kind, never by
// reading them (Qt's own way reads a file's first bytes, and /proc/kmsg keeps that read
// waiting for good).
TEST_F(WindowWithSettings, FileDialogNeverReadsTheFilesItLists) {
  TempDir folder;
  // The file begins like a PDF but has no extension, so a type other than "File" could only come
  // from reading its bytes.
  const std::string looksLikePdf = folder.write("report", "%PDF-1.4\n");
  TFileDialog dialog;
  dialog.FileName = folder.path("table.csv");
  QString type;
  whenModalOpens([&](QWidget* modal) {
    auto* box = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->iconProvider(), nullptr);
    type = box->iconProvider()->type(QFileInfo(QString::fromStdString(looksLikePdf)));
    // Rejecting the dialog makes Execute return false on the next line.
    static_cast<QDialog*>(box)->reject();
  });
  QtFileDialogRunner runner;
  EXPECT_FALSE(runner.Execute(dialog, false, nullptr));
  EXPECT_EQ(type.toStdString(), "File");
}

TEST(MessageBox, NoAsTheDefaultIsWhatEnterAnswers) {
  QtDialogs boxes;
  DialogRequest question{"Warning", "Replace?", TMsgDlgType::mtWarning, TMsgDlgButtons::mbYesNo};
  question.DefaultButton = mrNo;
  whenModalOpens([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Return); });
  // With No as the default, Return answers No instead of Yes.
  EXPECT_EQ(boxes.ShowMessageBox(question), mrNo);
}

TEST(MessageBox, IsWideEnoughForItsTitleAndAnswersAsAsked) {
  QtDialogs boxes;
  const DialogRequest error{"csvrotate", "x", TMsgDlgType::mtError, TMsgDlgButtons::mbOK};
  int width = 0;
  whenModalOpens([&width](QWidget* modal) {
    width = modal->width();
    QTest::keyClick(modal, Qt::Key_Return);
  });
  EXPECT_EQ(boxes.ShowMessageBox(error), mrOk);
  QFont bold = QApplication::font();
  bold.setBold(true);
  // The box must be wider than the bold title by more than 100 pixels, so the title does not crowd
  // the box's edges.
  EXPECT_GT(width, QFontMetrics(bold).horizontalAdvance(QStringLiteral("csvrotate")) + 100);

  const DialogRequest question{"Confirm", "Go on?", TMsgDlgType::mtConfirmation,
                               TMsgDlgButtons::mbYesNo};
  // On a Yes/No box, Escape answers No, and Return with no default set answers Yes.
  whenModalOpens([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
  EXPECT_EQ(boxes.ShowMessageBox(question), mrNo);
  whenModalOpens([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Return); });
  EXPECT_EQ(boxes.ShowMessageBox(question), mrYes);
}
