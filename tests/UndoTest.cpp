// The undo journal.
#include <gtest/gtest.h>

#include <functional>

#include "app/TableFiles.h"
#include "support/TestSupport.h"

namespace {

using Table = std::vector<std::vector<std::string>>;

struct Journal : ::testing::Test {
  void SetUp() override {
    fillNamed(g, 6, 6, 1, 1);
    g.SetOptions(g.Options() | goEditing);
  }
  void edit(int col, int row, const std::string& text) {
    g.FocusCell(col, row, false);
    g.type(text);
    g.HideEditor();
    EXPECT_TRUE(GridInvariantsHold(g));
  }
  GridProbe g;
  ScriptedDialogs dialogs;
};

}  // namespace

TEST_F(Journal, SameCellEditedTwiceIsOneStep) {
  edit(2, 2, "x");
  g.FocusCell(3, 3, false);  // Moving around without typing.
  edit(2, 2, "y");
  EXPECT_EQ(g.FUndoIndex, 0);
  g.Undo();
  EXPECT_EQ(g.Cells(2, 2), nameOf(2, 2));
}

TEST_F(Journal, NeighbourEditsUndoNewestFirst) {
  edit(2, 2, "x");
  edit(3, 2, "y");
  g.Undo();
  EXPECT_EQ(g.Cells(3, 2), nameOf(3, 2));
  EXPECT_EQ(g.Cells(2, 2), "x");
  g.Undo();
  EXPECT_EQ(g.Cells(2, 2), nameOf(2, 2));
  EXPECT_FALSE(g.CanUndo());
  g.Undo();  // Empty journal: nothing, silently.
  EXPECT_TRUE(dialogs.events.empty());
}

// Regression: the undone rectangle stayed in FUndoRect, so a new edit of exactly that
// rectangle saved no step and could not be undone.
TEST_F(Journal, AfterAnUndoTheSameRectangleStartsANewStep) {
  edit(2, 2, "x");
  edit(3, 3, "y");
  g.Undo();
  EXPECT_EQ(g.FUndoRect, (TGridRect{-1, -1, -1, -1}));
  edit(3, 3, "z");
  EXPECT_EQ(g.FUndoIndex, 1);
  g.Undo();
  EXPECT_EQ(g.Cells(3, 3), nameOf(3, 3));
  EXPECT_EQ(g.Cells(2, 2), "x");
}

TEST_F(Journal, SlotsGrowByFiveKeepingOneEmptyAbove) {
  const std::pair<int, std::size_t> growth[] = {{0, 5}, {3, 5}, {4, 9}, {7, 9}, {8, 13}};
  int step = -1;
  for (const auto& [index, slots] : growth) {
    while (step < index) {
      ++step;
      g.SaveUndo({1, 1 + step % 5, 1, 1 + step % 5 + (step / 5)});
    }
    EXPECT_EQ(g.FUndoIndex, index);
    EXPECT_EQ(g.FUndoList.size(), slots) << "newest index " << index;
  }
  EXPECT_TRUE(GridInvariantsHold(g));
}

// Regression: an undo after a load wrote the old table's texts into the new one.
TEST_F(Journal, LoadEmptiesTheJournal) {
  TempDir dir;
  edit(2, 1, "typed");
  LoadGrid(g, dir.write("t.csv", "p,q,r\r\ns,t,u\r\n"));
  EXPECT_FALSE(g.CanUndo());
  EXPECT_EQ(g.FUndoRect, (TGridRect{-1, -1, -1, -1}));
  EXPECT_TRUE(GridInvariantsHold(g));
  // A load that cannot open its file leaves table and journal alone.
  edit(1, 1, "kept");
  EXPECT_THROW(LoadGrid(g, dir.path("missing.csv")), std::exception);
  g.Undo();
  EXPECT_EQ(g.Cells(1, 1), "t");
}

// Regression: an undo after a rotation wrote texts at the places they had before it.
TEST_F(Journal, RotationMirrorsTheJournal) {
  fillGrid(g, {{"a", "b", "c"}, {"d", "e", "f"}, {"g", "h", "i"}});
  edit(1, 0, "Q");
  RotateGrid(g);
  EXPECT_EQ(tableOf(g), (Table{{"a", "d", "g"}, {"Q", "e", "h"}, {"c", "f", "i"}}));
  EXPECT_EQ(g.FUndoRect, (TGridRect{0, 1, 0, 1}));
  edit(0, 1, "R");  // The same cell, where it stands now: the same step.
  EXPECT_EQ(g.FUndoIndex, 0);
  g.Undo();
  EXPECT_EQ(tableOf(g), (Table{{"a", "d", "g"}, {"b", "e", "h"}, {"c", "f", "i"}}));
}

// Deleted rows become deleted columns when the table turns in between.
TEST_F(Journal, LineStepsFollowARotation) {
  fillGrid(g, {{"a", "b", "c"}, {"d", "e", "f"}, {"g", "h", "i"}, {"j", "k", "l"}});
  g.SetSelection({0, 1, 2, 2});
  dialogs.answer(mrYes);
  g.DeleteLines();
  RotateGrid(g);
  EXPECT_EQ(tableOf(g), (Table{{"a", "j"}, {"b", "k"}, {"c", "l"}}));
  g.Undo();
  EXPECT_EQ(tableOf(g), (Table{{"a", "d", "g", "j"}, {"b", "e", "h", "k"}, {"c", "f", "i", "l"}}));
  EXPECT_TRUE(GridInvariantsHold(g));
}

TEST_F(Journal, UndoInCopyModeLeavesCopyModeFirst) {
  edit(2, 2, "x");
  g.SetSelection({1, 1, 2, 2});
  g.BeginCopy(false);
  g.Undo();
  EXPECT_FALSE(g.FCopyMode);
  EXPECT_EQ(g.Selection(), (TGridRect{2, 2, 2, 2}));
  EXPECT_EQ(g.Cells(2, 2), nameOf(2, 2));
}

TEST_F(Journal, FailingWriteStillEndsTheCompoundEdit) {
  g.SetSelection({1, 1, 3, 3});
  int writes = 0;
  g.OnSetEditText = [&](TObject*, int, int, const std::string&) {
    if (++writes == 4) throw std::runtime_error("disk on fire");
  };
  EXPECT_THROW(g.FillSelection("f"), std::runtime_error);
  EXPECT_FALSE(g.FInUndoBlock);
  EXPECT_EQ(g.Cells(1, 3), "f");  // Written before the failure.
  EXPECT_EQ(g.Cells(2, 2), nameOf(2, 2));
  g.OnSetEditText = nullptr;
  g.Undo();
  EXPECT_EQ(g.Cells(1, 3), nameOf(1, 3));
  EXPECT_TRUE(GridInvariantsHold(g));
}

TEST_F(Journal, AppendedRecordsRestoreLastAndStepsStayCompact) {
  const std::string longText(300, 'L');
  g.SetCells(4, 4, longText);
  g.SaveUndo({1, 1, 2, 2});
  g.AppendUndo({4, 4, 4, 4});
  g.AppendUndo({1, 1, 1, 1});
  g.SetCells(1, 1, "changed");
  g.SetCells(4, 4, "changed");
  ASSERT_EQ(g.FUndoList[0].Records().size(), 6u);
  EXPECT_EQ(sizeof(TUndoRec), 16u);
  EXPECT_EQ(g.FUndoList[0].Texts.bytes(), longText.size());
  g.Undo();
  EXPECT_EQ(g.Cells(1, 1), nameOf(1, 1));
  EXPECT_EQ(g.Cells(4, 4), longText);
}

// Regression: a step that ran out of memory half way stayed in the journal, empty and
// with its rectangle recorded, so the next Delete of that block saved nothing to undo.
TEST_F(Journal, StepThatRunsOutOfMemoryLeavesNoTrace) {
  edit(2, 2, "x");
  g.SetColCount(kMaxGridIndex);
  g.SetRowCount(kMaxGridIndex);
  const TGridRect everything{0, 0, kMaxGridIndex - 1, kMaxGridIndex - 1};
  g.SetSelection(everything);
  EXPECT_THROW(g.key(VK_DELETE), std::bad_alloc);  // Eight terabytes of saved cells.
  EXPECT_EQ(g.FUndoIndex, 0);
  EXPECT_EQ(g.FUndoRect, (TGridRect{2, 2, 2, 2}));
  EXPECT_EQ(g.Cells(3, 3), nameOf(3, 3));
  EXPECT_TRUE(GridInvariantsHold(g));
  g.Undo();
  EXPECT_EQ(g.Cells(2, 2), nameOf(2, 2));
}

// Every kind of step, undone after one, two or three rotations, gives back the table as it
// was before the step, turned as often: each cell compared with a plain transpose.
TEST(JournalAcrossRotations, EveryKindOfStepComesBackTurned) {
  const auto transposed = [](const Table& t) {
    Table m(t[0].size(), std::vector<std::string>(t.size()));
    for (std::size_t r = 0; r < t.size(); ++r) {
      for (std::size_t c = 0; c < t[r].size(); ++c) m[c][r] = t[r][c];
    }
    return m;
  };
  const struct {
    const char* name;
    std::function<void(GridProbe&, ScriptedDialogs&)> command;
  } steps[] = {
      {"typed cell",
       [](GridProbe& g, ScriptedDialogs&) {
         g.FocusCell(3, 1, false);
         g.type("x");
         g.HideEditor();
       }},
      {"typed block",
       [](GridProbe& g, ScriptedDialogs&) {
         g.SetSelection({1, 2, 3, 4});
         g.type("yz");
         g.HideEditor();
       }},
      {"cleared block",
       [](GridProbe& g, ScriptedDialogs&) {
         g.SetSelection({0, 0, 1, 3});
         g.key(VK_DELETE);
       }},
      {"moved block",
       [](GridProbe& g, ScriptedDialogs&) {
         g.SetSelection({0, 0, 1, 1});
         g.key(VK_X, ssCtrl);
         g.key(VK_DOWN);
         g.key(VK_RIGHT);
         g.key(VK_RIGHT);
         g.key(VK_V, ssCtrl);
       }},
      {"inserted line",
       [](GridProbe& g, ScriptedDialogs& d) {
         g.FocusCell(1, 2, false);
         d.answer(mrYes);
         g.key(VK_INSERT, ssShift);
       }},
      {"inserted last line",
       [](GridProbe& g, ScriptedDialogs& d) {
         g.FocusCell(0, 4, false);
         d.answer(mrYes);
         g.key(VK_INSERT, ssShift);
       }},
      {"deleted lines",
       [](GridProbe& g, ScriptedDialogs& d) {
         g.SetSelection({2, 1, 2, 2});
         d.answer(mrYes);
         g.key(VK_DELETE, ssCtrl);
       }},
      {"deleted last lines",
       [](GridProbe& g, ScriptedDialogs& d) {
         g.SetSelection({0, 3, 3, 4});
         d.answer(mrYes);
         g.key(VK_DELETE, ssCtrl);
       }},
      {"deleted every line",
       [](GridProbe& g, ScriptedDialogs& d) {
         g.SetSelection({0, 0, 0, 4});
         d.answer(mrYes);
         g.key(VK_DELETE, ssCtrl);
       }},
  };
  for (const auto& step : steps) {
    for (int turns = 1; turns <= 3; ++turns) {
      ScriptedDialogs dialogs;
      GridProbe g;
      fillNamed(g, 4, 5);
      g.SetOptions(g.Options() | goEditing);
      const Table before = tableOf(g);
      step.command(g, dialogs);
      ASSERT_NE(tableOf(g), before) << step.name;
      g.key(VK_ESCAPE);
      for (int i = 0; i < turns; ++i) RotateGrid(g);
      g.key(VK_Z, ssCtrl);
      EXPECT_EQ(tableOf(g), turns % 2 ? transposed(before) : before)
          << step.name << ", turned " << turns << " times";
      EXPECT_FALSE(g.CanUndo()) << step.name;
      EXPECT_TRUE(GridInvariantsHold(g)) << step.name;
    }
  }
}
