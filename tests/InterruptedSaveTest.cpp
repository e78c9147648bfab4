// What a run keeps for a later one (recovered tables, copies of old bytes): only a folder
// and files of this user's own are trusted, and none is more open than its original.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "app/Recovery.h"
#include "platform/FileIO.h"
#include "platform/UserFolders.h"
#include "support/TestSupport.h"
#include "support/ToolScene.h"

namespace {

constexpr uid_t kNobody = 65534;

std::string lines(int count, const std::string& word) {
  std::string text;
  for (int i = 0; i < count; ++i) text += word + " " + std::to_string(i) + ",x,y\r\n";
  return text;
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

}  // namespace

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
