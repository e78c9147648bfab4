// Progress: long work tells its caller how far it is and hears whether to go on.
#pragma once

#include <cstdint>
#include <stdexcept>

// Work given up because the user asked; thrown only where the table is whole.
class ECancelled : public std::runtime_error {
 public:
  ECancelled() : std::runtime_error("Cancelled") {}
};

class Progress {
 public:
  virtual ~Progress() = default;
  // `done` out of `total` (0 when the total is not known); false asks the work to stop.
  virtual bool report(std::uint64_t done, std::uint64_t total) {
    (void)done;
    (void)total;
    return true;
  }
};

// Reports when there is someone to report to; a refusal becomes ECancelled.
inline void ReportProgress(Progress* progress, std::uint64_t done, std::uint64_t total) {
  if (progress && !progress->report(done, total)) throw ECancelled();
}
