// Pasting values from other programs: cutting their text, the block written at the
// current cell, its one undo step and the keys that ask for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/PastedCsv.h"
#include "app/TableFiles.h"
#include "grid/TabbedText.h"
#include "platform/MemoryBudget.h"
#include "support/TestSupport.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The table as it should be after pasting plain values (no character that a format
// quotes or refuses) with the top-left at (col, row): the obvious overlay.
Rows overlay(Rows table, int col, int row, const Rows& block) {
  // The block is as wide as its longest row, so ragged rows count as padded with empty values:
  // {{"p","q","r"},{"s"},{}} is three wide, and its second and third rows clear columns col+1 and
  // col+2.
  std::size_t width = 0;
  for (const auto& r : block) width = std::max(width, r.size());
  // Counts only grow. A five-row table with a three-row block at row 4 gives max(5, 4 + 3) = 7
  // rows, and an empty table takes its width from the block alone.
  const std::size_t rows = std::max(table.size(), row + block.size());
  const std::size_t cols = std::max(table.empty() ? 0 : table[0].size(), col + width);
  table.resize(rows);
  // Every row, including the table's own rows, is widened to the new column count with empty
  // cells.
  for (auto& r : table) r.resize(cols);
  for (std::size_t r = 0; r < block.size(); ++r) {
    for (std::size_t c = 0; c < width; ++c) {
      // Cells past a short block row's end become "" instead of keeping the table's value, as a
      // paste empties the rest of its block.
      table[row + r][col + c] = c < block[r].size() ? block[r][c] : "";
    }
  }
  return table;
}

// One paste: the cell where the block's top-left goes, then the values row by row.
struct BlockCase {
  const char* name;
  int col, row;
  Rows block;
};

// Lets gtest print the case's name in failure messages in place of the struct's bytes.
void PrintTo(const BlockCase& c, std::ostream* os) {
  *os << c.name;
}

class PasteBlock : public ::testing::TestWithParam<BlockCase> {};

// Fills the grid through fillNamed and adds goEditing to the options it already has. It returns
// the same grid.
GridProbe* editingGrid(GridProbe& g, int cols, int rows) {
  fillNamed(g, cols, rows, 1, 1);
  g.SetOptions(g.Options() | goEditing);
  return &g;
}

}  // namespace

TEST_P(PasteBlock, LandsAtTheCurrentCellAndGrowsTheTableWhereItNeeds) {
  ScriptedDialogs dialogs;
  GridProbe g;
  editingGrid(g, 4, 5);
  const Rows before = tableOf(g);
  const BlockCase& c = GetParam();
  g.FocusCell(c.col, c.row, false);
  // The second value counts characters dropped before the paste. It is zero here, so no beep is
  // expected.
  g.PasteTable({c.block, 0});
  EXPECT_EQ(tableOf(g), overlay(before, c.col, c.row, c.block));
  EXPECT_EQ(g.Col(), c.col);
  EXPECT_EQ(g.Row(), c.row);
  EXPECT_TRUE(g.Modified());
  // Neither a beep nor a box: every block fits the grid and loses nothing.
  EXPECT_TRUE(dialogs.events.empty());
  EXPECT_TRUE(GridInvariantsHold(g, false));
  // One step takes all of it back, the counts included.
  g.key(VK_Z, ssCtrl);
  EXPECT_EQ(tableOf(g), before);
  // Nothing before the paste was recorded as an undo step, so one undo empties the history.
  EXPECT_FALSE(g.CanUndo());
  // Redo pastes it again, the counts included, and undo takes it back again.
  g.key(VK_Y, ssCtrl);
  EXPECT_EQ(tableOf(g), overlay(before, c.col, c.row, c.block));
  g.key(VK_Z, ssCtrl);
  EXPECT_EQ(tableOf(g), before);
}

// The lambda names each instantiated test after its case.
INSTANTIATE_TEST_SUITE_P(
    Paste, PasteBlock,
    ::testing::Values(BlockCase{"OneCell", 2, 2, {{"x"}}},
                      BlockCase{"InsideTheTable", 1, 1, {{"p", "q"}, {"r", "s"}}},
                      BlockCase{"PastTheRightEdge", 3, 1, {{"p", "q", "t"}}},
                      BlockCase{"PastTheLastRow", 1, 4, {{"p"}, {"q"}, {"r"}}},
                      BlockCase{"PastBoth", 3, 4, {{"p", "q"}, {"r", "s"}, {"t", "u"}}},
                      BlockCase{
                          "ShortRowsEmptyTheRestOfTheBlock", 1, 1, {{"p", "q", "r"}, {"s"}, {}}},
                      BlockCase{"EmptyValuesClearCells", 1, 2, {{"", ""}, {"", "z"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Paste, ValuesBecomeFieldsOfAQuotedTable) {
  ScriptedDialogs dialogs;
  GridProbe g;
  fillGrid(g, {{"h1", "h2", "h3"}, {"\"kept quoted\"", "plain", "x"}});
  TableFormat format;
  format.Break = LineBreak::Lf;
  format.Quoted = true;
  g.SetFormat(format);
  g.SetOptions(g.Options() | goEditing);
  g.FocusCell(0, 1, false);
  // The paste starts at column 0 of row 1, so it overwrites the second row and adds a third. The
  // first row stays as it was.
  g.PasteTable({{{"y", "a,b", "say \"hi\""}, {"two\nlines", "cr\rhere", ""}}, 0});
  // A quoted table's cells hold fields in quoted form, so each non-empty value is wrapped in
  // quotes with its inner quotes doubled, while an empty value stays empty. CR and LF inside
  // values are kept.
  EXPECT_EQ(tableOf(g), (Rows{{"h1", "h2", "h3"},
                              {"\"y\"", "\"a,b\"", "\"say \"\"hi\"\"\""},
                              {"\"two\nlines\"", "\"cr\rhere\"", ""}}));
  EXPECT_EQ(dialogs.beeps(), 0);
}

TEST(Paste, WhatTheClassicFormatCannotHoldIsDroppedWithOneBeep) {
  ScriptedDialogs dialogs;
  GridProbe g;
  editingGrid(g, 3, 3);
  g.FocusCell(1, 1, false);
  // Two characters were already left out on the way in (the encoding could not hold them).
  g.PasteTable({{{"a,b", "c\rd"}, {"e\x1a", "lf\nstays"}}, 2});
  EXPECT_EQ(g.Cells(1, 1), "ab");
  EXPECT_EQ(g.Cells(2, 1), "cd");
  EXPECT_EQ(g.Cells(1, 2), "e");
  EXPECT_EQ(g.Cells(2, 2), "lf\nstays");
  EXPECT_EQ(dialogs.beeps(), 1);
  EXPECT_TRUE(dialogs.boxes().empty());
  // A single character left out beeps too.
  g.PasteTable({{{"x,"}}, 0});
  EXPECT_EQ(g.Cells(1, 1), "x");
  EXPECT_EQ(dialogs.beeps(), 2);
}

TEST(Paste, NothingToPasteButDroppedCharactersOnlyBeeps) {
  ScriptedDialogs dialogs;
  GridProbe g;
  editingGrid(g, 3, 3);
  const Rows before = tableOf(g);
  // An empty block with a nonzero dropped count leaves the table alone and records no step, but it
  // still beeps.
  g.PasteTable({{}, 1});
  EXPECT_EQ(tableOf(g), before);
  EXPECT_EQ(dialogs.beeps(), 1);
  EXPECT_FALSE(g.CanUndo());
}

TEST(Paste, UndoBringsBackCellsBeyondTheFormerCountsAndTheCounts) {
  ScriptedDialogs dialogs;
  GridProbe g;
  editingGrid(g, 4, 4);
  // Both cells lie beyond the 4 x 4 counts, and the paste must keep what they hold for undo to
  // bring back.
  g.SetCells(4, 2, "hidden right");  // Outside the counts: kept, not shown.
  g.SetCells(1, 5, "hidden below");
  g.FocusCell(3, 2, false);
  g.PasteTable({{{"p", "q"}, {"r", "s"}, {"t", "u"}, {"v", "w"}}, 0});
  // The block is two wide and four tall at (3,2): 3 + 2 = 5 columns and 2 + 4 = 6 rows. It
  // overwrites the hidden value at (4,2).
  EXPECT_EQ(g.ColCount(), 5);
  EXPECT_EQ(g.RowCount(), 6);
  EXPECT_EQ(g.Cells(4, 2), "q");
  // The next edit, even of the same cell, is a step of its own.
  g.SetEditText(3, 2, "typed");
  // The first undo takes back only the typing, leaving the pasted "p". The second undo takes back
  // the paste, restoring the counts and both hidden values.
  g.key(VK_Z, ssCtrl);
  EXPECT_EQ(g.Cells(3, 2), "p");
  g.key(VK_Z, ssCtrl);
  EXPECT_EQ(g.ColCount(), 4);
  EXPECT_EQ(g.RowCount(), 4);
  EXPECT_EQ(g.Cells(4, 2), "hidden right");
  EXPECT_EQ(g.Cells(1, 5), "hidden below");
  EXPECT_EQ(g.Cells(3, 2), nameOf(3, 2));
  EXPECT_EQ(g.Cells(3, 3), nameOf(3, 3));
}

TEST(Paste, UndoAfterRotateShrinksTheMirroredCounts) {
  ScriptedDialogs dialogs;
  GridProbe g;
  editingGrid(g, 3, 4);
  g.FocusCell(2, 3, false);
  // Pasting three values at (2,3) gives 2 + 3 = 5 columns.
  g.PasteTable({{{"p", "q", "r"}}, 0});  // 3 x 4 grows to 5 x 4.
  RotateGrid(g);                         // 4 x 5.
  ASSERT_EQ(g.ColCount(), 4);
  ASSERT_EQ(g.RowCount(), 5);
  // The paste is undone after the rotation, so the growth it takes back lies in the rows: 5 rows
  // shrink to 3 while the 4 columns stay.
  g.Undo();
  EXPECT_EQ(g.ColCount(), 4);
  EXPECT_EQ(g.RowCount(), 3);
  // After rotating, (3,2) is the former (2,3), where "p" landed.
  EXPECT_EQ(g.Cells(3, 2), nameOf(2, 3));
  g.Redo();
  EXPECT_EQ(g.ColCount(), 4);
  EXPECT_EQ(g.RowCount(), 5);
  EXPECT_EQ(g.Cells(3, 2), "p");
  EXPECT_EQ(g.Cells(3, 4), "r");
}

TEST(Paste, ABlockPastTheGridsLimitIsCutAndTold) {
  ScriptedDialogs dialogs;
  // The scripted answer closes the one message that reports the cut.
  dialogs.answer(mrOk);
  GridProbe g;
  editingGrid(g, 3, 3);
  g.SetRowCount(kMaxGridIndex);
  g.FocusCell(1, kMaxGridIndex - 2, false);
  // Only two of the three rows fit below kMaxGridIndex - 2, so "c" is cut and the row count stays
  // at the limit.
  g.PasteTable({{{"a"}, {"b"}, {"c"}}, 0});
  EXPECT_EQ(g.RowCount(), kMaxGridIndex);
  EXPECT_EQ(g.Cells(1, kMaxGridIndex - 2), "a");
  EXPECT_EQ(g.Cells(1, kMaxGridIndex - 1), "b");
  ASSERT_EQ(dialogs.boxes().size(), 1u);
  EXPECT_NE(dialogs.boxes()[0].Text.find("more lines than the grid can hold"), std::string::npos);
}

// ---- Keys ----------------------------------------------------------------------------

namespace {

struct PasteKeys : ::testing::Test {
  void SetUp() override {
    editingGrid(g, 4, 5);
    before = tableOf(g);
    // Stands in for another program's text. It counts every request, and it returns false (nothing
    // offered) once offered is reset.
    g.OnOutsideText = [this](PastedTable& table) {
      ++asked;
      if (!offered) return false;
      table = *offered;
      return true;
    };
    // Every key paste in these tests lands at (2,2).
    g.FocusCell(2, 2, false);
  }
  GridProbe g;
  ScriptedDialogs dialogs;
  Rows before;
  // By default a 2 x 2 block is offered with nothing dropped.
  std::optional<PastedTable> offered = PastedTable{{{"p", "q"}, {"r", "s"}}, 0};
  int asked = 0;
};

}  // namespace

TEST_F(PasteKeys, CtrlVAndShiftInsertOutsideCopyModePasteAnotherProgramsText) {
  for (const auto& [key, shift] : {std::pair{VK_V, ssCtrl}, std::pair{VK_INSERT, ssShift}}) {
    TKey k = key;
    g.KeyDown(k, shift);
    // KeyDown clears the key to 0 when it handles it.
    EXPECT_EQ(k, 0);
    EXPECT_EQ(tableOf(g), overlay(before, 2, 2, offered->Rows));
    EXPECT_TRUE(dialogs.boxes().empty());  // No line insertion asked about.
    g.key(VK_Z, ssCtrl);
    EXPECT_EQ(tableOf(g), before);
  }
  // One request for each of the two keys.
  EXPECT_EQ(asked, 2);
}

TEST_F(PasteKeys, ShiftInsertWithNothingFromOutsideStillInsertsALine) {
  offered.reset();
  dialogs.answer(mrYes);
  // With no outside text, Shift+Insert falls back to asking whether to add a line. The scripted
  // yes adds one, so 5 rows become 6.
  g.key(VK_INSERT, ssShift);
  ASSERT_EQ(dialogs.boxes().size(), 1u);
  EXPECT_EQ(dialogs.boxes()[0].Text, "Do you want to add a line here?");
  EXPECT_EQ(g.RowCount(), 6);
  TKey k = VK_V;
  g.KeyDown(k, ssCtrl);
  // Ctrl+V with no outside text leaves the key as it was and adds no line.
  EXPECT_EQ(k, VK_V);  // Passed on, as before.
  EXPECT_EQ(g.RowCount(), 6);
}

TEST_F(PasteKeys, CopyModeAndEditModeOffNeverAskForOutsideText) {
  g.SetCells(1, 1, "src");
  g.SetSelection({1, 1, 1, 1});
  // Copying the selected cell starts copy mode, where Ctrl+V and Shift+Insert place the copied
  // value inside the grid without asking for outside text.
  g.key(VK_C, ssCtrl);
  g.FocusCell(3, 3, false);
  g.key(VK_V, ssCtrl);
  EXPECT_EQ(g.Cells(3, 3), "src");
  g.key(VK_DOWN);
  g.key(VK_INSERT, ssShift);
  EXPECT_EQ(g.Cells(3, 4), "src");
  g.key(VK_ESCAPE);
  // With copy mode left by Escape and goEditing cleared, neither key asks for text or changes
  // (2,2).
  g.SetOptions(g.Options() & ~goEditing);
  g.key(VK_V, ssCtrl);
  g.key(VK_INSERT, ssShift);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(g.Cells(2, 2), nameOf(2, 2));
}

// ---- Cutting other programs' text ----------------------------------------------------

namespace {

// One text and the rows it should be cut into.
struct TextCase {
  const char* name;
  std::string text;
  Rows rows;
};

void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.name;
}

class TabbedText : public ::testing::TestWithParam<TextCase> {};
class PastedCsv : public ::testing::TestWithParam<TextCase> {};

}  // namespace

TEST_P(TabbedText, TabsCutCellsAndLineEndsCutRows) {
  // Tabs cut cells, and CR, LF or CRLF each end a row. A final line end makes no row, but two
  // final line ends make one empty row. Quotes and commas stay text, and nothing is dropped.
  const PastedTable table = SplitTabbedText(GetParam().text);
  EXPECT_EQ(table.Rows, GetParam().rows);
  EXPECT_EQ(table.Dropped, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Paste, TabbedText,
    ::testing::Values(TextCase{"Empty", "", {}}, TextCase{"OneValue", "abc", {{"abc"}}},
                      TextCase{"FinalLfMakesNoRow", "a\tb\n", {{"a", "b"}}},
                      TextCase{"FinalCrLfMakesNoRow", "a\r\nb\r\n", {{"a"}, {"b"}}},
                      TextCase{"LoneCrEndsARow", "a\rb", {{"a"}, {"b"}}},
                      TextCase{"CrCrIsAnEmptyRow", "a\r\rb", {{"a"}, {""}, {"b"}}},
                      TextCase{"TwoFinalLineEndsMakeOneEmptyRow", "a\n\n", {{"a"}, {""}}},
                      TextCase{"EmptyCells", "\ta\t\n\t", {{"", "a", ""}, {"", ""}}},
                      TextCase{"MixedLineEnds", "1\r\n2\n3\r4", {{"1"}, {"2"}, {"3"}, {"4"}}},
                      TextCase{"CommasAndQuotesAreText", "\"a,b\"\tc", {{"\"a,b\"", "c"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(PastedCsv, IsReadAsLoadReadsAFile) {
  // The text is read as a loaded file would be: a byte-order mark is skipped, quoted fields lose
  // their quotes and doubled quotes, a lone LF is text in the classic CRLF form, Ctrl-Z ends the
  // table, and code-page bytes become UTF-8.
  const PastedTable table = ReadPastedCsv(GetParam().text, TextEncoding::Utf8);
  EXPECT_EQ(table.Rows, GetParam().rows);
  EXPECT_EQ(table.Dropped, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Paste, PastedCsv,
    ::testing::Values(
        TextCase{"QuotedLfWithBom",
                 "\xEF\xBB\xBF"
                 "a,\"b,c\"\n\"say \"\"hi\"\"\",\"two\nlines\"\n",
                 {{"a", "b,c"}, {"say \"hi\"", "two\nlines"}}},
        TextCase{"ClassicCrLf", "a,b\r\nc\r\n", {{"a", "b"}, {"c"}}},
        TextCase{"ClassicLoneLfIsText", "a\nb,c\r\n", {{"a\nb", "c"}}},
        TextCase{"ClassicCtrlZEnds",
                 "a,b\r\n\x1a"
                 "c,d\r\n",
                 {{"a", "b"}}},
        TextCase{"NoFinalLineEnd", "x,y\nz", {{"x", "y"}, {"z"}}},
        TextCase{"StrayQuoteInABareField", "5\" disk,\"a,b\"\n", {{"5\" disk", "a,b"}}},
        TextCase{"Cp1252BytesBecomeUtf8", "caf\xe9,\x80\r\n", {{"caf\xc3\xa9", "\xe2\x82\xac"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Paste, CsvIntoAWesternTableDropsWhatItCannotHold) {
  // For a Western code-page table, characters the code page holds are converted. The one it cannot
  // hold becomes an empty value and counts once in Dropped.
  const PastedTable table =
      ReadPastedCsv("caf\xc3\xa9,\xe2\x82\xac,\xe2\x98\x83\n", TextEncoding::Cp1252);
  EXPECT_EQ(table.Rows, (Rows{{"caf\xe9", "\x80", ""}}));
  EXPECT_EQ(table.Dropped, 1u);
}

// A few kilobytes of tabs and line ends stand for a block of millions of cells: a paste
// that would not fit in the memory is refused with a message before anything changes, and
// one that fits goes in.
TEST_F(PasteKeys, BlockBeyondTheMemoryIsRefusedAndTheTableKept) {
  const std::string tabs(3000, '\t');
  const std::string lines(3000, '\n');
  // The first row has 3000 tabs, so 3001 cells ending in "x". The 3000 LFs then give 3000 more
  // rows, the last holding "y": 3001 x 3001 cells, about nine million, from about 6 KB of text.
  offered = SplitTabbedText(tabs + "x" + lines + "y");
  // Under a 16 MiB limit the paste is refused with one message, before the table or its counts
  // change.
  InjectMemoryLimit(std::size_t{16} << 20);
  dialogs.answer(mrOk);
  g.key(VK_V, ssCtrl);
  InjectMemoryLimit(0);
  ASSERT_EQ(dialogs.boxes().size(), 1u);
  EXPECT_EQ(dialogs.boxes()[0].Text,
            "The pasted text would make the table larger than this computer's memory allows; "
            "nothing was pasted.");
  EXPECT_EQ(tableOf(g), before);
  EXPECT_EQ(g.ColCount(), 4);
  EXPECT_EQ(g.RowCount(), 5);
  // Under 1 GiB the same block fits without a new message. Starting at column 2 it gives 2 + 3001
  // columns, with "x" at column 2 + 3000.
  InjectMemoryLimit(std::size_t{1} << 30);
  g.key(VK_V, ssCtrl);
  InjectMemoryLimit(0);
  EXPECT_EQ(dialogs.boxes().size(), 1u);
  EXPECT_EQ(g.ColCount(), 2 + 3001);
  EXPECT_EQ(g.Cells(2 + 3000, 2), "x");
}
