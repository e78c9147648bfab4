/*
 * While an EndSignals lives, SIGHUP, SIGINT and SIGTERM only store their number in one shared
 * flag, unless a signal was ignored. The destructor puts back the saved actions and then raises
 * the stored signal.
 */
#include "platform/EndSignals.h"

#include <iterator>

namespace {

constexpr int kEndSignals[] = {SIGHUP, SIGINT, SIGTERM};
volatile sig_atomic_t noted = 0;

// Only what is safe in a signal handler.
extern "C" void noteSignal(int signo) {
  noted = signo;
}

}  // namespace

EndSignals::EndSignals() {
  static_assert(std::size(kEndSignals) == kCount);
  noted = 0;
  struct sigaction note {};
  note.sa_handler = noteSignal;
  note.sa_flags = SA_RESTART;
  sigemptyset(&note.sa_mask);
  for (int i = 0; i < kCount; ++i) {
    ::sigaction(kEndSignals[i], nullptr, &old_[i]);
    if (old_[i].sa_handler != SIG_IGN) ::sigaction(kEndSignals[i], &note, nullptr);
  }
}

EndSignals::~EndSignals() {
  // The old actions come back first, so the raise below takes its old course instead of being
  // noted again.
  for (int i = 0; i < kCount; ++i) ::sigaction(kEndSignals[i], &old_[i], nullptr);
  if (const int signo = noted) {
    noted = 0;
    ::raise(signo);
  }
}

int EndSignals::Pending() {
  return noted;
}
