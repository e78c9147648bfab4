// The view hears of every cell a command changed: each changed value lies in a reported
// rectangle, found by comparing the whole table before and after.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/TableFiles.h"
#include "support/TestSupport.h"

namespace {

// Records each rectangle reported through cellsChanged and counts tableReset calls; the other
// notifications are accepted and ignored.
struct Notices : GridObserver {
  void gridInvalidated() override {}
  void cellsInvalidated(const TGridRect&) override {}
  void gridScrolled() override {}
  void editorChanged() override {}
  void focusWanted() override {}
  void cellsChanged(const TGridRect& cells) override { changed.push_back(cells); }
  void tableReset() override { ++resets; }
  std::vector<TGridRect> changed;
  int resets = 0;
};

using Snapshot = std::vector<std::vector<std::string>>;

// Copies every cell row by row; Cells takes the column first, then the row.
Snapshot snapshot(const TStringGrid& g) {
  Snapshot s(static_cast<std::size_t>(g.RowCount()));
  for (int r = 0; r < g.RowCount(); ++r) {
    for (int c = 0; c < g.ColCount(); ++c) s[static_cast<std::size_t>(r)].push_back(g.Cells(c, r));
  }
  return s;
}

}  // namespace

// Each case's setup runs with no observer attached, then the command runs while watched, and each
// cell whose text differs between the snapshots must lie in at least one reported rectangle.
TEST(ChangeNotices, EveryChangedCellIsReported) {
  struct Case {
    const char* name;
    std::function<void(GridProbe&, ScriptedDialogs&)> command;
    std::function<void(GridProbe&, ScriptedDialogs&)> before = nullptr;  // Unwatched.
  };
  const Case cases[] = {
      {"typing",
       [](GridProbe& g, ScriptedDialogs&) {
         g.CharInput('x');
         g.CharInput('y');
       }},
      {"clearing a block",
       [](GridProbe& g, ScriptedDialogs&) {
         g.SetSelection({1, 1, 3, 4});
         g.key(VK_DELETE);
       }},
      {"pasting a copy",
       [](GridProbe& g, ScriptedDialogs&) {
         g.SetSelection({1, 1, 2, 2});
         g.BeginCopy(false);
         g.key(VK_RIGHT);
         g.key(VK_DOWN);
         g.PasteBlock();
       }},
      {"moving a block",
       [](GridProbe& g, ScriptedDialogs&) {
         g.SetSelection({2, 2, 3, 3});
         g.BeginCopy(true);
         g.key(VK_LEFT);
         g.PasteBlock();
       }},
      {"undoing a fill", [](GridProbe& g, ScriptedDialogs&) { g.Undo(); },
       [](GridProbe& g, ScriptedDialogs&) {
         g.SetSelection({1, 1, 4, 2});
         g.FillSelection("f");
       }},
      {"deleting lines",
       [](GridProbe& g, ScriptedDialogs& d) {
         g.SetSelection({1, 2, 1, 3});
         d.answer(mrYes);
         g.DeleteLines();
       }},
      {"undoing a line deletion", [](GridProbe& g, ScriptedDialogs&) { g.Undo(); },
       [](GridProbe& g, ScriptedDialogs& d) {
         g.SetSelection({1, 2, 1, 2});
         d.answer(mrYes);
         g.DeleteLines();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GridProbe g;
    ScriptedDialogs dialogs;
    fillNamed(g, 6, 7, 1, 1);
    g.SetOptions(g.Options() | goEditing);
    if (c.before) c.before(g, dialogs);
    Notices notices;
    // Taken before the observer is attached, so the unwatched setup's changes are already part of
    // the baseline.
    const Snapshot before = snapshot(g);
    g.SetObserver(&notices);
    c.command(g, dialogs);
    // Detached because notices is destroyed at the end of each pass while g, declared earlier, is
    // still alive.
    g.SetObserver(nullptr);
    const Snapshot after = snapshot(g);
    const auto reported = [&](int col, int row) {
      for (const TGridRect& r : notices.changed) {
        if (col >= r.Left && col <= r.Right && row >= r.Top && row <= r.Bottom) return true;
      }
      return false;
    };
    int changedCells = 0;
    // Rows are walked up to the larger count, and a missing row reads as empty strings. If a
    // deletion shrinks the table from 7 rows to 5, rows 5 and 6 compare their old text with "", so
    // the vacated rows must be reported too.
    for (std::size_t r = 0; r < std::max(before.size(), after.size()); ++r) {
      for (int col = 0; col < g.ColCount(); ++col) {
        const auto cell = [&](const Snapshot& s) {
          return r < s.size() ? s[r][static_cast<std::size_t>(col)] : std::string();
        };
        if (cell(before) == cell(after)) continue;
        ++changedCells;
        EXPECT_TRUE(reported(col, static_cast<int>(r))) << "col " << col << " row " << r;
      }
    }
    // Keeps the check from passing with nothing to check, and rules out a reset standing in for
    // rectangles.
    EXPECT_GT(changedCells, 0);
    EXPECT_EQ(notices.resets, 0);
  }
}

// Loading and rotating each send one tableReset, so the count accumulates to 1 after loading and 2
// after rotating.
TEST(ChangeNotices, LoadAndRotateResetTheTable) {
  TempDir dir;
  GridProbe g;
  Notices notices;
  g.SetObserver(&notices);
  LoadGrid(g, dir.write("t.csv", "a,b\r\nc,d\r\n"));
  EXPECT_EQ(notices.resets, 1);
  RotateGrid(g);
  EXPECT_EQ(notices.resets, 2);
  g.SetObserver(nullptr);
}
