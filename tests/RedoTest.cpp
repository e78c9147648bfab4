// Redo: steps undone come back one by one until a new edit starts another branch.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

#include "app/TableFiles.h"
#include "support/TestSupport.h"

namespace {

using Table = std::vector<std::vector<std::string>>;

Table transposed(const Table& t) {
  Table m(t.empty() ? 0 : t[0].size(), std::vector<std::string>(t.size()));
  for (std::size_t r = 0; r < t.size(); ++r) {
    for (std::size_t c = 0; c < t[r].size(); ++c) m[c][r] = t[r][c];
  }
  return m;
}

struct Redo : ::testing::Test {
  void SetUp() override {
    fillNamed(g, 5, 6);
    g.SetOptions(g.Options() | goEditing);
  }
  void edit(int col, int row, const std::string& text) {
    g.FocusCell(col, row, false);
    g.type(text);
    g.HideEditor();
  }
  GridProbe g;
  ScriptedDialogs dialogs;
};

// The commands of the random runs, each a step of its own; every box is answered Yes.
using Command = std::function<void(GridProbe&, ScriptedDialogs&, std::mt19937&)>;

int below(std::mt19937& rng, int n) {
  return static_cast<int>(rng() % static_cast<unsigned>(n));
}
TGridRect someBlock(const GridProbe& g, std::mt19937& rng) {
  const int l = below(rng, g.ColCount());
  const int t = below(rng, g.RowCount());
  return {l, t, l + below(rng, g.ColCount() - l), t + below(rng, g.RowCount() - t)};
}

const Command kCommands[] = {
    [](GridProbe& g, ScriptedDialogs&, std::mt19937& rng) {  // Typed into one cell.
      g.FocusCell(below(rng, g.ColCount()), below(rng, g.RowCount()), false);
      g.type(std::string(1 + below(rng, 12), static_cast<char>('a' + below(rng, 26))));
      g.HideEditor();
    },
    [](GridProbe& g, ScriptedDialogs&, std::mt19937& rng) {  // Typed into a block.
      g.SetSelection(someBlock(g, rng));
      g.type("block text longer than a handle");
      g.HideEditor();
    },
    [](GridProbe& g, ScriptedDialogs&, std::mt19937& rng) {  // Cleared.
      g.SetSelection(someBlock(g, rng));
      g.key(VK_DELETE);
    },
    [](GridProbe& g, ScriptedDialogs& d, std::mt19937& rng) {  // Copied or moved, overlapping.
      g.SetSelection(someBlock(g, rng));
      g.key(below(rng, 2) ? VK_X : VK_C, ssCtrl);
      for (int i = below(rng, 3); i >= 0; --i) g.key(below(rng, 2) ? VK_DOWN : VK_RIGHT);
      d.answer(mrOk);  // Refused when the block could not move away from itself.
      g.key(VK_V, ssCtrl);
      d.answers.clear();
      g.key(VK_ESCAPE);
    },
    [](GridProbe& g, ScriptedDialogs& d, std::mt19937& rng) {  // A line inserted.
      g.FocusCell(below(rng, g.ColCount()), below(rng, g.RowCount()), false);
      d.answer(mrYes);
      g.key(VK_INSERT, ssShift);
    },
    [](GridProbe& g, ScriptedDialogs& d, std::mt19937& rng) {  // Lines deleted.
      g.SetSelection(someBlock(g, rng));
      d.answer(mrYes);
      g.key(VK_DELETE, ssCtrl);
    },
};

}  // namespace

// Random runs of edits, undos, redos and rotations, checked against the history of whole
// tables: undo shows the table before the step, redo the one after it, a rotation turns
// every table of the history, and an edit drops what lay ahead.
TEST(RedoHistory, UndoAndRedoWalkTheTablesAsTheyWere) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    ScriptedDialogs dialogs;
    GridProbe g;
    fillNamed(g, 4 + below(rng, 3), 4 + below(rng, 4));
    g.SetOptions(g.Options() | goEditing);
    std::vector<Table> history{tableOf(g)};
    std::size_t at = 0;
    for (int step = 0; step < 60; ++step) {
      const int what = below(rng, 10);
      if (what < 4) {
        const int before = g.FUndoIndex;
        kCommands[below(rng, std::size(kCommands))](g, dialogs, rng);
        if (g.FUndoIndex != before) {
          history.resize(at + 1);
          history.push_back(tableOf(g));
          ++at;
        } else if (tableOf(g) != history[at]) {
          // The rectangle just edited, edited again: the newest step goes on.
          ASSERT_GT(at, 0u);
          history.resize(at + 1);
          history[at] = tableOf(g);
        }
      } else if (what < 6) {
        if (below(rng, 2)) {
          g.key(VK_Z, ssCtrl);
        } else {
          g.key(VK_BACK, ssAlt);
        }
        if (at > 0) --at;
      } else if (what < 8) {
        if (below(rng, 2)) {
          g.key(VK_Y, ssCtrl);
        } else {
          g.key(VK_Z, ssCtrl | ssShift);
        }
        if (at + 1 < history.size()) ++at;
      } else {
        RotateGrid(g);
        for (Table& t : history) t = transposed(t);
      }
      ASSERT_EQ(tableOf(g), history[at]) << "seed " << seed << " step " << step;
      ASSERT_EQ(g.CanUndo(), at > 0) << "seed " << seed << " step " << step;
      ASSERT_EQ(g.CanRedo(), at + 1 < history.size()) << "seed " << seed << " step " << step;
      ASSERT_TRUE(GridInvariantsHold(g)) << "seed " << seed << " step " << step;
    }
  }
}

TEST_F(Redo, EachKeyRedoesWhatCtrlZUndid) {
  const std::pair<TKey, TShiftState> redoKeys[] = {{VK_Y, ssCtrl}, {VK_Z, ssCtrl | ssShift}};
  for (const auto& [key, shift] : redoKeys) {
    edit(1, 1, "first");
    edit(2, 2, "second");
    const Table edited = tableOf(g);
    g.key(VK_Z, ssCtrl);
    g.key(VK_Z, ssCtrl);
    g.SetModified(false);
    g.key(key, shift);
    EXPECT_EQ(g.Cells(1, 1), "first");
    EXPECT_EQ(g.Cells(2, 2), nameOf(2, 2));
    EXPECT_TRUE(g.Modified());  // The table differs from what was last saved or loaded.
    g.key(key, shift);
    EXPECT_EQ(tableOf(g), edited);
    EXPECT_FALSE(g.CanRedo());
    g.key(key, shift);  // Nothing left: nothing happens, nothing is said.
    EXPECT_EQ(tableOf(g), edited);
    EXPECT_TRUE(dialogs.events.empty());
    g.Undo();
    g.Undo();
  }
}

// Ctrl+Shift+Z used to undo as Ctrl+Z does; with nothing to redo it must not undo now.
TEST_F(Redo, CtrlShiftZWithNothingToRedoUndoesNothing) {
  edit(1, 1, "x");
  g.key(VK_Z, ssCtrl | ssShift);
  EXPECT_EQ(g.Cells(1, 1), "x");
  EXPECT_TRUE(g.CanUndo());
}

TEST_F(Redo, ANewEditDropsWhatWasUndone) {
  edit(1, 1, "x");
  g.Undo();
  ASSERT_TRUE(g.CanRedo());
  edit(3, 3, "y");
  EXPECT_FALSE(g.CanRedo());
  g.key(VK_Y, ssCtrl);
  EXPECT_EQ(g.Cells(1, 1), nameOf(1, 1));
}

TEST_F(Redo, KeysThatDoNotRedo) {
  edit(1, 1, "x");
  g.Undo();
  const Table undone = tableOf(g);
  g.FocusCell(2, 2, false);
  g.key(VK_F2);  // The open editor keeps Ctrl+Y for its own text.
  g.key(VK_Y, ssCtrl);
  EXPECT_EQ(tableOf(g), undone);
  g.HideEditor();
  g.SetOptions(g.Options() & ~goEditing);
  g.key(VK_Y, ssCtrl);
  EXPECT_EQ(tableOf(g), undone);
  EXPECT_EQ(dialogs.beeps(), 1);
  g.key(VK_Y);  // Without Ctrl, outside edit mode: a beep, as for any letter.
  EXPECT_EQ(tableOf(g), undone);
  g.SetOptions(g.Options() | goEditing);
  g.key(VK_Y, ssAlt);
  EXPECT_EQ(tableOf(g), undone);
  EXPECT_TRUE(g.CanRedo());
}

TEST_F(Redo, LoadDropsWhatWasUndone) {
  TempDir dir;
  edit(1, 1, "x");
  g.Undo();
  LoadGrid(g, dir.write("t.csv", "p,q\r\n"));
  EXPECT_FALSE(g.CanRedo());
  g.key(VK_Y, ssCtrl);
  EXPECT_EQ(tableOf(g), (Table{{"p", "q"}}));
}

// Redo follows the table through a rotation as undo does: rows deleted, undone, the table
// turned, and the redo takes out the same lines, now columns.
TEST_F(Redo, LineStepsFollowARotation) {
  fillGrid(g, {{"a", "b", "c"}, {"d", "e", "f"}, {"g", "h", "i"}, {"j", "k", "l"}});
  g.SetSelection({0, 1, 2, 2});
  dialogs.answer(mrYes);
  g.key(VK_DELETE, ssCtrl);
  g.Undo();
  RotateGrid(g);
  g.key(VK_Y, ssCtrl);
  EXPECT_EQ(tableOf(g), (Table{{"a", "j"}, {"b", "k"}, {"c", "l"}}));
  g.key(VK_Z, ssCtrl);
  EXPECT_EQ(tableOf(g), (Table{{"a", "d", "g", "j"}, {"b", "e", "h", "k"}, {"c", "f", "i", "l"}}));
  EXPECT_TRUE(GridInvariantsHold(g));
}

// The texts a redo needs are held with the table, as the journal's are.
TEST_F(Redo, RedoStepsCountInTheMemoryHeld) {
  const std::string longText(400, 'L');
  g.SetSelection({0, 0, 4, 5});
  g.FillSelection(longText);
  g.Undo();
  g.Store().compactIfWasteful();
  const std::size_t redoTexts = 30 * longText.size();
  EXPECT_GE(g.MemoryUse(), g.TStringGrid::MemoryUse() + redoTexts);
  g.Redo();  // The step that undoes it again holds the short names only.
  EXPECT_LT(g.MemoryUse(), g.TStringGrid::MemoryUse() + redoTexts);
}

// The exchange an undo or redo of one block makes: on ragged rows, rows not held at all,
// texts inside their handles and in pools; checked against a map of every cell.
TEST(BlockTrade, CellsAndSavedTextsChangePlaces) {
  const std::string texts[] = {
      "", "a", "short", "\"quoted\"", "longer than a handle", std::string(300, 'L')};
  for (unsigned seed = 1; seed <= 200; ++seed) {
    std::mt19937 rng(seed);
    CellStore store;
    std::map<std::pair<int, int>, std::string> cells;
    for (int r = 0; r < 8; ++r) {
      if (below(rng, 4) == 0) continue;  // A row the store does not hold.
      for (int c = below(rng, 7); c >= 0; --c) {
        const std::string& text = texts[below(rng, 6)];
        store.set(c, r, text);
        cells[{c, r}] = text;
      }
    }
    const int left = below(rng, 6);
    const int top = below(rng, 8);
    const TGridRect rect{left, top, left + below(rng, 5), top + below(rng, 5)};
    TextPool saved;
    std::vector<TextHandle> values;
    std::vector<std::string> incoming;
    for (int r = rect.Top; r <= rect.Bottom; ++r) {
      for (int c = rect.Left; c <= rect.Right; ++c) {
        incoming.push_back(texts[below(rng, 6)]);
        values.push_back(saved.add(incoming.back()));
      }
    }
    TextPool into;
    store.swapBlock(rect, values.data(), saved, into);
    std::size_t i = 0;
    TextRoom room;
    TextRoom savedRoom;
    for (int r = rect.Top; r <= rect.Bottom; ++r) {
      for (int c = rect.Left; c <= rect.Right; ++c, ++i) {
        ASSERT_EQ(store.get(c, r, room), incoming[i]) << "seed " << seed << " at " << c << "," << r;
        ASSERT_EQ(into.view(values[i], savedRoom), (cells[{c, r}])) << "seed " << seed;
        cells[{c, r}] = incoming[i];
      }
    }
    for (const auto& [at, text] : cells) {
      ASSERT_EQ(store.get(at.first, at.second, room), text) << "seed " << seed;
    }
  }
}
