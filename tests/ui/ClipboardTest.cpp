// A block taken in the window also lands on the system clipboard for other programs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTest>

#include "app/TableFiles.h"
#include "support/TestSupport.h"
#include "ui/MainForm.h"

namespace {

// One way to take a block. The name is used both as the test name and when the parameter is
// printed.
struct TakeKey {
  const char* name;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
};

// Lets gtest print the parameter by its name rather than as raw bytes.
void PrintTo(const TakeKey& k, std::ostream* os) {
  *os << k.name;
}

class ClipboardWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings are pointed at an empty folder, the form is shown with editing ticked on, and the
    // clipboard is preset to "before" so a test can tell whether taking a block replaced it.
    setenv("XDG_CONFIG_HOME", config.path("").c_str(), 1);
    form = std::make_unique<TForm1>();
    form->show();
    form->cbxEdit->click();
    QApplication::clipboard()->setText(QStringLiteral("before"));
  }
  void take(const TakeKey& key = {"CtrlC", Qt::Key_C, Qt::ControlModifier}) {
    QTest::keyClick(form->sgDataView, key.key, key.modifiers);
    ASSERT_NE(form->sgData.Hint.find("In copy mode"), std::string::npos);
  }
  static QString clipboardText() { return QApplication::clipboard()->text(); }

  TempDir config;
  ScriptedDialogs dialogs;
  std::unique_ptr<TForm1> form;
};

class Clipboard : public ClipboardWindow, public ::testing::WithParamInterface<TakeKey> {
 protected:
  void take() { ClipboardWindow::take(GetParam()); }
};

}  // namespace

TEST_P(Clipboard, TakenBlockGoesOutAsTabbedTextAndAsCsv) {
  TEditStringGrid& grid = form->sgData;
  grid.SetCells(1, 1, "a");
  grid.SetCells(2, 1, "caf\xc3\xa9");
  grid.SetCells(2, 2, "x y");
  grid.SetCells(3, 3, "outside");
  // The block is columns 1-2 by rows 1-2, so (3, 3) is left out. The empty cell (1, 2) leaves the
  // second text line starting with a tab. The text has no final newline, while the CSV ends every
  // row with CRLF.
  grid.SetSelection({1, 1, 2, 2});
  take();
  const QMimeData* data = QApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->text(), QString::fromUtf8("a\tcaf\xc3\xa9\n\tx y"));
  EXPECT_EQ(data->data(QStringLiteral("text/csv")).toStdString(), "a,caf\xc3\xa9\r\n,x y\r\n");
  EXPECT_TRUE(dialogs.boxes().empty());
}

TEST_P(Clipboard, InGridPasteStillTakesTheSourceBlock) {
  TEditStringGrid& grid = form->sgData;
  grid.SetCells(1, 1, "src");
  grid.SetSelection({1, 1, 1, 1});
  take();
  // The system clipboard is overwritten after the block is taken, yet Shift+Insert below still
  // pastes the block taken in the grid.
  QApplication::clipboard()->setText(QStringLiteral("from elsewhere"));
  QTest::keyClick(form->sgDataView, Qt::Key_Down);
  QTest::keyClick(form->sgDataView, Qt::Key_Insert, Qt::ShiftModifier);
  EXPECT_EQ(grid.Cells(1, 2), "src");
}

TEST_P(Clipboard, OnlyBlocksUpToAMillionCellsAreExportedALargerOneClearsIt) {
  TEditStringGrid& grid = form->sgData;
  grid.SetColCount(1002);
  grid.SetRowCount(1002);
  grid.SetSelection({1, 1, 1000, 1000});
  take();
  // A 1000 x 1000 block is exactly one million cells. Its text is 999 tabs per row over 1000 rows
  // plus 999 newlines between the rows: 999000 + 999 = 999999 characters.
  EXPECT_EQ(clipboardText().size(), 1000 * 1000 - 1);  // Only separators: the cells are empty.
  // Escape leaves copy mode so that the next block can be taken.
  QTest::keyClick(form->sgDataView, Qt::Key_Escape);

  QApplication::clipboard()->setText(QStringLiteral("before"));
  // 1001 x 1000 = 1,001,000 cells, one row of cells over the limit.
  grid.SetSelection({1, 1, 1001, 1000});
  take();
  // Nothing stale is left for other programs to paste.
  EXPECT_EQ(clipboardText(), "");
  EXPECT_TRUE(dialogs.boxes().empty());
}

TEST_F(ClipboardWindow, TextOfACp1252TableIsDecodedAndItsCsvKeepsTheBytes) {
  TEditStringGrid& grid = form->sgData;
  // In a Cp1252 table the cells hold the file's bytes. The text flavour is decoded from them,
  // while the CSV flavour is the bytes unchanged.
  grid.SetFormat({TextEncoding::Cp1252});
  grid.SetCells(1, 1, "caf\xe9");
  grid.SetCells(2, 1, "\x80 5");
  grid.SetSelection({1, 1, 2, 1});
  take();
  const QMimeData* data = QApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->text(), QString::fromUtf8("caf\xc3\xa9\t\xe2\x82\xac 5"));
  EXPECT_EQ(data->data(QStringLiteral("text/csv")).toStdString(), "caf\xe9,\x80 5\r\n");
}

// Ctrl+C, Ctrl+Insert and Ctrl+X must all take the block and export it the same way. The lambda
// names each instance after its key.
INSTANTIATE_TEST_SUITE_P(Keys, Clipboard,
                         ::testing::Values(TakeKey{"CtrlC", Qt::Key_C, Qt::ControlModifier},
                                           TakeKey{"CtrlInsert", Qt::Key_Insert,
                                                   Qt::ControlModifier},
                                           TakeKey{"CtrlX", Qt::Key_X, Qt::ControlModifier}),
                         [](const auto& info) { return std::string(info.param.name); });

// A quoted LF table: other programs get the values as text and the fields as the file
// holds them, LF after each row.
TEST_F(ClipboardWindow, QuotedTableGoesOutAsValuesAndAsItsOwnFields) {
  TempDir data;
  LoadGrid(form->sgData, data.write("in.csv", "\"a,b\",x\n\"say \"\"hi\"\"\",y\n"));
  // The selection covers both columns of both rows. The text flavour shows values with their
  // quotes removed, while the CSV flavour repeats the file's own quoting and LF line ends.
  form->sgData.SetSelection({0, 0, 1, 1});
  take();
  const QMimeData* mime = QApplication::clipboard()->mimeData();
  ASSERT_NE(mime, nullptr);
  EXPECT_EQ(mime->text(), QStringLiteral("a,b\tx\nsay \"hi\"\ty"));
  EXPECT_EQ(mime->data(QStringLiteral("text/csv")).toStdString(),
            "\"a,b\",x\n\"say \"\"hi\"\"\",y\n");
}
