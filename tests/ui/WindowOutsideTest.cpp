// The window against what happens outside it: another program changing the table's file,
// and the window ended by a signal with unsaved changes, then started again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "app/Recovery.h"
#include "ui/WindowFixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Clicks the edit box only when it is unchecked, so a second call, such as the one with 'Y', keeps
// edit mode on instead of toggling it off; the typed character replaces cell (0,0) and HideEditor
// commits it, so "a,b\r\n" is saved as "X,b\r\n".
void editCell(TForm1& form, char c = 'X') {
  if (!form.cbxEdit->isChecked()) form.cbxEdit->click();
  form.sgData.FocusCell(0, 0, false);
  form.sgData.CharInput(c);
  form.sgData.HideEditor();
  ASSERT_TRUE(form.sgData.Modified());
}

// Lets the window's queued work run: the question at start comes from the event loop.
void settle() {
  // Each processEvents round runs what is queued when it starts, so the further rounds let work
  // that queued work posts run too.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// The box text is compared whole, so any change to the wording must be made here as well.
const char* const kChangedQuestion =
    "data.csv was changed by another program since it was loaded. Replace it with this table?";

struct Change {
  const char* name;
  void (*apply)(const std::string& path);
};

void PrintTo(const Change& c, std::ostream* os) {
  *os << c.name;
}

// Each entry leaves data.csv different from what the window loaded, but in a different way, so the
// change check is exercised by content, by file identity and by time.
const Change kChanges[] = {
    {"RewrittenInPlace",
     [](const std::string& path) {
       // O_TRUNC without O_CREAT rewrites the existing file, so its identity stays and only its
       // bytes, size and time differ.
       const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
       // ASSERT_EQ returns from this lambda only, not from the test that called apply.
       ASSERT_EQ(write(fd, "theirs\r\n", 8), 8);
       close(fd);
     }},
    {"ReplacedByRename",
     [](const std::string& path) {
       // Writing a sibling and renaming it over path leaves path naming a different file than the
       // one loaded.
       const std::string other = path + ".new";
       const int fd = open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
       ASSERT_EQ(write(fd, "theirs\r\n", 8), 8);
       close(fd);
       std::filesystem::rename(other, path);
     }},
    {"SameSizeOnlyItsTimeDiffers",
     [](const std::string& path) {
       // Without O_TRUNC the single byte overwrites the leading 'a', so "a,b\r\n" becomes
       // "A,b\r\n" and keeps its 5 bytes.
       const int fd = open(path.c_str(), O_WRONLY);
       ASSERT_EQ(write(fd, "A", 1), 1);  // Same length, and a time a nanosecond-exact check sees.
       close(fd);
     }},
};

class ChangedOwnFile : public Window, public ::testing::WithParamInterface<Change> {};

// Each Change is applied between the edit and the save, so the window's record of the file still
// describes the file as it was at load.
TEST_P(ChangedOwnFile, SaveAsksFirstAndNoKeepsTheirFile) {
  const std::string path = data.write("data.csv", "a,b\r\n");
  auto form = open();
  form->LoadFile(path);
  editCell(*form);
  GetParam().apply(path);
  // Read after the change, so the No branch can check that their bytes survive unchanged.
  const std::string theirs = TempDir::read(path);

  // The answer is queued before SaveFile, which shows the question and takes the answer from the
  // queue.
  dialogs.answer(mrNo);
  EXPECT_FALSE(form->SaveFile(path));
  EXPECT_EQ(TempDir::read(path), theirs);
  EXPECT_TRUE(form->sgData.Modified());
  ASSERT_EQ(dialogs.boxes().size(), 1u);
  const DialogRequest asked = dialogs.boxes()[0];
  EXPECT_EQ(asked.Text, kChangedQuestion);
  EXPECT_EQ(asked.Type, TMsgDlgType::mtWarning);
  EXPECT_EQ(asked.Buttons, TMsgDlgButtons::mbYesNo);
  // No is the default, so an unthinking Enter keeps the other program's file.
  EXPECT_EQ(asked.DefaultButton, mrNo);

  dialogs.answer(mrYes);
  EXPECT_TRUE(form->SaveFile(path));
  EXPECT_EQ(TempDir::read(path), "X,b\r\n");
  // Saved: it is the table's own file as it now is, and the next save asks nothing.
  editCell(*form, 'Y');
  EXPECT_TRUE(form->SaveFile(path));
  EXPECT_EQ(TempDir::read(path), "Y,b\r\n");
  // Two boxes, from the No and the Yes; the save of 'Y' asked nothing.
  EXPECT_EQ(dialogs.boxes().size(), 2u);
}

// The name generator gives each case its Change name as the test-name suffix, for example
// EveryChange/ChangedOwnFile.SaveAsksFirstAndNoKeepsTheirFile/RewrittenInPlace.
INSTANTIATE_TEST_SUITE_P(EveryChange, ChangedOwnFile, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Window, SecondWindowsSaveIsNotLostWithoutAWord) {
  const std::string path = data.write("data.csv", "a,b\r\n");
  // The second window gets its own file dialog queue, so its dialogs do not take answers scripted
  // for the first.
  ScriptedFileDialogs otherFiles;
  auto first = open();
  TForm1 second(&otherFiles);
  second.show();
  first->LoadFile(path);
  second.LoadFile(path);
  editCell(second, 'S');
  EXPECT_TRUE(second.SaveFile(path));
  editCell(*first, 'F');
  dialogs.answer(mrNo);
  // The second window's save changed the file after the first window loaded it, so the first
  // window asks, and No leaves the file as the second window wrote it.
  EXPECT_FALSE(first->SaveFile(path));
  EXPECT_EQ(TempDir::read(path), "S,b\r\n");
  ASSERT_EQ(dialogs.boxes().size(), 1u);
  EXPECT_EQ(dialogs.boxes()[0].Text, kChangedQuestion);
}

// Each save below is a case where the window must not ask.
TEST_F(Window, NoQuestionWhenNothingOfOthersIsReplaced) {
  const std::string path = data.write("data.csv", "a,b\r\n");
  auto form = open();
  form->LoadFile(path);
  editCell(*form);
  EXPECT_TRUE(form->SaveFile(path));  // Unchanged since the load.
  data.write("other.csv", "theirs\r\n");
  EXPECT_TRUE(form->SaveFile(data.path("other.csv")));  // Not the table's own file.
  std::filesystem::remove(path);
  EXPECT_TRUE(form->SaveFile(path));  // Gone: nothing of theirs to lose.
  EXPECT_TRUE(dialogs.boxes().empty());
}

// ---- Recovery files ---------------------------------------------------------------------

RecoveredTable keepTable(const std::string& original) {
  // A one-row, two-column grid; saved as CSV it is "kept,edit\r\n", which the save at the end of
  // the next test checks.
  TStringGrid grid;
  grid.SetColCount(2);
  grid.SetRowCount(1);
  grid.SetCells(0, 0, "kept");
  grid.SetCells(1, 0, "edit");
  // IdentityOf(original) is taken from the file as it is now, so the recovered table counts as
  // made against the current file.
  return WriteRecovery(grid, original, IdentityOf(original));
}

TEST_F(Window, RecoveredTableOpensAsAChangedTableOfItsOriginal) {
  const std::string path = data.write("data.csv", "a,b\r\n");
  const RecoveredTable kept = keepTable(path);
  // The answer is queued before open(), because the question is asked from the event loop once the
  // window starts.
  dialogs.answer(mrYes);
  auto form = open();
  settle();
  ASSERT_EQ(dialogs.boxes().size(), 1u);
  EXPECT_EQ(dialogs.boxes()[0].Text, RecoveryQuestion(kept));
  EXPECT_TRUE(dialogs.boxes()[0].Text.starts_with("Unsaved changes to data.csv from "));
  EXPECT_EQ(form->sgData.Cells(0, 0), "kept");
  EXPECT_TRUE(form->sgData.Modified());
  EXPECT_EQ(form->lblFileName->text().toStdString(), path);
  // Once the table has been taken back, both recovery files are removed.
  EXPECT_FALSE(std::filesystem::exists(kept.Table));
  EXPECT_FALSE(std::filesystem::exists(kept.Note));
  // Save goes to the original name.
  files.answers.push_back(std::nullopt);
  form->btnSaveClick();
  ASSERT_EQ(files.asked.size(), 1u);
  // asked holds (save, FileName) for each dialog, so second is the name proposed to the user.
  EXPECT_EQ(files.asked[0].second, path);
  EXPECT_TRUE(form->SaveFile(path));
  EXPECT_EQ(TempDir::read(path), "kept,edit\r\n");
}

TEST_F(Window, RecoveredTableAnsweredNoIsDeleted) {
  const RecoveredTable kept = keepTable(data.write("data.csv", "a,b\r\n"));
  dialogs.answer(mrNo);
  auto form = open();
  settle();
  ASSERT_EQ(dialogs.boxes().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(kept.Table));
  EXPECT_FALSE(std::filesystem::exists(kept.Note));
  EXPECT_FALSE(form->sgData.Modified());
  // A second start finds nothing left to offer, so the box count stays at one.
  auto again = open();
  settle();
  EXPECT_EQ(dialogs.boxes().size(), 1u);
}

// Two windows ended from outside leave two recovery files: the newer is offered first,
// whichever of them the folder lists first.
TEST_F(Window, NewerRecoveredTableIsOfferedFirst) {
  // The same check runs twice: first with each recovery under its own names, then with the two
  // swapped on disk.
  for (const bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "the newer under the older's names" : "each under its own names");
    const std::string older = data.write("older.csv", "a,b\r\n");
    const std::string newer = data.write("newer.csv", "c,d\r\n");
    RecoveredTable first = keepTable(older);
    // Kept a second later: the time of a recovery file counts in seconds.
    while (std::time(nullptr) <= first.Time) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    TStringGrid grid;
    grid.SetCells(0, 0, "newer");
    RecoveredTable second = WriteRecovery(grid, newer, IdentityOf(newer));
    ASSERT_GT(second.Time, first.Time);
    // Swapping shows that the order comes from Time and not from the file names.
    if (swapped) {
      // The folder lists files by their names: the pairs trade them.
      for (const auto& [a, b] :
           {std::pair{&first.Table, &second.Table}, std::pair{&first.Note, &second.Note}}) {
        const std::string aside = *a + ".aside";
        std::filesystem::rename(*a, aside);
        std::filesystem::rename(*b, *a);
        std::filesystem::rename(aside, *b);
        // Swapping the strings keeps each record pointing at the place its content has moved to.
        std::swap(*a, *b);
      }
    }
    dialogs.answer(mrYes);
    auto form = open();
    settle();
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].Text, RecoveryQuestion(second));
    EXPECT_EQ(form->sgData.Cells(0, 0), "newer");
    EXPECT_EQ(form->lblFileName->text().toStdString(), newer);
    // The older one waits for the next start.
    dialogs.answer(mrNo);
    auto next = open();
    settle();
    ASSERT_EQ(dialogs.boxes().size(), 2u);
    EXPECT_EQ(dialogs.boxes()[1].Text, RecoveryQuestion(first));
    EXPECT_FALSE(std::filesystem::exists(first.Table));
    EXPECT_FALSE(std::filesystem::exists(second.Table));
    // Clears what dialogs has recorded, so the second pass counts its boxes from one again.
    dialogs.events.clear();
  }
}

TEST_F(Window, RecoveredTableWhoseLoadIsCancelledStaysForTheNextStart) {
  const std::string path = data.write("data.csv", "a,b\r\n");
  TStringGrid grid;
  // 300'000 rows make the load long enough for the progress dialog to appear.
  fillNamed(grid, 2, 300'000);  // Several read chunks.
  const RecoveredTable kept = WriteRecovery(grid, path, IdentityOf(path));
  dialogs.answer(mrYes);
  auto form = open();
  // Set before settle, so the progress dialog is shown as soon as the recovered table starts
  // loading.
  form->ProgressDelay = 0;
  // Its zero-interval timer fires while the load lets events through, and presses Cancel on the
  // second sighting of the dialog.
  PressCancel cancel(false);
  settle();
  EXPECT_TRUE(cancel.pressed);
  // A cancelled load keeps both recovery files for the next start, and the window stays empty and
  // without a file name.
  EXPECT_TRUE(std::filesystem::exists(kept.Table));
  EXPECT_TRUE(std::filesystem::exists(kept.Note));
  EXPECT_FALSE(form->sgData.Modified());
  EXPECT_TRUE(form->lblFileName->text().isEmpty());
}

// ---- Ending signals, with the real process ------------------------------------------------

// Run as a child of the test below: a window holding a table, changed or not, until a
// signal ends it.
TEST(WindowChild, HoldingATable) {
  const char* role = std::getenv("CSVROTATE_TEST_CHILD");
  // Outside a child process started by the test below, this environment variable is unset and the
  // test skips.
  if (!role) GTEST_SKIP() << "only run as a child";
  ScriptedDialogs dialogs;
  ScriptedFileDialogs files;
  auto form = std::make_unique<TForm1>(&files);
  form->show();
  form->LoadFile(std::getenv("CSVROTATE_TEST_TABLE"));
  // Every role except "unchanged" edits a cell, so the window has unsaved changes when it ends.
  if (std::string(role) != "unchanged") editCell(*form);
  // Runs once the event loop has started; the ready file tells the parent that the window is up
  // and holds its table.
  QTimer::singleShot(0, [role] {
    const int fd = open(std::getenv("CSVROTATE_TEST_READY"), O_WRONLY | O_CREAT, 0644);
    close(fd);
    // As the toolkit does when the display goes away.
    if (std::string(role) == "display lost") std::exit(1);
  });
  QApplication::exec();
  // exec is meant to end only by the signal or by exit, so reaching this line fails the child.
  ADD_FAILURE() << "the event loop ended";
}

struct EndCase {
  int signo;  // 0: the display goes away.
  bool changed;
};

// Names come from sigabbrev_np without the SIG prefix, so {SIGTERM, true} gives "TERMChanged" and
// {0, true} gives "DisplayLostChanged".
std::string endCaseName(const EndCase& c) {
  return std::string(c.signo ? sigabbrev_np(c.signo) : "DisplayLost") +
         (c.changed ? "Changed" : "Unchanged");
}

void PrintTo(const EndCase& c, std::ostream* os) {
  *os << endCaseName(c);
}

class EndedWindow : public Window, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndedWindow, KeepsAChangedTableAndEndsByTheSignal) {
  const std::string table = data.write("data.csv", "a,b\r\n");
  const std::string ready = data.path("ready");
  const pid_t pid = fork();
  if (pid == 0) {
    // exec keeps ignored signals ignored, so these three are set back to their default before it.
    for (const int signo : {SIGHUP, SIGINT, SIGTERM}) signal(signo, SIG_DFL);
    // The role tells the child what to do: edit or not, and whether to end itself as if the
    // display had gone.
    setenv("CSVROTATE_TEST_CHILD",
           !GetParam().changed ? "unchanged"
           : GetParam().signo  ? "changed"
                               : "display lost",
           1);
    setenv("CSVROTATE_TEST_TABLE", table.c_str(), 1);
    setenv("CSVROTATE_TEST_READY", ready.c_str(), 1);
    // The child's output goes to /dev/null so it does not mix with this test's output.
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    // Runs this same test binary again with only the child test selected; the child inherits the
    // XDG folders set in SetUp, so its recovery files land where the parent looks.
    execl("/proc/self/exe", "csvrotate-ui-tests", "--gtest_filter=WindowChild.HoldingATable",
          static_cast<char*>(nullptr));
    // Reached only if exec fails; _exit leaves at once, without running the forked copy's exit
    // handlers.
    _exit(127);
  }
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  int status = 0;
  bool ended = false;
  // Polls every 5 ms for the ready file and also reaps the child if it ends first.
  while (!std::filesystem::exists(ready) && Clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The display-lost child exits on its own right after writing the ready file, so ending early
  // only counts as a failure for the signal cases.
  ASSERT_FALSE(ended && GetParam().signo) << "the child ended early";
  if (GetParam().signo) kill(pid, GetParam().signo);
  // WNOHANG returns 0 while the child still runs; if it was already reaped above, waitpid fails,
  // the loop stops at once and status keeps the first result.
  while (waitpid(pid, &status, WNOHANG) == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Kills and reaps a child that has run past the deadline, so no process is left behind.
  if (Clock::now() >= deadline) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the child did not end";
  }
  if (GetParam().signo) {
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), GetParam().signo);
  } else {
    // Exit status 1 is the one the display-lost child passes to std::exit.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  }
  const auto found = FindRecoveredTables();
  if (!GetParam().changed) {
    EXPECT_TRUE(found.empty());
    return;
  }
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Original, table);
  // "X,b\r\n" is the table after editCell's 'X' replaced the "a" of "a,b\r\n".
  EXPECT_EQ(TempDir::read(found[0].Table), "X,b\r\n");
  EXPECT_EQ(found[0].OriginalIdentity, IdentityOf(table));
}

// Three signals with unsaved changes, SIGTERM with none, and the display lost with changes.
INSTANTIATE_TEST_SUITE_P(EachEndingSignal, EndedWindow,
                         ::testing::Values(EndCase{SIGTERM, true}, EndCase{SIGINT, true},
                                           EndCase{SIGHUP, true}, EndCase{SIGTERM, false},
                                           EndCase{0, true}),
                         [](const auto& info) { return endCaseName(info.param); });

}  // namespace

namespace {

TEST_F(Window, SaveWhoseFolderFlushFailsIsDoneAndSaysSo) {
  const std::string path = data.write("data.csv", "a,b\r\n");
  auto form = open();
  form->LoadFile(path);
  editCell(*form);
  // EIO makes the folder flush after the write fail.
  InjectFolderSyncFailure(EIO);
  // mrOk answers the warning box that reports the failed flush.
  dialogs.answer(mrOk);
  EXPECT_TRUE(form->SaveFile(path));
  EXPECT_EQ(TempDir::read(path), "X,b\r\n");
  EXPECT_FALSE(form->sgData.Modified());
  ASSERT_EQ(dialogs.boxes().size(), 1u);
  EXPECT_EQ(dialogs.boxes()[0].Text,
            "The file was written, but the disk did not confirm that it keeps it: I/O error 5.");
  EXPECT_EQ(dialogs.boxes()[0].Type, TMsgDlgType::mtWarning);
}

// A save killed part-way in another process: the next window puts the old bytes back and
// says so.
TEST_F(Window, StartPutsBackTheOldBytesOfASaveKilledPartWay) {
  const std::string old = "old,line\r\n";
  const std::string path = data.write("data.csv", old);
  // The hard link also adds a second directory entry, so a clean folder afterwards holds exactly
  // two entries.
  link(path.c_str(), data.path("link.csv").c_str());  // Rewritten in place.
  // The child starts a save of 1 << 20 = 1048576 bytes and kills itself before finishing, leaving
  // the file part-written.
  const pid_t pid = fork();
  if (pid == 0) {
    OutputFile out(path);
    out.Write(std::string(1 << 20, 'x'));
    raise(SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_NE(TempDir::read(path), old);
  dialogs.answer(mrOk);
  auto form = open();
  settle();
  ASSERT_EQ(dialogs.boxes().size(), 1u);
  EXPECT_EQ(dialogs.boxes()[0].Text,
            "A save of " + path + " was interrupted; its old contents were put back.");
  EXPECT_EQ(TempDir::read(path), old);
  // Only data.csv and link.csv remain, so no file the interrupted save used is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data.path("")),
                          std::filesystem::directory_iterator()),
            2);
}

// The same, after which another program wrote the file anew: the window asks before the
// old bytes go over it, and No keeps both.
class KilledSaveThenChanged : public Window, public ::testing::WithParamInterface<TModalResult> {};

TEST_P(KilledSaveThenChanged, StartAsksBeforeTheOldBytesGoOverIt) {
  const std::string old = "old,line\r\n";
  const std::string path = data.write("data.csv", old);
  link(path.c_str(), data.path("link.csv").c_str());
  const pid_t pid = fork();
  if (pid == 0) {
    OutputFile out(path);
    out.Write(std::string(1 << 20, 'x'));
    raise(SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  std::string backup;
  // The save's copy of the old bytes is found by its name prefix, so the expected question can
  // name it.
  for (const auto& name : listing(data.path(""))) {
    if (name.starts_with(".data.csv~")) backup = data.path(name);
  }
  ASSERT_FALSE(backup.empty());
  // This rewrites the file in place, so it no longer is as the interrupted save left it.
  kChanges[0].apply(path);  // Another program writes it anew.

  dialogs.answer(GetParam());
  auto form = open();
  settle();
  ASSERT_EQ(dialogs.boxes().size(), 1u);
  const DialogRequest asked = dialogs.boxes()[0];
  EXPECT_EQ(asked.Text, "A save of " + path + " was interrupted, and " + path +
                            " is no longer as that save left it. Its old contents are in " +
                            backup + ". Put them back over it?");
  EXPECT_EQ(asked.Type, TMsgDlgType::mtWarning);
  EXPECT_EQ(asked.Buttons, TMsgDlgButtons::mbYesNo);
  EXPECT_EQ(asked.DefaultButton, mrNo);
  // Yes puts the old bytes back and removes the copy; No keeps the other program's bytes and
  // leaves the copy with the old ones.
  if (GetParam() == mrYes) {
    EXPECT_EQ(TempDir::read(path), old);
    EXPECT_FALSE(std::filesystem::exists(backup));
  } else {
    EXPECT_EQ(TempDir::read(path), "theirs\r\n");
    EXPECT_EQ(TempDir::read(backup), old);
  }
  // Asked once.
  auto again = open();
  settle();
  EXPECT_EQ(dialogs.boxes().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Answers, KilledSaveThenChanged, ::testing::Values(mrYes, mrNo),
                         [](const auto& info) {
                           return std::string(info.param == mrYes ? "Yes" : "No");
                         });

}  // namespace
