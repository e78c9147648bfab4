// Whole rows, whole columns and the whole table, by key and by a press on a fixed cell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grid/UEditGrid.h"
#include "support/TestSupport.h"

namespace {

// One key press on a named grid of 7 columns by 9 rows with the case's fixed columns and rows:
// `start` is set as the selection, then `expected` is the selection and `current` the (column,
// row) of the focused cell after the key.
struct LinesCase {
  const char* name;
  TKey key;
  TShiftState shift;
  int fixedCols, fixedRows;
  TGridRect start;  // Anchor top-left, current cell bottom-right.
  TGridRect expected;
  TGridCoord current;
};

class WholeLines : public ::testing::TestWithParam<LinesCase> {};

// Each case runs twice, without and with goEditing, since the keys must act the same in both; the
// last checks show that no beep sounds and that cell (2, 3) keeps its text, so the space or letter
// was not typed into it.
TEST_P(WholeLines, KeysSelectWholeLinesOfTheSelection) {
  const LinesCase& k = GetParam();
  for (const bool editing : {false, true}) {
    SCOPED_TRACE(editing);
    ScriptedDialogs dialogs;
    TEditStringGrid g;
    // Seven columns and nine rows, so the last column in the expected rectangles is 6 and the last
    // row 8.
    fillNamed(g, 7, 9, k.fixedCols, k.fixedRows);
    if (editing) g.SetOptions(g.Options() | goEditing);
    g.SetSelection(k.start);
    TKey key = k.key;
    g.KeyDown(key, k.shift);
    EXPECT_EQ(g.Selection(), k.expected);
    EXPECT_EQ((TGridCoord{g.Col(), g.Row()}), k.current);
    EXPECT_EQ(dialogs.beeps(), 0);
    EXPECT_EQ(g.Cells(2, 3), nameOf(2, 3));
  }
}

// Traced for CtrlSpaceBelowHeader: with one fixed row the columns 2..5 run from row 1 to row 8,
// and the focus keeps the current cell's column 5 but moves to row 1; Shift+Space likewise keeps
// the current cell's row and moves to the first non-fixed column.
INSTANTIATE_TEST_SUITE_P(
    Keys, WholeLines,
    ::testing::Values(
        LinesCase{"ShiftSpaceOneRow", VK_SPACE, ssShift, 0, 0, {2, 3, 2, 3}, {0, 3, 6, 3}, {0, 3}},
        LinesCase{
            "ShiftSpaceBlockRows", VK_SPACE, ssShift, 0, 0, {2, 3, 4, 5}, {0, 3, 6, 5}, {0, 5}},
        LinesCase{"ShiftSpaceSkipsFixedCols",
                  VK_SPACE,
                  ssShift,
                  2,
                  1,
                  {3, 3, 4, 4},
                  {2, 3, 6, 4},
                  {2, 4}},
        LinesCase{"CtrlSpaceOneColumn", VK_SPACE, ssCtrl, 0, 0, {2, 3, 2, 3}, {2, 0, 2, 8}, {2, 0}},
        LinesCase{
            "CtrlSpaceBelowHeader", VK_SPACE, ssCtrl, 0, 1, {2, 3, 5, 6}, {2, 1, 5, 8}, {5, 1}},
        LinesCase{"CtrlATable", VK_A, ssCtrl, 0, 0, {2, 3, 2, 3}, {0, 0, 6, 8}, {0, 0}},
        LinesCase{"CtrlAWithFixed", VK_A, ssCtrl, 1, 1, {2, 3, 5, 6}, {1, 1, 6, 8}, {1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// With one fixed row, Ctrl+Space on (2, 3) selects column 2 from row 1 down; the typed 'x' reaches
// every cell of that block, and Delete then empties the same cells.
TEST(WholeLinesUse, TypingDeleteAndUndoWorkOnAWholeColumn) {
  ScriptedDialogs dialogs;
  TEditStringGrid g;
  fillNamed(g, 4, 6, 0, 1);
  g.SetOptions(g.Options() | goEditing);
  g.FocusCell(2, 3, false);
  TKey key = VK_SPACE;
  g.KeyDown(key, ssCtrl);
  g.CharInput('x');
  // The typed text is checked only after the editor is closed.
  g.HideEditor();
  for (int r = 0; r < 6; ++r) {
    for (int c = 0; c < 4; ++c) {
      const std::string expected = c == 2 && r >= 1 ? "x" : nameOf(c, r);
      EXPECT_EQ(g.Cells(c, r), expected) << c << "," << r;
    }
  }
  key = VK_DELETE;
  g.KeyDown(key, 0);
  for (int r = 1; r < 6; ++r) EXPECT_EQ(g.Cells(2, r), "");
  EXPECT_EQ(g.Cells(2, 0), nameOf(2, 0));  // The header row is not part of the column.
  // Typing and clearing the same block are one step: one undo brings the column back.
  key = VK_Z;
  g.KeyDown(key, ssCtrl);
  for (int r = 0; r < 6; ++r) EXPECT_EQ(g.Cells(2, r), nameOf(2, r));
}

TEST(WholeLinesUse, AWholeRowIsCopiedAndPastedAsABlock) {
  ScriptedDialogs dialogs;
  TEditStringGrid g;
  fillNamed(g, 4, 6);
  g.SetOptions(g.Options() | goEditing);
  g.FocusCell(1, 1, false);
  TKey key = VK_SPACE;
  // Shift+Space on (1, 1) selects row 1, and Ctrl+C then copies it.
  g.KeyDown(key, ssShift);
  key = VK_C;
  g.KeyDown(key, ssCtrl);
  // In copy mode the selection is the destination: the keys are refused.
  const TGridRect target = g.Selection();
  key = VK_A;
  g.KeyDown(key, ssCtrl);
  EXPECT_EQ(g.Selection(), target);
  // The one beep is the refused Ctrl+A.
  EXPECT_EQ(dialogs.beeps(), 1);
  // Two presses of Down move the target block from row 1 to row 3, where Ctrl+V writes it.
  key = VK_DOWN;
  g.KeyDown(key, 0);
  g.KeyDown(key, 0);
  key = VK_V;
  g.KeyDown(key, ssCtrl);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(g.Cells(c, 3), nameOf(c, 1));
  // Row 2, passed over by the target, is left as it was.
  EXPECT_EQ(g.Cells(0, 2), nameOf(0, 2));
}

TEST(WholeLinesUse, APressOnAFixedCellSelectsItsColumnOrRow) {
  struct Case {
    int x, y;
    TShiftState shift;
    TGridRect expected;
  };
  // One fixed column and one fixed row, 64 + 1 and 24 + 1 pixels; cell (2, 0) lies at 130.
  const Case cases[] = {
      {140, 10, 0, {2, 1, 2, 7}},        // Header of column 2.
      {140, 10, ssShift, {2, 1, 4, 7}},  // Extends from the anchor's column 4.
      {10, 80, 0, {1, 3, 5, 3}},         // Fixed cell of row 3.
      {10, 80, ssShift, {1, 3, 5, 5}},   // Extends from the anchor's row 5.
      {10, 10, 0, {1, 1, 5, 7}},         // The corner: the table.
  };
  // Worked from the pixel sizes: x 140 lies in 130..194, column 2; y 80 lies in 75..99, the fourth
  // 25-pixel row, row 3; Shift extends from the focused cell (4, 5).
  for (const Case& k : cases) {
    for (const bool editing : {false, true}) {
      SCOPED_TRACE(testing::Message() << k.x << "," << k.y << " " << k.shift << " " << editing);
      ScriptedDialogs dialogs;
      TEditStringGrid g;
      fillNamed(g, 6, 8, 1, 1);
      if (editing) g.SetOptions(g.Options() | goEditing);
      g.FocusCell(4, 5, false);
      g.MouseDown(TMouseButton::mbLeft, k.shift, k.x, k.y);
      g.MouseUp(TMouseButton::mbLeft, k.shift, k.x, k.y);
      EXPECT_EQ(g.Selection(), k.expected);
      // The press leaves the goEditing option as it was, in both modes.
      EXPECT_EQ(g.Options() & goEditing, editing ? goEditing : 0u);
    }
  }
}

TEST(WholeLinesUse, APressOnAFixedCellInCopyModeSelectsNothing) {
  ScriptedDialogs dialogs;
  TEditStringGrid g;
  fillNamed(g, 6, 8, 1, 1);
  g.SetOptions(g.Options() | goEditing);
  g.FocusCell(2, 2, false);
  TKey key = VK_C;
  g.KeyDown(key, ssCtrl);
  const TGridRect target = g.Selection();
  // The same header press that selects column 2 outside copy mode.
  g.MouseDown(TMouseButton::mbLeft, 0, 140, 10);
  g.MouseUp(TMouseButton::mbLeft, 0, 140, 10);
  EXPECT_EQ(g.Selection(), target);
}

}  // namespace
