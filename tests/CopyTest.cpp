// Block copy and move, and the placement of the destination.
#include <gtest/gtest.h>

#include <random>

#include "app/TableFiles.h"
#include "support/TestSupport.h"

namespace {

// Each test starts from an 8 by 8 named grid whose column 0 is fixed, so clicks there place
// nothing. The client area has room for nine 65-pixel columns and nine 25-pixel rows (64 or 24
// pixels plus a grid line), so every cell is on screen.
struct CopyMode : ::testing::Test {
  void SetUp() override {
    fillNamed(g, 8, 8, 1, 1);
    g.SetClientSize(65 * 9, 25 * 9);
    // Copy mode is tested with editing on; the drag test checks that the option is back after a
    // release.
    g.SetOptions(g.Options() | goEditing);
  }
  // Selects the block and takes it for copy or move.
  void take(const TGridRect& block, bool move) {
    // The selection must come first, because BeginCopy takes the current selection as the source
    // and the destination.
    g.SetSelection(block);
    g.BeginCopy(move);
  }
  // Checked after each sequence, so a broken state shows where it arose rather than in a later
  // test.
  void check() { EXPECT_TRUE(GridInvariantsHold(g)); }
  GridProbe g;
  ScriptedDialogs dialogs;
};

}  // namespace

TEST_F(CopyMode, TakingABlockSetsHintBlocksAndEventOrder) {
  bool moveSeenByHandler = true;
  int setBlocks = 0;
  // Preset to true so the handler can show which value FMoveBlock still has when OnSetBlock fires;
  // BeginCopy(false) then clears it.
  g.FMoveBlock = true;
  g.OnSetBlock = [&](TObject*) {
    ++setBlocks;
    moveSeenByHandler = g.FMoveBlock;
  };
  take({2, 2, 3, 3}, false);
  EXPECT_TRUE(g.FCopyMode);
  EXPECT_EQ(g.FSourceBlock, (TGridRect{2, 2, 3, 3}));
  EXPECT_EQ(g.FTargetBlock, (TGridRect{2, 2, 3, 3}));
  EXPECT_EQ(g.Hint,
            "In copy mode. Press Escape to end copy mode.\r<Ctrl>-V or <Shift>-Insert to paste");
  EXPECT_TRUE(moveSeenByHandler);  // The event fires before the new value is set.
  EXPECT_FALSE(g.FMoveBlock);
  EXPECT_EQ(setBlocks, 1);
}

TEST_F(CopyMode, PasteOntoItselfIsRefusedWithoutUndoStep) {
  take({2, 2, 3, 3}, false);
  // The scripted answer is queued before the call, since the error box is shown and answered
  // inside PasteBlock.
  dialogs.answer(mrOk);
  g.PasteBlock();
  ASSERT_EQ(dialogs.boxes().size(), 1u);
  EXPECT_EQ(dialogs.boxes()[0].Text, "Cannot copy block onto itself.");
  EXPECT_EQ(dialogs.boxes()[0].Caption, "Error");
  EXPECT_EQ(dialogs.boxes()[0].Type, TMsgDlgType::mtError);
  EXPECT_EQ(dialogs.boxes()[0].Buttons, TMsgDlgButtons::mbOK);
  // No undo step was recorded, so a refused paste leaves nothing to undo.
  EXPECT_EQ(g.FUndoIndex, -1);
  EXPECT_TRUE(g.FCopyMode);
}

TEST_F(CopyMode, CopyPasteMakesThePastedBlockTheNewSource) {
  take({2, 2, 3, 3}, false);
  g.key(VK_RIGHT);
  g.key(VK_RIGHT);  // Destination {4,2,5,3}.
  EXPECT_EQ(g.Selection(), (TGridRect{4, 2, 5, 3}));
  g.PasteBlock();
  EXPECT_EQ(g.Cells(4, 2), nameOf(2, 2));
  EXPECT_EQ(g.Cells(5, 3), nameOf(3, 3));
  // The pasted block becomes the source, so the next paste in the same place is refused and a
  // paste one row down copies the pasted names.
  EXPECT_EQ(g.FSourceBlock, (TGridRect{4, 2, 5, 3}));
  EXPECT_TRUE(g.FCopyMode);
  dialogs.answer(mrOk);
  g.PasteBlock();  // In place again: refused.
  EXPECT_EQ(dialogs.boxes().size(), 1u);
  g.key(VK_DOWN);
  g.PasteBlock();
  EXPECT_EQ(g.Cells(4, 3), nameOf(2, 2));
  EXPECT_EQ(g.Cells(5, 4), nameOf(3, 3));
  check();
}

TEST_F(CopyMode, MovingOneColumnRightIsUndoneInOneStep) {
  int released = 0;
  g.OnReleaseBlock = [&](TObject*) { ++released; };
  // Moving {2,2,4,3} one column right gives {3,2,5,3}: column 2 is emptied and column c holds the
  // name of column c-1.
  take({2, 2, 4, 3}, true);  // Three columns, two rows.
  g.key(VK_RIGHT);
  g.PasteBlock();
  for (int r = 2; r <= 3; ++r) {
    EXPECT_EQ(g.Cells(2, r), "");
    for (int c = 3; c <= 5; ++c) EXPECT_EQ(g.Cells(c, r), nameOf(c - 1, r));
  }
  EXPECT_FALSE(g.FCopyMode);
  // After a move, copy mode ends and only the destination's bottom-right cell stays selected.
  EXPECT_EQ(g.Selection(), (TGridRect{5, 3, 5, 3}));
  EXPECT_EQ(released, 1);
  // One Undo restores every cell of columns 2 to 5 in both rows.
  g.Undo();
  for (int r = 2; r <= 3; ++r) {
    for (int c = 2; c <= 5; ++c) EXPECT_EQ(g.Cells(c, r), nameOf(c, r));
  }
  check();
}

TEST_F(CopyMode, CopyOneRowDownOverItselfRepeatsNothing) {
  take({1, 2, 2, 4}, false);
  g.key(VK_DOWN);
  g.PasteBlock();
  // Each destination cell gets the source's value from before the paste: a top-down cell copy
  // would have repeated row 2 into rows 3 to 5.
  for (int r = 3; r <= 5; ++r) EXPECT_EQ(g.Cells(1, r), nameOf(1, r - 1));
  EXPECT_EQ(g.Cells(1, 2), nameOf(1, 2));
  // Up and left over itself too.
  take({3, 3, 4, 4}, false);
  // Up and left by one gives the destination {2,2,3,3}, overlapping the source {3,3,4,4} from the
  // other side.
  g.key(VK_UP);
  g.key(VK_LEFT);
  g.PasteBlock();
  EXPECT_EQ(g.Cells(2, 2), nameOf(3, 3));
  EXPECT_EQ(g.Cells(3, 3), nameOf(4, 4));
  check();
}

TEST_F(CopyMode, KeyboardPlacementClampsAtTheFixedAndLastColumns) {
  take({1, 1, 2, 2}, false);
  // Column 0 is fixed, so moving left from column 1 leaves the destination where it is.
  g.key(VK_LEFT);
  EXPECT_EQ(g.FTargetBlock, (TGridRect{1, 1, 2, 2}));
  EXPECT_EQ(g.Selection(), (TGridRect{1, 1, 2, 2}));
  for (int i = 0; i < 10; ++i) g.key(VK_RIGHT);
  // Ten presses stop when the right edge reaches column 7, the last one, and the cursor sits on
  // that edge.
  EXPECT_EQ(g.FTargetBlock, (TGridRect{6, 1, 7, 2}));
  EXPECT_EQ(g.Col(), 7);
  check();
}

TEST_F(CopyMode, MouseClickPlacesTopLeftPulledInAtTheEdges) {
  take({1, 1, 3, 2}, false);
  // At (6,7) a three-wide, two-high block would end at column 8 and row 8, so it is pulled back to
  // start at (5,6).
  g.click(6, 7);  // Three wide, two high: pulled left and up.
  EXPECT_EQ(g.FTargetBlock, (TGridRect{5, 6, 7, 7}));
  EXPECT_EQ(g.Selection(), (TGridRect{5, 6, 7, 7}));
  g.click(2, 3);
  EXPECT_EQ(g.FTargetBlock, (TGridRect{2, 3, 4, 4}));
  g.click(0, 5);  // Fixed cell: no placement.
  EXPECT_EQ(g.FTargetBlock, (TGridRect{2, 3, 4, 4}));
  EXPECT_TRUE(dialogs.events.empty());
  check();
}

TEST_F(CopyMode, DragOfTheSourceSizeBecomesTheDestinationInAnyDirection) {
  take({1, 1, 2, 2}, false);
  // A drag the size of the source becomes the destination whatever its direction, with no question
  // asked.
  g.drag({5, 5}, {4, 4});  // Dragged up and left.
  EXPECT_EQ(g.FTargetBlock, (TGridRect{4, 4, 5, 5}));
  g.drag({2, 5}, {3, 6});
  EXPECT_EQ(g.FTargetBlock, (TGridRect{2, 5, 3, 6}));
  EXPECT_TRUE(dialogs.events.empty());
  EXPECT_TRUE(g.Options() & goEditing);  // Editing back after the release.
  check();
}

// Yes gives up copy mode and keeps the dragged block selected; No puts the destination's
// top-left corner on the release cell.
TEST_F(CopyMode, DragOfAnotherSizeAsksAndTheAnswerDecides) {
  const struct {
    TModalResult answer;
    bool copyMode;
    TGridRect selection;
  } cases[] = {{mrYes, false, {3, 3, 6, 5}}, {mrNo, true, {6, 5, 7, 6}}};
  for (const auto& c : cases) {
    take({1, 1, 2, 2}, false);
    // Cleared each round so that only this round's question is counted.
    dialogs.events.clear();
    dialogs.answer(c.answer);
    g.drag({3, 3}, {6, 5});
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].Text,
              "You have selected a different sized block.\r Do you want to invalidate the "
              "previous selection?");
    EXPECT_EQ(dialogs.boxes()[0].Caption, "Confirm");
    EXPECT_EQ(dialogs.boxes()[0].Type, TMsgDlgType::mtConfirmation);
    EXPECT_EQ(dialogs.boxes()[0].Buttons, TMsgDlgButtons::mbYesNo);
    EXPECT_EQ(g.FCopyMode, c.copyMode) << c.answer;
    EXPECT_EQ(g.Selection(), c.selection) << c.answer;
    if (c.copyMode) {
      EXPECT_EQ(g.FTargetBlock, c.selection);
    }
    check();
  }
}

TEST_F(CopyMode, OneCellDragEndingOutsideTheCellsIsAClickOnThePressedCell) {
  take({1, 1, 2, 2}, false);
  g.MouseDown(TMouseButton::mbLeft, 0, GridProbe::xOf(g, 4), GridProbe::yOf(g, 4));
  // The release lies below the client area, so the press cell (4,4) decides the destination and no
  // size question is asked.
  g.MouseUp(TMouseButton::mbLeft, 0, 65 * 9 - 2, 25 * 9 + 50);
  EXPECT_TRUE(dialogs.events.empty());
  EXPECT_EQ(g.FTargetBlock, (TGridRect{4, 4, 5, 5}));
}

TEST_F(CopyMode, OutlineOnlyForVisibleSourceCellsWithTheGridsPen) {
  g.SetColCount(30);
  take({6, 2, 10, 2}, false);
  // Columns 6 and 7 are scrolled off, so only columns 8 to 10 of the source get outlines.
  g.SetLeftCol(8);
  RecordingCanvas canvas;
  g.Paint(canvas);
  const auto outlines = canvas.of(RecordingCanvas::Op::Rectangle);
  std::vector<TRect> rects;
  for (const auto& o : outlines) {
    // A pen width of 3 tells the source outline apart from the other rectangles that are painted.
    if (o.pen.Width != 3) continue;
    EXPECT_EQ(o.pen.Color, clSilver);
    EXPECT_EQ(o.brush.Style, TBrushStyle::bsClear);
    rects.push_back(o.rect);
  }
  EXPECT_EQ(rects, (std::vector<TRect>{g.CellRect(8, 2), g.CellRect(9, 2), g.CellRect(10, 2)}));
}

TEST_F(CopyMode, CharactersAreDroppedWithBeepsExceptCtrlCAndCtrlV) {
  take({2, 2, 2, 2}, false);
  // Character codes 3 and 22 are Ctrl-C and Ctrl-V; they pass without a beep, while 24 and a
  // carriage return each beep.
  g.CharInput(3);
  g.CharInput(22);
  EXPECT_EQ(dialogs.beeps(), 0);
  g.CharInput(24);
  g.CharInput('\r');
  EXPECT_EQ(dialogs.beeps(), 2);
  EXPECT_EQ(dialogs.events[0].beepType, MB_ICONWARNING);
  EXPECT_FALSE(g.EditorMode());
  // A printable character still opens the editor and fills the destination block.
  take({2, 2, 3, 2}, false);
  g.key(VK_DOWN);
  // A printable character opens the editor and fills every cell of the destination {2,3,3,3}.
  g.CharInput('q');
  EXPECT_EQ(g.Cells(2, 3), "q");
  EXPECT_EQ(g.Cells(3, 3), "q");
}

TEST_F(CopyMode, CountChangesNeverReachOutsideTheStore) {
  take({2, 2, 7, 7}, false);  // Six by six.
  TempDir dir;
  // Loading a 2 by 2 file shrinks the grid below the 6 by 6 source while copy mode stays on.
  LoadGrid(g, dir.write("small.csv", "a,b\r\nc,d\r\n"));
  EXPECT_TRUE(g.FCopyMode);
  g.key(VK_RIGHT);  // Keyboard rule with a source wider than the grid.
  EXPECT_GE(g.FTargetBlock.Left, 0);
  EXPECT_GE(g.FTargetBlock.Top, 0);
  g.click(1, 1);
  g.PasteBlock();
  RotateGrid(g);
  RecordingCanvas canvas;
  g.Paint(canvas);
  g.key(VK_ESCAPE);
  EXPECT_FALSE(g.FCopyMode);
  EXPECT_TRUE(GridInvariantsHold(g));
}

// The paste that copies whole row segments must give what the cell-by-cell paste gives,
// for every overlap and direction, moving or copying, with short and long texts.
TEST(Paste, RowSegmentsMatchCellByCell) {
  // A fixed seed repeats the same 400 rounds on every run.
  std::mt19937 rng(7);
  ScriptedDialogs dialogs;
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 400; ++round) {
    const int w = 1 + pick(4);
    const int h = 1 + pick(4);
    const TGridRect src{pick(6), pick(6), 0, 0};
    const TGridRect dst{pick(6), pick(6), 0, 0};
    const bool move = pick(2) == 0;
    std::vector<std::vector<std::vector<std::string>>> results;
    for (const bool cellByCell : {false, true}) {
      GridProbe g;
      fillNamed(g, 10, 10);
      // Long texts sit on the diagonal cells 0, 3, 6 and 9, next to the short names.
      for (int r = 0; r < 10; r += 3) g.SetCells(r, r, std::string(20 + r, 'L'));
      g.SetCells(12, 3, "outside the table");
      g.FSourceBlock = {src.Left, src.Top, src.Left + w - 1, src.Top + h - 1};
      g.FTargetBlock = {dst.Left, dst.Top, dst.Left + w - 1, dst.Top + h - 1};
      // The two runs differ only by this empty OnSetEditText handler.
      if (cellByCell) g.OnSetEditText = [](TObject*, int, int, const std::string&) {};
      // A box may be shown when the destination equals the source, so an answer is queued in every
      // run.
      dialogs.answer(mrOk);
      g.PasteBlockAs(move);
      // The snapshot is 14 by 14, past the 10 by 10 table, so cells written outside it show up in
      // the comparison as well.
      std::vector<std::vector<std::string>> cells(14, std::vector<std::string>(14));
      for (int r = 0; r < 14; ++r) {
        for (int c = 0; c < 14; ++c) cells[r][c] = g.Cells(c, r);
      }
      // Undo must restore the original fill in both runs.
      g.Undo();
      for (int r = 0; r < 10; ++r) {
        for (int c = 0; c < 10; ++c) {
          const std::string expected =
              r == c && r % 3 == 0 ? std::string(20 + r, 'L') : nameOf(c, r);
          ASSERT_EQ(g.Cells(c, r), expected) << "undo, round " << round;
        }
      }
      results.push_back(cells);
    }
    ASSERT_EQ(results[0], results[1]) << "round " << round << " move " << move;
  }
}
