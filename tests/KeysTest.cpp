// The key map: beeps outside edit mode, block commands, clearing, lines and undo.
#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace {

// Fixture grid of 4 columns and 10 rows with one fixed row, so the current cell starts on row 1;
// editing stays off until a test calls editing().
struct Keys : ::testing::Test {
  void SetUp() override {
    fillNamed(g, 4, 10, 0, 1);
    g.SetClientSize(65 * 5, 25 * 6);
  }
  // ORs goEditing into the current options, so every other option set on the grid is kept.
  void editing() { g.SetOptions(g.Options() | goEditing); }
  GridProbe g;
  // The tests read beeps and message boxes back from this object and queue an answer with answer()
  // before any key that shows a box.
  ScriptedDialogs dialogs;
};

// One row of the key table: a key, its shift state and whether it must beep while editing is off.
struct BeepCase {
  TKey key;
  TShiftState shift;
  bool beeps;
};

// Lets gtest name a failing case by its key and shift rather than printing the struct's raw bytes.
void PrintTo(const BeepCase& c, std::ostream* os) {
  *os << KeyName(c.key, c.shift);
}

// Carries no state; each test builds its own dialogs and grid, so one case's beeps never count in
// another.
class KeysOutsideEditMode : public ::testing::TestWithParam<BeepCase> {};

}  // namespace

// With editing off, command keys (Enter, Escape, Insert, Delete, Ctrl+C, Ctrl+Z, Ctrl+Delete,
// plain X) beep once, and navigation and modifier keys stay silent; in every case copy mode stays
// off, cell (1,1) keeps its name and the grid keeps 4 rows.
TEST_P(KeysOutsideEditMode, BeepOrNotAndChangeNoCell) {
  ScriptedDialogs dialogs;
  GridProbe g;
  fillNamed(g, 4, 4, 1, 1);
  TKey key = GetParam().key;
  g.KeyDown(key, GetParam().shift);
  EXPECT_EQ(dialogs.beeps(), GetParam().beeps ? 1 : 0);
  EXPECT_FALSE(g.FCopyMode);
  EXPECT_EQ(g.Cells(1, 1), nameOf(1, 1));
  EXPECT_EQ(g.RowCount(), 4);
}

INSTANTIATE_TEST_SUITE_P(
    Map, KeysOutsideEditMode,
    ::testing::Values(BeepCase{VK_RETURN, 0, true}, BeepCase{VK_ESCAPE, 0, true},
                      BeepCase{VK_INSERT, 0, true}, BeepCase{VK_DELETE, 0, true},
                      BeepCase{VK_C, ssCtrl, true}, BeepCase{VK_Z, ssCtrl, true},
                      BeepCase{VK_DELETE, ssCtrl, true}, BeepCase{VK_X, 0, true},
                      BeepCase{VK_BACK, 0, false}, BeepCase{VK_LEFT, 0, false},
                      BeepCase{VK_DOWN, 0, false}, BeepCase{VK_PRIOR, 0, false},
                      BeepCase{VK_NEXT, 0, false}, BeepCase{VK_HOME, 0, false},
                      BeepCase{VK_END, 0, false}, BeepCase{VK_SHIFT, ssShift, false},
                      BeepCase{VK_CONTROL, ssCtrl, false}, BeepCase{VK_MENU, ssAlt, false}),
    [](const auto& info) { return KeyName(info.param.key, info.param.shift); });

// From row 1, one Down lands on row 2 without a beep, so the edit-mode check does not block
// navigation.
TEST_F(Keys, NavigationStillWorksOutsideEditMode) {
  g.key(VK_DOWN);
  EXPECT_EQ(g.Row(), 2);
  EXPECT_EQ(dialogs.beeps(), 0);
}

// Copy mode entered while editing, then editing switched off: Escape now beeps and copy mode
// survives, and only switching editing back on ends it.
TEST_F(Keys, CopyModeLeftOnWithEditingOffOnlyBeepsOnEscape) {
  editing();
  g.key(VK_C, ssCtrl);
  g.SetOptions(g.Options() & ~goEditing);
  g.key(VK_ESCAPE);
  EXPECT_TRUE(g.FCopyMode);
  EXPECT_EQ(dialogs.beeps(), 1);
  g.SetOptions(g.Options() | goEditing);
  EXPECT_FALSE(g.FCopyMode);
}

// Selection {0,1,1,2} covers columns 0 to 1 and rows 1 to 2; two Downs move the target two rows,
// so the paste puts row 1's cell at row 3.
TEST_F(Keys, BlockCommandsTakeAndPaste) {
  editing();
  g.SetSelection({0, 1, 1, 2});
  g.key(VK_INSERT, ssCtrl | ssShift);  // Ctrl wins: a copy.
  EXPECT_TRUE(g.FCopyMode);
  EXPECT_FALSE(g.FMoveBlock);
  g.key(VK_DOWN);
  g.key(VK_DOWN);
  g.key(VK_INSERT, ssShift);  // Paste in copy mode.
  EXPECT_EQ(g.Cells(0, 3), nameOf(0, 1));
  g.key(VK_ESCAPE);
  EXPECT_FALSE(g.FCopyMode);
  g.key(VK_X, ssCtrl);
  EXPECT_TRUE(g.FMoveBlock);
  g.key(VK_ESCAPE);
  g.key(VK_V, ssCtrl);  // Outside copy mode: nothing.
  EXPECT_FALSE(g.FCopyMode);
  EXPECT_EQ(g.FUndoIndex, 0);
}

// Delete clears the whole selection from corner (0,1) to (1,2). In copy mode it only beeps,
// Ctrl+Delete gives an error box and keeps all 10 rows, and Shift+Delete adds nothing, so the
// events stay at two: the beep and the box.
TEST_F(Keys, DeleteClearsOrBeepsOrIsRefusedInCopyMode) {
  editing();
  g.SetSelection({0, 1, 1, 2});
  g.key(VK_DELETE);
  EXPECT_EQ(g.Cells(0, 1), "");
  EXPECT_EQ(g.Cells(1, 2), "");
  EXPECT_EQ(g.FUndoIndex, 0);
  g.key(VK_C, ssCtrl);
  g.key(VK_DELETE);
  EXPECT_EQ(dialogs.beeps(), 1);
  dialogs.answer(mrOk);
  g.key(VK_DELETE, ssCtrl);
  ASSERT_EQ(dialogs.boxes().size(), 1u);
  EXPECT_EQ(
      dialogs.boxes()[0].Text,
      "You cannot delete rows while in copy mode.\r(Press the Escape key to exit copy mode.)");
  EXPECT_EQ(dialogs.boxes()[0].Caption, "Error");
  EXPECT_EQ(dialogs.boxes()[0].Type, TMsgDlgType::mtError);
  EXPECT_EQ(dialogs.boxes()[0].Buttons, TMsgDlgButtons::mbOK);
  EXPECT_EQ(g.RowCount(), 10);
  g.key(VK_DELETE, ssShift);  // Nothing at all.
  EXPECT_EQ(dialogs.events.size(), 2u);
}

// One line-deletion scenario: the table to build, the selection, the answer to the warning, the
// expected question and what must remain.
struct DeleteCase {
  const char* name;
  int rows;  // Of three columns named by fillNamed.
  int fixedRows;
  // In {Left, Top, Right, Bottom} order; {1,3,2,5} deletes rows 3 to 5, leaving kept rows
  // {0,1,2,6,7,8,9}.
  TGridRect selection;
  // Given to the Yes/No warning that Ctrl+Delete shows before it removes anything.
  TModalResult answer;
  const char* question;
  std::vector<int> kept;  // The former rows left, in order.
  // Fixed rows expected afterwards; removing every row below the header leaves the header as a
  // normal row, so 1 becomes 0.
  int fixedRowsAfter;
};

void PrintTo(const DeleteCase& c, std::ostream* os) {
  *os << c.name;
}

class DeletingLines : public ::testing::TestWithParam<DeleteCase> {};

// Regression among these: deleting the last rows saved no step, and undoing a deletion
// left the restored rows outside the table, where the next save dropped them.
TEST_P(DeletingLines, AsksThenRemovesWholeRowsAndOneUndoBringsThemBack) {
  // Ctrl+Delete must ask exactly once in a Warning Yes/No box, leave only the kept rows, and let a
  // single Ctrl+Z restore the original table with an empty journal.
  const DeleteCase& c = GetParam();
  ScriptedDialogs dialogs;
  GridProbe g;
  fillNamed(g, 3, c.rows, 0, c.fixedRows);
  const auto original = tableOf(g);
  g.SetOptions(g.Options() | goEditing);
  g.SetSelection(c.selection);
  dialogs.answer(c.answer);
  g.key(VK_DELETE, ssCtrl);
  ASSERT_EQ(dialogs.boxes().size(), 1u);
  EXPECT_EQ(dialogs.boxes()[0].Text, c.question);
  EXPECT_EQ(dialogs.boxes()[0].Caption, "Warning");
  EXPECT_EQ(dialogs.boxes()[0].Type, TMsgDlgType::mtWarning);
  EXPECT_EQ(dialogs.boxes()[0].Buttons, TMsgDlgButtons::mbYesNo);
  std::vector<std::vector<std::string>> left;
  // Builds the expected table by picking rows of the original by index; for TwoAtTheEnd, rows 2
  // and 3 of 4 go, so rows 0 and 1 are picked.
  for (const int r : c.kept) left.push_back(original[static_cast<std::size_t>(r)]);
  EXPECT_EQ(tableOf(g), left);
  EXPECT_EQ(g.FixedRows(), c.fixedRowsAfter);
  // Rows that left the table were emptied.
  for (int r = g.RowCount(); r < c.rows; ++r) EXPECT_EQ(g.Cells(0, r), "") << r;
  EXPECT_TRUE(GridInvariantsHold(g));
  // One undo must cover the whole deletion; CanUndo turning false shows no second step was left
  // behind.
  g.key(VK_Z, ssCtrl);
  EXPECT_FALSE(g.CanUndo());
  EXPECT_EQ(tableOf(g), original);
  EXPECT_TRUE(GridInvariantsHold(g));
}

// The question says "this line" for a one-row selection and "these N lines" otherwise; AnsweredNo
// keeps all 10 rows, and the two whole-table cases each leave just row 0.
INSTANTIATE_TEST_SUITE_P(
    Keys, DeletingLines,
    ::testing::Values(DeleteCase{"ThreeOfTenBelowAHeader",
                                 10,
                                 1,
                                 {1, 3, 2, 5},
                                 mrYes,
                                 "Are you sure you want to delete these 3 lines?",
                                 {0, 1, 2, 6, 7, 8, 9},
                                 1},
                      DeleteCase{"AnsweredNo",
                                 10,
                                 1,
                                 {0, 3, 1, 3},
                                 mrNo,
                                 "Are you sure you want to delete this line?",
                                 {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                                 1},
                      DeleteCase{"TwoInTheMiddle",
                                 4,
                                 0,
                                 {0, 1, 2, 2},
                                 mrYes,
                                 "Are you sure you want to delete these 2 lines?",
                                 {0, 3},
                                 0},
                      DeleteCase{"TwoAtTheEnd",
                                 4,
                                 0,
                                 {1, 2, 1, 3},
                                 mrYes,
                                 "Are you sure you want to delete these 2 lines?",
                                 {0, 1},
                                 0},
                      DeleteCase{"EveryRowLeavesTheFirst",
                                 4,
                                 0,
                                 {0, 0, 2, 3},
                                 mrYes,
                                 "Are you sure you want to delete these 4 lines?",
                                 {0},
                                 0},
                      DeleteCase{"AllBelowTheHeaderLeaveTheHeader",
                                 5,
                                 1,
                                 {0, 1, 2, 4},
                                 mrYes,
                                 "Are you sure you want to delete these 4 lines?",
                                 {0},
                                 0}),
    [](const ::testing::TestParamInfo<DeleteCase>& info) { return std::string(info.param.name); });

// Focus on row 4, then Shift+Insert with Yes: a new empty row 4 appears, (2,4) moves to (2,5) and
// the last cell (3,9) to (3,10); Undo brings back 10 rows with their names.
TEST_F(Keys, InsertingALineShiftsRowsDownAndLeavesItEmpty) {
  editing();
  g.FocusCell(1, 4, false);
  dialogs.answer(mrYes);
  g.key(VK_INSERT, ssShift);
  EXPECT_EQ(dialogs.boxes()[0].Text, "Do you want to add a line here?");
  EXPECT_EQ(dialogs.boxes()[0].Caption, "Confirm");
  EXPECT_EQ(dialogs.boxes()[0].Type, TMsgDlgType::mtConfirmation);
  EXPECT_EQ(dialogs.boxes()[0].Buttons, TMsgDlgButtons::mbYesNo);
  EXPECT_EQ(g.RowCount(), 11);
  EXPECT_EQ(g.Cells(2, 4), "");
  EXPECT_EQ(g.Cells(2, 5), nameOf(2, 4));
  EXPECT_EQ(g.Cells(3, 10), nameOf(3, 9));
  EXPECT_FALSE(g.FMoveBlock);  // The line commands leave the block choice alone.
  g.Undo();
  EXPECT_EQ(g.RowCount(), 10);
  for (int r = 0; r < 10; ++r) EXPECT_EQ(g.Cells(2, r), nameOf(2, r)) << r;
}

// No leaves 10 rows. Yes on the last row inserts above it: the old row 9 becomes row 10 and row 9
// is empty.
TEST_F(Keys, InsertingOnTheLastRowAndAnsweringNo) {
  editing();
  g.FocusCell(1, 9, false);
  dialogs.answer(mrNo);
  g.key(VK_INSERT, ssShift);
  EXPECT_EQ(g.RowCount(), 10);
  dialogs.answer(mrYes);
  g.key(VK_INSERT, ssShift);
  EXPECT_EQ(g.RowCount(), 11);
  EXPECT_EQ(g.Cells(1, 10), nameOf(1, 9));
  EXPECT_EQ(g.Cells(1, 9), "");
}

// Ctrl+Z on an empty journal does nothing. Typing at (0,1) opens the editor, and Alt+Backspace
// closes it and undoes the typing. Ctrl+Alt+Z undoes just as Ctrl+Z does.
TEST_F(Keys, UndoKeys) {
  editing();
  g.key(VK_Z, ssCtrl);  // Empty journal: passed on, nothing happens.
  g.CharInput('n');
  g.key(VK_BACK, ssAlt);  // Closes the editor, then undoes.
  EXPECT_FALSE(g.EditorMode());
  EXPECT_EQ(g.Cells(0, 1), nameOf(0, 1));
  g.key(VK_RIGHT);
  g.CharInput('m');
  g.HideEditor();
  g.key(VK_Z, ssCtrl | ssAlt);
  EXPECT_EQ(g.Cells(1, 1), nameOf(1, 1));
}

// Moving the current cell scrolls it into view anyway; only at the last row, where the
// destination cannot move, is the scroll after Down all that brings it back into view.
TEST_F(Keys, DownInCopyModeKeepsTheBottomAtMostOneRowBelowTheView) {
  editing();
  g.SetRowCount(100);
  g.SetSelection({1, 1, 1, 2});
  g.key(VK_C, ssCtrl);
  // Each step scrolls back to the top before Down, then checks that the target's bottom is at most
  // one row past the view.
  const auto down = [&] {
    g.SetTopRow(1);  // Scrolled away with the scroll bar.
    g.key(VK_DOWN);
    EXPECT_LE(g.FTargetBlock.Bottom, g.TopRow() + g.VisibleRowCount());
    EXPECT_TRUE(GridInvariantsHold(g));
  };
  // Thirty Downs move block {1,1,1,2} to {1,31,1,32}, one row per key.
  for (int i = 0; i < 30; ++i) down();
  EXPECT_EQ(g.FTargetBlock, (TGridRect{1, 31, 1, 32}));
  EXPECT_FALSE(g.FByMouse);
  while (g.FTargetBlock.Bottom < 99) down();
  down();
  EXPECT_EQ(g.FTargetBlock, (TGridRect{1, 98, 1, 99}));
  EXPECT_EQ(g.TopRow(), 99 - g.VisibleRowCount());  // Just below the view, not inside it.
}

// 200000 rows of 4 cells each hold "r*4+c-long-text". Deleting rows 0 to 2 and inserting at row 5
// leaves 199998 rows. Old row 8 first moves to 5, then to 6, so (1,6) reads 8*4+1 = 33.
TEST_F(Keys, LineCommandsOnALargeTableUndoEveryCell) {
  GridProbe t;
  constexpr int kRows = 200000;
  t.SetColCount(4);
  t.SetRowCount(kRows);
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < 4; ++c) t.SetCells(c, r, std::to_string(r * 4 + c) + "-long-text");
  }
  t.SetOptions(t.Options() | goEditing);
  t.SetSelection({0, 0, 0, 2});
  dialogs.answer(mrYes);
  t.key(VK_DELETE, ssCtrl);
  t.FocusCell(1, 5, false);
  dialogs.answer(mrYes);
  t.key(VK_INSERT, ssShift);
  EXPECT_EQ(t.RowCount(), kRows - 2);
  EXPECT_EQ(t.Cells(1, 6), "33-long-text");
  // Two undos, the insert first and then the delete, must restore every cell of the large table.
  t.Undo();
  t.Undo();
  ASSERT_EQ(t.RowCount(), kRows);
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < 4; ++c) ASSERT_EQ(t.Cells(c, r), std::to_string(r * 4 + c) + "-long-text");
  }
}

// Deleting the same rows twice: the second deletion's target equals the last undo
// rectangle, and its moved rows must still get a step of their own.
TEST_F(Keys, RegressionSameRowsDeletedTwiceUndoBoth) {
  // Rows 3 and 4 removed twice: the first pass brings old rows 5 and 6 up to 3 and 4, and the
  // second removes those, so 6 rows remain and old row 7 sits at row 3.
  editing();
  for (int round = 0; round < 2; ++round) {
    g.SetSelection({0, 3, 1, 4});
    dialogs.answer(mrYes);
    g.key(VK_DELETE, ssCtrl);
  }
  EXPECT_EQ(g.RowCount(), 6);
  EXPECT_EQ(g.Cells(0, 3), nameOf(0, 7));
  g.Undo();
  g.Undo();
  for (int r = 1; r < 10; ++r) EXPECT_EQ(g.Cells(0, r), nameOf(0, r)) << r;
  EXPECT_FALSE(g.CanUndo());
}

// A command key that reaches the grid while the cell editor is open finds the typed text
// in its cell, exactly as after Enter; the editor never writes it into a moved row.
struct OpenEditorCase {
  // Test name suffix for the case.
  const char* name;
  TKey key;
  TShiftState shift;
};

void PrintTo(const OpenEditorCase& c, std::ostream* os) {
  *os << c.name;
}

class CommandWithOpenEditor : public ::testing::TestWithParam<OpenEditorCase> {};

// Builds a fresh grid on each run, types X at (1,2), presses Enter only on the second run, then
// sends the command with Yes queued; both runs must end with equal tables.
TEST_P(CommandWithOpenEditor, ActsAsAfterEnter) {
  const auto run = [](bool enterFirst) {
    GridProbe g;
    ScriptedDialogs dialogs;
    fillNamed(g, 4, 6, 0, 1);
    g.SetOptions(g.Options() | goEditing);
    g.FocusCell(1, 2, false);
    g.type("X");
    EXPECT_TRUE(g.EditorMode());
    // A '\r' character commits the editor's text to its cell.
    if (enterFirst) g.CharInput('\r');
    dialogs.answer(mrYes);
    TKey key = GetParam().key;
    g.KeyDown(key, GetParam().shift);
    g.HideEditor();
    EXPECT_TRUE(GridInvariantsHold(g, false));
    return tableOf(g);
  };
  EXPECT_EQ(run(false), run(true));
}

// The three commands checked with an open editor: delete line, insert line and clear cells.
INSTANTIATE_TEST_SUITE_P(Keys, CommandWithOpenEditor,
                         ::testing::Values(OpenEditorCase{"DeleteLine", VK_DELETE, ssCtrl},
                                           OpenEditorCase{"InsertLine", VK_INSERT, ssShift},
                                           OpenEditorCase{"ClearCells", VK_DELETE, 0}),
                         [](const auto& info) { return std::string(info.param.name); });
