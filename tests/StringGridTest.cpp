// The base grid rules everything above it stands on.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "basegrid/StringGrid.h"
#include "support/TestSupport.h"

namespace {

// Records the hooks the base grid calls, and can refuse cells.
class HookGrid : public TStringGrid {
 public:
  // Records every cell the grid asks about, in order, and refuses only the one cell stored in
  // refuse, so tests can check both that SelectCell was consulted and what happens when the answer
  // is no.
  bool SelectCell(int ACol, int ARow) override {
    asked.push_back({ACol, ARow});
    return !(refuse && *refuse == TGridCoord{ACol, ARow});
  }
  void Click() override { ++clicks; }
  void DblClick() override { ++doubleClicks; }
  // Logs each value before passing it to the base class, so the cell still receives the text and
  // tests can count how many writes one keystroke caused.
  void SetEditText(int ACol, int ARow, const std::string& Value) override {
    edits.push_back(Value);
    TStringGrid::SetEditText(ACol, ARow, Value);
  }
  // Logs the key and then lets the base grid handle it, so a key that closes the editor still has
  // its normal effect.
  void KeyPress(TKeyChar& Key) override {
    pressed.push_back(Key);
    TStringGrid::KeyPress(Key);
  }
  std::vector<TGridCoord> asked;
  // Empty means every cell is accepted.
  std::optional<TGridCoord> refuse;
  int clicks = 0;
  int doubleClicks = 0;
  std::vector<std::string> edits;
  std::vector<TKeyChar> pressed;
};

// Screen x and y of a cell as the test support computes them, used to aim mouse events at a given
// column or row.
int cx(const TStringGrid& g, int col) {
  return GridProbe::xOf(g, col);
}
int cy(const TStringGrid& g, int row) {
  return GridProbe::yOf(g, row);
}

}  // namespace

TEST(Counts, FreshGridHasFiveByFiveWithOneFixedRowAndColumn) {
  TStringGrid g;
  EXPECT_EQ(g.ColCount(), 5);
  EXPECT_EQ(g.RowCount(), 5);
  EXPECT_EQ(g.FixedCols(), 1);
  EXPECT_EQ(g.FixedRows(), 1);
  EXPECT_EQ(g.Selection(), (TGridRect{1, 1, 1, 1}));
  EXPECT_EQ(g.Options(),
            goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine | goRangeSelect);
}

// Zero and negative counts are both raised to one, and the fixed counts drop to zero so that at
// least one fixed count stays below its total; the selection then sits on the only cell.
TEST(Counts, CountBelowOneBecomesOneAndLowersFixedCounts) {
  TStringGrid g;
  g.SetColCount(0);
  g.SetRowCount(-3);
  EXPECT_EQ(g.ColCount(), 1);
  EXPECT_EQ(g.RowCount(), 1);
  EXPECT_EQ(g.FixedCols(), 0);
  EXPECT_EQ(g.FixedRows(), 0);
  EXPECT_EQ(g.Selection(), (TGridRect{0, 0, 0, 0}));
}

// Setting the rows to 3 while three rows are fixed leaves fixed rows at 2, so that one row can
// still hold the current cell; the current cell, top row and anchor then all move to (1, 2).
TEST(Counts, CountAtFixedCountPutsCurrentCellOnFirstNonFixedCell) {
  TStringGrid g;
  g.SetRowCount(10);
  g.SetFixedRows(3);
  g.FocusCell(4, 8, false);
  g.SetRowCount(3);  // At the fixed count: fixed rows drop to 2.
  EXPECT_EQ(g.FixedRows(), 2);
  EXPECT_EQ(g.Row(), 2);
  EXPECT_EQ(g.Col(), 1);
  EXPECT_EQ(g.TopRow(), 2);
  EXPECT_EQ(g.Anchor(), (TGridCoord{1, 2}));
}

// The current cell is the bottom-right corner (8, 9). Cutting the grid to 6 rows clamps it to row
// 5, and the move is offered to SelectCell as (8, 5) before the selection collapses onto it.
TEST(Counts, ShrinkingClampsCurrentCellThroughSelectCellAndCollapsesSelection) {
  HookGrid g;
  g.SetColCount(10);
  g.SetRowCount(10);
  g.SetSelection({2, 2, 8, 9});
  g.asked.clear();
  g.SetRowCount(6);
  EXPECT_EQ(g.asked, (std::vector<TGridCoord>{{8, 5}}));
  EXPECT_EQ(g.Selection(), (TGridRect{8, 5, 8, 5}));
  // Growing leaves the current cell where it is, still collapsing the selection.
  g.SetSelection({2, 2, 4, 4});
  g.asked.clear();
  // Growing keeps (4, 4) in range, so SelectCell is not called, yet the range still shrinks to
  // that cell.
  g.SetColCount(12);
  EXPECT_TRUE(g.asked.empty());
  EXPECT_EQ(g.Selection(), (TGridRect{4, 4, 4, 4}));
}

TEST(Counts, SameCountChangesNothing) {
  TStringGrid g;
  g.SetSelection({1, 1, 3, 3});
  g.SetColCount(5);
  g.SetRowCount(5);
  EXPECT_EQ(g.Selection(), (TGridRect{1, 1, 3, 3}));
}

// Text lives apart from the counts. Shrinking and regrowing keeps it, and so does a cell at column
// 40, which was never inside the grid; only ClearAllCells removes such cells.
TEST(Cells, CellsOutsideTheCountsKeepTheirText) {
  TStringGrid g;
  g.SetCells(3, 4, "kept");
  g.SetCells(40, 2, "far");
  g.SetColCount(2);
  g.SetRowCount(2);
  EXPECT_EQ(g.Cells(3, 4), "kept");
  g.SetColCount(5);
  g.SetRowCount(5);
  EXPECT_EQ(g.Cells(3, 4), "kept");
  EXPECT_EQ(g.Cells(40, 2), "far");
  g.ClearAllCells();
  EXPECT_EQ(g.Cells(40, 2), "");
}

TEST(Cells, BytesAreStoredUnchanged) {
  TStringGrid g;
  // The length is given explicitly because the text holds a NUL byte, which would otherwise end
  // the literal early.
  const std::string bytes("a\0b\xff\n\x1a long enough to leave the handle", 38);
  g.SetCells(1, 1, bytes);
  g.SetCells(2, 1, "short");
  EXPECT_EQ(g.Cells(1, 1), bytes);
  EXPECT_EQ(g.Cells(2, 1), "short");
  // Copying a long cell within the same store survives the pool growing under it.
  TextRoom room;
  // Each pass reads cell (1, 1) through CellView into room and writes it back into the same grid,
  // cycling over columns 0 to 6 and rows 2 to 4. Cell (6, 4) is written when i % 7 == 6 and i % 3
  // == 2.
  for (int i = 0; i < 2000; ++i) g.SetCells(i % 7, 2 + i % 3, g.CellView(1, 1, room));
  EXPECT_EQ(g.Cells(6, 4), bytes);
}

// Texts around the lengths a handle holds by itself, quoted fields among them.
TEST(Cells, ShortAndQuotedTextsKeepTheirBytes) {
  using namespace std::string_literals;
  // Lengths around 7 and 9 bytes, quote characters at one end, both ends or doubled, and control
  // and high bytes test where short handles end.
  const std::vector<std::string> texts = {"",
                                          "\"",
                                          "\"\"",
                                          "\"a\"",
                                          "1234567",
                                          "12345678",
                                          "\"123456\"",
                                          "\"1234567\"",
                                          "\"12345678\"",
                                          "\"1234567",
                                          "1234567\"",
                                          "\"12\"\"45\"",
                                          "\"\"\"\"\"\"\"\"",
                                          "\"\0\xff\r\n\"\"x\""s,
                                          "x\"12345\"",
                                          "\"\"\"\"\"\"\"\"\""};
  TStringGrid g;
  for (std::size_t i = 0; i < texts.size(); ++i) g.SetCells(0, static_cast<int>(i), texts[i]);
  TextPool other;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const int r = static_cast<int>(i);
    SCOPED_TRACE(::testing::PrintToString(texts[i]));
    EXPECT_EQ(g.Cells(0, r), texts[i]);
    TextRoom room;
    EXPECT_EQ(g.CellView(0, r, room), texts[i]);
    // A short text, or a quoted field around one, takes no pool bytes and has one
    // handle, whichever way it was made.
    const std::size_t poolBefore = other.bytes();
    const TextHandle h = other.add(texts[i]);
    const bool quotedShort = texts[i].size() >= 2 && texts[i].size() <= 9 &&
                             texts[i].front() == '"' && texts[i].back() == '"';
    if (texts[i].size() <= 7 || quotedShort) {
      EXPECT_EQ(other.bytes(), poolBefore);
      EXPECT_EQ(h, g.Store().handle(0, r));
    }
    // A handle taken from another pool is placed in column 1; the cell must still read back the
    // original bytes.
    g.Store().setHandle(1, r, h, other);
    EXPECT_EQ(g.Cells(1, r), texts[i]);
    // The zero-padded copy checks that makeShortPadded, fed a buffer longer than the text, builds
    // the same handle as the grid did.
    char padded[32] = {};
    texts[i].copy(padded, texts[i].size());
    if (texts[i].size() <= TextPool::kShortMax && !texts[i].empty()) {
      const TextHandle h = TextPool::makeShortPadded(padded, texts[i].size());
      if (h != TextPool::kEmpty) {
        EXPECT_EQ(h, g.Store().handle(0, r));
      }
    }
  }
}

// Each write is about 4 KB, roughly 8 MB over 2000 writes. The pool must stay under 4 MiB, which
// requires the replaced texts to be reclaimed.
TEST(Cells, OverwrittenLongTextsAreReclaimed) {
  TStringGrid g;
  const std::string big(4096, 'x');
  for (int i = 0; i < 2000; ++i) g.SetCells(1, 1, big + std::to_string(i));
  EXPECT_EQ(g.Cells(1, 1), big + "1999");
  EXPECT_LT(g.Store().pool().bytes(), std::size_t{4} << 20);
}

// The address space this process has mapped, in bytes.
std::size_t mappedBytes() {
  // The first field of statm is the process's total mapped size in pages.
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * pageBytes();
}

// Rows cut from shared chunks, rows with pages of their own and chunks mapped ahead all
// go back when a table is dropped whole, by clearing it or by its end.
TEST(Cells, ADroppedTableGivesBackAllItsRows) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const std::size_t before = mappedBytes();
  // Runs twice: first the table is cleared and then destroyed, then it is only destroyed. Both
  // must bring mapped memory back to within 8 MiB of the start.
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "cleared");
    {
      CellStore store;
      std::vector<TextHandle> cells(10000);
      for (std::size_t c = 0; c < cells.size(); ++c) {
        cells[c] = TextPool::makeInline(std::to_string(c % 1000));
      }
      constexpr int kRows = 300000;  // 20 cells each: about 46 MiB of rows.
      store.reserveRows(kRows);
      for (int r = 0; r < kRows; ++r) {
        // Rows 7, 50007, and so on up to 250007 (six rows) get all 10000 handles instead of 20.
        const std::size_t wide = r % 50000 == 7 ? cells.size() : 20;  // 80 KB: pages of its own.
        store.setRowStart(r, std::span(cells.data(), wide));
      }
      // Maps memory for further rows that are never used, so release has to cover that space as
      // well.
      ASSERT_TRUE(store.rowMemory().prepare(100000, 20 * sizeof(TextHandle)));
      EXPECT_GT(mappedBytes(), before + 40 * kMiB);
      // Spot-checks a normal last row and a wide row before releasing, so the memory measured
      // above is really in use.
      EXPECT_EQ(store.handle(19, kRows - 1), cells[19]);
      EXPECT_EQ(store.handle(9999, 50007), cells[9999]);
      if (!destroy) {
        store.clear();
        EXPECT_EQ(store.handle(0, 0), TextPool::kEmpty);
        EXPECT_LT(mappedBytes(), before + 8 * kMiB);
      }
    }
    EXPECT_LT(mappedBytes(), before + 8 * kMiB);
  }
}

// The corners are swapped into order. The anchor takes the top-left corner and the current cell
// the bottom-right, and neither SelectCell nor Click is called.
TEST(Selection, SettingSelectionNormalisesAndAsksNothing) {
  HookGrid g;
  g.SetSelection({3, 4, 1, 2});
  EXPECT_EQ(g.Selection(), (TGridRect{1, 2, 3, 4}));
  EXPECT_EQ(g.Anchor(), (TGridCoord{1, 2}));
  EXPECT_EQ(g.Col(), 3);
  EXPECT_EQ(g.Row(), 4);
  EXPECT_TRUE(g.asked.empty());
  EXPECT_EQ(g.clicks, 0);
}

// Order on a move: SelectCell is asked about the target (2, 1), the current cell moves there, and
// then Click fires once.
TEST(Navigation, ArrowAsksSelectCellMovesThenClicks) {
  HookGrid g;
  TKey key = VK_RIGHT;
  g.KeyDown(key, 0);
  EXPECT_EQ(g.asked, (std::vector<TGridCoord>{{2, 1}}));
  EXPECT_EQ(g.Col(), 2);
  EXPECT_EQ(g.clicks, 1);
}

// SelectCell refuses (1, 2), so the row stays at 1, but Click still fires.
TEST(Navigation, RefusedMoveStaysButStillClicks) {
  HookGrid g;
  g.refuse = TGridCoord{1, 2};
  TKey key = VK_DOWN;
  g.KeyDown(key, 0);
  EXPECT_EQ(g.Row(), 1);
  EXPECT_EQ(g.clicks, 1);
}

TEST(Navigation, NoMoveAtTheEdgeMeansNoQuestionAndNoClick) {
  HookGrid g;
  // Already at column 1, a left arrow has no target, so SelectCell is not asked and Click does not
  // fire.
  TKey key = VK_LEFT;  // Column 1 is the first non-fixed column.
  g.KeyDown(key, 0);
  EXPECT_TRUE(g.asked.empty());
  EXPECT_EQ(g.clicks, 0);
}

TEST(Navigation, ShiftExtendsTheRangeOnlyWithRangeSelect) {
  TStringGrid g;
  TKey key = VK_DOWN;
  g.KeyDown(key, ssShift);
  key = VK_RIGHT;
  g.KeyDown(key, ssShift);
  EXPECT_EQ(g.Selection(), (TGridRect{1, 1, 2, 2}));
  // With goRangeSelect off, Shift+Right just moves from (2, 2) to (3, 2) and the range collapses
  // onto the new cell.
  g.SetOptions(g.Options() & ~goRangeSelect);
  key = VK_RIGHT;
  g.KeyDown(key, ssShift);
  EXPECT_EQ(g.Selection(), (TGridRect{3, 2, 3, 2}));
}

struct NavCase {
  TKey key;
  TShiftState shift;
  TGridCoord expected;
};

// Gives each parameter a readable name such as the key name, in place of gtest's byte dump.
void PrintTo(const NavCase& c, std::ostream* os) {
  *os << KeyName(c.key, c.shift);
}

class NavigationKeys : public ::testing::TestWithParam<NavCase> {};

TEST_P(NavigationKeys, MoveWithinTheNonFixedArea) {
  TStringGrid g;
  g.SetColCount(20);
  g.SetRowCount(100);
  // Each line is 64 or 24 pixels plus a 1-pixel grid line, so 65 by 25 per cell; six of each fit
  // exactly. A page is therefore five rows: PageUp from row 50 goes to 45 and PageDown goes to 55.
  g.SetClientSize(65 * 6, 25 * 6);  // One fixed plus five full rows and columns.
  g.FocusCell(5, 50, false);
  TKey key = GetParam().key;
  g.KeyDown(key, GetParam().shift);
  EXPECT_EQ((TGridCoord{g.Col(), g.Row()}), GetParam().expected);
  // Wherever it went, the current cell is in view.
  const TRect r = g.CellRect(g.Col(), g.Row());
  EXPECT_NE(r.Left, r.Right);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, NavigationKeys,
    ::testing::Values(NavCase{VK_PRIOR, 0, {5, 45}}, NavCase{VK_NEXT, 0, {5, 55}},
                      NavCase{VK_HOME, 0, {1, 50}}, NavCase{VK_END, 0, {19, 50}},
                      NavCase{VK_HOME, ssCtrl, {1, 1}}, NavCase{VK_END, ssCtrl, {19, 99}},
                      NavCase{VK_UP, 0, {5, 49}}, NavCase{VK_RIGHT, 0, {6, 50}}),
    [](const auto& info) { return KeyName(info.param.key, info.param.shift); });

TEST(Geometry, CellRectAndMouseCoordAgree) {
  TStringGrid g;
  g.SetColCount(30);
  g.SetRowCount(30);
  g.SetClientSize(300, 200);
  // Cell stride is 65 by 25. Column 2 starts at 2*65 = 130 and ends at 130+64 = 194; row 1 spans
  // 25 to 49. Column 4 starts at 260 and is clipped to 300.
  EXPECT_EQ(g.CellRect(0, 0), (TRect{0, 0, 64, 24}));
  EXPECT_EQ(g.CellRect(2, 1), (TRect{130, 25, 194, 49}));
  EXPECT_EQ(g.CellRect(4, 1), (TRect{260, 25, 300, 49}));  // Clipped at the client edge.
  EXPECT_EQ(g.CellRect(6, 1), (TRect{}));                  // Beyond the client.
  // Only whole cells are counted: (300-65)/65 gives 3 columns, and (200-25)/25 gives 7 rows.
  EXPECT_EQ(g.VisibleColCount(), 3);
  EXPECT_EQ(g.VisibleRowCount(), 7);
  EXPECT_EQ(g.MouseCoord(131, 26), (TGridCoord{2, 1}));
  // A point left of the client area hits no cell and gives (-1, -1).
  EXPECT_EQ(g.MouseCoord(-1, 5), (TGridCoord{-1, -1}));
  g.SetLeftCol(10);
  EXPECT_EQ(g.CellRect(9, 1), (TRect{}));  // Scrolled out of view.
  // With column 10 first after the fixed column, x = 70 falls into its span of 65 to 129.
  EXPECT_EQ(g.MouseCoord(70, 30), (TGridCoord{10, 1}));
  EXPECT_EQ(g.MouseCoord(10, 30), (TGridCoord{0, 1}));  // Fixed column stays.
}

TEST(Geometry, ScrollPositionStaysWithinLimits) {
  TStringGrid g;
  g.SetColCount(10);
  g.SetClientSize(65 * 4, 200);  // Fixed column plus three full columns.
  // With 10 columns and three full columns visible, the largest LeftCol is 10 - 3 = 7. Zero is
  // raised to 1, the first non-fixed column.
  g.SetLeftCol(100);
  EXPECT_EQ(g.LeftCol(), 7);
  g.SetLeftCol(0);
  EXPECT_EQ(g.LeftCol(), 1);
  g.SetColCount(3);
  // With 3 columns, column 2 ends at 194, so x = 200 lies past every column.
  EXPECT_EQ(g.MouseCoord(65 * 3 + 5, 30).X, -1);  // Past the last column.
}

TEST(Mouse, SelectingDragMovesTheAnchorAndReleaseClicks) {
  HookGrid g;
  // Pressing on a non-fixed cell starts selecting state, with a single-cell range.
  g.MouseDown(TMouseButton::mbLeft, 0, cx(g, 3), cy(g, 3));
  EXPECT_EQ(g.GridState(), TGridState::gsSelecting);
  EXPECT_EQ(g.Selection(), (TGridRect{3, 3, 3, 3}));
  // Dragging moves the anchor and leaves the current cell (3, 3) in place; the release corner then
  // sets the anchor again, giving {2, 1, 3, 3}.
  g.MouseMove(0, cx(g, 1), cy(g, 2));
  EXPECT_EQ(g.Anchor(), (TGridCoord{1, 2}));
  EXPECT_EQ(g.Col(), 3);
  g.MouseUp(TMouseButton::mbLeft, 0, cx(g, 2), cy(g, 1));
  EXPECT_EQ(g.Selection(), (TGridRect{2, 1, 3, 3}));
  EXPECT_EQ(g.clicks, 1);
  EXPECT_EQ(g.GridState(), TGridState::gsNormal);
}

// A press on a fixed cell selects its row (its column from a fixed row); one on no cell
// leaves the selection. Either way the grid stays in its normal state and clicks nothing.
TEST(Mouse, PressOnFixedCellSelectsItsLineInNormalState) {
  HookGrid g;
  g.SetSelection({1, 1, 2, 2});
  // Selecting state is forced first, to show that a press on a fixed cell or on empty space resets
  // it to normal.
  g.SetGridState(TGridState::gsSelecting);
  g.MouseDown(TMouseButton::mbLeft, 0, cx(g, 0), cy(g, 2));
  EXPECT_EQ(g.GridState(), TGridState::gsNormal);
  // The press on fixed column 0 at row 2 selects row 2 across the non-fixed columns 1 to 4.
  EXPECT_EQ(g.Selection(), (TGridRect{1, 2, 4, 2}));
  g.MouseUp(TMouseButton::mbLeft, 0, cx(g, 0), cy(g, 2));
  EXPECT_EQ(g.clicks, 0);
  g.SetSelection({1, 1, 2, 2});
  g.SetGridState(TGridState::gsSelecting);
  g.MouseDown(TMouseButton::mbLeft, 0, cx(g, 0), g.ClientHeight() - 1);  // Below the rows.
  EXPECT_EQ(g.GridState(), TGridState::gsNormal);
  EXPECT_EQ(g.Selection(), (TGridRect{1, 1, 2, 2}));
  g.MouseUp(TMouseButton::mbLeft, 0, cx(g, 0), g.ClientHeight() - 1);
  EXPECT_EQ(g.clicks, 0);
}

TEST(Mouse, SecondPressOfDoubleClickIsOnlyADoubleClick) {
  HookGrid g;
  g.SetGridState(TGridState::gsSelecting);
  // A press flagged ssDouble only calls DblClick: nothing is asked, and the state set before is
  // left unchanged.
  g.MouseDown(TMouseButton::mbLeft, ssDouble, cx(g, 3), cy(g, 3));
  EXPECT_EQ(g.doubleClicks, 1);
  EXPECT_TRUE(g.asked.empty());
  EXPECT_EQ(g.GridState(), TGridState::gsSelecting);
}

TEST(Editor, CharacterOpensEditorReplacingTextAndEveryKeystrokeIsWritten) {
  HookGrid g;
  g.SetOptions(g.Options() | goEditing);
  g.SetCells(1, 1, "old");
  // The first character replaces "old" rather than adding to it, and each keystroke writes the
  // whole editor text through SetEditText.
  g.CharInput('n');
  g.CharInput('e');
  g.CharInput('w');
  EXPECT_TRUE(g.EditorMode());
  EXPECT_EQ(g.edits, (std::vector<std::string>{"n", "ne", "new"}));
  EXPECT_EQ(g.Cells(1, 1), "new");
  g.CharInput('\r');  // Enter reaches KeyPress and closes the editor, writing its text.
  EXPECT_FALSE(g.EditorMode());
  EXPECT_EQ(g.edits.back(), "new");
  EXPECT_EQ(g.pressed, (std::vector<TKeyChar>{'\r'}));
}

TEST(Editor, BackspaceOpensEditorWithTheTextGone) {
  HookGrid g;
  g.SetOptions(g.Options() | goEditing);
  g.SetCells(1, 1, "old");
  // Backspace opens the editor already empty, writes that to the cell, and is not passed to
  // KeyPress.
  g.CharInput('\b');
  EXPECT_EQ(g.Cells(1, 1), "");
  EXPECT_TRUE(g.pressed.empty());
}

TEST(Editor, EnterAndF2OpenWithTheCellTextAndCallNothing) {
  // F2 and Enter should behave the same, so both openers are run through the same checks.
  const std::pair<const char*, std::function<void(HookGrid&)>> openers[] = {
      {"F2",
       [](HookGrid& g) {
         TKey f2 = VK_F2;
         g.KeyDown(f2, 0);
       }},
      {"Enter", [](HookGrid& g) { g.CharInput('\r'); }},
  };
  for (const auto& [name, open] : openers) {
    HookGrid g;
    g.SetOptions(g.Options() | goEditing);
    g.SetCells(1, 1, "keep");
    open(g);
    EXPECT_TRUE(g.EditorMode()) << name;
    EXPECT_EQ(g.Editor().Text, "keep") << name;
    EXPECT_FALSE(g.Editor().AllSelected) << name;  // Typing adds to the text.
    EXPECT_TRUE(g.edits.empty()) << name;
    // Edits made inside the editor reach the cell immediately.
    g.EditorTextChanged("keeps");
    EXPECT_EQ(g.Cells(1, 1), "keeps") << name;
    // Escape closes the editor but keeps the text already written; it does not restore "keep".
    TKey esc = VK_ESCAPE;
    g.KeyDown(esc, 0);
    EXPECT_FALSE(g.EditorMode()) << name;
    EXPECT_EQ(g.Cells(1, 1), "keeps") << name;
  }
}

TEST(Editor, WithoutEditingCharactersReachKeyPress) {
  HookGrid g;
  // With goEditing off, even Enter reaches KeyPress without opening an editor.
  g.CharInput('a');
  g.CharInput('\r');
  EXPECT_FALSE(g.EditorMode());
  EXPECT_EQ(g.pressed, (std::vector<TKeyChar>{'a', '\r'}));
}

TEST(Editor, MovingTheCurrentCellClosesTheEditorFirst) {
  HookGrid g;
  g.SetOptions(g.Options() | goEditing);
  g.CharInput('x');
  TKey down = VK_DOWN;
  // The editor closes, keeping "x" in (1, 1), before the current cell moves down to row 2.
  g.KeyDown(down, 0);
  EXPECT_FALSE(g.EditorMode());
  EXPECT_EQ(g.Cells(1, 1), "x");
  EXPECT_EQ(g.Row(), 2);
}

TEST(Paint, PenIsLeftAtTheOrdinaryLineColour) {
  // The final pen colour depends on the background: silver lines on white, gray lines on silver.
  for (const auto& [background, lines] :
       {std::pair{clWhite, clSilver}, std::pair{clSilver, clGray}}) {
    TStringGrid g;
    g.Color = background;
    g.SetCells(2, 2, "text");
    RecordingCanvas canvas;
    g.Paint(canvas);
    EXPECT_EQ(canvas.Pen.Color, lines);
    // Only cell (2, 2) has text, so there is exactly one text operation, drawn in that cell's
    // rectangle.
    const auto texts = canvas.of(RecordingCanvas::Op::Text);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rect, g.CellRect(2, 2));
    const auto fills = canvas.of(RecordingCanvas::Op::Fill);
    // The fixed corner cell must be filled with the button-face colour whatever the background.
    const bool fixedInFace = std::any_of(fills.begin(), fills.end(), [&](const auto& f) {
      return f.rect == g.CellRect(0, 0) && f.brush.Color == clBtnFace;
    });
    EXPECT_TRUE(fixedInFace);
  }
}

TEST(Paint, CostFollowsTheScreenNotTheTable) {
  TStringGrid small;
  TStringGrid big;
  small.SetRowCount(100);
  // A million rows scrolled to the middle must cause the same number of canvas calls as 100 rows,
  // because only visible cells are drawn.
  big.SetRowCount(1'000'000);
  big.SetTopRow(500'000);
  RecordingCanvas a;
  RecordingCanvas b;
  small.Paint(a);
  big.Paint(b);
  EXPECT_EQ(b.calls.size(), a.calls.size());
}
