// Edit mode, hints and typing into a whole selection.
#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace {

// Each test starts from a grid filled by fillNamed with editing switched on, so typed text goes
// through the editor and into the undo journal.
struct Editable : ::testing::Test {
  void SetUp() override {
    fillNamed(g, 6, 6, 1, 1);
    g.SetOptions(g.Options() | goEditing);
  }
  GridProbe g;
  ScriptedDialogs dialogs;
};

}  // namespace

TEST(EditGrid, NewGridState) {
  GridProbe g;
  EXPECT_EQ(g.Hint, "Not in edit mode");
  EXPECT_FALSE(g.FEditing);
  EXPECT_FALSE(g.CanUndo());
  // A fresh journal records no rectangle (all -1), so the first edit cannot match a previous one
  // and must open a new step; five slots exist before any step is saved.
  EXPECT_EQ(g.FUndoRect, (TGridRect{-1, -1, -1, -1}));
  EXPECT_EQ(g.FUndoList.size(), 5u);
  EXPECT_EQ(g.FSourceBlock, (TGridRect{0, 0, 0, 0}));
  EXPECT_EQ(g.FMouseDownCell, (TGridCoord{0, 0}));
  EXPECT_FALSE(g.FByMouse || g.FMoveBlock || g.FCopyMode || g.FMouseDown || g.FInUndoBlock);
}

TEST(EditGrid, TickingEditCollapsesSelectionSetsHintAndReleasesBlock) {
  GridProbe g;
  int released = 0;
  g.OnReleaseBlock = [&](TObject* sender) {
    EXPECT_EQ(sender, &g);
    ++released;
  };
  g.SetSelection({1, 1, 3, 3});
  g.SetOptions(g.Options() | goEditing);
  // Switching editing on collapses the selection {1,1,3,3} to its last corner {3,3,3,3} and calls
  // OnReleaseBlock once; only the change from off to on does this.
  EXPECT_EQ(g.Selection(), (TGridRect{3, 3, 3, 3}));
  EXPECT_EQ(g.Hint, "<Ctrl>-C or <Ctrl>-Insert to select for copy");
  EXPECT_EQ(released, 1);
  EXPECT_TRUE(g.FEditing);
  // Again with editing already on: nothing of that.
  g.SetSelection({1, 1, 3, 3});
  g.SetOptions(g.Options() | goEditing | goTabs);
  EXPECT_EQ(g.Selection(), (TGridRect{1, 1, 3, 3}));
  EXPECT_EQ(released, 1);
  // Switching off keeps the hint.
  g.SetOptions(g.Options() & ~goEditing);
  EXPECT_EQ(g.Hint, "<Ctrl>-C or <Ctrl>-Insert to select for copy");
  EXPECT_FALSE(g.FEditing);
}

TEST_F(Editable, TypingIntoABlockFillsItWithOneUndoStep) {
  g.SetSelection({1, 1, 3, 2});  // Three columns, two rows.
  g.CharInput('a');
  for (int c = 1; c <= 3; ++c) {
    for (int r = 1; r <= 2; ++r) EXPECT_EQ(g.Cells(c, r), "a");
  }
  // One character typed into the block is one step of six records, and record 1 holding (1,2)'s
  // old text shows the cells are saved column by column.
  EXPECT_EQ(g.FUndoIndex, 0);
  const auto records = g.FUndoList[0].Records();
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(g.FUndoList[0].Value(records[1]), nameOf(1, 2));  // Column by column.
  g.CharInput('b');
  EXPECT_EQ(g.Cells(1, 1), "ab");
  EXPECT_EQ(g.Cells(3, 2), "ab");
  // The second character extends the same step instead of opening another, so FUndoIndex stays 0.
  EXPECT_EQ(g.FUndoIndex, 0);
  EXPECT_TRUE(GridInvariantsHold(g));
}

TEST_F(Editable, SingleCellTypingChangesOnlyThatCell) {
  g.FocusCell(2, 2, false);
  g.type("xy");
  EXPECT_EQ(g.Cells(2, 2), "xy");
  EXPECT_EQ(g.Cells(2, 3), nameOf(2, 3));
  EXPECT_EQ(g.FUndoIndex, 0);
}

TEST_F(Editable, OnlyTheEditedCellDecidesWhetherTextIsNew) {
  g.SetSelection({1, 1, 2, 1});
  g.ShowEditor();  // On (2, 1), holding "C1".
  // The editor sits on (2,1), the selection's last cell; text equal to that cell's own counts as
  // no change, so (1,1) keeps its name and no step is saved.
  g.EditorTextChanged(nameOf(2, 1));
  EXPECT_EQ(g.Cells(1, 1), nameOf(1, 1));
  EXPECT_EQ(g.FUndoIndex, -1);
}

TEST_F(Editable, ClosingTheEditorSavesNoStep) {
  g.CharInput('z');
  g.HideEditor();
  // Hiding the editor adds no step of its own: the one saved by the first keystroke remains the
  // newest.
  EXPECT_EQ(g.FUndoIndex, 0);
  EXPECT_EQ(g.Cells(1, 1), "z");
}

TEST_F(Editable, WithEditingSwitchedOffWritesSaveNothing) {
  g.SetOptions(g.Options() & ~goEditing);
  g.SetEditText(1, 1, "direct");
  EXPECT_EQ(g.Cells(1, 1), "direct");
  // With editing off, a direct write changes the cell but leaves the journal at -1.
  EXPECT_EQ(g.FUndoIndex, -1);
}

TEST_F(Editable, ChangeRowCountOnlyActsOnADifferentCount) {
  int repaints = 0;
  struct Counter : GridObserver {
    int& n;
    explicit Counter(int& count) : n(count) {}
    void gridInvalidated() override { ++n; }
    void cellsInvalidated(const TGridRect&) override { ++n; }
    void gridScrolled() override { ++n; }
    void editorChanged() override {}
    void focusWanted() override {}
  } counter(repaints);
  g.SetObserver(&counter);
  g.SetSelection({1, 1, 2, 2});
  repaints = 0;
  // Asking for the row count the grid already has notifies the observer of nothing and keeps the
  // selection.
  g.ChangeRowCount(6);
  EXPECT_EQ(repaints, 0);
  EXPECT_EQ(g.Selection(), (TGridRect{1, 1, 2, 2}));
  g.ChangeRowCount(8);
  EXPECT_EQ(g.RowCount(), 8);
  // The observer is a local object while the fixture's grid lives on, so it is detached before it
  // goes out of scope.
  g.SetObserver(nullptr);
}

// A block whose current cell already reads "x" still takes the "x" the user types, and
// the fill can be undone.
TEST_F(Editable, TypingTheCurrentCellsOwnTextStillFillsTheBlock) {
  g.SetCells(3, 3, "x");
  const std::string before = g.Cells(2, 2);
  g.SetSelection({2, 2, 3, 3});
  g.type("x");
  // Unlike the single cell in OnlyTheEditedCellDecidesWhetherTextIsNew, a block takes typed text
  // even when it equals the edited cell's text.
  g.HideEditor();
  for (int r = 2; r <= 3; ++r) {
    for (int c = 2; c <= 3; ++c) EXPECT_EQ(g.Cells(c, r), "x") << c << "," << r;
  }
  EXPECT_TRUE(g.Modified());
  g.key('Z', ssCtrl);
  EXPECT_EQ(g.Cells(2, 2), before);
  // Ctrl+Z gives (2,2) back its old text, and (3,3) keeps the "x" it held before the fill.
  EXPECT_EQ(g.Cells(3, 3), "x");
}

// Only the bottom-left cell of the block lacks the text: typing it still fills the block.
TEST_F(Editable, TypingTheTextMostOfTheBlockHoldsFillsTheRest) {
  g.SetCells(2, 2, "x");
  g.SetCells(3, 2, "x");
  g.SetCells(3, 3, "x");
  g.SetSelection({2, 2, 3, 3});
  g.type("x");
  g.HideEditor();
  EXPECT_EQ(g.Cells(2, 3), "x");
  EXPECT_TRUE(g.Modified());
}

// Ctrl+Delete answered Yes on a table of one line deletes nothing, so nothing asks to
// be saved afterwards.
TEST_F(Editable, DeletingTheOnlyLineChangesNothingAndMarksNothing) {
  fillGrid(g, {{"a", "b"}});
  // Modified is cleared first so that the later check sees only what the Ctrl+Delete did; the
  // scripted Yes answers the question that key asks.
  g.SetModified(false);
  g.SetSelection({0, 0, 1, 0});
  dialogs.answer(mrYes);
  g.key(VK_DELETE, ssCtrl);
  EXPECT_EQ(tableOf(g), (std::vector<std::vector<std::string>>{{"a", "b"}}));
  EXPECT_FALSE(g.Modified());
}
