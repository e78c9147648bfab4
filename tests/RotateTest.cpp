// Transposing the table.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <utility>

#include "app/TableFiles.h"
#include "platform/MemoryBudget.h"
#include "support/TestSupport.h"

namespace {

using Table = std::vector<std::vector<std::string>>;

Table transposed(const Table& t) {
  Table out(t[0].size(), std::vector<std::string>(t.size()));
  for (std::size_t r = 0; r < t.size(); ++r) {
    for (std::size_t c = 0; c < t[r].size(); ++c) out[c][r] = t[r][c];
  }
  return out;
}

// Memory mappings of this process.
int mappingCount() {
  std::ifstream maps("/proc/self/maps");
  int lines = 0;
  for (std::string line; std::getline(maps, line);) ++lines;
  return lines;
}

}  // namespace

TEST(Rotate, ShapesAndFixedCounts) {
  const struct {
    int cols, rows, fixedCols, fixedRows;
    int newFixedCols, newFixedRows;
    TGridRect selection;  // Where the current cell ends up.
  } cases[] = {
      {1, 1, 0, 0, 0, 0, {0, 0, 0, 0}},  // One cell: unchanged.
      {4, 1, 1, 0, 0, 0, {0, 0, 0, 0}},  // One row: the fixed column drops as ColCount is 1.
      {1, 4, 0, 1, 0, 0, {0, 0, 0, 0}},  // One column: the fixed row drops.
      {3, 10, 1, 1, 1, 1, {1, 1, 1, 1}}, {4, 4, 1, 1, 1, 1, {1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    TStringGrid g;
    fillNamed(g, c.cols, c.rows, c.fixedCols, c.fixedRows);
    const Table before = tableOf(g);
    RotateGrid(g);
    EXPECT_EQ(g.ColCount(), c.rows);
    EXPECT_EQ(g.RowCount(), c.cols);
    EXPECT_EQ(g.FixedCols(), c.newFixedCols) << c.cols << "x" << c.rows;
    EXPECT_EQ(g.FixedRows(), c.newFixedRows) << c.cols << "x" << c.rows;
    EXPECT_EQ(tableOf(g), transposed(before));
    EXPECT_EQ(g.Selection(), c.selection) << c.cols << "x" << c.rows;
  }
}

TEST(Rotate, CurrentCellIsClampedNotTransposed) {
  TStringGrid g;
  fillNamed(g, 3, 10);
  g.FocusCell(2, 9, false);
  RotateGrid(g);
  EXPECT_EQ(g.ColCount(), 10);
  EXPECT_EQ(g.RowCount(), 3);
  EXPECT_EQ(g.Selection(), (TGridRect{2, 2, 2, 2}));
}

TEST(Rotate, SquareTableKeepsSelection) {
  TStringGrid g;
  fillNamed(g, 4, 4, 1, 1);
  g.SetSelection({1, 2, 3, 3});
  RotateGrid(g);
  EXPECT_EQ(g.Selection(), (TGridRect{1, 2, 3, 3}));
  EXPECT_EQ(g.Cells(2, 1), nameOf(1, 2));
  EXPECT_EQ(g.Cells(3, 3), nameOf(3, 3));
}

TEST(Rotate, TwiceGivesBackTheTableAndCellsOutsideBothSurvive) {
  TStringGrid g;
  fillNamed(g, 3, 6, 2, 0);
  g.SetCells(1, 40, "outside");
  g.SetCells(4, 0, "beyond");  // In the rotated table's area: overwritten by the rotation.
  const Table before = tableOf(g);
  RotateGrid(g);
  EXPECT_EQ(g.Cells(4, 0), nameOf(0, 4));
  EXPECT_EQ(g.Cells(2, 5), "");  // Moved to (5, 2): no stale copy stays behind.
  RotateGrid(g);
  EXPECT_EQ(tableOf(g), before);
  EXPECT_EQ(g.FixedCols(), 2);
  EXPECT_EQ(g.Cells(1, 40), "outside");
}

TEST(Rotate, LongTextsMoveWithTheirCells) {
  TStringGrid g;
  const std::string long1(100, 'a');
  const std::string long2(5000, 'b');
  fillGrid(g, {{long1, "s"}, {"", long2}, {"x", "y"}});
  RotateGrid(g);
  EXPECT_EQ(g.Cells(0, 0), long1);
  EXPECT_EQ(g.Cells(1, 1), long2);
  EXPECT_EQ(g.Cells(2, 1), "y");
}

// The in-place mirroring against a plain copy, on random shapes with cells scattered
// inside and outside the table: the table's cells move, those outside both tables stay.
TEST(Rotate, MatchesCopyingThroughAScratchTable) {
  std::uint32_t seed = 12345;
  const auto next = [&seed](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  for (int round = 0; round < 200; ++round) {
    const int cols = 1 + static_cast<int>(next(9));
    const int rows = 1 + static_cast<int>(next(9));
    const int span = 12;
    TStringGrid g;
    g.SetColCount(cols);
    g.SetRowCount(rows);
    std::vector<std::vector<std::string>> cells(span, std::vector<std::string>(span));
    for (int i = 0; i < 60; ++i) {
      const int c = static_cast<int>(next(span));
      const int r = static_cast<int>(next(span));
      cells[c][r] = next(4) == 0 ? std::string(20, static_cast<char>('a' + i % 26)) : nameOf(c, r);
      g.SetCells(c, r, cells[c][r]);
    }
    auto expected = cells;
    for (int c = 0; c < cols; ++c) {
      for (int r = 0; r < rows; ++r) expected[c][r].clear();
    }
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) expected[r][c] = cells[c][r];
    }
    RotateGrid(g);
    for (int c = 0; c < span; ++c) {
      for (int r = 0; r < span; ++r) {
        ASSERT_EQ(g.Cells(c, r), expected[c][r]) << cols << "x" << rows << " at " << c << "," << r;
      }
    }
  }
}

// Shapes big enough that the cells move in several bands and rows sit on pages of their
// own, with ragged rows, long texts, and cells outside the table on every side.
struct Shape {
  int cols;
  int rows;
  bool outside;  // Cells outside the table on every side.
};

void PrintTo(const Shape& s, std::ostream* os) {
  *os << s.cols << "x" << s.rows << (s.outside ? " with cells outside" : "");
}

class RotateShape : public ::testing::TestWithParam<Shape> {};

TEST_P(RotateShape, MovesEveryCellAndKeepsThoseOutsideBothTables) {
  const auto [cols, rows, outside] = GetParam();
  std::map<std::pair<int, int>, std::string> before;
  for (int r = 0; r < rows; ++r) {
    // Some rows end early, some hold nothing.
    const int width = r % 5 == 2 ? 0 : r % 5 == 4 ? cols / 2 : cols;
    for (int c = 0; c < width; ++c) {
      if ((c + r) % 11 == 3) continue;
      before[{c, r}] = (c * 7 + r) % 13 == 0 ? "long text " + nameOf(c, r) : nameOf(c, r);
    }
  }
  for (const auto& cell : {std::pair{cols + 2, 1},
                           {1, rows + 2},
                           {cols + 1, rows + 1},
                           {rows + 3, 0},
                           {0, cols + 3}}) {
    if (outside) before[cell] = "outside " + nameOf(cell.first, cell.second);
  }
  CellStore store;
  for (const auto& [at, text] : before) store.set(at.first, at.second, text);

  const auto inTable = [](std::pair<int, int> at, int w, int h) {
    return at.first < w && at.second < h;
  };
  std::map<std::pair<int, int>, std::string> expected;
  for (const auto& [at, text] : before) {
    if (inTable(at, cols, rows)) {
      expected[{at.second, at.first}] = text;
    } else if (!inTable(at, rows, cols)) {
      expected[at] = text;
    }
  }
  store.transposeTable(cols, rows);
  TextRoom room;
  for (int r = 0; r < cols; ++r) {
    for (int c = 0; c < rows; ++c) {
      const auto it = expected.find({c, r});
      ASSERT_EQ(store.get(c, r, room), it == expected.end() ? "" : it->second) << c << "," << r;
    }
  }
  for (const auto& [at, text] : before) {
    const auto it = expected.find(at);
    EXPECT_EQ(store.get(at.first, at.second, room), it == expected.end() ? "" : it->second)
        << at.first << "," << at.second;
  }
}

INSTANTIATE_TEST_SUITE_P(Rotate, RotateShape,
                         ::testing::Values(Shape{3, 9000, true}, Shape{9000, 3, true},
                                           Shape{9000, 3, false}, Shape{300, 200, true},
                                           Shape{300, 200, false}, Shape{200, 300, true},
                                           Shape{70, 70, true}, Shape{1, 1, true}),
                         [](const auto& info) {
                           const Shape& s = info.param;
                           return std::to_string(s.cols) + "x" + std::to_string(s.rows) +
                                  (s.outside ? "WithCellsOutside" : "");
                         });

// Tables of several megabytes: the rows given up free whole chunks and pages, which are
// moved to where the new rows grow. Every cell is checked against its coordinates after
// each turn, those outside both tables included.
TEST(Rotate, BigTablesMoveEveryCellThereAndBack) {
  constexpr int kCols = 3;
  constexpr int kRows = 300'000;
  const auto text = [](int c, int r) {
    // Mostly short texts, held in the handle; every 97th one in the pool.
    return r % 97 == 5 ? "a longer text " + std::to_string(c) + ":" + std::to_string(r)
                       : std::to_string(r * kCols + c);
  };
  CellStore store;
  const auto cell = [&](int c, int r) {
    TextRoom room;
    return std::string(store.get(c, r, room));
  };
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      if ((r + c) % 7 != 2) store.set(c, r, text(c, r));
    }
  }
  const std::vector<std::pair<int, int>> outside{{kCols + 4, 5}, {1, kRows + 3}, {kRows + 5, 0}};
  for (const auto& [c, r] : outside) store.set(c, r, "outside");
  const auto check = [&](bool turned) {
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kCols; ++c) {
        const std::string expected = (r + c) % 7 != 2 ? text(c, r) : "";
        const auto got = turned ? cell(r, c) : cell(c, r);
        if (got != expected) FAIL() << "cell " << c << "," << r << (turned ? " turned" : "");
      }
    }
    // The part of the other shape outside this one was moved away and reads as empty.
    for (int r = 0; r < kCols; ++r) {
      for (int c = kCols; c < kRows; ++c) {
        const auto got = turned ? cell(r, c) : cell(c, r);
        if (!got.empty()) FAIL() << "left behind at " << c << "," << r << (turned ? " turned" : "");
      }
    }
    for (const auto& [c, r] : outside) EXPECT_EQ(cell(c, r), "outside");
  };
  store.transposeTable(kCols, kRows);
  check(true);
  store.transposeTable(kRows, kCols);
  check(false);
  store.transposeTable(kCols, kRows);
  check(true);
}

// Pages moved between rows split the process's memory mappings, of which the system
// allows only so many: turning a table again and again must not add up splits until
// memory can no longer be had.
TEST(Rotate, ManyTurnsOfABigTableKeepTheMappingsFew) {
  constexpr int kCols = 20;
  constexpr int kRows = 100'000;
  CellStore store;
  const auto cell = [&](int c, int r) {
    TextRoom room;
    return std::string(store.get(c, r, room));
  };
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) store.set(c, r, std::to_string(r % 1000));
  }
  // A cell outside both shapes keeps the first row long, pages moved away and all.
  store.set(kRows + 5, 0, "outside");
  store.transposeTable(kCols, kRows);
  store.transposeTable(kRows, kCols);
  const int before = mappingCount();
  for (int turn = 0; turn < 20; ++turn) {
    store.transposeTable(kCols, kRows);
    store.transposeTable(kRows, kCols);
  }
  EXPECT_LT(mappingCount() - before, 200);
  EXPECT_EQ(cell(2, kRows - 1), std::to_string((kRows - 1) % 1000));
  for (int c = kCols; c < kRows; ++c) {
    if (!cell(c, 0).empty()) FAIL() << "left behind at " << c << ",0";
  }
  EXPECT_EQ(cell(kRows + 5, 0), "outside");
}

// A sparse table of a few cells can mirror into gigabytes: a rotation that would not fit
// in the memory is refused before anything changes, and one that fits goes through.
TEST(Rotate, TableBeyondTheMemoryIsRefusedAndKept) {
  TStringGrid g;
  g.SetColCount(3000);
  g.SetRowCount(3000);
  g.SetCells(2999, 0, "wide");
  g.SetCells(0, 2999, "tall");
  InjectMemoryLimit(std::size_t{16} << 20);
  EXPECT_THROW(RotateGrid(g), ETooLittleMemory);
  InjectMemoryLimit(0);
  EXPECT_EQ(g.Cells(2999, 0), "wide");
  EXPECT_EQ(g.Cells(0, 2999), "tall");
  InjectMemoryLimit(std::size_t{1} << 30);
  RotateGrid(g);
  InjectMemoryLimit(0);
  EXPECT_EQ(g.Cells(0, 2999), "wide");
  EXPECT_EQ(g.Cells(2999, 0), "tall");
}
