// File errors as the user meets them, on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/FileIO.h"
#include "platform/FlushBehind.h"
#include "support/TestSupport.h"

namespace {

// Opens the path for writing or reading and returns the EInOutError that this throws; when the
// open succeeds the object is dropped at once (an output left without Commit), and a code-0 "no
// error" stands for success, so a case that wrongly opens fails on its code.
EInOutError openError(const std::string& path, bool forWriting) {
  try {
    if (forWriting) {
      OutputFile out(path);
    } else {
      InputFile in(path);
    }
  } catch (const EInOutError& e) {
    return e;
  }
  return EInOutError(0, "no error");
}

}  // namespace

// Mode 0444 gives a file that cannot be written and 0200 one that cannot be read; using ro.csv as
// a folder gives ENOTDIR; the expected texts separate a missing file ("File not found") from a
// path whose folder is missing or is not a folder ("Invalid filename") and from folders and
// permissions ("File access denied").
TEST(FileErrors, MessagesFollowTheCause) {
  TempDir dir;
  const std::string readOnly = dir.write("ro.csv", "x");
  chmod(readOnly.c_str(), 0444);
  const std::string noRead = dir.write("noread.csv", "x");
  chmod(noRead.c_str(), 0200);
  std::filesystem::create_directory(dir.path("folder"));
  const struct {
    std::string path;
    bool write;
    int code;
    std::string message;
  } cases[] = {
      {dir.path("missing.csv"), false, ENOENT, "File not found"},
      {dir.path("nofolder/x.csv"), false, ENOENT, "Invalid filename"},
      {dir.path("nofolder/x.csv"), true, ENOENT, "Invalid filename"},
      {dir.path("ro.csv/x.csv"), false, ENOTDIR, "Invalid filename"},
      {dir.path("folder"), false, EISDIR, "File access denied"},
      {dir.path("folder"), true, EISDIR, "File access denied"},
      {readOnly, true, EACCES, "File access denied"},
      {noRead, false, EACCES, "File access denied"},
  };
  for (const auto& c : cases) {
    const EInOutError e = openError(c.path, c.write);
    EXPECT_EQ(e.ErrorCode, c.code) << c.path;
    EXPECT_EQ(std::string(e.what()), c.message) << c.path;
  }
}

// A code without a text of its own is shown by its number, ENOSPC being 28 on Linux; EMFILE has
// its own text and EROFS shares the access-denied one.
TEST(FileErrors, OtherCodesReportTheirNumber) {
  EXPECT_EQ(InOutErrorMessage(ENOSPC, "/tmp/x"), "I/O error 28");
  EXPECT_EQ(InOutErrorMessage(EMFILE, "/tmp/x"), "Too many open files");
  EXPECT_EQ(InOutErrorMessage(EROFS, "/tmp/x"), "File access denied");
}

// Written bytes must not reach the target before Commit, and an abandoned output must leave
// nothing behind.
TEST(OutputFile, TargetUntouchedUntilCommit) {
  TempDir dir;
  const std::string target = dir.write("t.csv", "before");
  {
    OutputFile out(target);
    out.Write("after", 5);
    EXPECT_EQ(TempDir::read(target), "before");
  }  // Abandoned: no commit.
  EXPECT_EQ(TempDir::read(target), "before");
  // Exactly one entry, t.csv, proves no temporary file survived the abandoned output.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path("")),
                          std::filesystem::directory_iterator()),
            1);
  OutputFile out(target);
  out.Write("after", 5);
  out.Commit();
  EXPECT_EQ(TempDir::read(target), "after");
}

// Big enough that the file is flushed behind the writer while it is written.
TEST(OutputFile, BigSaveKeepsTheOldBytesUntilCommitInEveryWay) {
  TempDir dir;
  const std::string big(12 << 20, 'n');
  // The same promise is checked for a file with one name and, after link(), for one with two
  // names.
  for (const bool linked : {false, true}) {
    const std::string target = dir.write(linked ? "linked.csv" : "plain.csv", "old");
    if (linked) {
      ASSERT_EQ(link(target.c_str(), dir.path("other.csv").c_str()), 0);
    }
    {
      OutputFile out(target);
      out.Write(big.data(), big.size());
    }  // Abandoned.
    EXPECT_EQ(TempDir::read(target), "old") << linked;
    OutputFile out(target);
    out.Write(big.data(), big.size());
    out.Commit();
    EXPECT_EQ(TempDir::read(target), big) << linked;
  }
}

// Request() hands a descriptor to the flusher and Stop() returns its error: a pipe's write end has
// nothing to flush, so 0, while 1 << 20 is no open descriptor, so EBADF.
TEST(FlushBehind, ReportsTheErrorOfAFlushAndIgnoresFilesThatCannotBeFlushed) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const struct {
    int fd;
    int error;
  } cases[] = {
      {pipeEnds[1], 0},  // Nothing to flush: not an error.
      {1 << 20, EBADF},
  };
  for (const auto& c : cases) {
    FlushBehind flush;
    flush.Request(c.fd);
    EXPECT_EQ(flush.Stop(), c.error) << c.fd;
  }
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

// Committing through a symbolic link leaves the link a link, puts the new bytes in the file it
// names and keeps that file's 0640 mode.
TEST(OutputFile, KeepsPermissionBitsAndWritesThroughSymbolicLinks) {
  TempDir dir;
  const std::string real = dir.write("real.csv", "old");
  chmod(real.c_str(), 0640);
  std::filesystem::create_symlink("real.csv", dir.path("link.csv"));
  OutputFile out(dir.path("link.csv"));
  out.Write("new", 3);
  out.Commit();
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path("link.csv")));
  EXPECT_EQ(TempDir::read(real), "new");
  struct stat st {};
  stat(real.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// In a folder with mode 0555 a new file cannot be created, and the open is refused as access
// denied.
TEST(OutputFile, FolderWithoutWriteBitsIsRefused) {
  TempDir dir;
  std::filesystem::create_directory(dir.path("locked"));
  chmod(dir.path("locked").c_str(), 0555);
  const EInOutError e = openError(dir.path("locked/new.csv"), true);
  EXPECT_EQ(std::string(e.what()), "File access denied");
}
