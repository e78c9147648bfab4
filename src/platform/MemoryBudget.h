// How much memory a table being loaded may take: what the machine has available, less a
// margin for the rest of the program and everything else running.
#pragma once

#include <cstddef>

class MemoryBudget {
 public:
  // Takes the figure from the system (or from InjectMemoryLimit) when made.
  MemoryBudget();

  // The most the table may take, as known so far.
  std::size_t Limit() const { return limit_; }
  // Whether a table of `bytes` still fits. As the table grows the system is asked again,
  // so memory that other programs take meanwhile lowers the limit.
  bool Allows(std::size_t bytes);

 private:
  std::size_t limit_ = 0;
  std::size_t margin_ = 0;
  std::size_t checkedAt_ = 0;  // Table size when the system was last asked.
  bool injected_ = false;
};

// While one lives, budgets made meanwhile leave room for `bytes` that a table already
// takes beside the one being loaded, so that the two fit together.
class HeldMemory {
 public:
  explicit HeldMemory(std::size_t bytes);
  ~HeldMemory();
  HeldMemory(const HeldMemory&) = delete;
  HeldMemory& operator=(const HeldMemory&) = delete;

 private:
  std::size_t previous_;
};

// Test seam: budgets made from now on allow `bytes` in all; 0 gives the system's figure back.
void InjectMemoryLimit(std::size_t bytes);

// Bytes of memory the system could give this program now without swapping.
std::size_t AvailableMemory();
// Bytes of memory the machine has in all; 0 when the system does not say.
std::size_t PhysicalMemory();
