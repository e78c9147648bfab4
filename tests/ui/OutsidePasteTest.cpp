// Pasting what another program put on the system clipboard, through the real window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTest>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "ui/WindowFixture.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Fixture for pasting from the system clipboard: the window opens with editing switched on through
// cbxEdit, sgData is filled by fillNamed, that table is kept as `before`, and the cursor is put on
// cell (2, 2), where every paste in these tests lands.
struct OutsidePaste : Window {
  void SetUp() override {
    Window::SetUp();
    form = open();
    form->cbxEdit->click();
    fillNamed(form->sgData, 4, 4, 1, 1);
    // The snapshot is taken before the cursor moves, so `before` holds only the filled values and
    // serves as the base for with() and for each undo check.
    before = tableOf(form->sgData);
    form->sgData.FocusCell(2, 2, false);
  }
  // The clipboard takes ownership of the new QMimeData. A text/csv part is added only when csv is
  // non-empty, so a plain offer carries text alone.
  static void offer(const QString& text, const QByteArray& csv = {}) {
    auto* mime = new QMimeData;
    mime->setText(text);
    if (!csv.isEmpty()) mime->setData(QStringLiteral("text/csv"), csv);
    QApplication::clipboard()->setMimeData(mime);
  }
  // Keys go to sgDataView, the grid's view, so they pass through its own key handling and not the
  // form's.
  void press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(form->sgDataView, key, modifiers);
  }
  // The table before, with the block of these values written from the current cell (2, 2) on.
  Rows with(const Rows& block) const {
    // Worked case: the block {{"x", "café", "y"}, {"", "z"}} gives width 3, at least 2 + 2 = 4
    // rows and rows max(4, 5) = 5 long; row 2 gets x, café, y from column 2 on, and row 3 gets "",
    // z, "".
    Rows table = before;
    std::size_t width = 0;
    for (const auto& r : block) width = std::max(width, r.size());
    table.resize(std::max(table.size(), 2 + block.size()));
    for (auto& r : table) r.resize(std::max<std::size_t>(4, 2 + width));
    for (std::size_t r = 0; r < block.size(); ++r) {
      // A short row leaves the rest of the block empty.
      for (std::size_t c = 0; c < width; ++c) {
        table[2 + r][2 + c] = c < block[r].size() ? block[r][c] : "";
      }
    }
    return table;
  }
  std::unique_ptr<TForm1> form;
  Rows before;
};

struct PasteKey {
  const char* name;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
};

// Makes gtest print the key's name for a PasteKey parameter.
void PrintTo(const PasteKey& k, std::ostream* os) {
  *os << k.name;
}

class OutsidePasteKeys : public OutsidePaste, public ::testing::WithParamInterface<PasteKey> {
 protected:
  // Each TEST_P below therefore runs once per key pair given to INSTANTIATE_TEST_SUITE_P.
  void paste() { press(GetParam().key, GetParam().modifiers); }
};

}  // namespace

TEST_P(OutsidePasteKeys, TabbedTextPastesAtTheCurrentCellAndUndoesInOneStep) {
  // UTF-8 text with CRLF line ends; the second line opens with an empty field, and the final line
  // end adds no row. An empty events list means neither a box nor a beep, and one Ctrl+Z undoes
  // the whole paste.
  offer(QString::fromUtf8("x\tcaf\xc3\xa9\ty\r\n\tz\r\n"));
  paste();
  EXPECT_EQ(tableOf(form->sgData), with({{"x", "caf\xc3\xa9", "y"}, {"", "z"}}));
  EXPECT_TRUE(dialogs.events.empty());
  press(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(tableOf(form->sgData), before);
}

TEST_P(OutsidePasteKeys, CsvIsPreferredWhenOffered) {
  offer(QStringLiteral("not\tthis"), "p,q\r\nr,s\r\n");
  paste();
  EXPECT_EQ(tableOf(form->sgData), with({{"p", "q"}, {"r", "s"}}));
}

TEST_P(OutsidePasteKeys, ABlockFromAnotherWindowOfThisProgramPastes) {
  // The clipboard carries the block format this program writes, yet the paste still lands through
  // the text/csv part.
  auto* mime = new QMimeData;
  mime->setText(QStringLiteral("v"));
  mime->setData(QStringLiteral("text/csv"), "v\r\n");
  mime->setData(QStringLiteral("application/x-csvrotate-block"), "{another window}");
  QApplication::clipboard()->setMimeData(mime);
  paste();
  EXPECT_EQ(form->sgData.Cells(2, 2), "v");
}

TEST_P(OutsidePasteKeys, WhatTheTableCannotHoldIsDroppedWithOneBeep) {
  // The commas are dropped from "a,b" and "c,", and the lone "\n" still ends a line.
  offer(QStringLiteral("a,b\tc,\nd"));  // The classic format holds no comma.
  paste();
  EXPECT_EQ(tableOf(form->sgData), with({{"ab", "c"}, {"d"}}));
  EXPECT_EQ(dialogs.beeps(), 1);
  EXPECT_TRUE(dialogs.boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Keys, OutsidePasteKeys,
                         ::testing::Values(PasteKey{"CtrlV", Qt::Key_V, Qt::ControlModifier},
                                           PasteKey{"ShiftInsert", Qt::Key_Insert,
                                                    Qt::ShiftModifier}),
                         [](const auto& info) { return std::string(info.param.name); });

// The clipboard holds the block this window just copied. Once copy mode is left, Ctrl+V changes
// nothing and Shift+Insert goes to the add-a-line question, which is answered No.
TEST_F(OutsidePaste, TheWindowsOwnBlockIsLeftToInGridCopy) {
  form->sgData.SetSelection({1, 1, 1, 1});
  press(Qt::Key_C, Qt::ControlModifier);
  press(Qt::Key_Escape, Qt::NoModifier);
  ASSERT_EQ(form->sgData.Hint.find("In copy mode"), std::string::npos);
  press(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(tableOf(form->sgData), before);
  dialogs.answer(mrNo);
  press(Qt::Key_Insert, Qt::ShiftModifier);
  ASSERT_EQ(dialogs.boxes().size(), 1u);
  EXPECT_EQ(dialogs.boxes()[0].Text, "Do you want to add a line here?");
}

TEST_F(OutsidePaste, ShiftInsertWithAnEmptyClipboardInsertsALine) {
  QApplication::clipboard()->clear();
  dialogs.answer(mrYes);
  press(Qt::Key_Insert, Qt::ShiftModifier);
  ASSERT_EQ(dialogs.boxes().size(), 1u);
  // The row count goes from 4 to 5 after Yes.
  EXPECT_EQ(form->sgData.RowCount(), 5);
}

TEST_F(OutsidePaste, TheOpenEditorTakesThePasteIntoItsText) {
  offer(QStringLiteral("in\tthe editor"));
  press(Qt::Key_F2, Qt::NoModifier);
  ASSERT_TRUE(form->sgData.EditorMode());
  QTest::keyClick(form->sgDataView->cellEditor(), Qt::Key_V, Qt::ControlModifier);
  press(Qt::Key_Return, Qt::NoModifier);
  // A line edit keeps a tab as it is; the table takes the one line as one value.
  EXPECT_EQ(form->sgData.Cells(2, 2), nameOf(2, 2) + "in\tthe editor");
  EXPECT_EQ(form->sgData.Cells(3, 2), nameOf(3, 2));
}

// A big paste is one write and one repaint, not one per cell.
TEST_F(OutsidePaste, AHundredThousandLinesPasteWhole) {
  QString text;
  for (int i = 0; i < 100000; ++i) text += QStringLiteral("%1\tv%1\n").arg(i);
  offer(text);
  press(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(form->sgData.RowCount(), 100002);
  EXPECT_EQ(form->sgData.Cells(2, 100001), "99999");
  EXPECT_EQ(form->sgData.Cells(3, 100001), "v99999");
  press(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(tableOf(form->sgData), before);
}
