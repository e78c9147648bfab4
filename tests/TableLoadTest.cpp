// A load reads beside the table the grid holds and puts its table in place only when the
// file ends or ends the reading; given up, it leaves the grid as it was.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "app/TableFiles.h"
#include "app/TableLoad.h"
#include "platform/FileIO.h"
#include "platform/MemoryBudget.h"
#include "support/TestSupport.h"

namespace {

using Table = std::vector<std::vector<std::string>>;

std::string lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::to_string(i) + ",x\r\n";
  return text;
}

// Everything of the grid a load may change, and its undo journal.
struct GridState {
  Table cells;
  int cols, rows, fixedCols, fixedRows, col, row;
  TextEncoding encoding;
  bool canUndo;
  bool operator==(const GridState&) const = default;
};

GridState stateOf(const TEditStringGrid& g) {
  return {tableOf(g), g.ColCount(), g.RowCount(),        g.FixedCols(), g.FixedRows(),
          g.Col(),    g.Row(),      g.Format().Encoding, g.CanUndo()};
}

struct TableLoad : ::testing::Test {
  void SetUp() override {
    InjectReadChunk(256);
    fillNamed(g, 4, 6, 1, 1);
    g.SetFormat({TextEncoding::Cp1252});
    g.SetOptions(g.Options() | goEditing);
    g.FocusCell(2, 3, false);
    g.type("typed");
    g.HideEditor();
  }
  void TearDown() override {
    InjectReadChunk(0);
    InjectMemoryLimit(0);
  }
  TempDir dir;
  ScriptedDialogs dialogs;
  GridProbe g;
};

}  // namespace

TEST_F(TableLoad, GivenUpLeavesTheGridAndItsJournal) {
  const std::string file = dir.write("in.csv", lines(300));
  const GridState before = stateOf(g);
  StopAt cancel(3);
  EXPECT_THROW(LoadTable(g, file, &cancel), ECancelled);
  EXPECT_EQ(stateOf(g), before);
  EXPECT_THROW(LoadTable(g, dir.path("none.csv")), EInOutError);
  EXPECT_EQ(stateOf(g), before);
  InjectMemoryLimit(1);
  EXPECT_THROW(LoadTable(g, file), ETooLittleMemory);
  EXPECT_EQ(stateOf(g), before);
  g.Undo();
  EXPECT_EQ(g.Cells(2, 3), nameOf(2, 3));
}

TEST_F(TableLoad, MemoryBoundCountsTheTableAlreadyHeld) {
  const std::string file = dir.write("in.csv", lines(300));
  constexpr std::size_t kLimit = 64 << 10;
  // The file's table alone fits...
  InjectMemoryLimit(kLimit);
  TStringGrid empty;
  EXPECT_TRUE(LoadTable(empty, file).Complete());
  EXPECT_EQ(empty.RowCount(), 300);
  // ...beside a table of 50 KB it does not.
  g.SetCells(0, 0, std::string(50'000, 'k'));
  const GridState before = stateOf(g);
  EXPECT_THROW(LoadTable(g, file), ETooLittleMemory);
  EXPECT_EQ(stateOf(g), before);
}

TEST_F(TableLoad, MemoryBoundCountsTheUndoJournalToo) {
  const std::string file = dir.write("in.csv", lines(300));
  // A cell of 2 MB cleared: the table gives its text back, the journal keeps it.
  g.SetCells(0, 0, std::string(std::size_t{2} << 20, 'k'));
  g.FocusCell(0, 0, false);
  g.key(VK_DELETE);
  ASSERT_LT(g.Store().memoryUse(), std::size_t{1} << 20);
  InjectMemoryLimit(std::size_t{2} << 20);
  EXPECT_THROW(LoadTable(g, file), ETooLittleMemory);
  EXPECT_TRUE(g.CanUndo());
}

TEST_F(TableLoad, EndedByTheFileKeepsTheLinesReadAndEmptiesTheJournal) {
  const std::string text = lines(300);
  const std::string file = dir.write("in.csv", text);
  InjectReadFailure(1000, EIO);
  const LoadResult result = LoadTable(g, file);
  ASSERT_FALSE(result.Complete());
  EXPECT_THROW(std::rethrow_exception(result.StoppedBy), EInOutError);
  const int read = static_cast<int>(std::count(text.begin(), text.begin() + 1000, '\r'));
  EXPECT_EQ(result.LinesRead, read);
  Table expected;
  for (int i = 0; i < read; ++i) expected.push_back({std::to_string(i), "x"});
  EXPECT_EQ(tableOf(g), expected);
  EXPECT_EQ(g.FixedCols(), 0);
  EXPECT_EQ(g.FixedRows(), 0);
  EXPECT_EQ(g.Format().Encoding, TextEncoding::Utf8);
  EXPECT_FALSE(g.CanUndo());
  EXPECT_TRUE(GridInvariantsHold(g, false));
}

// A Ctrl-Z ends the text of a file in the oldest format; bytes after it make the table
// only part of the file, which a save would cut off, so the load says so.
TEST_F(TableLoad, CtrlZWithBytesAfterItEndsTheLoadEarly) {
  const std::string late = lines(100);  // Past the first read of 256 bytes.

  const struct {
    const char* name;
    std::string text;
    int lines;  // Kept, when the load ends early.
  } cases[] = {
      {"at a line's start", "a,b\r\n\x1a,junk\r\n", 1},
      {"inside a line", "a,b\r\nc\x1a\r\nd\r\n", 2},
      {"after a byte-order mark",
       "\xEF\xBB\xBF"
       "a\r\n\x1a"
       "b",
       1},
      {"in a later read",
       late + "\x1a"
              "tail",
       100},
      {"one byte after it", "a\r\n\x1a\n", 1},
      {"nothing after it", "a,b\r\n\x1a", -1},
      {"text in an LF file", "a\x1a,b\nc\n", -1},
  };
  for (const auto& c : cases) {
    const std::string file = dir.write("in.csv", c.text);
    const LoadResult result = LoadTable(g, file);
    if (c.lines < 0) {
      EXPECT_TRUE(result.Complete()) << c.name;
      continue;
    }
    ASSERT_FALSE(result.Complete()) << c.name;
    EXPECT_EQ(result.LinesRead, c.lines) << c.name;
    EXPECT_EQ(g.RowCount(), c.lines) << c.name;
    const std::size_t after = c.text.size() - c.text.find('\x1a') - 1;
    try {
      std::rethrow_exception(result.StoppedBy);
    } catch (const ETextEnded& e) {
      EXPECT_EQ(std::string(e.what()),
                "A Ctrl-Z byte ends the text of this file after " + std::to_string(c.lines) +
                    (c.lines == 1 ? " line" : " lines") + "; the " + std::to_string(after) +
                    (after == 1 ? " byte" : " bytes") + " after it were not loaded")
          << c.name;
    }
  }
}
