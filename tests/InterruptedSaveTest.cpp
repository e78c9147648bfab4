// Saves killed part-way, and what a later run does with the notes they leave: the old bytes
// go back only to a file still as the save left it, never over what another program wrote
// since; and only notes, copies and folders of this user's own are trusted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/Recovery.h"
#include "platform/FileIO.h"
#include "platform/SaveNote.h"
#include "platform/StreamHash.h"
#include "platform/UserFolders.h"
#include "support/RefReader.h"
#include "support/TestSupport.h"
#include "support/ToolScene.h"

namespace {

constexpr uid_t kNobody = 65534;
// The most one write of an in-place save puts.
constexpr std::size_t kWriteStep = std::size_t{256} << 10;

std::string lines(int count, const std::string& word) {
  std::string text;
  for (int i = 0; i < count; ++i) text += word + " " + std::to_string(i) + ",x,y\r\n";
  return text;
}

std::size_t pageSize() {
  return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Writes `bytes` at `at` of an existing file, as another program would.
void writeAt(const std::string& file, const std::string& bytes, off_t at) {
  const int fd = open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// Points the state folder of this process at a folder of the test while it lives.
class StateFolderOfTest {
 public:
  explicit StateFolderOfTest(const std::string& folder) {
    const char* old = getenv("XDG_STATE_HOME");
    if (old) old_ = old;
    had_ = old != nullptr;
    setenv("XDG_STATE_HOME", folder.c_str(), 1);
  }
  ~StateFolderOfTest() {
    if (had_) {
      setenv("XDG_STATE_HOME", old_.c_str(), 1);
    } else {
      unsetenv("XDG_STATE_HOME");
    }
  }

 private:
  std::string old_;
  bool had_ = false;
};

// An in-place save of `bytes` over `file` (which has a second name, so it is rewritten in
// place), killed once it has written them and before it ends.
void killedSave(const Scene& s, const std::string& file, const std::string& bytes) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("XDG_STATE_HOME", s.dir.path("state").c_str(), 1);
    setenv("XDG_CONFIG_HOME", s.dir.path("cfg").c_str(), 1);
    OutputFile out(file);
    out.Write(bytes);
    raise(SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// The copy of the old bytes an in-place save of `name` made beside it.
std::string backupBeside(const std::string& folder, const std::string& name) {
  for (const auto& entry : listing(folder)) {
    if (entry.starts_with("." + name + "~")) return folder + "/" + entry;
  }
  return "";
}

struct Change {
  const char* name;
  // What happens to the target after the kill: it holds the new bytes, then the old.
  void (*apply)(const std::string& file, const std::string& old, const std::string& fresh);
  bool putBack;
};

void PrintTo(const Change& c, std::ostream* os) {
  *os << c.name;
}

// Where the save's last write began.
std::size_t lastWrite(const std::string& fresh) {
  return (fresh.size() - 1) / kWriteStep * kWriteStep;
}

// Makes the target what a last write stopped at `stop` leaves: new bytes before, old after.
void stoppedAt(const std::string& file, const std::string& old, const std::string& fresh,
               std::size_t stop) {
  ASSERT_LT(stop, fresh.size());
  writeAt(file, old.substr(stop, fresh.size() - stop), static_cast<off_t>(stop));
}

const Change kChanges[] = {
    {"AsTheKillLeftIt", [](const std::string&, const std::string&, const std::string&) {}, true},
    {"ItsLastWriteNotBegun",
     [](const std::string& file, const std::string& old, const std::string& fresh) {
       stoppedAt(file, old, fresh, lastWrite(fresh));
     },
     true},
    // The system stops a write cut short by a kill at a page of the file.
    {"ItsLastWriteStoppedAtAPage",
     [](const std::string& file, const std::string& old, const std::string& fresh) {
       stoppedAt(file, old, fresh, (lastWrite(fresh) / pageSize() + 3) * pageSize());
     },
     true},
    // One new byte past a page that differs from the old one there: no place a write stops.
    {"ItsLastWriteStoppedBetweenPages",
     [](const std::string& file, const std::string& old, const std::string& fresh) {
       std::size_t at = (lastWrite(fresh) / pageSize() + 3) * pageSize();
       while (fresh[at] == old[at]) ++at;
       stoppedAt(file, old, fresh, at + 1);
     },
     false},
    {"AnotherProgramWroteItAnew",
     [](const std::string& file, const std::string&, const std::string&) {
       const int fd = open(file.c_str(), O_WRONLY | O_TRUNC);
       ASSERT_EQ(write(fd, "theirs\r\n", 8), 8);
       close(fd);
     },
     false},
    {"AnotherProgramChangedAnOldByte",
     [](const std::string& file, const std::string& old, const std::string&) {
       writeAt(file, "X", static_cast<off_t>(old.size() - 3));
     },
     false},
    {"AnotherProgramChangedANewByte",
     [](const std::string& file, const std::string&, const std::string&) { writeAt(file, "X", 1); },
     false},
    {"AnotherProgramAddedALine",
     [](const std::string& file, const std::string& old, const std::string&) {
       writeAt(file, "more\r\n", static_cast<off_t>(old.size()));
     },
     false},
    {"AnotherFileRenamedOverIt",
     [](const std::string& file, const std::string&, const std::string&) {
       std::ofstream(file + ".new", std::ios::binary) << "theirs\r\n";
       std::filesystem::rename(file + ".new", file);
     },
     false},
};

class KilledSave : public ::testing::TestWithParam<Change> {};

}  // namespace

// As the issue found it: a save killed part-way, another program changes the file, and a
// later unrelated run finds the note.
TEST_P(KilledSave, LaterRunPutsTheOldBytesBackOnlyWhereTheSaveLeftThem) {
  Scene s;
  const std::string old = lines(80000, "old");
  const std::string fresh = lines(45000, "new");
  ASSERT_LT(fresh.size(), old.size());
  ASSERT_NE(fresh.size() % kWriteStep, 0u);
  const std::string file = s.dir.write("work/t.csv", old);
  link(file.c_str(), s.work("link.csv").c_str());
  s.dir.write("work/u.csv", "a,b\r\n");
  const auto before = listing(s.dir.path("work"));
  killedSave(s, file, fresh);
  const std::string backup = backupBeside(s.dir.path("work"), "t.csv");
  ASSERT_FALSE(backup.empty());
  GetParam().apply(file, old, fresh);
  const std::string changed = TempDir::read(file);

  const auto next = s.run("\"$CLI\" copy u.csv u.out");
  EXPECT_EQ(next.code, 0);
  std::filesystem::remove(s.work("u.out"));
  EXPECT_TRUE(listing(s.dir.path("state/csvrotate")).empty());
  if (GetParam().putBack) {
    EXPECT_EQ(next.err, "csvrotate-cli: A save of " + file +
                            " was interrupted; its old contents were put back.\n");
    EXPECT_TRUE(TempDir::read(file) == old);
    EXPECT_EQ(listing(s.dir.path("work")), before);
    return;
  }
  EXPECT_EQ(next.err, "csvrotate-cli: A save of " + file + " was interrupted, and " + file +
                          " is no longer as that save left it, so it was left as it is; its old "
                          "contents are in " +
                          backup + ".\n");
  EXPECT_TRUE(TempDir::read(file) == changed);
  EXPECT_TRUE(TempDir::read(backup) == old);
  // Told once: the note is gone, the copy stays.
  const auto again = s.run("\"$CLI\" --version >/dev/null");
  EXPECT_EQ(again.err, "");
  EXPECT_TRUE(TempDir::read(file) == changed);
  EXPECT_TRUE(TempDir::read(backup) == old);
}

INSTANTIATE_TEST_SUITE_P(EveryChange, KilledSave, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KilledSaveWithoutItsCopy, SaysTheOldBytesAreLost) {
  Scene s;
  const std::string file = s.dir.write("work/t.csv", lines(20000, "old"));
  link(file.c_str(), s.work("link.csv").c_str());
  killedSave(s, file, lines(30000, "new"));
  const std::string backup = backupBeside(s.dir.path("work"), "t.csv");
  ASSERT_FALSE(backup.empty());
  std::filesystem::remove(backup);
  const std::string left = TempDir::read(file);
  const auto next = s.run("\"$CLI\" --version >/dev/null");
  EXPECT_EQ(next.err, "csvrotate-cli: A save of " + file +
                          " was interrupted, and its old contents are lost: their copy " + backup +
                          " is gone.\n");
  EXPECT_TRUE(TempDir::read(file) == left);
  EXPECT_TRUE(listing(s.dir.path("state/csvrotate")).empty());
}

// A kill from outside at any moment of a real run: whatever it cut short, the next run
// leaves the file whole, old or new, and nothing behind.
TEST(KilledSaveAtAnyMoment, NextRunLeavesTheOldBytesOrTheNewWhole) {
  const std::string old = lines(100000, "old");
  const std::string fresh = lines(200000, "new");
  std::mt19937 rng(7);
  for (int round = 0; round < 8; ++round) {
    Scene s;
    s.dir.write("work/in.csv", fresh);
    const std::string file = s.dir.write("work/out.csv", old);
    link(file.c_str(), s.work("link.csv").c_str());
    const auto before = listing(s.dir.path("work"));
    const pid_t pid = s.start("exec \"$CLI\" copy in.csv out.csv");
    // Once the first new bytes are in, the kill comes a little later.
    const auto deadline = Clock::now() + kPatience;
    char head[3] = {};
    for (int fd = -1; Clock::now() < deadline; close(fd)) {
      fd = open(file.c_str(), O_RDONLY);
      if (pread(fd, head, 3, 0) == 3 && std::string(head, 3) == "new") {
        close(fd);
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 4000));
    kill(-pid, SIGKILL);
    s.finish(pid);
    const auto next = s.run("\"$CLI\" --version >/dev/null");
    const std::string now = TempDir::read(file);
    EXPECT_TRUE(now == old || now == fresh) << "round " << round << ": " << next.err;
    EXPECT_EQ(listing(s.dir.path("work")), before) << "round " << round;
    EXPECT_TRUE(listing(s.dir.path("state/csvrotate")).empty()) << "round " << round;
  }
}

// ---- Trust: only what is this user's own -----------------------------------------------

namespace {

struct FolderCase {
  const char* name;
  uid_t owner;
  mode_t mode;
  bool own;
};

void PrintTo(const FolderCase& c, std::ostream* os) {
  *os << c.name;
}

class StateFolderKind : public ::testing::TestWithParam<FolderCase> {};

}  // namespace

TEST_P(StateFolderKind, TakesRecoveredTablesOnlyWhenItIsThisUsersOwn) {
  TempDir dir;
  const std::string folder = dir.path("state/csvrotate");
  std::filesystem::create_directory(dir.path("state"));
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(chown(folder.c_str(), GetParam().owner, GetParam().owner), 0);
  ASSERT_EQ(chmod(folder.c_str(), GetParam().mode), 0);
  const StateFolderOfTest state(dir.path("state"));
  EXPECT_EQ(MakeFolders(folder), GetParam().own ? 0 : EPERM);
  TStringGrid grid;
  fillGrid(grid, {{"kept"}});
  if (GetParam().own) {
    const RecoveredTable kept = WriteRecovery(grid, "", std::nullopt);
    EXPECT_EQ(TempDir::read(kept.Table), "kept\r\n");
    return;
  }
  try {
    WriteRecovery(grid, "", std::nullopt);
    ADD_FAILURE() << "kept in a folder that is not this user's own";
  } catch (const EInOutError& e) {
    EXPECT_EQ(std::string(e.what()),
              folder +
                  " is not this user's own (it belongs to another user, or others may "
                  "write to it)");
  }
  EXPECT_TRUE(listing(folder).empty());
}

INSTANTIATE_TEST_SUITE_P(EveryKind, StateFolderKind,
                         ::testing::Values(FolderCase{"Private", 0, 0700, true},
                                           FolderCase{"ReadableByAll", 0, 0755, true},
                                           FolderCase{"WritableByItsGroup", 0, 0770, false},
                                           FolderCase{"WritableByAll", 0, 0777, false},
                                           FolderCase{"SharedAndSticky", 0, 01777, false},
                                           FolderCase{"AnotherUsers", kNobody, 0700, false},
                                           FolderCase{"AnotherUsersOpenToAll", kNobody, 0777,
                                                      false}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// Runs with a real second user at hand: the state folder a shared one that user may write,
// a table of this user's, and a file of the other user's.
struct ForgedNote : ::testing::Test {
  void SetUp() override {
    chmod(s.dir.path("").c_str(), 0755);
    chmod(s.dir.path("work").c_str(), 0777);
    chmod(s.dir.path("state").c_str(), 0777);
    if (s.run("setpriv --reuid=65534 --regid=65534 --clear-groups true").code != 0) {
      GTEST_SKIP() << "cannot run as another user here";
    }
    mine = s.dir.write("work/mine.csv", "mine,only\r\n");
    theirs = s.work("theirs.csv");
    ASSERT_EQ(s.run("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c "
                    "'umask 022; printf \"theirs,table,longer than mine\\r\\n\" > theirs.csv'")
                  .code,
              0);
  }
  // A note that, were it trusted, would take `target` for as its save left it and copy
  // `backup` over it.
  std::string note(const std::string& target, const std::string& backup) const {
    struct stat t = nodeOf(target);
    struct stat b = nodeOf(backup);
    const std::string bytes = TempDir::read(target);
    StreamHash hash;
    hash.Add(bytes.data(), bytes.size());
    SaveNote note;
    note.Target = target;
    note.Backup = backup;
    note.TargetDevice = t.st_dev;
    note.TargetInode = t.st_ino;
    note.BackupDevice = b.st_dev;
    note.BackupInode = b.st_ino;
    note.BackupWhole = true;
    note.BackupSize = static_cast<std::uint64_t>(b.st_size);
    note.BackupModified = b.st_mtim.tv_sec * 1000000000ll + b.st_mtim.tv_nsec;
    note.BackupChanged = b.st_ctim.tv_sec * 1000000000ll + b.st_ctim.tv_nsec;
    // The target as a save left it that had cut it after its new bytes.
    note.Written = bytes.size();
    note.Cutting = true;
    note.PageSize = pageSize();
    note.Marks = {hash.Value()};
    return note.Encode(3);
  }
  // The files as they were, and nothing else in the work folder.
  void expectUntouched() const {
    EXPECT_EQ(TempDir::read(mine), "mine,only\r\n");
    EXPECT_EQ(TempDir::read(theirs), "theirs,table,longer than mine\r\n");
    EXPECT_EQ(listing(s.dir.path("work")), (std::vector<std::string>{"mine.csv", "theirs.csv"}));
  }

  Scene s;
  std::string mine;
  std::string theirs;
};

}  // namespace

// The other user makes the state folder, open to all, and a note in it that would copy
// this user's private table into the other user's file, then delete it.
TEST_F(ForgedNote, InAFolderAnotherUserMadeIsIgnored) {
  chmod(mine.c_str(), 0600);
  s.dir.write("forged", note(theirs, mine));
  chmod(s.dir.path("forged").c_str(), 0644);
  ASSERT_EQ(s.run("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c "
                  "'mkdir -m 777 ../state/csvrotate && cp ../forged "
                  "../state/csvrotate/unfinished-save-1-1'")
                .code,
            0);
  const auto ran = s.run("\"$CLI\" --version >/dev/null");
  EXPECT_EQ(ran.err, "csvrotate-cli: Notes of interrupted saves were ignored: " +
                         s.dir.path("state/csvrotate") +
                         " is not this user's own (it belongs to another user, or others may "
                         "write to it).\n");
  expectUntouched();
  // Nor does a save of this user's put its note there.
  link(mine.c_str(), s.dir.path("mine-link.csv").c_str());
  EXPECT_EQ(s.run("\"$CLI\" copy theirs.csv mine.csv").code, 0);
  EXPECT_EQ(listing(s.dir.path("state/csvrotate")),
            std::vector<std::string>{"unfinished-save-1-1"});
}

TEST_F(ForgedNote, OfAnotherUserInThisUsersFolderIsIgnored) {
  ASSERT_EQ(MakeFolders(s.dir.path("state/csvrotate")), 0);
  const std::string path = s.dir.write("state/csvrotate/unfinished-save-1-1", note(theirs, mine));
  chown(path.c_str(), kNobody, kNobody);
  const auto ran = s.run("\"$CLI\" --version >/dev/null");
  EXPECT_EQ(ran.err, "csvrotate-cli: The note of an interrupted save " + path +
                         " was ignored: it is not this user's own.\n");
  expectUntouched();
}

TEST_F(ForgedNote, ReachedThroughALinkIsIgnored) {
  ASSERT_EQ(MakeFolders(s.dir.path("state/csvrotate")), 0);
  const std::string elsewhere = s.dir.write("note", note(theirs, mine));
  const std::string path = s.dir.path("state/csvrotate/unfinished-save-1-1");
  ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
  const auto ran = s.run("\"$CLI\" --version >/dev/null");
  EXPECT_EQ(ran.err, "csvrotate-cli: The note of an interrupted save " + path +
                         " was ignored: it is not this user's own.\n");
  expectUntouched();
}

// A note of this user's whose copy of the old bytes is the other user's file: this user's
// table does not get the other user's bytes.
TEST_F(ForgedNote, WhoseCopyIsAnotherUsersFileLeavesTheTarget) {
  ASSERT_EQ(MakeFolders(s.dir.path("state/csvrotate")), 0);
  s.dir.write("state/csvrotate/unfinished-save-1-1", note(mine, theirs));
  const auto ran = s.run("\"$CLI\" --version >/dev/null");
  EXPECT_EQ(ran.err, "csvrotate-cli: A save of " + mine +
                         " was interrupted, but the copy of its "
                         "old contents, " +
                         theirs +
                         ", was changed since or is not this user's own; the file was left as it "
                         "is.\n");
  expectUntouched();
}

TEST(RecoveredTableTrust, OfAnotherUserIsLeftOutAndToldOf) {
  TempDir dir;
  const StateFolderOfTest state(dir.path("state"));
  TStringGrid grid;
  fillGrid(grid, {{"kept"}});
  const RecoveredTable mine = WriteRecovery(grid, "", std::nullopt);
  const RecoveredTable other = WriteRecovery(grid, dir.write("t.csv", "a\r\n"), std::nullopt);
  ASSERT_NE(mine.Table, other.Table);
  chown(other.Table.c_str(), kNobody, kNobody);
  std::vector<std::string> told;
  const auto found = FindRecoveredTables(&told);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Table, mine.Table);
  EXPECT_EQ(told, std::vector<std::string>{"The recovered table " + other.Table +
                                           " was ignored: it is not this user's own."});
  // Nor is it read when it was found before it changed hands.
  chown(mine.Table.c_str(), kNobody, kNobody);
  EXPECT_THROW(ReadRecovery(mine, [](const std::string&) { ADD_FAILURE() << "read"; }),
               EInOutError);
}

// ---- Modes: never more open than the original --------------------------------------------

namespace {

struct ModeCase {
  const char* name;
  mode_t original;
  bool sameGroup;  // The original's group is this user's.
  mode_t kept;
};

void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << c.name;
}

const ModeCase kModes[] = {
    {"Private", 0600, true, 0600},
    {"ReadableByAll", 0644, true, 0644},
    {"WritableByItsGroup", 0664, true, 0644},
    {"ReadableByItsGroup", 0640, true, 0640},
    {"ReadableByAnotherGroup", 0640, false, 0600},
    {"ReadableByOthersOnly", 0604, true, 0604},
    {"Executable", 0755, true, 0644},
};

class CopyModes : public ::testing::TestWithParam<ModeCase> {
 protected:
  void SetUp() override { mask_ = umask(077); }
  void TearDown() override { umask(mask_); }
  std::string original(const TempDir& dir) const {
    const std::string file = dir.write("t.csv", lines(1000, "old"));
    chown(file.c_str(), getuid(), GetParam().sameGroup ? getgid() : kNobody);
    chmod(file.c_str(), GetParam().original);
    return file;
  }

 private:
  mode_t mask_ = 0;
};

}  // namespace

TEST_P(CopyModes, RecoveredTableIsAsOpenAsItsOriginalAtMost) {
  TempDir dir;
  const StateFolderOfTest state(dir.path("state"));
  TStringGrid grid;
  fillGrid(grid, {{"edited"}});
  const RecoveredTable kept = WriteRecovery(grid, original(dir), std::nullopt);
  EXPECT_EQ(nodeOf(kept.Table).st_mode & 07777, GetParam().kept);
  EXPECT_EQ(nodeOf(kept.Note).st_mode & 07777, 0600u);
}

TEST_P(CopyModes, CopyOfTheOldBytesIsAsOpenAsTheTargetAtMost) {
  Scene s;
  const std::string file = original(s.dir);
  std::filesystem::rename(file, s.work("t.csv"));
  link(s.work("t.csv").c_str(), s.work("link.csv").c_str());
  killedSave(s, s.work("t.csv"), lines(2000, "new"));
  const std::string backup = backupBeside(s.dir.path("work"), "t.csv");
  ASSERT_FALSE(backup.empty());
  EXPECT_EQ(nodeOf(backup).st_mode & 07777, GetParam().kept);
  EXPECT_EQ(s.run("\"$CLI\" --version >/dev/null").code, 0);
  EXPECT_EQ(TempDir::read(s.work("t.csv")), lines(1000, "old"));
  EXPECT_EQ(nodeOf(s.work("t.csv")).st_mode & 07777, GetParam().original);
}

INSTANTIATE_TEST_SUITE_P(EveryMode, CopyModes, ::testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CopyModes, NewTablesRecoveredEditsAreThisUsersAlone) {
  TempDir dir;
  const StateFolderOfTest state(dir.path("state"));
  const mode_t mask = umask(0);
  TStringGrid grid;
  fillGrid(grid, {{"new"}});
  const RecoveredTable kept = WriteRecovery(grid, "", std::nullopt);
  umask(mask);
  EXPECT_EQ(nodeOf(kept.Table).st_mode & 07777, 0600u);
}

// ---- The hash of the bytes a save wrote ----------------------------------------------------

TEST(StreamHash, SameHoweverTheBytesAreCut) {
  std::mt19937 rng(11);
  const std::string bytes = randomBytes(rng, std::string("ab\0\xff,\r\n", 7), 5000);
  StreamHash whole;
  whole.Add(bytes.data(), bytes.size());
  for (int round = 0; round < 200; ++round) {
    StreamHash pieces;
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t n = std::min<std::size_t>(rng() % 20, bytes.size() - at);
      pieces.Add(bytes.data() + at, n);
      at += n;
    }
    EXPECT_EQ(pieces.Value(), whole.Value());
  }
  // And it tells bytes apart: each one changed, or one more zero byte.
  for (std::size_t at = 0; at < std::min<std::size_t>(bytes.size(), 64); ++at) {
    std::string other = bytes;
    other[at] = static_cast<char>(other[at] ^ 1);
    StreamHash changed;
    changed.Add(other.data(), other.size());
    EXPECT_NE(changed.Value(), whole.Value()) << at;
  }
  StreamHash longer = whole;
  longer.Add("", 1);
  EXPECT_NE(longer.Value(), whole.Value());
}
