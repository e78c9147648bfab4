// A load that ends before its file does. Given up (Cancel, the memory bound), it leaves the
// window as it was; ended by the file (a read error, more lines than the grid holds, a
// Ctrl-Z with lines after it), it
// keeps the lines read, says so, and Save asks before writing them over the whole file.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <QLabel>

#include "platform/FileIO.h"
#include "platform/MemoryBudget.h"
#include "ui/WindowFixture.h"

namespace {

enum class Stop { Cancel, MemoryBound, ReadError, TooManyLines, CtrlZ };

struct EarlyEnd {
  const char* name;
  Stop stop;
};

void PrintTo(const EarlyEnd& c, std::ostream* os) {
  *os << c.name;
}

constexpr int kLines = 300;
constexpr std::size_t kFailAt = 1000;
constexpr int kCtrlZLine = 150;  // Where a Ctrl-Z ends the text, with lines after it.

std::string fixtureLines() {
  std::string text;
  for (int i = 0; i < kLines; ++i) text += std::to_string(i) + ",x\r\n";
  return text;
}

std::string withCommas(int n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

class PartialLoad : public Window, public ::testing::WithParamInterface<EarlyEnd> {
 protected:
  void TearDown() override {
    InjectReadChunk(0);
    InjectMemoryLimit(0);
  }

  // A table of the user's own, with a long cell and an edit, loaded from old.csv.
  void openWithEditedTable() {
    form = open();
    old = data.write("old.csv", "keep," + std::string(50'000, 'k') + "\r\nc,d\r\n");
    files.answers = {old};
    QTest::mouseClick(form->btnLoad, Qt::LeftButton);
    form->cbxEdit->click();
    form->sgData.FocusCell(1, 1, false);
    form->sgData.CharInput('X');
    form->sgData.HideEditor();
    before = tableOf(form->sgData);
    ASSERT_EQ(form->sgData.Cells(1, 1), "X");
  }

  std::string label() const { return form->lblFileName->text().toStdString(); }

  std::unique_ptr<TForm1> form;
  std::string old;
  std::vector<std::vector<std::string>> before;
};

}  // namespace

TEST_P(PartialLoad, GivenUpLeavesTheWindowOrEndedByTheFileIsMarkedIncomplete) {
  openWithEditedTable();
  const Stop stop = GetParam().stop;
  std::string text = stop == Stop::TooManyLines
                         ? std::string(static_cast<std::size_t>(kMaxGridIndex) + 5, '\r')
                         : fixtureLines();
  std::size_t ctrlZAt = 0;
  if (stop == Stop::CtrlZ) {
    for (int line = 0; line < kCtrlZLine; ++line) ctrlZAt = text.find('\n', ctrlZAt) + 1;
    text = text.substr(0, ctrlZAt) + "\x1a" + text.substr(ctrlZAt);
  }
  // A name that reads as markup, to see it shown as it is.
  const std::string in = data.write("<i>in.csv", text);
  if (stop != Stop::TooManyLines) InjectReadChunk(256);
  dialogs.answer(mrNo);  // The table has changed: drop it.
  dialogs.answer(mrOk);  // The error box, where there is one.
  files.answers = {in};
  std::optional<PressCancel> cancel;
  switch (stop) {
    case Stop::Cancel:
      form->ProgressDelay = 0;
      cancel.emplace(false, [&] {
        const auto* label = QApplication::activeModalWidget()->findChild<QLabel*>();
        ASSERT_NE(label, nullptr);
        const QString name = label->text().section(QLatin1Char('\n'), 0, 0);
        EXPECT_EQ(name.toStdString(), "Loading " + in);
        // Shown as written: two lines, the first as wide as its characters.
        EXPECT_GE(label->sizeHint().width(), label->fontMetrics().horizontalAdvance(name));
        EXPECT_GE(label->sizeHint().height(), 2 * label->fontMetrics().lineSpacing());
      });
      break;
    case Stop::MemoryBound:
      // The new table alone fits; beside the one held, it does not.
      InjectMemoryLimit(64 << 10);
      break;
    case Stop::ReadError:
      InjectReadFailure(kFailAt, EIO);
      break;
    case Stop::TooManyLines:
    case Stop::CtrlZ:
      break;
  }
  QTest::mouseClick(form->btnLoad, Qt::LeftButton);
  InjectReadChunk(0);
  InjectMemoryLimit(0);
  const auto boxes = dialogs.boxes();

  if (stop == Stop::Cancel || stop == Stop::MemoryBound) {
    if (cancel) {
      EXPECT_TRUE(cancel->pressed);
    }
    ASSERT_EQ(boxes.size(), stop == Stop::Cancel ? 1u : 2u);
    if (stop == Stop::MemoryBound) {
      EXPECT_EQ(boxes[1].Text,
                "The file is too large to load: it needs more memory than this computer has "
                "available.");
    }
    EXPECT_EQ(tableOf(form->sgData), before);
    EXPECT_EQ(label(), old);
    EXPECT_TRUE(form->sgData.Modified());
    // The undo journal is the old table's still.
    QTest::keyClick(form->sgDataView, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(form->sgData.Cells(1, 1), "d");
    // Its own file takes it without a question.
    files.answers = {old};
    QTest::mouseClick(form->btnSave, Qt::LeftButton);
    EXPECT_EQ(dialogs.boxes().size(), boxes.size());
    EXPECT_EQ(TempDir::read(old), "keep," + std::string(50'000, 'k') + "\r\nc,d\r\n");
    return;
  }

  // The lines whose line end was read before the stop.
  const int lines = stop == Stop::ReadError
                        ? static_cast<int>(std::count(text.begin(), text.begin() + kFailAt, '\r'))
                    : stop == Stop::CtrlZ ? kCtrlZLine
                                          : kMaxGridIndex;
  ASSERT_EQ(boxes.size(), 2u);
  const std::string says[] = {
      "I/O error 5.",
      "The file has more lines than the grid can hold (1048576); only the first 1048576 were "
      "loaded.",
      "A Ctrl-Z byte ends the text of this file after 150 lines; the " +
          std::to_string(text.size() - ctrlZAt - 1) + " bytes after it were not loaded."};
  EXPECT_EQ(boxes[1].Text, says[stop == Stop::ReadError ? 0 : stop == Stop::TooManyLines ? 1 : 2]);
  ASSERT_EQ(form->sgData.RowCount(), lines);
  if (stop != Stop::TooManyLines) {
    EXPECT_EQ(form->sgData.Cells(0, lines - 1), std::to_string(lines - 1));
  }
  EXPECT_EQ(label(), in + " (incomplete: first " + withCommas(lines) + " lines)");
  EXPECT_GE(form->lblFileName->sizeHint().width(),
            form->lblFileName->fontMetrics().horizontalAdvance(form->lblFileName->text()));
  EXPECT_TRUE(form->sgData.Modified());
  EXPECT_FALSE(form->sgData.CanUndo());

  // Save onto the file it came from asks first; No keeps the file.
  files.answers = {in};
  dialogs.answer(mrNo);
  QTest::mouseClick(form->btnSave, Qt::LeftButton);
  ASSERT_EQ(dialogs.boxes().size(), 3u);
  const DialogRequest question = dialogs.boxes()[2];
  EXPECT_EQ(question.Text, "The table holds only part of " + in +
                               ". Saving replaces the whole file with this part. Save anyway?");
  EXPECT_EQ(question.Caption, "Warning");
  EXPECT_EQ(question.Type, TMsgDlgType::mtWarning);
  EXPECT_EQ(question.Buttons, TMsgDlgButtons::mbYesNo);
  EXPECT_EQ(question.DefaultButton, mrNo);
  EXPECT_TRUE(TempDir::read(in) == text);
  EXPECT_TRUE(form->sgData.Modified());

  // Yes writes the part, which is then all the file holds.
  files.answers = {in};
  dialogs.answer(mrYes);
  QTest::mouseClick(form->btnSave, Qt::LeftButton);
  EXPECT_EQ(dialogs.boxes().size(), 4u);
  std::string part;
  for (int r = 0; r < lines; ++r) {
    part += stop == Stop::TooManyLines ? "\r\n" : std::to_string(r) + ",x\r\n";
  }
  EXPECT_TRUE(TempDir::read(in) == part);
  EXPECT_EQ(label(), in);
  EXPECT_FALSE(form->sgData.Modified());
}

INSTANTIATE_TEST_SUITE_P(Stops, PartialLoad,
                         ::testing::Values(EarlyEnd{"Cancel", Stop::Cancel},
                                           EarlyEnd{"MemoryBound", Stop::MemoryBound},
                                           EarlyEnd{"ReadError", Stop::ReadError},
                                           EarlyEnd{"TooManyLines", Stop::TooManyLines},
                                           EarlyEnd{"CtrlZ", Stop::CtrlZ}),
                         [](const auto& info) { return std::string(info.param.name); });

// The save dialog replaces no file by surprise: the table's own file is saved onto without
// a word, any other existing one only after Yes.
TEST_F(Window, SaveAsksBeforeReplacingAnotherFile) {
  auto form = open();
  const std::string own = data.write("own.csv", "a\r\n");
  const std::string other = data.write("other.csv", "other\r\n");
  files.answers = {own, own, other, other};
  QTest::mouseClick(form->btnLoad, Qt::LeftButton);
  form->sgData.SetCells(0, 0, "b");
  QTest::mouseClick(form->btnSave, Qt::LeftButton);
  EXPECT_EQ(TempDir::read(own), "b\r\n");
  EXPECT_TRUE(dialogs.boxes().empty());

  dialogs.answer(mrNo);
  QTest::mouseClick(form->btnSave, Qt::LeftButton);
  ASSERT_EQ(dialogs.boxes().size(), 1u);
  const DialogRequest question = dialogs.boxes()[0];
  EXPECT_EQ(question.Text, other + " already exists. Do you want to replace it?");
  EXPECT_EQ(question.Buttons, TMsgDlgButtons::mbYesNo);
  EXPECT_EQ(question.DefaultButton, mrNo);
  EXPECT_EQ(TempDir::read(other), "other\r\n");
  EXPECT_EQ(form->lblFileName->text().toStdString(), own);

  dialogs.answer(mrYes);
  QTest::mouseClick(form->btnSave, Qt::LeftButton);
  EXPECT_EQ(dialogs.boxes().size(), 2u);
  EXPECT_EQ(TempDir::read(other), "b\r\n");
  // Saved to, it is the table's own file now.
  files.answers = {other};
  QTest::mouseClick(form->btnSave, Qt::LeftButton);
  EXPECT_EQ(dialogs.boxes().size(), 2u);
}

// A load ended by the file after no line, exactly one line or two (a Ctrl-Z or a read
// error right after a line end): Save over its own file asks first, as after many lines.
struct FewLines {
  const char* name;
  bool ctrlZ;  // Else a read error.
  int lines;
};

void PrintTo(const FewLines& c, std::ostream* os) {
  *os << c.name;
}

class EndedAfterFewLines : public Window, public ::testing::WithParamInterface<FewLines> {};

TEST_P(EndedAfterFewLines, SaveOverItsOwnFileAsksFirst) {
  const FewLines c = GetParam();
  std::string text;
  for (int line = 0; line < 3; ++line) {
    if (c.ctrlZ && line == c.lines) text += '\x1a';
    text += std::to_string(line) + ",x\r\n";
  }
  const std::string in = data.write("in.csv", text);
  auto form = open();
  // Each line is 5 bytes: the read fails right after the last line end it hands over.
  if (!c.ctrlZ) InjectReadFailure(static_cast<std::size_t>(5 * c.lines), EIO);
  dialogs.answer(mrOk);  // The error box.
  files.answers = {in};
  QTest::mouseClick(form->btnLoad, Qt::LeftButton);
  ASSERT_EQ(dialogs.boxes().size(), 1u);
  const std::string label = form->lblFileName->text().toStdString();
  if (c.lines > 0) {
    const std::string lines = c.lines == 1 ? "1 line" : std::to_string(c.lines) + " lines";
    EXPECT_EQ(dialogs.boxes()[0].Text,
              c.ctrlZ ? "A Ctrl-Z byte ends the text of this file after " + lines + "; the " +
                            std::to_string(text.size() - text.find('\x1a') - 1) +
                            " bytes after it were not loaded."
                      : "I/O error 5.");
    EXPECT_EQ(label, in + " (incomplete: first " + lines + ")");
    ASSERT_EQ(form->sgData.RowCount(), c.lines);
    EXPECT_EQ(form->sgData.Cells(0, c.lines - 1), std::to_string(c.lines - 1));
  } else {
    EXPECT_TRUE(label.starts_with(in + " (incomplete: ")) << label;
  }
  EXPECT_TRUE(form->sgData.Modified());

  // No keeps the whole file.
  files.answers = {in};
  dialogs.answer(mrNo);
  QTest::mouseClick(form->btnSave, Qt::LeftButton);
  ASSERT_EQ(dialogs.boxes().size(), 2u);
  EXPECT_EQ(dialogs.boxes()[1].Text, "The table holds only part of " + in +
                                         ". Saving replaces the whole file with this part. "
                                         "Save anyway?");
  EXPECT_EQ(dialogs.boxes()[1].DefaultButton, mrNo);
  EXPECT_EQ(TempDir::read(in), text);
  EXPECT_TRUE(form->sgData.Modified());
  EXPECT_EQ(form->lblFileName->text().toStdString(), label);

  // Yes writes the part.
  files.answers = {in};
  dialogs.answer(mrYes);
  QTest::mouseClick(form->btnSave, Qt::LeftButton);
  EXPECT_EQ(dialogs.boxes().size(), 3u);
  std::string part = c.lines == 0 ? "\r\n" : "";
  for (int line = 0; line < c.lines; ++line) part += std::to_string(line) + ",x\r\n";
  EXPECT_EQ(TempDir::read(in), part);
  EXPECT_EQ(form->lblFileName->text().toStdString(), in);
  EXPECT_FALSE(form->sgData.Modified());
}

INSTANTIATE_TEST_SUITE_P(AtTheLimit, EndedAfterFewLines,
                         ::testing::Values(FewLines{"CtrlZFirst", true, 0},
                                           FewLines{"CtrlZAfterOneLine", true, 1},
                                           FewLines{"CtrlZAfterTwoLines", true, 2},
                                           FewLines{"ReadErrorAtTheStart", false, 0},
                                           FewLines{"ReadErrorAfterOneLine", false, 1},
                                           FewLines{"ReadErrorAfterTwoLines", false, 2}),
                         [](const auto& info) { return std::string(info.param.name); });
