#include "platform/MemoryBudget.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kMinMargin = 64 * kMiB;
// How far the table grows between two looks at the system's figure.
constexpr std::size_t kRecheck = 64 * kMiB;

std::size_t injectedLimit = 0;
std::size_t heldMemory = 0;

}  // namespace

HeldMemory::HeldMemory(std::size_t bytes) : previous_(heldMemory) {
  heldMemory += bytes;
}

HeldMemory::~HeldMemory() {
  heldMemory = previous_;
}

void InjectMemoryLimit(std::size_t bytes) {
  injectedLimit = bytes;
}

std::size_t AvailableMemory() {
  if (std::FILE* f = std::fopen("/proc/meminfo", "re")) {
    char line[256];
    unsigned long long kb = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) {
      found = std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1;
    }
    std::fclose(f);
    if (found) return static_cast<std::size_t>(kb) * 1024;
  }
  // Older kernels: free pages only, which leaves out the cache the system could drop.
  const long pages = ::sysconf(_SC_AVPHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? static_cast<std::size_t>(pages) * pageSize : 0;
}

std::size_t PhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? static_cast<std::size_t>(pages) * pageSize : 0;
}

MemoryBudget::MemoryBudget() {
  if (injectedLimit != 0) {
    limit_ = injectedLimit > heldMemory ? injectedLimit - heldMemory : 0;
    injected_ = true;
    return;
  }
  // Memory a held table takes is in use, so it is already out of the system's figure.
  const std::size_t available = AvailableMemory();
  margin_ = std::max(available / 8, kMinMargin);
  limit_ = available > 2 * margin_ ? available - margin_ : available / 2;
}

bool MemoryBudget::Allows(std::size_t bytes) {
  if (!injected_ && bytes >= checkedAt_ + kRecheck) {
    // What the table holds is already out of the system's figure.
    const std::size_t available = AvailableMemory();
    limit_ = std::min(limit_, bytes + (available > margin_ ? available - margin_ : 0));
    checkedAt_ = bytes;
  }
  return bytes <= limit_;
}
