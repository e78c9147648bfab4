// The batch tool against what happens around it, run as a real process: signals and kills
// in the middle of a save, an input changed while it is read, outputs named through a
// descriptor, failures injected into system calls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/FileIO.h"
#include "support/TestSupport.h"
#include "support/ToolScene.h"

namespace {

std::string table(int lines, const std::string& word) {
  std::string text;
  for (int i = 0; i < lines; ++i) text += word + " " + std::to_string(i) + ",x,y\r\n";
  return text;
}

// The process a thread belongs to.
pid_t processOf(pid_t thread) {
  std::ifstream status("/proc/" + std::to_string(thread) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Tgid:")) return std::stoi(line.substr(5));
  }
  return thread;
}

ino_t inodeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_ino;
}

}  // namespace

// ---- Signals and kills during an in-place rewrite -----------------------------------------

class SignalDuringRewrite : public ::testing::TestWithParam<int> {};

TEST_P(SignalDuringRewrite, PutsTheOldBytesBackAndEndsByTheSignal) {
  if (!haveStrace()) GTEST_SKIP() << "no strace, or a sanitized build";
  Scene s;
  const std::string old = table(100000, "old");
  s.dir.write("work/in.csv", table(200000, "new"));
  s.dir.write("work/out.csv", old);
  link(s.work("out.csv").c_str(), s.work("link.csv").c_str());  // Rewritten in place.
  const auto before = listing(s.dir.path("work"));
  // The signal comes at the first write to OUT (the note of the unfinished save is written
  // with pwrite).
  const std::string name = sigabbrev_np(GetParam());
  const auto ran = s.run("strace -f -o /dev/null -e trace=write -e inject=write:signal=SIG" + name +
                         ":when=1 \"$CLI\" copy in.csv out.csv");
  EXPECT_EQ(ran.code, 128 + GetParam()) << ran.err;
  EXPECT_TRUE(TempDir::read(s.work("out.csv")) == old);
  EXPECT_EQ(listing(s.dir.path("work")), before);
  EXPECT_TRUE(listing(s.dir.path("cfg")).empty());
}

INSTANTIATE_TEST_SUITE_P(EachEndingSignal, SignalDuringRewrite,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// Under nohup the hang-up is ignored, and the save runs to its end.
TEST(SignalDuringRewriteIgnored, LetsTheSaveFinish) {
  if (!haveStrace()) GTEST_SKIP() << "no strace, or a sanitized build";
  Scene s;
  const std::string fresh = table(200000, "new");
  s.dir.write("work/in.csv", fresh);
  s.dir.write("work/out.csv", table(100000, "old"));
  link(s.work("out.csv").c_str(), s.work("link.csv").c_str());
  const auto ran = s.run(
      "trap '' HUP; strace -f -o /dev/null -e trace=write -e inject=write:signal=SIGHUP:when=2 "
      "\"$CLI\" copy in.csv out.csv");
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_TRUE(TempDir::read(s.work("out.csv")) == fresh);
}

struct KillCase {
  const char* name;
  bool lockedFolder;  // The folder may not be written, and $TMPDIR is on another disk.
};

void PrintTo(const KillCase& c, std::ostream* os) {
  *os << c.name;
}

class KillDuringRewrite : public ::testing::TestWithParam<KillCase> {};

TEST_P(KillDuringRewrite, NextStartPutsTheOldBytesBack) {
  if (!haveStrace()) GTEST_SKIP() << "no strace, or a sanitized build";
  Scene s;
  const std::string old = table(100000, "old");
  s.dir.write("work/in.csv", table(200000, "new"));
  s.dir.write("work/out.csv", old);
  std::string tmp = "/tmp";
  if (GetParam().lockedFolder) {
    tmp = s.dir.path("tmpdisk");
    std::filesystem::create_directory(tmp);
    if (mount("tmpfs", tmp.c_str(), "tmpfs", 0, "size=16m") != 0) {
      GTEST_SKIP() << "mounting a tmpfs is not permitted";
    }
    chmod(s.dir.path("work").c_str(), 0555);
  } else {
    link(s.work("out.csv").c_str(), s.work("link.csv").c_str());
  }
  const auto before = listing(s.dir.path("work"));
  const auto killed = s.run("TMPDIR='" + tmp +
                            "' strace -f -o /dev/null -e trace=write "
                            "-e inject=write:signal=SIGKILL:when=2 \"$CLI\" copy in.csv out.csv");
  EXPECT_EQ(killed.code, 128 + SIGKILL);
  EXPECT_FALSE(TempDir::read(s.work("out.csv")) == old) << "the kill came too late";
  // The copy of the old bytes is beside the target, or else where a reboot keeps it.
  const std::string backups = GetParam().lockedFolder ? s.dir.path("state/csvrotate") : s.work("");
  // The state folder also holds the note.
  const auto left = listing(backups);
  if (GetParam().lockedFolder) {
    EXPECT_EQ(std::count_if(
                  left.begin(), left.end(),
                  [](const std::string& name) { return name.find("backup") != std::string::npos; }),
              1);
  } else {
    EXPECT_EQ(left.size(), before.size() + 1);
  }
  if (GetParam().lockedFolder) {
    EXPECT_TRUE(listing(tmp).empty());
  }

  const auto next = s.run("\"$CLI\" --version >/dev/null");
  EXPECT_EQ(next.code, 0);
  EXPECT_EQ(next.err, "csvrotate-cli: A save of " + s.work("out.csv") +
                          " was interrupted; its old contents were put back.\n");
  EXPECT_TRUE(TempDir::read(s.work("out.csv")) == old);
  EXPECT_EQ(listing(s.dir.path("work")), before);
  EXPECT_TRUE(listing(s.dir.path("cfg")).empty());
  if (GetParam().lockedFolder) {
    EXPECT_TRUE(listing(backups).empty());
    chmod(s.dir.path("work").c_str(), 0755);
    umount(tmp.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Backups, KillDuringRewrite,
                         ::testing::Values(KillCase{"HardLink", false},
                                           KillCase{"LockedFolder", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The toolkit calls exit() when the display goes away, in the middle of a window's save.
TEST(RewriteEnd, ExitInTheMiddlePutsTheOldBytesBack) {
  Scene s;
  const std::string old = table(1000, "old");
  const std::string file = s.dir.write("work/out.csv", old);
  link(file.c_str(), s.work("link.csv").c_str());
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("XDG_CONFIG_HOME", s.dir.path("cfg").c_str(), 1);
    OutputFile out(file);
    out.Write(table(300000, "new"));
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_TRUE(TempDir::read(file) == old);
  EXPECT_EQ(listing(s.dir.path("work")), (std::vector<std::string>{"link.csv", "out.csv"}));
  EXPECT_TRUE(listing(s.dir.path("cfg")).empty());
}

TEST(RewriteFailure, OldBytesThatCannotBePutBackAreNamed) {
  if (!haveStrace()) GTEST_SKIP() << "no strace, or a sanitized build";
  Scene s;
  const std::string old = table(1000, "old");
  s.dir.write("work/in.csv", table(2000, "new"));
  s.dir.write("work/out.csv", old);
  link(s.work("out.csv").c_str(), s.work("link.csv").c_str());
  // The first write to OUT fails, and so does the copy back: two copies make the backup.
  const auto ran = s.run(
      "strace -f -o /dev/null -e trace=write,copy_file_range -e inject=write:error=EIO:when=1 "
      "-e inject=copy_file_range:error=EIO:when=3 \"$CLI\" copy in.csv out.csv");
  EXPECT_EQ(ran.code, 1);
  const std::string lead =
      "csvrotate-cli: cannot write 'out.csv': I/O error 5. The old "
      "contents could not be put back; they are in ";
  ASSERT_TRUE(ran.err.starts_with(lead)) << ran.err;
  const std::string backup = ran.err.substr(lead.size(), ran.err.size() - lead.size() - 2);
  EXPECT_TRUE(TempDir::read(s.work(backup)) == old) << backup;
}

// ---- The input changing while it is read --------------------------------------------------

struct ChangeCase {
  const char* name;
  const char* command;
  bool rename;  // Another file is put under the name, instead of the file growing.
  int lines;    // Enough for more than one read.
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
  *os << c.name;
}

class InputChanged : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(InputChanged, EndsWithAnErrorAndOutAsItWas) {
  if (!haveStrace()) GTEST_SKIP() << "no strace, or a sanitized build";
  Scene s;
  s.dir.write("work/in.csv", table(GetParam().lines, "line"));
  s.dir.write("work/out.csv", "old\r\n");
  // The run stops at its second read of IN, while the test changes IN; strace says when.
  const std::string trace = s.dir.path("trace.txt");
  const pid_t sh = s.start("strace -f -o '" + trace +
                           "' -P in.csv -e trace=read -e inject=read:signal=SIGSTOP:when=2 "
                           "\"$CLI\" " +
                           std::string(GetParam().command) + " in.csv out.csv");
  pid_t tool = 0;
  const auto deadline = Clock::now() + kPatience;
  while (tool == 0 && Clock::now() < deadline) {
    std::ifstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("--- stopped by SIGSTOP ---") != std::string::npos) tool = std::stoi(line);
    }
    if (tool == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(tool, 0) << "the tool never stopped";
  // strace counts reads thread by thread, so another thread may stop later, after the
  // one named has ended: the tool is continued through its process, which outlives them.
  tool = processOf(tool);
  if (GetParam().rename) {
    s.dir.write("work/other.csv", table(GetParam().lines, "line"));
    std::filesystem::rename(s.work("other.csv"), s.work("in.csv"));
  } else {
    std::ofstream(s.work("in.csv"), std::ios::app) << "more,lines\r\n";
  }
  const auto ran = s.finish(sh, tool);
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err,
            "csvrotate-cli: cannot read 'in.csv': The file changed while it was being "
            "read.\n");
  EXPECT_TRUE(TempDir::read(s.work("out.csv")) == "old\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    EveryReadingPath, InputChanged,
    ::testing::Values(ChangeCase{"CopyInMemory", "copy", false, 300000},
                      ChangeCase{"CopyThroughATemporaryFile", "--memory 64K copy", false, 20000},
                      ChangeCase{"TransposeThroughTemporaryFiles", "--memory 64K transpose", false,
                                 20000},
                      ChangeCase{"CopyOfAFileReplacedMeanwhile", "copy", true, 300000}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Outputs named through a descriptor ---------------------------------------------------

TEST(OutputDescriptor, IsWrittenAtItsPlaceAndNeverReplaced) {
  for (const std::string name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    Scene s;
    const std::string in = table(3, "row");
    s.dir.write("work/in.csv", in);
    s.dir.write("work/log.csv", "log\r\n");
    const ino_t inode = inodeOf(s.work("log.csv"));
    const auto ran =
        s.run("\"$CLI\" copy in.csv " + name + " >> log.csv && { echo head; \"$CLI\" copy in.csv " +
              name + "; } > fresh.csv");
    EXPECT_EQ(ran.code, 0) << name << ": " << ran.err;
    EXPECT_EQ(TempDir::read(s.work("log.csv")), "log\r\n" + in) << name;
    EXPECT_EQ(inodeOf(s.work("log.csv")), inode) << name;
    EXPECT_EQ(TempDir::read(s.work("fresh.csv")), "head\n" + in) << name;
  }
}

// A name of a descriptor the tool was not given is told as that, not as a file it may not
// write.
TEST(OutputDescriptor, NotOpenIsToldAsSuch) {
  Scene s;
  s.dir.write("work/in.csv", "a,b\r\n");
  for (const std::string name : {"/dev/fd/9", "/proc/self/fd/9"}) {
    const auto ran = s.run("\"$CLI\" copy in.csv " + name + " 9>&-");
    EXPECT_EQ(ran.code, 1) << name;
    EXPECT_EQ(ran.err,
              "csvrotate-cli: cannot write '" + name + "': File descriptor 9 is not open.\n");
  }
}

// ---- Success and failure told honestly ------------------------------------------------------

TEST(HonestEnd, FolderFlushThatFailsSaysTheFileWasWritten) {
  if (!haveStrace()) GTEST_SKIP() << "no strace, or a sanitized build";
  Scene s;
  s.dir.write("work/in.csv", "a,b\r\n");
  s.dir.write("work/out.csv", "old\r\n");
  // The first flush is the new file's, the second its folder's.
  const auto ran = s.run(
      "strace -f -o /dev/null -e trace=fsync -e inject=fsync:error=EIO:when=2 "
      "\"$CLI\" transpose in.csv out.csv");
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err,
            "csvrotate-cli: wrote 'out.csv': The file was written, but the disk did not confirm "
            "that it keeps it: I/O error 5.\n");
  EXPECT_EQ(TempDir::read(s.work("out.csv")), "a\r\nb\r\n");
}

TEST(HonestEnd, HelpIntoAFullDiskFails) {
  Scene s;
  for (const std::string option : {"--help", "--version"}) {
    const auto ran = s.run("\"$CLI\" " + option + " > /dev/full");
    EXPECT_EQ(ran.code, 1) << option;
    EXPECT_EQ(ran.err, "csvrotate-cli: cannot write standard output: I/O error 28.\n") << option;
  }
}

TEST(BatchMessages, NamesShowControlBytesEscaped) {
  Scene s;
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"a\nb.csv", "a\\nb.csv"},
      {"\x1b[31mred.csv", "\\x1b[31mred.csv"},
      {"tab\there\r.csv", "tab\\there\\r.csv"},
      {"back\\slash.csv", "back\\\\slash.csv"},
  };
  for (const auto& c : cases) {
    setenv("NAME", c.name.c_str(), 1);
    const auto ran = s.run("\"$CLI\" copy \"$NAME\" out.csv");
    unsetenv("NAME");
    EXPECT_EQ(ran.err, "csvrotate-cli: cannot read '" + c.shown + "': File not found.\n");
  }
}

// ---- Memory and temporary files -------------------------------------------------------------

TEST(BatchMemory, BudgetBeyondTheMachineTakesOnlyWhatPipedInputNeeds) {
  Scene s;
  const auto gigabytes = static_cast<unsigned long long>(sysconf(_SC_PHYS_PAGES)) *
                             static_cast<unsigned long long>(sysconf(_SC_PAGE_SIZE)) /
                             (1ull << 30) * 2 +
                         8;
  for (const std::string command : {"copy", "transpose"}) {
    const auto ran = s.run("printf 'a,b\\r\\nc\\r\\n' | \"$CLI\" --memory " +
                           std::to_string(gigabytes) + "G " + command + " - - > out.csv");
    EXPECT_EQ(ran.code, 0) << command << ": " << ran.err;
    EXPECT_EQ(TempDir::read(s.work("out.csv")),
              command == "copy" ? "a,b\r\nc,\r\n" : "a,c\r\nb,\r\n");
  }
}

// A fault of the temporary folder is named as one, not as a fault of the target.
TEST(BatchMessages, TemporaryFolderFaultsNameTmpdir) {
  Scene s;
  s.dir.write("work/in.csv", table(20000, "line"));
  s.dir.write("work/file", "");
  const std::string full = s.dir.path("full");
  std::filesystem::create_directory(full);
  const bool mounted = mount("tmpfs", full.c_str(), "tmpfs", 0, "size=4k") == 0;
  struct Case {
    std::string tmpdir;
    std::string command;
    std::string err;
  };
  std::vector<Case> cases = {
      {s.work("file"), "--memory 64K transpose in.csv out.csv",
       "cannot write a temporary file in $TMPDIR ('" + s.work("file") + "'): Invalid filename."},
  };
  if (mounted) {
    cases.push_back({full, "--memory 64K transpose in.csv out.csv",
                     "cannot write a temporary file in $TMPDIR ('" + full + "'): I/O error 28."});
    // A folder the tool may not write, no home for a state folder, $TMPDIR full: the copy
    // of the old bytes has nowhere to go.
    std::filesystem::create_directory(s.work("locked"));
    s.dir.write("work/locked/out.csv", table(2000, "old"));
    chmod(s.work("locked").c_str(), 0555);
    cases.push_back({full, "copy in.csv locked/out.csv",
                     "cannot write 'locked/out.csv': The old contents cannot be copied to "
                     "$TMPDIR ('" +
                         full + "'): I/O error 28."});
  }
  for (const auto& c : cases) {
    const auto ran =
        s.run("env -u HOME -u XDG_STATE_HOME TMPDIR='" + c.tmpdir + "' \"$CLI\" " + c.command);
    EXPECT_EQ(ran.code, 1) << c.command;
    EXPECT_EQ(ran.err, "csvrotate-cli: " + c.err + "\n") << c.command;
  }
  if (mounted) {
    EXPECT_TRUE(listing(full).empty());
    EXPECT_TRUE(TempDir::read(s.work("locked/out.csv")) == table(2000, "old"));
    chmod(s.work("locked").c_str(), 0755);
    umount(full.c_str());
  }
}
