// The main window on the offscreen platform: commands, dialogs, error box and settings.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <filesystem>

#include "ui/WindowFixture.h"

namespace {
// The offscreen platform has one screen of 800 x 800: the designed rectangle, 688 wide
// at 192, moves left to show whole (before the frame is known; then by the frame too).
const QPoint kDesignedOnTheTestScreen{800 - 688, 107};
}  // namespace

TEST_F(Window, DesignedRectangleShowsWholly) {
  auto form = open();
  QApplication::processEvents();
  EXPECT_EQ(form->size(), QSize(688, 453));
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_TRUE(screen.contains(form->frameGeometry())) << form->frameGeometry().right();
  EXPECT_EQ(form->frameGeometry().right(), screen.right());
}

TEST_F(Window, LayoutAsDesigned) {
  auto form = open();
  EXPECT_EQ(form->windowTitle(), "Form1");
  EXPECT_EQ(form->btnLoad->text(), "&Load");
  EXPECT_EQ(form->btnSave->text(), "&Save");
  EXPECT_EQ(form->cbxEdit->text(), "&Edit");
  EXPECT_EQ(form->btnRotate->text(), "&Rotate");
  EXPECT_EQ(form->pnlControls->height(), 81);
  EXPECT_EQ(form->btnLoad->geometry(), QRect(598, 9, 75, 25));
  EXPECT_EQ(form->sgData.Hint, "Not in edit mode");
  EXPECT_FALSE(form->sgData.Options() & goEditing);
  EXPECT_TRUE(form->toolTip().isEmpty() && form->sgDataView->toolTip().isEmpty());
  QApplication::processEvents();  // Placed and settled; from here on the size is the user's.
  form->resize(900, 500);
  QApplication::processEvents();
  EXPECT_EQ(form->btnLoad->x(), 900 - 90);  // Anchored right.
  EXPECT_EQ(form->btnRotate->x(), 448);     // Anchored left.
}

// The label after a load tells how the file was read, which is how Save writes it.
TEST_F(Window, LoadShowsTheTableFormat) {
  const struct {
    std::string bytes;
    const char* shown;
  } cases[] = {
      {"a,b\r\n", "Format: UTF-8, CR LF"},
      {"\"a,1\",b\n", "Format: UTF-8, LF, quoted"},
      {"\xEF\xBB\xBF\"x\"\r\n\xE9\r\n", "Format: Western (cp1252) with BOM, CR LF, quoted"},
  };
  auto form = open();
  for (const auto& c : cases) {
    form->LoadFile(data.write("in.csv", c.bytes));
    EXPECT_EQ(form->lblFormat->text().toStdString(), c.shown);
  }
}

TEST_F(Window, LoadEditRotateSave) {
  auto form = open();
  const std::string in = data.write("in.csv", "a,b\r\nc,d\r\ne,f\r\n");
  files.answers = {in, data.path("out.csv")};
  QTest::mouseClick(form->btnLoad, Qt::LeftButton);
  EXPECT_EQ(form->lblFileName->text().toStdString(), in);
  EXPECT_EQ(form->sgData.RowCount(), 3);
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  form->cbxEdit->click();
  EXPECT_TRUE(form->sgData.Options() & goEditing);
  ASSERT_TRUE(form->sgDataView->hasFocus());
  QTest::keyClick(form->sgDataView, Qt::Key_Down);
  QTest::keyClick(form->sgDataView, Qt::Key_Right);
  ASSERT_EQ(form->sgData.Selection(), (TGridRect{1, 1, 1, 1}));
  QTest::keyClicks(form->sgDataView, "X");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_FALSE(form->sgData.EditorMode());
  QTest::mouseClick(form->btnRotate, Qt::LeftButton);
  EXPECT_EQ(form->lblFileName->text().toStdString(), in);  // Rotate leaves the label.
  QTest::mouseClick(form->btnSave, Qt::LeftButton);
  EXPECT_EQ(TempDir::read(data.path("out.csv")), "a,c,e\r\nb,X,f\r\n");
  EXPECT_EQ(form->lblFileName->text().toStdString(), data.path("out.csv"));
  // The save dialog started empty, not with the loaded name.
  EXPECT_EQ(files.asked[1], (std::pair<bool, std::string>{true, ""}));
}

// Ctrl+O loads and Ctrl+S saves from anywhere in the window, as in other programs; with the
// cell editor open, what was typed is saved too.
TEST_F(Window, CtrlOLoadsAndCtrlSSaves) {
  auto form = open();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  const std::string in = data.write("in.csv", "a,b\r\n");
  files.answers = {in};
  form->sgDataView->setFocus();
  QTest::keyClick(form->sgDataView, Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(form->lblFileName->text().toStdString(), in);
  form->cbxEdit->click();
  QTest::keyClicks(form->sgDataView, "X");
  ASSERT_TRUE(form->sgDataView->cellEditor()->hasFocus());
  files.answers = {data.path("out.csv")};
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(TempDir::read(data.path("out.csv")), "X,b\r\n");
  EXPECT_TRUE(files.answers.empty());
  EXPECT_EQ(files.asked.size(), 2u);
}

// Alt+R with the cell editor open: what was typed is in the cell before the table turns,
// and one undo takes it back out of the rotated table.
TEST_F(Window, RotateWithTheEditorOpenRotatesWhatWasTyped) {
  auto form = open();
  files.answers = {data.write("in.csv", "a,b,c\r\nd,e,f\r\n")};
  QTest::mouseClick(form->btnLoad, Qt::LeftButton);
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  form->cbxEdit->click();
  QTest::keyClick(form->sgDataView, Qt::Key_Right);
  QTest::keyClicks(form->sgDataView, "X");
  ASSERT_TRUE(form->sgDataView->cellEditor()->isVisible());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_R, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return form->sgData.ColCount() == 2; }, 2000));
  using Table = std::vector<std::vector<std::string>>;
  EXPECT_EQ(tableOf(form->sgData), (Table{{"a", "d"}, {"X", "e"}, {"c", "f"}}));
  EXPECT_FALSE(form->sgDataView->cellEditor()->isVisible());
  QTest::keyClick(form->sgDataView, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(tableOf(form->sgData), (Table{{"a", "d"}, {"b", "e"}, {"c", "f"}}));
  EXPECT_FALSE(form->sgData.CanUndo());
}

// Tab and Shift+Tab in the open cell editor move the focus where they move it from the
// grid, and the typed text stays in its cell.
TEST_F(Window, TabInTheCellEditorMovesTheFocusOn) {
  auto form = open();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  form->cbxEdit->click();
  for (const bool back : {false, true}) {
    const Qt::Key key = back ? Qt::Key_Backtab : Qt::Key_Tab;
    const Qt::KeyboardModifiers mods = back ? Qt::ShiftModifier : Qt::NoModifier;
    form->sgDataView->setFocus();
    QTest::keyClick(form->sgDataView, key, mods);
    QWidget* const expected = QApplication::focusWidget();
    ASSERT_NE(expected, form->sgDataView);
    form->sgDataView->setFocus();
    QTest::keyClicks(form->sgDataView, back ? "B" : "F");
    ASSERT_TRUE(form->sgDataView->cellEditor()->hasFocus());
    QTest::keyClick(form->sgDataView->cellEditor(), key, mods);
    EXPECT_EQ(QApplication::focusWidget(), expected) << back;
    EXPECT_FALSE(form->sgData.EditorMode());
    EXPECT_EQ(form->sgData.Cells(1, 1), back ? "B" : "F");
  }
}

// A file name is shown as the characters it has: "<b>x.csv" is not drawn as a bold "x.csv".
TEST_F(Window, FileNameLabelShowsTextNotMarkup) {
  auto form = open();
  const std::string in = data.write("<b>x.csv", "a\r\n");
  files.answers = {in};
  QTest::mouseClick(form->btnLoad, Qt::LeftButton);
  const QLabel* label = form->lblFileName;
  ASSERT_EQ(label->text().toStdString(), in);
  EXPECT_GE(label->sizeHint().width(), label->fontMetrics().horizontalAdvance(label->text()));
}

TEST_F(Window, CancelledDialogsChangeNothing) {
  auto form = open();
  form->odFiles.FileName = "/start/name.csv";
  files.answers = {std::nullopt, std::nullopt};
  QTest::mouseClick(form->btnLoad, Qt::LeftButton);
  QTest::mouseClick(form->btnSave, Qt::LeftButton);
  EXPECT_EQ(form->odFiles.FileName, "/start/name.csv");
  EXPECT_TRUE(form->lblFileName->text().isEmpty());
  EXPECT_EQ(form->sgData.ColCount(), 5);
}

TEST_F(Window, FileThatCannotBeOpenedKeepsTheTableAndItsLabel) {
  auto form = open();
  const std::string own = data.write("own.csv", "a,b\r\n");
  files.answers = {own, data.path("none.csv")};
  QTest::mouseClick(form->btnLoad, Qt::LeftButton);
  dialogs.answer(mrOk);
  QTest::mouseClick(form->btnLoad, Qt::LeftButton);
  ASSERT_EQ(dialogs.boxes().size(), 1u);
  EXPECT_EQ(dialogs.boxes()[0].Text, "File not found.");
  EXPECT_EQ(dialogs.boxes()[0].Caption, "csvrotate");
  EXPECT_EQ(dialogs.boxes()[0].Type, TMsgDlgType::mtError);
  EXPECT_EQ(dialogs.boxes()[0].Buttons, TMsgDlgButtons::mbOK);
  EXPECT_EQ(tableOf(form->sgData), (std::vector<std::vector<std::string>>{{"a", "b"}}));
  EXPECT_EQ(form->lblFileName->text().toStdString(), own);
  // The table's own file is still the one saved onto without a question.
  files.answers = {own};
  QTest::mouseClick(form->btnSave, Qt::LeftButton);
  EXPECT_EQ(dialogs.boxes().size(), 1u);
}

TEST_F(Window, FailedSaveKeepsTheLabel) {
  auto form = open();
  files.answers = {data.path("no/such/folder.csv")};
  dialogs.answer(mrOk);
  QTest::mouseClick(form->btnSave, Qt::LeftButton);
  ASSERT_EQ(dialogs.boxes().size(), 1u);
  EXPECT_EQ(dialogs.boxes()[0].Text, "Invalid filename.");
  EXPECT_EQ(dialogs.boxes()[0].Type, TMsgDlgType::mtError);
  EXPECT_EQ(dialogs.boxes()[0].Buttons, TMsgDlgButtons::mbOK);
  EXPECT_TRUE(form->lblFileName->text().isEmpty());
}

TEST_F(Window, SettingsSurviveACloseAndANewWindow) {
  {
    auto form = open();
    EXPECT_EQ(form->pos(), kDesignedOnTheTestScreen);
    files.answers = {data.write("a.csv", "x"), data.path("b.csv")};
    QTest::mouseClick(form->btnLoad, Qt::LeftButton);
    QTest::mouseClick(form->btnSave, Qt::LeftButton);
    form->move(150, 60);
    form->resize(640, 400);
    form->close();
  }
  const std::string ini = settings();
  EXPECT_EQ(ini.find("[TForm1]\r\nFormVersion=0\r\nFlags=0\r\nShowCmd=1\r\n"), 0u);
  EXPECT_NE(ini.find("Visible=0\r\n"), std::string::npos);
  auto again = open();
  QApplication::processEvents();  // The outer size settles once the frame is known.
  EXPECT_EQ(again->odFiles.FileName, data.path("a.csv"));
  EXPECT_EQ(again->sdFiles.FileName, data.path("b.csv"));
  EXPECT_EQ(again->pos(), QPoint(150, 60));
  EXPECT_EQ(again->size(), QSize(640, 400));
  // The stored rectangle is the outer one, and further rounds keep it as it is.
  const auto normPos = [this] {
    const std::string ini = settings();
    const auto at = ini.find("\r\nNormPos=");
    return ini.substr(at, ini.find('\n', at + 2) - at);
  };
  again->close();
  const std::string first = normPos();
  EXPECT_EQ(first, "\r\nNormPos=" + std::to_string(150) + ",60," +
                       std::to_string(150 + again->frameGeometry().width()) + "," +
                       std::to_string(60 + again->frameGeometry().height()) + "\r");
  for (int round = 0; round < 3; ++round) {
    auto form = open();
    QApplication::processEvents();
    form->close();
    EXPECT_EQ(normPos(), first) << round;
  }
}

// A read-only file, or a folder in its place: the window starts as designed without a
// word, and the save at close reports the failed write, once, while the window is there.
TEST_F(Window, UnwritableSettingsAreReportedOnceAtClose) {
  const std::string path = settingsPath();
  for (const bool folder : {false, true}) {
    std::filesystem::remove_all(path);
    if (folder) {
      std::filesystem::create_directory(path);
    } else {
      config.write(path.substr(path.find_last_of('/') + 1), "[TForm1]\r\nNormPos=1,2,300,400\r\n");
      chmod(path.c_str(), 0444);
    }
    dialogs.events.clear();
    dialogs.answer(mrOk);
    {
      auto form = open();
      EXPECT_TRUE(dialogs.boxes().empty());
      EXPECT_EQ(form->pos(), folder ? kDesignedOnTheTestScreen : QPoint(1, 2));
      form->close();
      EXPECT_EQ(dialogs.boxes().size(), 1u) << folder;
    }
    ASSERT_EQ(dialogs.boxes().size(), 1u) << folder;
    for (const DialogRequest& box : dialogs.boxes()) {
      EXPECT_EQ(box.Text, "Unable to write to " + path + ".");
      EXPECT_EQ(box.Type, TMsgDlgType::mtError);
      EXPECT_EQ(box.Buttons, TMsgDlgButtons::mbOK);
    }
  }
}

// The offscreen platform has one screen of 800 x 800.
TEST_F(Window, StoredRectangleComesBackWhollyOnTheScreen) {
  const std::pair<const char*, QRect> cases[] = {
      {"-5000,-5000,-4000,-4500", {0, 0, 800, 500}},
      {"0,0,40000,40000", {0, 0, 800, 800}},
      {"-2147483648,-2147483648,2147483647,2147483647", {0, 0, 800, 800}},
      {"650,780,1350,1080", {100, 500, 700, 300}},
      {"690,700,1390,1000", {100, 500, 700, 300}},  // Wholly on the screen, Load and Save too.
  };
  for (const auto& [stored, outer] : cases) {
    config.write("csvrotate-ui-tests.INI", std::string("[TForm1]\r\nNormPos=") + stored + "\r\n");
    auto form = open();
    QApplication::processEvents();
    EXPECT_EQ(form->frameGeometry(), outer) << stored;
  }
}

TEST_F(Window, FileNameWithALineBreakKeepsTheStoredName) {
  config.write("csvrotate-ui-tests.INI", "[TForm1]\r\nodFiles_FileName=/old.csv\r\n");
  {
    auto form = open();
    EXPECT_EQ(form->odFiles.FileName, "/old.csv");
    form->odFiles.FileName = "/new\nodFiles_FileName=/planted.csv";
    form->close();
  }
  const std::string ini = settings();
  EXPECT_NE(ini.find("odFiles_FileName=/old.csv\r\n"), std::string::npos);
  EXPECT_EQ(ini.find("planted"), std::string::npos);
}

// Each stored show state as the window comes back in it, and what the close writes back:
// the state the window is in, "restore to maximised" for a maximised window minimised, no
// minimised position (the toolkit keeps none) and the maximised position just outside
// the screen's edges by the frame, whatever the file held.
struct ShowCase {
  const char* name;
  const char* stored;
  bool minimisedByTheUser;
  Qt::WindowStates state;
  int showCmd;  // Written back.
  int flags;    // Written back.
};

void PrintTo(const ShowCase& c, std::ostream* os) {
  *os << c.name;
}

class RestoredState : public Window, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(RestoredState, ComesBackAndIsWrittenBack) {
  const ShowCase& c = GetParam();
  config.write("csvrotate-ui-tests.INI",
               std::string("[TForm1]\r\nFlags=1\r\nMinMaxPos=5,6,7,8\r\n") + c.stored + "\r\n");
  auto form = open();
  QApplication::processEvents();  // The window is minimised once it has been shown.
  if (c.minimisedByTheUser) form->showMinimized();
  EXPECT_EQ(form->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized), c.state);
  const QPoint frame = form->geometry().topLeft() - form->frameGeometry().topLeft();
  form->close();
  const std::string ini = settings();
  EXPECT_NE(ini.find("\r\nShowCmd=" + std::to_string(c.showCmd) + "\r\n"), std::string::npos)
      << ini;
  EXPECT_NE(ini.find("\r\nFlags=" + std::to_string(c.flags) + "\r\n"), std::string::npos) << ini;
  const std::string minMax =
      "-1,-1," + std::to_string(-frame.x()) + "," + std::to_string(-frame.y()) + "\r\n";
  EXPECT_NE(ini.find("\r\nMinMaxPos=" + minMax), std::string::npos) << ini;
  EXPECT_NE(ini.find("\r\nMinMaxPos(800x800)=" + minMax), std::string::npos) << ini;
}

const Qt::WindowStates kNormal = Qt::WindowNoState;
const Qt::WindowStates kMinimised = Qt::WindowMinimized;
const Qt::WindowStates kMaximised = Qt::WindowMaximized;

INSTANTIATE_TEST_SUITE_P(
    ShowCmd, RestoredState,
    ::testing::Values(ShowCase{"Normal1", "ShowCmd=1", false, kNormal, 1, 0},
                      ShowCase{"Normal5", "ShowCmd=5", false, kNormal, 1, 0},
                      ShowCase{"Normal9", "ShowCmd=9", false, kNormal, 1, 0},
                      ShowCase{"Minimised2", "ShowCmd=2", false, kMinimised, 2, 0},
                      ShowCase{"Minimised6", "ShowCmd=6", false, kMinimised, 2, 0},
                      ShowCase{"Minimised7", "ShowCmd=7", false, kMinimised, 2, 0},
                      ShowCase{"Maximised3", "ShowCmd=3", false, kMaximised, 3, 0},
                      ShowCase{"Other0", "ShowCmd=0", false, kNormal, 1, 0},
                      ShowCase{"Other4", "ShowCmd=4", false, kNormal, 1, 0},
                      ShowCase{"Other8", "ShowCmd=8", false, kNormal, 1, 0},
                      ShowCase{"Other42", "ShowCmd=42", false, kNormal, 1, 0},
                      ShowCase{"Missing", "", false, kNormal, 1, 0},
                      ShowCase{"NormalThenMinimised", "ShowCmd=1", true, kMinimised, 2, 0},
                      ShowCase{"MaximisedThenMinimised", "ShowCmd=3", true, kMinimised | kMaximised,
                               2, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Window, FocusStartsOnLoadAndTickingEditMovesItIntoTheGrid) {
  auto form = open();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  EXPECT_TRUE(form->btnLoad->hasFocus());
  form->sgData.SetSelection({1, 1, 3, 3});
  form->cbxEdit->setFocus();
  QTest::keyClick(form->cbxEdit, Qt::Key_Space);
  EXPECT_TRUE(form->sgDataView->hasFocus());
  EXPECT_EQ(form->sgData.Selection(), (TGridRect{3, 3, 3, 3}));
  EXPECT_EQ(form->sgData.Options(), goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine |
                                        goRangeSelect | goEditing);
  form->cbxEdit->setFocus();
  QTest::keyClick(form->cbxEdit, Qt::Key_Space);
  EXPECT_TRUE(form->cbxEdit->hasFocus());
  EXPECT_FALSE(form->sgData.Options() & goEditing);
  EXPECT_EQ(form->sgData.Hint, "<Ctrl>-C or <Ctrl>-Insert to select for copy");
}

// A window that starts maximised keeps the normal rectangle it was given for when it
// is restored, and writes that one back, not where the maximised window sits.
TEST_F(Window, MaximisedStartKeepsTheStoredNormalRectangle) {
  config.write("csvrotate-ui-tests.INI", "[TForm1]\r\nShowCmd=3\r\nNormPos=100,120,760,720\r\n");
  {
    auto form = open();
    QApplication::processEvents();
    ASSERT_TRUE(form->isMaximized());
    form->close();
  }
  EXPECT_NE(settings().find("\r\nNormPos=100,120,760,720\r\n"), std::string::npos) << settings();
  auto again = open();
  QApplication::processEvents();
  again->showNormal();
  QApplication::processEvents();
  EXPECT_EQ(again->frameGeometry(), QRect(100, 120, 660, 600));
}
