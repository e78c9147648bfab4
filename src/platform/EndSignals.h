// EndSignals: while one lives, the signals that end a process (SIGHUP, SIGINT, SIGTERM) are
// only noted, so that work under way can be undone first; when it goes, a signal that came
// is raised again. One ignored when it was made stays ignored.
#pragma once

#include <signal.h>

class EndSignals {
 public:
  EndSignals();
  ~EndSignals();
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

  // The signal noted since, or 0.
  static int Pending();

 private:
  static constexpr int kCount = 3;
  struct sigaction old_[kCount] {};
};
