/*
 * Provides one shared memory resource that sends requests under 1 MiB to the standard new/delete
 * resource and maps larger ones straight from the system, rounded up to and aligned on 2 MiB with
 * huge pages advised. mapPages over-maps by the alignment and trims both ends, while unmapPages
 * and releasePages work in whole system pages. Deallocation must be given the same byte count as
 * the allocation, since that count alone picks the branch and the rounding.
 */
#include "platform/BigMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kBigBlock = std::size_t{1} << 20;

std::size_t roundUp(std::size_t n, std::size_t to) {
  return (n + to - 1) / to * to;
}

class BigMemoryResource final : public std::pmr::memory_resource {
 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    if (bytes < kBigBlock) return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    return mapPages(roundUp(bytes, kHugePage), kHugePage, true);
  }

  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
    if (bytes < kBigBlock) {
      std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
      return;
    }
    unmapPages(p, roundUp(bytes, kHugePage));
  }

  // Only this same object can free what it handed out.
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
};

}  // namespace

std::size_t pageBytes() {
  static const auto bytes = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return bytes;
}

std::pmr::memory_resource* bigMemory() {
  static BigMemoryResource resource;
  return &resource;
}

void* mapPages(std::size_t bytes, std::size_t alignment, bool hugePages) {
  const std::size_t size = roundUp(bytes, pageBytes());
  const std::size_t slack = alignment > pageBytes() ? alignment : 0;
  // Map the alignment more, then cut off what lies before and after the aligned block.
  void* raw =
      ::mmap(nullptr, size + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  // Example with 4 KiB pages, 4 MiB asked and 2 MiB alignment: 6 MiB is mapped at 2 MiB + 4 KiB,
  // aligned is 4 MiB, the 2 MiB − 4 KiB before it is unmapped, and the 4 KiB past 8 MiB is
  // unmapped below.
  const std::uintptr_t aligned = slack != 0 ? roundUp(start, alignment) : start;
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::uintptr_t end = start + size + slack;
  if (end > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
  void* block = reinterpret_cast<void*>(aligned);
  if (hugePages) ::madvise(block, size, MADV_HUGEPAGE);
  return block;
}

void unmapPages(void* p, std::size_t bytes) {
  ::munmap(p, roundUp(bytes, pageBytes()));
}

void releasePages(void* p, std::size_t bytes) {
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = roundUp(start, pageBytes());
  // Start is rounded up and end down, so only pages wholly inside the range are dropped: with
  // 4096-byte pages, p = 100 and bytes = 9000 release just [4096, 8192).
  const std::uintptr_t last = (start + bytes) / pageBytes() * pageBytes();
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}
