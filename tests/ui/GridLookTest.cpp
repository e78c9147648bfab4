// What the grid shows and tells: the header row, the current cell's frame in every theme,
// the find box beside what it found, the cells' text for screen readers.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QPalette>
#include <QTest>
#include <cmath>

#include "ui/FindBox.h"
#include "ui/WindowFixture.h"

namespace {

// Extends the shared window fixture with a helper that opens the form, waits for it to be active
// and loads a CSV through the Load button. It uses EXPECT_TRUE rather than ASSERT_TRUE because
// gtest's ASSERT macros can only be used in functions that return void.
struct LookWindow : Window {
  std::unique_ptr<TForm1> loaded(const std::string& bytes) {
    auto form = open();
    form->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // Queues the file name before the click, so the file dialog that Load opens gets the freshly
    // written file.
    files.answers = {data.write("in.csv", bytes)};
    QTest::mouseClick(form->btnLoad, Qt::LeftButton);
    return form;
  }
};

// The header box keeps the first row in view, drawn as a header; a load leaves no fixed
// row and clears the box; a rotation keeps the fixed row, which then holds the first
// column, unless the table is left with one row.
TEST_F(LookWindow, HeaderBoxKeepsTheFirstRowAcrossScrollingAndRotation) {
  // One header line and 200 data lines ("n0,c" to "n199,c"), 201 rows in all: enough to scroll the
  // top row to 150 and still address row 160.
  std::string bytes = "name,city\r\n";
  for (int i = 0; i < 200; ++i) bytes.append("n").append(std::to_string(i)).append(",c\r\n");
  auto form = loaded(bytes);
  TEditStringGrid& g = form->sgData;
  EXPECT_FALSE(form->cbxHeader->isChecked());
  EXPECT_EQ(form->cbxHeader->text(), "&Header row");
  form->cbxHeader->click();
  EXPECT_EQ(g.FixedRows(), 1);
  // Ticking the box moves the current cell off the now fixed row 0, onto the first data row.
  EXPECT_EQ((TGridCoord{g.Col(), g.Row()}), (TGridCoord{0, 1}));
  g.SetTopRow(150);
  // Scrolled far down, cell (0,0) is still drawn at the viewport's origin, one default row high:
  // the fixed row does not scroll.
  EXPECT_EQ(g.CellRect(0, 0), (TRect{0, 0, g.ColWidths(0), TStringGrid::kDefaultRowHeight}));
  // A screen reader hears the first row as the columns' headers.
  QAccessibleTableInterface* table =
      QAccessible::queryAccessibleInterface(form->sgDataView)->tableInterface();
  ASSERT_TRUE(table);
  EXPECT_EQ(table->columnDescription(1), "city");
  // Row 160 lies deep in the scrolled part, yet its column header is still the fixed row's "city".
  QAccessibleInterface* cell = table->cellAt(160, 1);
  ASSERT_EQ(cell->tableCellInterface()->columnHeaderCells().size(), 1);
  EXPECT_EQ(cell->tableCellInterface()->columnHeaderCells().front()->text(QAccessible::Name),
            "city");

  // Rotation turns the 201 by 2 table into 2 by 201; the fixed row survives and now holds the old
  // first column, "name" then "n0".
  QTest::mouseClick(form->btnRotate, Qt::LeftButton);
  EXPECT_EQ(g.FixedRows(), 1);
  EXPECT_TRUE(form->cbxHeader->isChecked());
  EXPECT_EQ(g.Cells(1, 0), "n0");  // The header row holds what was the first column.

  files.answers = {data.write("one.csv", "a\r\nb\r\n")};
  // Loading over the rotated, unsaved table raises a save prompt; the queued No answers it without
  // writing anything.
  dialogs.answer(mrNo);  // The rotated table is not saved.
  QTest::mouseClick(form->btnLoad, Qt::LeftButton);
  EXPECT_EQ(g.FixedRows(), 0);
  EXPECT_FALSE(form->cbxHeader->isChecked());
  form->cbxHeader->click();
  ASSERT_EQ(g.FixedRows(), 1);
  // A one-column, two-row table rotates to a single row, which cannot stay fixed, so the box is
  // both cleared and disabled.
  QTest::mouseClick(form->btnRotate, Qt::LeftButton);  // One row now: no header left.
  EXPECT_EQ(g.FixedRows(), 0);
  EXPECT_FALSE(form->cbxHeader->isChecked());
  EXPECT_FALSE(form->cbxHeader->isEnabled());
  QTest::mouseClick(form->btnRotate, Qt::LeftButton);
  EXPECT_TRUE(form->cbxHeader->isEnabled());
  EXPECT_FALSE(form->cbxHeader->isChecked());  // A fixed count lowered stays lowered.
}

// The sRGB relative luminance: each 8-bit channel is scaled to 0..1, linearised, then weighted,
// giving 0 for black and 1 for white.
double luminance(const QColor& c) {
  const auto channel = [](double v) {
    v /= 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// The ratio puts the lighter colour on top, so it runs from 1 (equal colours) to 21 (white on
// black: 1.05 / 0.05).
double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Starts from the current application palette and overrides five roles in both the Active and
// Inactive groups, so the colours hold whether or not the grid's window is active.
QPalette themed(QColor base, QColor text, QColor highlight, QColor highlighted, QColor button) {
  QPalette p = QApplication::palette();
  for (const auto group : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(group, QPalette::Base, base);
    p.setColor(group, QPalette::Text, text);
    p.setColor(group, QPalette::Highlight, highlight);
    p.setColor(group, QPalette::HighlightedText, highlighted);
    p.setColor(group, QPalette::Button, button);
  }
  return p;
}

TEST(CurrentCell, FrameStandsOutInLightDarkAndHighContrastThemes) {
  // Kept so that the themes tried here do not leak into later tests.
  const QPalette before = QApplication::palette();
  const struct {
    const char* name;
    QPalette palette;
  } themes[] = {
      {"light",
       themed(Qt::white, Qt::black, QColor(0, 120, 215), Qt::white, QColor(240, 240, 240))},
      {"dark", themed(QColor(30, 30, 30), QColor(230, 230, 230), QColor(42, 130, 218), Qt::black,
                      QColor(53, 53, 53))},
      {"high contrast", themed(Qt::black, Qt::white, QColor(26, 235, 255), Qt::black, Qt::black)},
  };
  for (const auto& theme : themes) {
    SCOPED_TRACE(theme.name);
    QApplication::setPalette(theme.palette);
    TEditStringGrid grid;
    fillNamed(grid, 6, 6);
    // Emptied so that the pixels sampled inside the cell are pure background, with no glyph under
    // them.
    grid.SetCells(3, 3, "");
    GridView view(grid);
    view.resize(500, 300);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    view.setFocus();
    grid.SetSelection({1, 1, 3, 3});
    // The viewport is grabbed, not the whole view, so image pixels share CellRect's coordinates.
    const QImage shot = view.viewport()->grab().toImage();
    const TRect r = grid.CellRect(3, 3);
    // Inside the selection the current cell keeps the base colour, while the selected cell 20 px
    // to its left is highlighted.
    const QColor inside = shot.pixelColor(r.Left + 6, r.Top + 12);
    const QColor neighbour = shot.pixelColor(r.Left - 20, r.Top + 3);
    EXPECT_EQ(inside, theme.palette.color(QPalette::Base));
    EXPECT_EQ(neighbour, theme.palette.color(QPalette::Highlight));
    // These are frame pixels: the two leftmost columns, one row from the bottom and two from the
    // right. Each must reach a 4.5:1 contrast against the cell's inside.
    for (const QPoint p : {QPoint(r.Left, r.Top + 12), QPoint(r.Left + 1, r.Top + 12),
                           QPoint(r.Left + 12, r.Bottom - 1), QPoint(r.Right - 2, r.Top + 12)}) {
      EXPECT_GE(contrast(shot.pixelColor(p), inside), 4.5) << p.x() << "," << p.y();
    }
  }
  QApplication::setPalette(before);
}

TEST_F(LookWindow, FindBoxMovesOffTheCellItFound) {
  auto form = loaded("a,b,c\r\nd,e,f\r\ng,h,needle\r\n");
  FindBox* box = form->findBox;
  form->sgDataView->setFocus();
  QTest::keyClick(form->sgDataView, Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(box->isVisible());
  // Converted to global coordinates because the box is a top-level window, whose frame geometry is
  // in screen coordinates.
  const QRect cell = [&] {
    const TRect r = form->sgData.CellRect(2, 2);
    return QRect(form->sgDataView->viewport()->mapToGlobal(QPoint(r.Left, r.Top)),
                 QSize(r.Right - r.Left, r.Bottom - r.Top));
  }();
  // Placing the box 10 px up and left makes its frame cover the cell's top-left corner, which the
  // assertion below confirms.
  box->move(cell.topLeft() - QPoint(10, 10));  // Right over the cell to be found.
  ASSERT_TRUE(box->frameGeometry().intersects(cell));
  box->edtText->setText(QStringLiteral("needle"));
  box->FindNext(false);
  ASSERT_EQ((TGridCoord{form->sgData.Col(), form->sgData.Row()}), (TGridCoord{2, 2}));
  EXPECT_FALSE(box->frameGeometry().intersects(cell));
  EXPECT_TRUE(box->screen()->availableGeometry().contains(box->frameGeometry()));
}

// With quoting on, a cell's accessible text is its value: the outer quotes are gone and each
// doubled quote is a single one.
TEST(CellText, CellsOfferTheirWholeValueThroughTheTextInterface) {
  TEditStringGrid grid;
  fillNamed(grid, 3, 3);
  grid.SetFormat(TableFormat{.Quoted = true});
  // 5000 characters, far wider than the cell, to show that the text offered is not cut to what
  // fits.
  const std::string long_(5000, 'q');
  grid.SetCells(1, 1, "\"first line\nsecond \"\"line\"\"\"");
  grid.SetCells(2, 1, long_);
  GridView view(grid);
  view.resize(400, 300);
  view.show();
  QAccessibleTableInterface* table = QAccessible::queryAccessibleInterface(&view)->tableInterface();
  // The accessible table's cellAt takes (row, column), so this is grid cell (1,1), and cellAt(1,
  // 2) below is grid cell (2,1).
  QAccessibleTextInterface* text = table->cellAt(1, 1)->textInterface();
  ASSERT_TRUE(text);
  const QString value = QStringLiteral("first line\nsecond \"line\"");
  EXPECT_EQ(text->characterCount(), value.size());
  EXPECT_EQ(text->text(0, text->characterCount()), value);
  // "first line" puts "line" at offsets 6 to 9; the end offset 10 is exclusive.
  EXPECT_EQ(text->text(6, 10), QStringLiteral("line"));
  int start = -1;
  int end = -1;
  // "first line\n" covers offsets 0 to 10, so offset 14 falls on the second line, which comes back
  // without any newline.
  EXPECT_EQ(text->textAtOffset(14, QAccessible::LineBoundary, &start, &end),
            QStringLiteral("second \"line\""));
  QAccessibleTextInterface* longText = table->cellAt(1, 2)->textInterface();
  EXPECT_EQ(longText->characterCount(), 5000);
  EXPECT_EQ(longText->text(4990, 5000), QString(10, QLatin1Char('q')));
  // The first character lies where the cell's text starts.
  const QRect first = text->characterRect(0);
  // The first character's rectangle must start inside the cell's own rectangle.
  EXPECT_TRUE(table->cellAt(1, 1)->rect().contains(first.topLeft()));
  // Hit-testing the centre of that rectangle leads back to offset 0.
  EXPECT_EQ(text->offsetAtPoint(first.center()), 0);
}

}  // namespace
