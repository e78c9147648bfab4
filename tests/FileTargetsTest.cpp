// Saving onto every kind of target and loading from inputs that never end, on real nodes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/TableFiles.h"
#include "platform/FileIO.h"
#include "platform/MemoryBudget.h"
#include "support/TestSupport.h"

namespace {

using Table = std::vector<std::vector<std::string>>;

// Saves `bytes` over path; the error text, or "" on success.
std::string save(const std::string& path, const std::string& bytes) {
  // Open, write and Commit are all inside the try, so a failure at any step becomes its message,
  // and success is "" for callers to compare against.
  try {
    OutputFile out(path);
    out.Write(bytes);
    out.Commit();
  } catch (const EInOutError& e) {
    return e.what();
  }
  return "";
}

// Compares long texts without printing them.
::testing::AssertionResult sameText(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  // With both ranges given, mismatch stops at the shorter end, so the offset is the first
  // differing byte, or the shorter length when one text is a prefix of the other: "abc" against
  // "abd" gives 2.
  const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  return ::testing::AssertionFailure() << got.size() << " bytes instead of " << want.size()
                                       << ", first difference at " << (diff.first - got.begin());
}

std::string manyLines(std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) text += "line " + std::to_string(i) + ",x\r\n";
  return text;
}

struct CommandRun {
  int exitCode = -1;  // -1: still running after the time allowed, then killed.
  std::string err;
};

// Runs a command with stderr caught, killing it if it runs longer than `seconds`.
CommandRun runBounded(const std::vector<std::string>& args, const TempDir& dir, int seconds = 20) {
  const std::string errFile = dir.path("stderr.txt");
  // The child sends its stderr to errFile and execs the command, exiting 127 when execv fails, as
  // shells do.
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(fd, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  CommandRun run;
  // WNOHANG polling every 10 ms, instead of a blocking wait, lets a child stuck on a pipe be
  // killed at the deadline; it then returns with exitCode -1 and no stderr.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A signal death is reported as 128 plus the signal number, as shells do, for example 137 for
  // SIGKILL (9).
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.err = TempDir::read(errFile);
  // The stderr file is removed so that folder listings taken before and after a run stay
  // comparable.
  std::filesystem::remove(errFile);
  return run;
}

// Points TMPDIR at a folder of the test while it lives, so leftovers there show.
class TempFolderOfTest {
 public:
  // Remembers whether TMPDIR was set and its old value, so the destructor restores it or unsets it
  // and later tests see the environment unchanged.
  explicit TempFolderOfTest(const std::string& folder) {
    const char* old = getenv("TMPDIR");
    if (old) old_ = old;
    had_ = old != nullptr;
    std::filesystem::create_directory(folder);
    setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TempFolderOfTest() {
    if (had_) {
      setenv("TMPDIR", old_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  std::string old_;
  bool had_ = false;
};

}  // namespace

// Nodes made with mknod are a null character device, a full one whose writes fail with ENOSPC, and
// a FIFO with no reader; each save must report its outcome, the node must keep its kind and device
// number, and the listing must not change, so no node is replaced by a regular file and nothing is
// left behind.
TEST(SaveTargets, DevicesAndPipesAreWrittenInPlaceNeverReplaced) {
  TempDir dir;
  const std::string in = dir.write("in.csv", "a,b\r\nc,d\r\n");
  const struct {
    const char* name;
    mode_t kind;
    dev_t device;
    int exitCode;
    std::string err;
  } cases[] = {
      {"null", S_IFCHR, makedev(1, 3), 0, ""},
      {"full", S_IFCHR, makedev(1, 7), 1, "I/O error 28.\n"},
      {"fifo", S_IFIFO, 0, 1, "I/O error 6: no program is reading from this pipe.\n"},
  };
  for (const auto& c : cases) {
    const std::string node = dir.path(c.name);
    // mknod of devices needs privilege; the first failure skips the whole test.
    if (mknod(node.c_str(), c.kind | 0666, c.device) != 0) GTEST_SKIP() << "mknod not permitted";
  }
  const auto before = listing(dir.path(""));
  for (const auto& c : cases) {
    const std::string node = dir.path(c.name);
    // runBounded kills a save that blocks on the FIFO, which then fails the exit-code check with
    // -1.
    const CommandRun run = runBounded({CSVROTATE_CLI, "copy", in, node}, dir);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name;
    EXPECT_EQ(run.err, c.err.empty() ? "" : "csvrotate-cli: cannot write '" + node + "': " + c.err)
        << c.name;
    EXPECT_EQ(nodeOf(node).st_mode & S_IFMT, c.kind) << c.name;
    EXPECT_EQ(nodeOf(node).st_rdev, c.device) << c.name;
  }
  EXPECT_EQ(listing(dir.path("")), before);
}

// The reader is opened non-blocking first, so the save's open of the FIFO for writing finds a
// reader.
TEST(SaveTargets, PipeWithAReaderGetsEveryByte) {
  TempDir dir;
  const std::string fifo = dir.path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // More than a pipe holds, so the save waits on the reader.
  const std::string text = manyLines(std::size_t{1} << 20);
  std::string received;
  std::thread drain([&] {
    char buffer[65536];
    pollfd p{reader, POLLIN, 0};
    while (poll(&p, 1, 10000) > 0) {
      const ssize_t n = read(reader, buffer, sizeof buffer);
      if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
      // A read of 0 before any data only means the writer has not opened yet, so the loop sleeps 1
      // ms and polls again; the drain also stops after 10 seconds without input.
      if (n == 0 && !received.empty()) break;  // The writer has closed.
      if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_EQ(save(fifo, text), "");
  drain.join();
  close(reader);
  EXPECT_TRUE(sameText(received, text));
  EXPECT_TRUE(S_ISFIFO(nodeOf(fifo).st_mode));
}

// A file with two names is rewritten in place: the inode stays, the other name sees the new text,
// and no third file appears.
TEST(SaveTargets, HardLinkedFileIsRewrittenUnderEveryName) {
  TempDir dir;
  const std::string file = dir.write("a.csv", manyLines(100000));
  ASSERT_EQ(link(file.c_str(), dir.path("b.csv").c_str()), 0);
  const ino_t inode = nodeOf(file).st_ino;
  EXPECT_EQ(save(file, "new\r\n"), "");
  EXPECT_TRUE(sameText(TempDir::read(dir.path("b.csv")), "new\r\n"));
  EXPECT_EQ(nodeOf(file).st_ino, inode);
  EXPECT_EQ(listing(dir.path("")), (std::vector<std::string>{"a.csv", "b.csv"}));
}

// chown to 65534 needs privilege, and mode 02640 includes the set-group-ID bit; the save replaces
// the file (a new inode) yet must keep owner, group, full mode and the extended attribute, which
// is only checked when the file system accepted it.
TEST(SaveTargets, ReplacementKeepsOwnerGroupModeAndAttributes) {
  TempDir dir;
  const std::string file = dir.write("t.csv", "old\r\n");
  ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(file.c_str(), 02640), 0);
  const bool attributes = setxattr(file.c_str(), "user.origin", "mail", 4, 0) == 0;
  const ino_t inode = nodeOf(file).st_ino;
  EXPECT_EQ(save(file, "new\r\n"), "");
  EXPECT_EQ(TempDir::read(file), "new\r\n");
  const struct stat st = nodeOf(file);
  EXPECT_NE(st.st_ino, inode);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 02640u);
  if (attributes) {
    char value[16] = {};
    EXPECT_EQ(getxattr(file.c_str(), "user.origin", value, sizeof value), 4);
    EXPECT_STREQ(value, "mail");
  }
  EXPECT_EQ(listing(dir.path("")), std::vector<std::string>{"t.csv"});
}

// A folder with mode 0555 allows no new file, so the save must keep the inode and rewrite in
// place; TMPDIR points at a test folder that must stay empty, so no copy is left there either.
TEST(SaveTargets, FileInAFolderWithoutWriteBitsIsRewrittenInPlace) {
  TempDir dir;
  TempFolderOfTest tmp(dir.path("tmp"));
  std::filesystem::create_directory(dir.path("locked"));
  const std::string file = dir.write("locked/t.csv", "old\r\n");
  chmod(dir.path("locked").c_str(), 0555);
  const ino_t inode = nodeOf(file).st_ino;
  EXPECT_EQ(save(file, "new\r\n"), "");
  EXPECT_EQ(TempDir::read(file), "new\r\n");
  EXPECT_EQ(nodeOf(file).st_ino, inode);
  EXPECT_EQ(listing(dir.path("locked")), std::vector<std::string>{"t.csv"});
  EXPECT_TRUE(listing(dir.path("tmp")).empty());
}

// Names of 250 and 255 bytes (255 being the usual longest name on Linux file systems) must save
// both as new files and over an existing one; each is removed, so the folder ends empty.
TEST(SaveTargets, LongestNamesSave) {
  TempDir dir;
  for (const std::size_t length : {250, 255}) {
    const std::string file = dir.path(std::string(length, 'n'));
    EXPECT_EQ(save(file, "first\r\n"), "") << length;
    EXPECT_EQ(save(file, "second\r\n"), "") << length;
    EXPECT_EQ(TempDir::read(file), "second\r\n");
    std::filesystem::remove(file);
  }
  EXPECT_TRUE(listing(dir.path("")).empty());
}

// Every way of saving, given up before Commit() as a Cancel or an exception does.
class AbandonedSave : public ::testing::TestWithParam<const char*> {};

// A 1 MiB write is dropped without Commit; the folder listing and the TMPDIR folder must be
// unchanged, and an existing target keeps its bytes and inode.
TEST_P(AbandonedSave, LeavesTheTargetAsItWasAndNothingBehind) {
  const std::string kind = GetParam();
  TempDir dir;
  TempFolderOfTest tmp(dir.path("tmp"));
  std::filesystem::create_directory(dir.path("d"));
  const std::string old = manyLines(300000);
  const std::string file = dir.path("d/t.csv");
  // kind is a std::string, so these comparisons test the text, not pointers.
  if (kind != "new") dir.write("d/t.csv", old);
  if (kind == "hard link") link(file.c_str(), dir.path("d/u.csv").c_str());
  if (kind == "locked folder") chmod(dir.path("d").c_str(), 0555);
  const auto before = listing(dir.path("d"));
  const ino_t inode = nodeOf(file).st_ino;
  {
    OutputFile out(file);
    out.Write(manyLines(1 << 20));
  }
  EXPECT_EQ(listing(dir.path("d")), before);
  EXPECT_TRUE(listing(dir.path("tmp")).empty());
  if (kind != "new") {
    EXPECT_TRUE(sameText(TempDir::read(file), old));
    EXPECT_EQ(nodeOf(file).st_ino, inode);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryWay, AbandonedSave,
                         ::testing::Values("new", "plain", "hard link", "locked folder"),
                         [](const auto& info) { return CaseName(info.param); });

// The child dies by SIGKILL after writing 4 MiB, so no destructor runs; the target must still hold
// its old bytes and be the folder's only entry.
TEST(SaveTargets, KilledSaveLeavesNothingBehind) {
  TempDir dir;
  const std::string file = dir.write("t.csv", "old\r\n");
  const pid_t pid = fork();
  if (pid == 0) {
    OutputFile out(file);
    out.Write(manyLines(4 << 20));
    raise(SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(TempDir::read(file), "old\r\n");
  EXPECT_EQ(listing(dir.path("")), std::vector<std::string>{"t.csv"});
}

// A 64 KiB tmpfs gives a disk that fills; mounting needs privilege, so the test is skipped
// otherwise.
TEST(SaveTargets, FullDiskKeepsTheOldFileAndLeavesNothingElse) {
  TempDir dir;
  const std::string disk = dir.path("disk");
  std::filesystem::create_directory(disk);
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "mounting a small tmpfs is not permitted";
  }
  // Two files of about 20 KB fit on the small disk, while the 200000-byte text never does, so each
  // save must fail with ENOSPC (28), keep the old bytes and leave the listing unchanged.
  const std::string old = manyLines(20000);
  const std::string plain = disk + "/plain.csv";
  const std::string linked = disk + "/linked.csv";
  dir.write("disk/plain.csv", old);
  dir.write("disk/linked.csv", old);
  // The linked file is rewritten in place: its copy fits, the new text does not.
  link(linked.c_str(), (disk + "/other.csv").c_str());
  const auto before = listing(disk);
  for (const std::string& file : {plain, linked}) {
    EXPECT_EQ(save(file, manyLines(200000)), "I/O error 28") << file;
    EXPECT_TRUE(sameText(TempDir::read(file), old)) << file;
  }
  EXPECT_EQ(listing(disk), before);
  umount(disk.c_str());
}

// User 65534 may write out.csv but not the 0755 folder holding it, while tmp (01777) is open to
// all; the probe first checks that setpriv can switch users here.
TEST(SaveTargets, UserWhoMayWriteTheFileButNotItsFolderSaves) {
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
  TempDir dir;
  chmod(dir.path("").c_str(), 0755);
  std::filesystem::create_directory(dir.path("tmp"));
  chmod(dir.path("tmp").c_str(), 01777);
  const std::string in = dir.write("in.csv", "a,b\r\n");
  const std::string out = dir.write("out.csv", "old\r\n");
  chown(out.c_str(), 65534, 65534);
  const CommandRun probe = runBounded(
      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/true"}, dir);
  if (probe.exitCode != 0) GTEST_SKIP() << "cannot run as another user here";
  TempFolderOfTest tmp(dir.path("tmp"));
  const CommandRun run = runBounded({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                     "--clear-groups", CSVROTATE_CLI, "transpose", in, out},
                                    dir);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // One row "a,b" transposed gives two rows of one field each.
  EXPECT_EQ(TempDir::read(out), "a\r\nb\r\n");
  EXPECT_EQ(nodeOf(out).st_uid, 65534u);
  EXPECT_EQ(listing(dir.path("")), (std::vector<std::string>{"in.csv", "out.csv", "tmp"}));
  EXPECT_TRUE(listing(dir.path("tmp")).empty());
}

// A pipe read before its writer comes is not an empty table: the reading waits for the
// writer, as any reader of a named pipe does.
TEST(LoadSources, PipeReadBeforeItsWriterComesWaitsForIt) {
  // What the writer sends, and the table copied from it; a writer may also leave at once.
  for (const auto& [sent, copied] :
       {std::pair<std::string, std::string>{"a,b\r\nc", "a,b\r\nc,\r\n"}, {"", "\r\n"}}) {
    // Two cases: the bytes "a,b\r\nc" are copied with the short row padded and a final line end
    // added, and a writer that sends nothing gives the single line "\r\n".
    TempDir dir;
    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    std::thread writer([&] {
      // The delay lets the tool open the FIFO first, so its read has to wait for the writer.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // Opens once the reader is there; gives up after ten seconds without one.
      for (int tries = 0; tries < 1000; ++tries) {
        // A non-blocking open for writing fails while the FIFO has no reader, so it is retried
        // every 10 ms, up to 1000 times.
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
          EXPECT_EQ(write(fd, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
          close(fd);
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    const CommandRun run = runBounded({CSVROTATE_CLI, "copy", fifo, dir.path("out.csv")}, dir);
    writer.join();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(TempDir::read(dir.path("out.csv")), copied) << sent;
  }
}

// The non-blocking write open needs a reader, so keep is opened first; it also holds the pipe
// open, so the bytes stay there after the writer closes, until LoadGrid reads them and meets the
// end.
TEST(LoadSources, PipeWithAWriterGivesItsLines) {
  TempDir dir;
  const std::string fifo = dir.path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  // A reader keeps the pipe open while the writer fills it and leaves.
  const int keep = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "a,b\r\nc", 6), 6);
  close(writer);
  TStringGrid g;
  LoadGrid(g, fifo);
  close(keep);
  // The short last row is padded with an empty field.
  EXPECT_EQ(tableOf(g), (Table{{"a", "b"}, {"c", ""}}));
}

// A pipe that sends nothing, with a silent writer or with none yet, must not leave the user
// without a way out: the waiting read still asks whether to go on.
TEST(LoadSources, SilentPipeStillHearsCancel) {
  // Opening a FIFO O_RDWR does not block on Linux and keeps a writer end open, so the load never
  // meets end of input; without a writer, the load's open waits instead.
  for (const bool withWriter : {true, false}) {
    TempDir dir;
    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    const int writer = withWriter ? open(fifo.c_str(), O_RDWR) : -1;  // Never writes more.
    if (withWriter) {
      ASSERT_EQ(write(writer, "a,b\r\nc", 6), 6);
    }
    struct GiveUp : Progress {
      int calls = 0;
      // Returns true for the first four calls and false on the fifth, which must end the load with
      // ECancelled.
      bool report(std::uint64_t, std::uint64_t) override { return ++calls < 5; }
    } giveUp;
    TStringGrid g;
    fillGrid(g, {{"old"}});
    EXPECT_THROW(LoadGrid(g, fifo, &giveUp), ECancelled) << withWriter;
    if (withWriter) close(writer);
    // A pipe is read whole before the table is touched, so the table is as it was.
    EXPECT_EQ(tableOf(g), (Table{{"old"}})) << withWriter;
  }
}

// With the budget set to 1 MiB, a 3 MiB file must throw ETableTooLarge; the grid keeps the
// complete lines read before the limit, while a single endless cell leaves one empty cell.
TEST(LoadSources, TableBeyondTheMemoryBudgetStopsWithTheCompleteLines) {
  TempDir dir;
  const struct {
    const char* name;
    std::string bytes;
    bool someLines;
  } cases[] = {
      {"lines", manyLines(std::size_t{3} << 20), true},
      {"one endless cell", std::string(std::size_t{3} << 20, 'x'), false},
  };
  InjectMemoryLimit(std::size_t{1} << 20);
  for (const auto& c : cases) {
    TStringGrid g;
    try {
      LoadGrid(g, dir.write("big.csv", c.bytes));
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ETableTooLarge& e) {
      EXPECT_EQ(std::string(e.what()),
                "The file is too large to load: it needs more memory than this computer has "
                "available.");
    }
    const Table table = tableOf(g);
    if (!c.someLines) {
      EXPECT_EQ(table, (Table{{""}}));
      continue;
    }
    EXPECT_GT(table.size(), 1000u);
    EXPECT_LT(table.size(), 100000u);
    for (std::size_t r = 0; r < table.size(); ++r) {
      // Each kept row must be the next line in order; ASSERT stops at the first wrong row.
      ASSERT_EQ(table[r], (std::vector<std::string>{"line " + std::to_string(r), "x"}));
    }
  }
  InjectMemoryLimit(0);
}
