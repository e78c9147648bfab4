// The window keeps the user's work: the unsaved-changes question, a command failing
// part-way, and Load and Save cancelled from their progress dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <new>

#include "ui/WindowFixture.h"

namespace {

// One cell typed into, so the table has changed.
void editCell(TForm1& form) {
  form.cbxEdit->click();
  form.sgData.FocusCell(1, 1, false);
  form.sgData.CharInput('X');
  form.sgData.HideEditor();
  ASSERT_TRUE(form.sgData.Modified());
}

struct GuardCase {
  const char* name;
  TModalResult answer;
  const char* saveAs;  // The save dialog's answer after Yes; null cancels it.
  bool saveFails;
  bool goesOn;
};

void PrintTo(const GuardCase& c, std::ostream* os) {
  *os << c.name;
}

const GuardCase kGuardCases[] = {
    {"Yes", mrYes, "saved.csv", false, true},
    {"YesButTheSaveDialogIsCancelled", mrYes, nullptr, false, false},
    {"YesButTheSaveFails", mrYes, "no/such/folder.csv", true, false},
    {"No", mrNo, nullptr, false, true},
    {"Cancel", mrCancel, nullptr, false, false},
};

struct Guard : Window, ::testing::WithParamInterface<GuardCase> {
  // Scripts the question's answer and, after Yes, the save dialog and the save's error box.
  void scriptAnswer() {
    const GuardCase& c = GetParam();
    dialogs.answer(c.answer);
    if (c.answer != mrYes) return;
    files.answers.push_back(c.saveAs ? std::optional(data.path(c.saveAs)) : std::nullopt);
    if (c.saveFails) dialogs.answer(mrOk);
  }
  void expectQuestionAndSave() {
    const GuardCase& c = GetParam();
    ASSERT_GE(dialogs.boxes().size(), 1u);
    const DialogRequest box = dialogs.boxes()[0];
    EXPECT_EQ(box.Caption, "Confirm");
    EXPECT_EQ(box.Text, "The table has changed. Save the changes?");
    EXPECT_EQ(box.Type, TMsgDlgType::mtConfirmation);
    EXPECT_EQ(box.Buttons, TMsgDlgButtons::mbYesNoCancel);
    const bool saved = c.answer == mrYes && c.saveAs && !c.saveFails;
    EXPECT_EQ(std::filesystem::exists(data.path("saved.csv")), saved);
    if (saved) {
      EXPECT_EQ(TempDir::read(data.path("saved.csv")).substr(0, 6), ",,,,\r\n");
    }
    EXPECT_EQ(dialogs.boxes().size(), c.saveFails ? 2u : 1u);
  }
};

}  // namespace

TEST_P(Guard, OnClose) {
  auto form = open();
  editCell(*form);
  scriptAnswer();
  EXPECT_EQ(form->close(), GetParam().goesOn);
  expectQuestionAndSave();
  // The settings are written only when the window really closes.
  EXPECT_EQ(std::filesystem::exists(settingsPath()), GetParam().goesOn);
  EXPECT_EQ(form->isVisible(), !GetParam().goesOn);
}

TEST_P(Guard, OnLoad) {
  auto form = open();
  editCell(*form);
  scriptAnswer();
  const std::string in = data.write("in.csv", "a,b\r\n");
  if (GetParam().goesOn) files.answers.push_back(in);
  QTest::mouseClick(form->btnLoad, Qt::LeftButton);
  expectQuestionAndSave();
  EXPECT_EQ(form->sgData.Cells(0, 0), GetParam().goesOn ? "a" : "");
  EXPECT_EQ(form->sgData.Cells(1, 1), GetParam().goesOn ? "" : "X");
  EXPECT_EQ(form->sgData.Modified(), !GetParam().goesOn);
  EXPECT_TRUE(files.answers.empty());
}

INSTANTIATE_TEST_SUITE_P(Answers, Guard, ::testing::ValuesIn(kGuardCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Window, ChangedMarkFollowsTheTable) {
  auto form = open();
  EXPECT_FALSE(form->sgData.Modified());
  files.answers = {data.write("in.csv", "a,b\r\nc,d\r\n"), data.path("out.csv"),
                   data.path("out.csv")};
  QTest::mouseClick(form->btnLoad, Qt::LeftButton);
  EXPECT_FALSE(form->sgData.Modified());
  editCell(*form);
  QTest::mouseClick(form->btnSave, Qt::LeftButton);
  EXPECT_FALSE(form->sgData.Modified());
  QTest::mouseClick(form->btnRotate, Qt::LeftButton);
  EXPECT_TRUE(form->sgData.Modified());
  QTest::mouseClick(form->btnSave, Qt::LeftButton);
  EXPECT_FALSE(form->sgData.Modified());
  QTest::keyClick(form->sgDataView, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_TRUE(form->sgData.Modified());
  EXPECT_TRUE(dialogs.boxes().empty());
}

// A grid command that fails part-way, as when memory runs out in the middle of a block.
struct FailingCommand {
  const char* name;
  bool copyMode;  // The command runs in copy mode: a move pasted two rows down.
};

void PrintTo(const FailingCommand& c, std::ostream* os) {
  *os << c.name;
}

class CommandFailure : public Window, public ::testing::WithParamInterface<FailingCommand> {};

TEST_P(CommandFailure, ReachesTheErrorBoxAndLeavesTheGridWhole) {
  auto form = open();
  TEditStringGrid& grid = form->sgData;
  fillNamed(grid, 6, 8, 1, 1);
  const auto before = tableOf(grid);
  form->cbxEdit->click();
  grid.SetSelection({1, 1, 3, 2});
  if (GetParam().copyMode) {
    QTest::keyClick(form->sgDataView, Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(form->sgDataView, Qt::Key_Down);
    QTest::keyClick(form->sgDataView, Qt::Key_Down);
  }
  int writes = 0;
  grid.OnSetEditText = [&](TObject*, int, int, const std::string&) {
    if (++writes == 3) throw std::bad_alloc();
  };
  dialogs.answer(mrOk);
  QTest::keyClick(form->sgDataView, GetParam().copyMode ? Qt::Key_V : Qt::Key_Delete,
                  GetParam().copyMode ? Qt::ControlModifier : Qt::NoModifier);
  grid.OnSetEditText = nullptr;
  ASSERT_EQ(dialogs.boxes().size(), 1u);
  EXPECT_EQ(dialogs.boxes()[0].Text, "Out of memory.");
  EXPECT_EQ(dialogs.boxes()[0].Caption, "csvrotate");
  EXPECT_EQ(dialogs.boxes()[0].Type, TMsgDlgType::mtError);
  EXPECT_NE(tableOf(grid), before);  // Nothing the failed command did is undone...
  EXPECT_TRUE(grid.Modified());
  EXPECT_EQ(grid.Hint == kHintCopyMode, GetParam().copyMode);  // ...and copy mode is as it was.
  QTest::keyClick(form->sgDataView, Qt::Key_Escape);
  // The command's undo step is complete and closed: one undo restores every cell, and the
  // next edit saves a step of its own.
  QTest::keyClick(form->sgDataView, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(tableOf(grid), before);
  grid.FocusCell(4, 4, false);
  QTest::keyClick(form->sgDataView, Qt::Key_Q);
  grid.HideEditor();
  QTest::keyClick(form->sgDataView, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(tableOf(grid), before);
  EXPECT_FALSE(grid.CanUndo());
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandFailure,
                         ::testing::Values(FailingCommand{"ClearBlock", false},
                                           FailingCommand{"PasteMovedBlock", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Window, CancelledLoadLeavesTheTableAsItWasWithoutABox) {
  constexpr int kLines = 300'000;  // Several read chunks.
  std::string text;
  for (int i = 0; i < kLines; ++i) text += std::to_string(i) + ",cell\r\n";
  const std::string in = data.write("big.csv", text);
  auto form = open();
  form->ProgressDelay = 0;
  editCell(*form);
  const auto before = tableOf(form->sgData);
  dialogs.answer(mrNo);
  files.answers = {in};
  // While the table is being read, the window takes no commands and no keys.
  PressCancel cancel(true, [&] {
    QTest::mouseClick(form->btnLoad, Qt::LeftButton);
    QTest::keyClick(form->sgDataView, Qt::Key_Delete);
    form->close();
  });
  QTest::mouseClick(form->btnLoad, Qt::LeftButton);
  EXPECT_TRUE(cancel.pressed);
  EXPECT_EQ(tableOf(form->sgData), before);
  EXPECT_TRUE(form->lblFileName->text().isEmpty());
  EXPECT_TRUE(form->sgData.Modified());
  EXPECT_TRUE(form->sgData.CanUndo());
  EXPECT_EQ(dialogs.boxes().size(), 1u);  // Only the question before the load.
  EXPECT_EQ(files.asked.size(), 1u);
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(Window, CancelledSaveLeavesTheOldFileAndNothingElse) {
  auto form = open();
  form->ProgressDelay = 0;
  fillNamed(form->sgData, 2, 200'000);
  editCell(*form);
  const std::string out = data.write("out.csv", "old\r\n");
  files.answers = {out};
  dialogs.answer(mrYes);  // Replace the file.
  PressCancel cancel(false);
  QTest::mouseClick(form->btnSave, Qt::LeftButton);
  EXPECT_TRUE(cancel.pressed);
  EXPECT_TRUE(TempDir::read(out) == "old\r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data.path("")),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_TRUE(form->lblFileName->text().isEmpty());
  EXPECT_TRUE(form->sgData.Modified());
  ASSERT_EQ(dialogs.boxes().size(), 1u);
  EXPECT_EQ(dialogs.boxes()[0].Text, out + " already exists. Do you want to replace it?");
}
