// Where the view scrolls when the destination block is placed by an arrow key or the mouse.
#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace {

// Six full columns and three full rows, with a part of the next column and row shown.
constexpr int kClientWidth = 65 * 7 + 30;
constexpr int kClientHeight = 25 * 4 + 12;

enum class By { Key, Click, Drag };

struct ScrollCase {
  const char* name;
  TGridRect source;
  TGridCoord viewBefore;  // LeftCol, TopRow.
  By by;
  TKey key;              // For By::Key.
  TGridCoord at;         // The clicked cell, or where a drag of the source's size starts.
  TGridRect target;      // The destination afterwards.
  TGridCoord viewAfter;  // LeftCol, TopRow afterwards.
};

void PrintTo(const ScrollCase& c, std::ostream* os) {
  *os << c.name;
}

std::string caseName(const ::testing::TestParamInfo<ScrollCase>& info) {
  return info.param.name;
}

class ScrollAfterPlacement : public ::testing::TestWithParam<ScrollCase> {};

TEST_P(ScrollAfterPlacement, ShowsTheDestinationExactlyAsFarAsTheRuleSays) {
  const ScrollCase& c = GetParam();
  ScriptedDialogs dialogs;
  GridProbe g;
  fillNamed(g, 30, 40, 1, 1);
  g.SetClientSize(kClientWidth, kClientHeight);
  ASSERT_EQ(g.VisibleColCount(), 6);
  ASSERT_EQ(g.VisibleRowCount(), 3);
  g.SetOptions(g.Options() | goEditing);
  g.SetSelection(c.source);
  g.BeginCopy(false);
  g.SetLeftCol(c.viewBefore.X);
  g.SetTopRow(c.viewBefore.Y);
  ASSERT_EQ((TGridCoord{g.LeftCol(), g.TopRow()}), c.viewBefore);
  switch (c.by) {
    case By::Key:
      g.key(c.key);
      break;
    case By::Click:
      g.click(c.at.X, c.at.Y);
      break;
    case By::Drag: {
      const TGridRect& s = c.source;
      g.drag(c.at, {c.at.X + s.Right - s.Left, c.at.Y + s.Bottom - s.Top});
      break;
    }
  }
  EXPECT_EQ(g.FTargetBlock, c.target);
  EXPECT_EQ(g.Selection(), c.target);
  EXPECT_EQ((TGridCoord{g.LeftCol(), g.TopRow()}), c.viewAfter);
  EXPECT_TRUE(dialogs.events.empty());
  EXPECT_TRUE(GridInvariantsHold(g));
}

// An arrow or page key places the destination's bottom-right corner on the cell it moves to and
// scrolls it into view; at the edge of the table, where the destination cannot move, the
// key still scrolls it back: Down and Right leave its last row or column just outside the
// fully shown ones, Up and Left show its first.
const ScrollCase kByKey[] = {
    {"RightAtTheRightEdge", {5, 2, 6, 3}, {1, 1}, By::Key, VK_RIGHT, {}, {6, 2, 7, 3}, {2, 1}},
    {"DownAtTheBottomEdge", {2, 2, 3, 3}, {1, 1}, By::Key, VK_DOWN, {}, {2, 3, 3, 4}, {1, 2}},
    {"LeftAtTheLeftEdge", {5, 2, 6, 3}, {5, 1}, By::Key, VK_LEFT, {}, {4, 2, 5, 3}, {4, 1}},
    {"UpAtTheTopEdge", {2, 5, 3, 6}, {1, 5}, By::Key, VK_UP, {}, {2, 4, 3, 5}, {1, 4}},
    {"PageUpShowsTheFirstRow",
     {2, 10, 3, 11},
     {1, 10},
     By::Key,
     VK_PRIOR,
     {},
     {2, 7, 3, 8},
     {1, 7}},
    {"PageDownShowsTheLastRow", {2, 2, 3, 3}, {1, 1}, By::Key, VK_NEXT, {}, {2, 5, 3, 6}, {1, 4}},
    {"DownInsideTheView", {2, 1, 3, 2}, {1, 1}, By::Key, VK_DOWN, {}, {2, 2, 3, 3}, {1, 1}},
    {"DownTallerThanTheView", {2, 2, 2, 5}, {1, 1}, By::Key, VK_DOWN, {}, {2, 3, 2, 6}, {1, 4}},
    {"DownAtTheLastRowScrolledAway",
     {2, 38, 3, 39},
     {1, 1},
     By::Key,
     VK_DOWN,
     {},
     {2, 38, 3, 39},
     {1, 36}},
    {"RightAtTheLastColumnScrolledAway",
     {28, 2, 29, 3},
     {1, 1},
     By::Key,
     VK_RIGHT,
     {},
     {28, 2, 29, 3},
     {23, 1}},
    {"UpAtTheFirstRowScrolledAway",
     {2, 1, 3, 1},
     {1, 20},
     By::Key,
     VK_UP,
     {},
     {2, 1, 3, 1},
     {1, 1}},
    {"LeftAtTheFirstColumnScrolledAway",
     {1, 2, 1, 3},
     {10, 1},
     By::Key,
     VK_LEFT,
     {},
     {1, 2, 1, 3},
     {1, 1}},
};

// A click places the destination's top-left corner and scrolls the whole block into view
// where it fits; a drag of the source's size becomes the destination. The clicked cells are
// fully shown, so the press itself scrolls nothing.
const ScrollCase kByMouse[] = {
    {"ClickOnTheLastFullRow", {2, 2, 3, 3}, {1, 1}, By::Click, 0, {4, 3}, {4, 3, 5, 4}, {1, 2}},
    {"ClickOnTheLastFullColumn", {2, 2, 3, 3}, {1, 1}, By::Click, 0, {6, 2}, {6, 2, 7, 3}, {2, 1}},
    {"ClickOnTheFirstShownCell", {2, 2, 3, 3}, {5, 5}, By::Click, 0, {5, 5}, {5, 5, 6, 6}, {5, 5}},
    {"ClickPulledInAtTheLastCell",
     {2, 2, 3, 3},
     {24, 37},
     By::Click,
     0,
     {29, 39},
     {28, 38, 29, 39},
     {24, 37}},
    {"ClickWiderThanTheView", {1, 2, 8, 3}, {1, 1}, By::Click, 0, {6, 3}, {6, 3, 13, 4}, {1, 2}},
    {"DragEndingOnThePartlyShownRow",
     {2, 2, 3, 3},
     {1, 1},
     By::Drag,
     0,
     {4, 3},
     {4, 3, 5, 4},
     {1, 2}},
};

// Regression: the press scrolled the partly shown row into view, and the release at the
// same point then stood for the row below, so the destination landed one row too low (and
// outside copy mode a click selected two rows).
TEST(ClickOnAPartlyShownRow, MeansThatRowAfterThePressScrolled) {
  ScriptedDialogs dialogs;
  for (const bool copyMode : {true, false}) {
    GridProbe g;
    fillNamed(g, 30, 40, 1, 1);
    g.SetClientSize(kClientWidth, kClientHeight);
    g.SetOptions(g.Options() | goEditing);
    g.SetSelection({2, 2, 3, 3});
    if (copyMode) g.BeginCopy(false);
    const int x = GridProbe::xOf(g, 2);
    const int y = 25 * 4 + 5;  // Inside row 4, of which only the top shows.
    ASSERT_EQ(g.MouseCoord(x, y), (TGridCoord{2, 4}));
    g.MouseDown(TMouseButton::mbLeft, 0, x, y);
    EXPECT_NE(g.MouseCoord(x, y), (TGridCoord{2, 4}));  // The press scrolled.
    g.MouseUp(TMouseButton::mbLeft, 0, x, y);
    EXPECT_EQ(g.Selection(), copyMode ? (TGridRect{2, 4, 3, 5}) : (TGridRect{2, 4, 2, 4}));
    EXPECT_TRUE(dialogs.events.empty());
    EXPECT_TRUE(GridInvariantsHold(g));
  }
}

INSTANTIATE_TEST_SUITE_P(ByKey, ScrollAfterPlacement, ::testing::ValuesIn(kByKey), caseName);
INSTANTIATE_TEST_SUITE_P(ByMouse, ScrollAfterPlacement, ::testing::ValuesIn(kByMouse), caseName);

}  // namespace
