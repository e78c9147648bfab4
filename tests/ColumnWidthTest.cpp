// Columns of their own widths: geometry, dragging an edge, fitting to the text.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "basegrid/StringGrid.h"
#include "grid/UEditGrid.h"
#include "support/TestSupport.h"

namespace {

// Every byte is 7 pixels wide, a bold one 8; counts what it is asked.
class FixedMeasure final : public TextMeasure {
 public:
  int TextWidth(std::string_view bytes, TextEncoding, bool bold) const override {
    ++calls;
    longest = std::max(longest, bytes.size());
    return static_cast<int>(bytes.size()) * (bold ? 8 : 7);
  }
  int MoreLinesMarkWidth() const override { return 12; }
  mutable int calls = 0;
  mutable std::size_t longest = 0;
};

constexpr int kStep = TStringGrid::kGridLineWidth;

// Left pixel of each column on screen, added up the obvious way.
std::vector<int> lefts(const std::vector<int>& widths, int fixed, int leftCol) {
  std::vector<int> out(widths.size(), -1);
  int x = 0;
  for (int c = 0; c < fixed; ++c) {
    out[c] = x;
    x += widths[c] + kStep;
  }
  for (int c = leftCol; c < static_cast<int>(widths.size()); ++c) {
    out[c] = x;
    x += widths[c] + kStep;
  }
  return out;
}

void setWidths(TStringGrid& g, const std::vector<int>& widths) {
  for (std::size_t c = 0; c < widths.size(); ++c) g.SetColWidths(static_cast<int>(c), widths[c]);
}

const std::vector<int> kWidths = {30, 100, 64, 17, 250, 8, 64, 120, 45, 300, 64, 90};

TEST(ColumnWidths, CellRectAndMouseCoordFollowEachColumnsWidth) {
  TStringGrid g;
  g.SetColCount(static_cast<int>(kWidths.size()));
  g.SetRowCount(20);
  g.SetClientSize(500, 200);
  setWidths(g, kWidths);
  for (const int leftCol : {1, 3, 6}) {
    g.SetLeftCol(leftCol);
    ASSERT_EQ(g.LeftCol(), leftCol);
    const std::vector<int> x = lefts(kWidths, 1, leftCol);
    for (int c = 0; c < g.ColCount(); ++c) {
      SCOPED_TRACE(testing::Message() << "left " << leftCol << " col " << c);
      const TRect r = g.CellRect(c, 2);
      if (x[c] < 0 || x[c] >= 500) {
        EXPECT_EQ(r, TRect{});
        continue;
      }
      EXPECT_EQ(r, (TRect{x[c], 50, std::min(x[c] + kWidths[c], 500), 74}));
      // The cell's first and last pixel and its grid line belong to it; the next pixel not.
      EXPECT_EQ(g.MouseCoord(x[c], 60), (TGridCoord{c, 2}));
      EXPECT_EQ(g.MouseCoord(std::min(x[c] + kWidths[c], 499), 60), (TGridCoord{c, 2}));
      if (x[c] + kWidths[c] + 1 < 500) {
        EXPECT_NE(g.MouseCoord(x[c] + kWidths[c] + 1, 60).X, c);
      }
    }
  }
}

TEST(ColumnWidths, ScrollLimitsAndVisibleCountsFollowTheWidths) {
  TStringGrid g;
  g.SetColCount(static_cast<int>(kWidths.size()));
  g.SetRowCount(5);
  setWidths(g, kWidths);
  for (const int width : {50, 200, 331, 332, 333, 500, 2000}) {
    SCOPED_TRACE(width);
    g.SetClientSize(width, 100);
    const int room = width - (kWidths[0] + kStep);
    // Scrolling stops at the first column from which all the rest fit whole.
    int expectedMax = g.ColCount() - 1;
    for (int first = 1; first < g.ColCount(); ++first) {
      int sum = 0;
      for (int c = first; c < g.ColCount(); ++c) sum += kWidths[c] + kStep;
      if (sum <= room) {
        expectedMax = first;
        break;
      }
    }
    EXPECT_EQ(g.MaxLeftCol(), expectedMax);
    for (int left = 1; left <= g.MaxLeftCol(); ++left) {
      g.SetLeftCol(left);
      int fit = 0;
      int used = 0;
      for (int c = left; c < g.ColCount() && used + kWidths[c] + kStep <= room; ++c, ++fit) {
        used += kWidths[c] + kStep;
      }
      EXPECT_EQ(g.VisibleColCount(), fit);
    }
  }
}

TEST(ColumnWidths, MovingToAColumnShowsItWhole) {
  TStringGrid g;
  g.SetColCount(static_cast<int>(kWidths.size()));
  g.SetRowCount(5);
  g.SetClientSize(400, 100);
  setWidths(g, kWidths);
  for (int c = 2; c < g.ColCount(); ++c) {  // A fresh grid starts at column 1.
    TKey right = VK_RIGHT;
    g.KeyDown(right, 0);
    ASSERT_EQ(g.Col(), c);
    const TRect r = g.CellRect(c, g.Row());
    EXPECT_EQ(r.Right - r.Left, std::min(kWidths[c], 400 - kWidths[0] - kStep)) << c;
  }
  for (int c = g.ColCount() - 2; c >= 1; --c) {
    TKey left = VK_LEFT;
    g.KeyDown(left, 0);
    EXPECT_EQ(g.CellRect(c, g.Row()).Right - g.CellRect(c, g.Row()).Left, kWidths[c]) << c;
  }
}

// The press, the moves and the release of a drag of one edge, in the top row.
void dragEdge(TStringGrid& g, int x, int y, int to) {
  g.MouseDown(TMouseButton::mbLeft, 0, x, y);
  g.MouseMove(0, (x + to) / 2, y + 40);  // Leaving the row does not end the drag.
  g.MouseMove(0, to, y);
  g.MouseUp(TMouseButton::mbLeft, 0, to, y);
}

TEST(ColumnWidths, DraggingAnEdgeInTheTopRowSizesTheColumn) {
  struct Case {
    int fixedRows, y, grip, to;
    int expected;  // -1: the column keeps its width.
  };
  const Case cases[] = {
      {0, 5, 0, +40, 104},
      {0, 5, -3, +40, 104},
      {0, 5, +3, +40, 104},
      {0, 5, -4, +40, -1},
      {0, 5, +4, +40, -1},
      {0, 23, 0, -20, 44},
      {0, 25, 0, +40, -1},
      {2, 30, 0, +10, 74},
      {2, 49, 0, +10, 74},
      {2, 50, 0, +10, -1},
      {0, 5, 0, -60, TStringGrid::kMinColWidth},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.fixedRows << " " << k.y << " " << k.grip << " " << k.to);
    TEditStringGrid g;
    fillNamed(g, 6, 8, 0, k.fixedRows);
    const int edge = g.CellRect(1, g.FixedRows()).Right;  // Column 1's right edge.
    ASSERT_EQ(edge, 64 + 1 + 64);
    const TGridRect before = g.Selection();
    dragEdge(g, edge + k.grip, k.y, edge + k.grip + k.to);
    if (k.expected < 0) {
      EXPECT_EQ(g.ColWidths(1), 64);
    } else {
      EXPECT_EQ(g.ColWidths(1), k.expected);
      EXPECT_EQ(g.Selection(), before);  // A drag of an edge selects nothing.
      EXPECT_EQ(g.GridState(), TGridState::gsNormal);
    }
    EXPECT_EQ(g.ColWidths(0), 64);
    EXPECT_EQ(g.ColWidths(2), 64);
  }
}

TEST(ColumnWidths, DraggingAnEdgeInCopyModePlacesNoDestination) {
  ScriptedDialogs dialogs;
  TEditStringGrid g;
  fillNamed(g, 6, 8);
  g.SetOptions(g.Options() | goEditing);
  g.SetSelection({1, 1, 2, 2});
  TKey c = VK_C;
  g.KeyDown(c, ssCtrl);
  const TGridRect target = g.Selection();
  dragEdge(g, 129, 5, 160);
  EXPECT_EQ(g.ColWidths(1), 95);
  EXPECT_EQ(g.Selection(), target);
  EXPECT_TRUE(dialogs.boxes().empty());
  // A double click on the edge fits the column, and places nothing either.
  g.SetTextMeasure(nullptr);
  g.MouseDown(TMouseButton::mbLeft, 0, 160, 5);
  g.MouseUp(TMouseButton::mbLeft, 0, 160, 5);
  g.MouseDown(TMouseButton::mbLeft, ssDouble, 160, 5);
  g.MouseUp(TMouseButton::mbLeft, 0, 160, 5);
  EXPECT_EQ(g.Selection(), target);
}

TEST(ColumnWidths, DoubleClickOnAnEdgeFitsTheColumnToItsWidestText) {
  FixedMeasure measure;
  TStringGrid g;
  g.SetTextMeasure(&measure);
  fillNamed(g, 4, 5000);
  g.SetClientSize(688, 372);
  g.SetCells(1, 3, "a somewhat longer text");  // 22 bytes.
  g.SetCells(3, 2, "x");
  g.SetCells(3, 0, "");
  for (int r = 0; r < 5000; ++r) {
    if (r != 2) g.SetCells(3, r, "");
  }
  const auto doubleClick = [&](int x) {
    g.MouseDown(TMouseButton::mbLeft, 0, x, 5);
    g.MouseUp(TMouseButton::mbLeft, 0, x, 5);
    g.MouseDown(TMouseButton::mbLeft, ssDouble, x, 5);
    g.MouseUp(TMouseButton::mbLeft, 0, x, 5);
  };
  // The text's two margins and the room for a mark: 7 pixels.
  doubleClick(g.CellRect(1, 0).Right);
  EXPECT_EQ(g.ColWidths(1), 22 * 7 + 7);
  // A cell of several lines fits its first line and the mark that more follow.
  g.SetCells(2, 9, "ten bytes.\nand a much longer second line");
  doubleClick(g.CellRect(2, 0).Right);
  EXPECT_EQ(g.ColWidths(2), 10 * 7 + 12 + 7);
  // Too narrow a text still leaves an edge to catch.
  doubleClick(g.CellRect(3, 0).Right);
  EXPECT_EQ(g.ColWidths(3), TStringGrid::kMinFitWidth);
  // A text wider than the grid fits to the grid.
  g.SetCells(1, 7, std::string(300, 'w'));
  doubleClick(g.CellRect(1, 0).Right);
  EXPECT_EQ(g.ColWidths(1), 688 - 1);
  EXPECT_EQ(g.CellRect(1, 1).Right, 688);
  // A press elsewhere in the row is a double click on the cell.
  g.SetColWidths(1, 64);
  doubleClick(g.CellRect(1, 0).Left + 20);
  EXPECT_EQ(g.ColWidths(1), 64);
}

TEST(ColumnWidths, ALoadedTableStartsAsWideAsItsTextsWithinLimits) {
  FixedMeasure measure;
  TStringGrid g;
  g.SetTextMeasure(&measure);
  g.SetClientSize(600, 300);
  TStringGrid loaded;
  fillGrid(loaded, {{"id", "a name of twenty-one", std::string(2000, 'z'), "x\nsecond line long"},
                    {"1", "b", "c", "d"}});
  g.SetColWidths(3, 300);  // Widths of the table before go with it.
  g.TakeTable(loaded);
  EXPECT_EQ(g.ColWidths(0), 64);          // Never narrower than the default.
  EXPECT_EQ(g.ColWidths(1), 20 * 7 + 7);  // As wide as its text.
  EXPECT_EQ(g.ColWidths(2), 200);         // At most a third of the grid.
  EXPECT_EQ(g.ColWidths(3), 64);          // Only the first line counts.
  EXPECT_LE(measure.longest, 512u);       // A long text is measured by its start.
}

TEST(ColumnWidths, FittingReadsABoundedSample) {
  FixedMeasure measure;
  TStringGrid g;
  g.SetTextMeasure(&measure);
  TStringGrid loaded;
  loaded.SetColCount(300);
  loaded.SetRowCount(100000);
  for (int c = 0; c < 300; ++c) {
    for (int r = 0; r < 100000; r += 97) loaded.SetCells(c, r, "text of some length");
  }
  g.TakeTable(loaded);
  const int sample = TStringGrid::kFitHeadRows + TStringGrid::kFitSpreadRows;
  EXPECT_LE(measure.calls, sample * TStringGrid::kFitColumns);
  EXPECT_GT(g.ColWidths(TStringGrid::kFitColumns - 1), 64);
  EXPECT_EQ(g.ColWidths(TStringGrid::kFitColumns), 64);  // Beyond the sample: the default.
  measure.calls = 0;
  g.FitColumn(5);
  EXPECT_LE(measure.calls, sample + g.VisibleCells().Bottom - g.VisibleCells().Top + 1);
}

TEST(ColumnWidths, PaintingDrawsOnlyTheFirstLineOfVisibleCells) {
  TStringGrid g;
  fillNamed(g, 50, 10000);
  g.SetColWidths(3, 200);
  g.SetCells(2, 1, "first\nsecond\nthird");
  g.SetCells(3, 1, std::string(5'000'000, 'y'));
  RecordingCanvas canvas;
  g.Paint(canvas);
  const auto texts = canvas.of(RecordingCanvas::Op::Text);
  const TGridRect v = g.VisibleCells();
  EXPECT_LE(texts.size(),
            static_cast<std::size_t>((v.Right - v.Left + 2) * (v.Bottom - v.Top + 2)));
  bool sawFirst = false;
  for (const auto& t : texts) {
    EXPECT_LE(t.text.size(), 512u);
    EXPECT_EQ(t.text.find('\n'), std::string::npos);
    sawFirst = sawFirst || t.text == "first";
  }
  EXPECT_TRUE(sawFirst);
}

}  // namespace
