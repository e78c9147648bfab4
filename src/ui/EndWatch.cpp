#include "ui/EndWatch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstdlib>
#include <iterator>

namespace {

constexpr int kEndSignals[] = {SIGHUP, SIGINT, SIGTERM};

int signalPipe[2] = {-1, -1};
EndWatch* watching = nullptr;

// Only what is safe in a signal handler: one write to a pipe.
extern "C" void passOn(int signo) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signo);
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

EndWatch::EndWatch(std::function<void()> keep, QObject* parent)
    : QObject(parent), keep_(std::move(keep)) {
  static const bool atExit = std::atexit(AtExit) == 0;
  (void)atExit;
  if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  watching = this;
  notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { SignalArrived(); });
  struct sigaction action {};
  action.sa_handler = passOn;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signo : kEndSignals) {
    struct sigaction old {};
    ::sigaction(signo, nullptr, &old);
    // One ignored when we started (nohup) stays ignored.
    if (old.sa_handler != SIG_IGN) ::sigaction(signo, &action, nullptr);
  }
}

EndWatch::~EndWatch() {
  if (watching != this) return;
  watching = nullptr;
  for (const int signo : kEndSignals) {
    struct sigaction old {};
    ::sigaction(signo, nullptr, &old);
    if (old.sa_handler == passOn) ::signal(signo, SIG_DFL);
  }
}

void EndWatch::SignalArrived() {
  unsigned char byte = 0;
  if (::read(signalPipe[0], &byte, 1) != 1) return;
  const int signo = byte;
  watching = nullptr;  // No second keep at exit.
  try {
    keep_();
  } catch (...) {
    // Nothing more can be done: the process ends all the same.
  }
  ::signal(signo, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signo);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signo);
  std::_Exit(128 + signo);
}

void EndWatch::AtExit() {
  // Reached with a window still open only when the toolkit gives up, as it does when the
  // display goes away.
  if (EndWatch* watch = std::exchange(watching, nullptr)) {
    try {
      watch->keep_();
    } catch (...) {
    }
  }
}
