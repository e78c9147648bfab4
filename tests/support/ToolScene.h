// The batch tool run as a real process in a folder of its own, with its own settings and
// state folders, for the tests of what happens around a run: signals, kills, other users.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "support/TestSupport.h"

// CSVROTATE_CLI names the batch tool in the test programs that include this.

using Clock = std::chrono::steady_clock;
inline constexpr auto kPatience = std::chrono::seconds(30);

// The tests that stop or fail a real run through strace. Not in a sanitized build: its
// leak check cannot run under ptrace, and the faults injected into writes and reads
// also hit the sanitizer's own.
inline bool haveStrace() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#else
  return access("/usr/bin/strace", X_OK) == 0;
#endif
}

// A folder with the files of a run, and its own settings and state folders.
struct Scene {
  Scene() {
    std::filesystem::create_directory(dir.path("cfg"));
    std::filesystem::create_directory(dir.path("state"));
    std::filesystem::create_directory(dir.path("work"));
  }
  std::string work(const std::string& name) const { return dir.path("work/" + name); }

  struct Ran {
    int code = -1;
    std::string err;
  };

  // Starts sh -c script in the work folder, with $CLI naming the batch tool.
  pid_t start(const std::string& script) const {
    const std::string err = dir.path("err.txt");
    const pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      // As from a terminal: a runner started in the background may have them ignored.
      for (const int signo : {SIGHUP, SIGINT, SIGTERM}) signal(signo, SIG_DFL);
      if (chdir(dir.path("work").c_str()) != 0) _exit(126);
      setenv("CLI", CSVROTATE_CLI, 1);
      setenv("XDG_CONFIG_HOME", dir.path("cfg").c_str(), 1);
      setenv("XDG_STATE_HOME", dir.path("state").c_str(), 1);
      const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      dup2(fd, 2);
      execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }
  // Waits for the script; a process it names in `stopped` is woken until the script ends,
  // since the first wake-up may come before the stop.
  Ran finish(pid_t pid, pid_t stopped = 0) const {
    Ran ran;
    int status = 0;
    const auto deadline = Clock::now() + kPatience;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (stopped) kill(stopped, SIGCONT);
      if (Clock::now() > deadline) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
        return ran;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ran.err = TempDir::read(dir.path("err.txt"));
    // strace tells which path it watches: not the program's word.
    std::string kept;
    std::istringstream lines(ran.err);
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("strace: ")) kept += line + "\n";
    }
    ran.err = kept;
    return ran;
  }
  Ran run(const std::string& script) const { return finish(start(script)); }

  TempDir dir;
};
