// Reading and writing comma-separated files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "app/TableFiles.h"
#include "platform/FileIO.h"
#include "support/TestSupport.h"

namespace {

using Table = std::vector<std::vector<std::string>>;

struct ReadCase {
  const char* name;
  std::string bytes;
  Table table;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

}  // namespace

class ReadingRules : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadingRules, LoadsTheTable) {
  TempDir dir;
  TStringGrid g;
  // The grid is filled beforehand, with one fixed row and column, so the test shows that loading
  // replaces all of it and resets fixed counts and selection.
  fillNamed(g, 7, 7, 1, 1);
  LoadGrid(g, dir.write("in.csv", GetParam().bytes));
  EXPECT_EQ(tableOf(g), GetParam().table);
  EXPECT_EQ(g.FixedCols(), 0);
  EXPECT_EQ(g.FixedRows(), 0);
  EXPECT_EQ(g.Selection(), (TGridRect{0, 0, 0, 0}));
}

// In the expected tables, a line shorter than the widest is padded with empty cells.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadingRules,
    ::testing::Values(
        ReadCase{"Empty", "", {{""}}}, ReadCase{"OnlyCrLf", "\r\n", {{""}}},
        ReadCase{"NoFinalLineEnd", "a,b,c", {{"a", "b", "c"}}},
        ReadCase{"FinalCrLf", "a,b,c\r\n", {{"a", "b", "c"}}},
        ReadCase{"TwoCrLf", "a,b,c\r\n\r\n", {{"a", "b", "c"}, {"", "", ""}}},
        ReadCase{"EmptyMiddleField", "a,,b\r\n", {{"a", "", "b"}}},
        ReadCase{"TrailingComma", "a,b,\r\nc,d,e\r\n", {{"a", "b", ""}, {"c", "d", "e"}}},
        ReadCase{"LaterLineWider", "a\r\nb,c,d\r\n", {{"a", "", ""}, {"b", "c", "d"}}},
        ReadCase{"LaterLineNarrower", "a,b,c\r\nd\r\n", {{"a", "b", "c"}, {"d", "", ""}}},
        ReadCase{"EmptyFirstLine", "\r\na,b\r\nc,d\r\n", {{"", ""}, {"a", "b"}, {"c", "d"}}},
        ReadCase{"LfOnlyEndsLines", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
        ReadCase{"LoneLfInCrLfFileIsText", "a,b\nc\r\nd\r\n", {{"a", "b\nc"}, {"d", ""}}},
        ReadCase{"CrOnly", "a,b\rc,d\r", {{"a", "b"}, {"c", "d"}}},
        ReadCase{"CrCrLf", "a\r\r\nb", {{"a"}, {""}, {"b"}}},
        ReadCase{"CtrlZAfterLine",
                 "a,b\r\n\x1a"
                 "c,d\r\n",
                 {{"a", "b"}}},
        ReadCase{"CtrlZMidLine", "a,b\r\nc,d\x1a,e\r\n", {{"a", "b"}, {"c", "d"}}},
        ReadCase{"CtrlZFirst",
                 "\x1a"
                 "a,b",
                 {{""}}},
        ReadCase{"SpacesAndQuotes", " a , \"b,c\"\r\n", {{" a ", " \"b", "c\""}}},
        ReadCase{
            "NulAndHighBytes", std::string("\0x,\xff\r\n", 6), {{std::string("\0x", 2), "\xff"}}},
        ReadCase{"ByteOrderMarkIsNotPartOfTheFirstCell",
                 "\xef\xbb\xbf"
                 "a,b",
                 {{"a", "b"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A 3 MiB field spans several reads. The 'y' padding makes the bytes before the next CR one short
// of a multiple of 1 MiB, so the CR is the last byte of a 1 MiB block and its LF the first byte of
// the next block.
TEST(LoadGrid, LinesAcrossReadChunksAreJoined) {
  TempDir dir;
  // A first line and a field far longer than one read, and a CR LF split across chunks.
  const std::string longField(3 << 20, 'x');
  std::string bytes = "a," + longField + "\r\n";
  bytes += std::string((1 << 20) - (bytes.size() % (1 << 20)) - 1, 'y') + "\r\nz,w\r\n";
  TStringGrid g;
  LoadGrid(g, dir.write("big.csv", bytes));
  ASSERT_EQ(g.RowCount(), 3);
  EXPECT_EQ(g.ColCount(), 2);
  EXPECT_EQ(g.Cells(1, 0), longField);
  EXPECT_EQ(g.Cells(0, 2), "z");
  EXPECT_EQ(g.Cells(1, 2), "w");
}

// Regression: fields of lines wider than the first were stored outside the table and
// silently dropped by the next save.
TEST(LoadGrid, RaggedFileKeepsEveryFieldThroughASave) {
  TempDir dir;
  TStringGrid g;
  // The short first line is padded to three columns, and saving writes that padding as a trailing
  // comma.
  LoadGrid(g, dir.write("in.csv", "a,b\r\n1,2,3\r\n"));
  EXPECT_EQ(g.ColCount(), 3);
  EXPECT_EQ(g.RowCount(), 2);
  SaveGrid(g, dir.path("out.csv"));
  EXPECT_EQ(TempDir::read(dir.path("out.csv")), "a,b,\r\n1,2,3\r\n");
}

// Quoted fields of up to 9 bytes load into their handles, the same handles any other
// writer makes for those texts, so a table of them needs no pool.
TEST(LoadGrid, QuotedShortFieldsTakeNoPoolBytes) {
  TempDir dir;
  TStringGrid g;
  // The fields are 9, 8 and 9 bytes including their quotes, plus a bare x. All are short enough
  // for handles, so the pool stays at zero bytes.
  LoadGrid(g, dir.write("in.csv", "\"1234567\",\"123456\",\"a\"\"b\"\"c\",x\n"));
  ASSERT_TRUE(g.Format().Quoted);
  EXPECT_EQ(g.Store().pool().bytes(), 0u);
  TextPool fresh;
  // Each loaded handle must equal the handle a fresh pool makes for the same text.
  for (int c = 0; c < 4; ++c) EXPECT_EQ(g.Store().handle(c, 0), fresh.add(g.Cells(c, 0))) << c;
  // The quotes, including doubled ones, stay in the cell text unchanged.
  EXPECT_EQ(g.Cells(2, 0), "\"a\"\"b\"\"c\"");
}

// Regression: the grid was emptied before the file was opened, so a mistyped name wiped
// an unsaved table.
TEST(LoadGrid, FileThatCannotBeOpenedKeepsTheTable) {
  TStringGrid g;
  fillNamed(g, 4, 4, 1, 1);
  g.SetCells(30, 30, "outside");
  const auto before = tableOf(g);
  TempDir dir;
  // One path has a missing folder and one a missing file, and each has its own message. Both must
  // leave the cells, fixed rows and the cell outside the counts untouched.
  const struct {
    std::string path;
    const char* message;
  } cases[] = {{"/nonexistent-folder-for-test/x.csv", "Invalid filename"},
               {dir.path("missing.csv"), "File not found"}};
  for (const auto& c : cases) {
    try {
      LoadGrid(g, c.path);
      ADD_FAILURE() << "no error for " << c.path;
    } catch (const EInOutError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(tableOf(g), before);
    EXPECT_EQ(g.FixedRows(), 1);
    EXPECT_EQ(g.Cells(30, 30), "outside");
  }
}

TEST(LoadGrid, MoreLinesThanTheGridHoldsStopsWithTheRowsSoFar) {
  TempDir dir;
  std::string bytes;
  bytes.reserve((1 << 20) * 2 + 16);
  // 2^20 + 3 lone CRs make more lines than the grid holds. The load stops at exactly 1048576 rows,
  // and the error names that limit.
  for (int i = 0; i < (1 << 20) + 3; ++i) bytes += "\r";
  TStringGrid g;
  try {
    LoadGrid(g, dir.write("tall.csv", bytes + "x"));
    FAIL() << "no error";
  } catch (const ETableTooLarge& e) {
    EXPECT_NE(std::string(e.what()).find("1048576"), std::string::npos);
  }
  EXPECT_EQ(g.RowCount(), 1 << 20);
}

TEST(LoadGrid, LineWiderThanTheGridFailsKeepingTheLinesBefore) {
  TempDir dir;
  // 2^20 commas make 2^20 + 1 fields in one line. A wide first line leaves one empty cell; a wide
  // second line keeps the first line.
  const std::string wide = std::string(1 << 20, ',') + "\r\n";
  const struct {
    std::string bytes;
    Table table;
  } cases[] = {{wide + "x", {{""}}}, {"a,b\r\n" + wide, {{"a", "b"}}}};
  for (const auto& c : cases) {
    TStringGrid g;
    EXPECT_THROW(LoadGrid(g, dir.write("wide.csv", c.bytes)), ETableTooLarge);
    EXPECT_EQ(tableOf(g), c.table);
  }
}

TEST(SaveGrid, WritesEveryRowWithCrLfFixedCellsIncluded) {
  TempDir dir;
  TStringGrid g;
  fillGrid(g, {{"h1", "h2", "h3"}, {"a", "", "c"}}, 1, 1);
  // Cell (5, 0) is outside the counts and is not written, while fixed cells are saved like any
  // other.
  g.SetCells(5, 0, "outside");
  SaveGrid(g, dir.path("out.csv"));
  EXPECT_EQ(TempDir::read(dir.path("out.csv")), "h1,h2,h3\r\na,,c\r\n");
  TStringGrid empty;
  empty.SetColCount(3);
  empty.SetRowCount(2);
  SaveGrid(empty, dir.path("empty.csv"));
  EXPECT_EQ(TempDir::read(dir.path("empty.csv")), ",,\r\n,,\r\n");
}

TEST(SaveGrid, RoundTripGivesTheSameTableWithoutFixedCounts) {
  TempDir dir;
  TStringGrid g;
  // The quoted text, empty cells and the all-empty last row must all survive a save and a reload;
  // the reload has no fixed counts.
  fillGrid(g, {{"x", "y z", ""}, {"\"q\"", "", "last"}, {"", "", ""}}, 1, 1);
  SaveGrid(g, dir.path("t.csv"));
  TStringGrid back;
  LoadGrid(back, dir.path("t.csv"));
  EXPECT_EQ(tableOf(back), tableOf(g));
  EXPECT_EQ(back.FixedCols(), 0);
}

TEST(SaveGrid, ReadOnlyTargetIsRefusedAndKept) {
  TempDir dir;
  const std::string file = dir.write("ro.csv", "precious\r\n");
  // With the file made read-only, the save must fail with an access error and leave both the file
  // and the grid unchanged.
  chmod(file.c_str(), 0444);
  TStringGrid g;
  fillGrid(g, {{"new"}});
  try {
    SaveGrid(g, file);
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_EQ(std::string(e.what()), "File access denied");
  }
  EXPECT_EQ(TempDir::read(file), "precious\r\n");
  EXPECT_EQ(g.Cells(0, 0), "new");
}

// A real full disk: a tiny tmpfs, where the machine lets us mount one.
TEST(SaveGrid, FullDiskKeepsThePreviousFile) {
  TempDir dir;
  const std::string mount = dir.path("small");
  std::filesystem::create_directory(mount);
  // A 64 KB tmpfs cannot hold 20000 lines of about 16 bytes (around 320 KB), so the write runs out
  // of space. The test is skipped where mounting fails.
  const std::string cmd = "mount -t tmpfs -o size=64k tmpfs " + mount + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string file = mount + "/t.csv";
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    std::fputs("previous\r\n", f);
    std::fclose(f);
  }
  TStringGrid g;
  g.SetColCount(2);
  g.SetRowCount(20000);
  for (int r = 0; r < 20000; ++r) g.SetCells(0, r, "a row of text");
  try {
    SaveGrid(g, file);
    ADD_FAILURE() << "no error";
  } catch (const EInOutError& e) {
    // 28 is ENOSPC on Linux.
    EXPECT_EQ(std::string(e.what()), "I/O error 28");
  }
  EXPECT_EQ(TempDir::read(file), "previous\r\n");
  // Exactly one entry remains, so the failed save leaves no extra file beside the old one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mount),
                          std::filesystem::directory_iterator()),
            1);
  std::system(("umount " + mount).c_str());
}

TEST(LoadGrid, ReadFailingPartWayKeepsTheCompleteLines) {
  TempDir dir;
  const std::string file = dir.write("t.csv", "a,b\r\nc,d,e\r\nf");
  const struct {
    std::size_t after;
    Table table;
  } cases[] = {
      {2, {{""}}},        // In the first line: nothing stored, one column.
      {5, {{"a", "b"}}},  // Right after the first line end.
      {8, {{"a", "b"}}},  // In the second line.
      {12, {{"a", "b", ""}, {"c", "d", "e"}}},
  };
  for (const auto& c : cases) {
    TStringGrid g;
    // EIO is 5, which matches the expected message.
    InjectReadFailure(c.after, EIO);
    try {
      LoadGrid(g, file);
      ADD_FAILURE() << "no error after " << c.after;
    } catch (const EInOutError& e) {
      EXPECT_EQ(std::string(e.what()), "I/O error 5");
    }
    EXPECT_EQ(tableOf(g), c.table) << "after " << c.after;
  }
}

TEST(LoadGrid, EncodingIsUtf8OnlyWhenEveryByteIs) {
  TempDir dir;
  // A character cut by the read chunk boundary is still one valid character.
  std::string split = std::string((1 << 20) - 1, 'a') + "\xc3\xa9";
  const struct {
    const char* name;
    std::string bytes;
    TextEncoding encoding;
  } cases[] = {
      {"empty", "", TextEncoding::Utf8},
      {"ascii", "a,b\r\n", TextEncoding::Utf8},
      {"accents", "caf\xc3\xa9,\xe2\x82\xac\r\n", TextEncoding::Utf8},
      {"latin1", "caf\xe9\r\n", TextEncoding::Cp1252},
      {"truncated at end", "a\xc3", TextEncoding::Cp1252},
      {"overlong", "\xc0\xaf", TextEncoding::Cp1252},
      {"after ctrl-z is not read", "a\x1a\xff", TextEncoding::Utf8},
      {"across chunks", split, TextEncoding::Utf8},
  };
  for (const auto& c : cases) {
    TStringGrid g;
    // Cp1252 is set first so that each case shows the loader setting the encoding itself. An empty
    // file counts as UTF-8, and bytes after Ctrl-Z are not checked.
    g.SetFormat({TextEncoding::Cp1252});
    LoadGrid(g, dir.write("e.csv", c.bytes));
    EXPECT_EQ(g.Format().Encoding, c.encoding) << c.name;
  }
}
