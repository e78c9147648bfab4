// Saving as another user, with names at the length limit, into a pipe whose reader
// leaves, and with the folder flushed once the new name is in place.
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "app/TableFiles.h"
#include "platform/FileIO.h"
#include "support/TestSupport.h"

namespace {

// ---- A recording layer over the calls that put a saved file in place ----------------

struct Call {
  std::string name;
  std::string path;  // What the call names: the new name, or the file flushed.
  bool folder = false;
};

std::mutex callsLock;
bool recording = false;
std::vector<Call> calls;

std::string pathOfDescriptor(int fd) {
  char buffer[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
}

void record(const char* name, const std::string& path, bool folder = false) {
  std::lock_guard<std::mutex> lock(callsLock);
  if (recording) calls.push_back({name, path, folder});
}

void recordFlush(const char* name, int fd) {
  struct stat st {};
  const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  record(name, pathOfDescriptor(fd), folder);
}

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

std::string inFolder(int dirfd, const char* name) {
  if (name[0] == '/' || dirfd == AT_FDCWD) return name;
  return pathOfDescriptor(dirfd) + "/" + name;
}

}  // namespace

// Defined in the test program, these stand in for the C library's for every call made in
// it, the saving code's included; each records the call and passes it on unchanged.
extern "C" {
int fsync(int fd) {
  recordFlush("fsync", fd);
  return real<int (*)(int)>("fsync")(fd);
}
int fdatasync(int fd) {
  recordFlush("fdatasync", fd);
  return real<int (*)(int)>("fdatasync")(fd);
}
int rename(const char* from, const char* to) noexcept {
  record("rename", to);
  return real<int (*)(const char*, const char*)>("rename")(from, to);
}
int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept {
  record("rename", inFolder(toDir, to));
  return real<int (*)(int, const char*, int, const char*)>("renameat")(fromDir, from, toDir, to);
}
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) noexcept {
  record("rename", inFolder(toDir, to));
  return real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(fromDir, from,
                                                                                  toDir, to, flags);
}
int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) noexcept {
  record("link", inFolder(toDir, to));
  return real<int (*)(int, const char*, int, const char*, int)>("linkat")(fromDir, from, toDir, to,
                                                                          flags);
}
}

namespace {

std::vector<Call> recorded(const std::function<void()>& f) {
  {
    std::lock_guard<std::mutex> lock(callsLock);
    calls.clear();
    recording = true;
  }
  f();
  std::lock_guard<std::mutex> lock(callsLock);
  recording = false;
  return calls;
}

// Runs f in a child process and returns how it ended: its exit code, or 128 + the signal
// that ended it, or -1 when it still ran after `seconds` and was killed.
int inChild(const std::function<int()>& f, int seconds = 20) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 3;
    try {
      code = f();
    } catch (...) {
    }
    ::_exit(code);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool becomeNobody() {
  const gid_t none = 65534;
  return ::setgroups(0, nullptr) == 0 && ::setresgid(none, none, none) == 0 &&
         ::setresuid(65534, 65534, 65534) == 0;
}

// A save as the window makes it: 0 when it succeeded, 1 when it failed with a file error.
int saveTable(const std::string& file, const std::vector<std::vector<std::string>>& rows) {
  TStringGrid g;
  fillGrid(g, rows);
  try {
    SaveGrid(g, file);
  } catch (const EInOutError&) {
    return 1;
  }
  return 0;
}

}  // namespace

// Seen by a user who may write the file and its folder: a file the user owns is replaced
// by a new one; one whose owner or group the user cannot give a new file is rewritten in
// place, so it keeps them.
TEST(SavingAsAnotherUser, ReplacesOnlyWhatItCanGiveTheOldOwnerAndGroup) {
  if (inChild([] { return becomeNobody() ? 0 : 1; }) != 0) {
    GTEST_SKIP() << "cannot become another user here";
  }
  const struct {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool replaced;
  } cases[] = {
      {"own file", 65534, 65534, 0640, true},
      {"root's file, writable by all", 0, 0, 0666, false},
      {"own file in root's group", 65534, 0, 0660, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ::chmod(dir.path("").c_str(), 0777);
    const std::string file = dir.write("t.csv", "old\r\n");
    ASSERT_EQ(::chown(file.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    const ino_t inode = nodeOf(file).st_ino;
    EXPECT_EQ(inChild([&] {
                return becomeNobody() ? saveTable(file, {{"a", "b"}}) : 2;
              }),
              0)
        << c.name;
    EXPECT_EQ(TempDir::read(file), "a,b\r\n") << c.name;
    const struct stat st = nodeOf(file);
    EXPECT_EQ(st.st_ino != inode, c.replaced) << c.name;
    EXPECT_EQ(st.st_uid, c.owner) << c.name;
    EXPECT_EQ(st.st_gid, c.group) << c.name;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
    EXPECT_EQ(listing(dir.path("")), std::vector<std::string>{"t.csv"}) << c.name;
  }
}

// The new bytes go to a file named after the target while they are written; a name that
// long must still fit, whichever way the target is written.
TEST(SavingNames, EveryLengthUpToTheLimitSavesAndLeavesNothingElse) {
  for (std::size_t length = 245; length <= 255; ++length) {
    for (const char* way : {"new", "replaced", "rewritten in place"}) {
      TempDir dir;
      const std::string name(length, 'n');
      const std::string file = dir.path(name);
      std::vector<std::string> names{name};
      if (std::string(way) != "new") dir.write(name, "old\r\n");
      if (std::string(way) == "rewritten in place") {
        ASSERT_EQ(::link(file.c_str(), dir.path("link").c_str()), 0);
        names.insert(names.begin(), "link");
      }
      EXPECT_EQ(saveTable(file, {{"x", "y"}}), 0) << length << " " << way;
      EXPECT_EQ(TempDir::read(file), "x,y\r\n") << length << " " << way;
      EXPECT_EQ(listing(dir.path("")), names) << length << " " << way;
    }
  }
}

// A reader that goes away part-way makes the save fail; the process lives on, as the
// window must with the user's table in it.
TEST(SavingToAPipe, ReaderLeavingPartWayFailsTheSaveNotTheProcess) {
  TempDir dir;
  const std::string fifo = dir.path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const pid_t parent = ::getpid();
  const int ended = [&] {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(reader);
      ::signal(SIGPIPE, SIG_DFL);  // As a window starts, whatever ran the tests.
      std::vector<std::vector<std::string>> rows(200000, {"some", "cells", "of", "text"});
      ::_exit(saveTable(fifo, rows) == 1 && ::getppid() == parent ? 0 : 1);
    }
    // Take some of the bytes, then go away.
    std::size_t taken = 0;
    char buffer[4096];
    while (taken < 100000) {
      pollfd p{reader, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) break;
      const ssize_t n = ::read(reader, buffer, sizeof buffer);
      if (n <= 0) break;
      taken += static_cast<std::size_t>(n);
    }
    ::close(reader);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }();
  EXPECT_EQ(ended, 0) << (ended > 128 ? "ended by a signal" : "the save did not fail");
  EXPECT_TRUE(S_ISFIFO(nodeOf(fifo).st_mode));
}

// Once the new name is in place its folder is flushed, so that the name survives a power
// cut; and the bytes are flushed before the name goes in.
TEST(SavingDurably, FolderIsFlushedAfterTheNameGoesIn) {
  for (const bool existed : {false, true}) {
    TempDir dir;
    const std::string file = dir.path("t.csv");
    if (existed) dir.write("t.csv", "old\r\n");
    const auto calls = recorded([&] { EXPECT_EQ(saveTable(file, {{"a"}}), 0); });
    const std::string folder = std::filesystem::canonical(dir.path("")).string();
    const std::string target = folder + "/t.csv";
    // The last call that gave the target its name; a new file may get it by a link.
    const auto named = std::find_if(calls.rbegin(), calls.rend(), [&](const Call& c) {
      return (c.name == "rename" || c.name == "link") &&
             std::filesystem::weakly_canonical(c.path).string() == target;
    });
    ASSERT_NE(named, calls.rend()) << "existed " << existed;
    const auto after = named.base();
    EXPECT_TRUE(std::any_of(after, calls.end(),
                            [&](const Call& c) { return c.folder && c.path == folder; }))
        << "existed " << existed << ": no flush of the folder after the name went in";
    EXPECT_TRUE(std::any_of(
        calls.begin(), after - 1,
        [](const Call& c) { return !c.folder && (c.name == "fsync" || c.name == "fdatasync"); }))
        << "existed " << existed << ": the bytes were not flushed before the name went in";
    EXPECT_EQ(TempDir::read(file), "a\r\n");
  }
}
