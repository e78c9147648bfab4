#include "platform/RowMemory.h"

#include <new>

#include "platform/BigMemory.h"

namespace {

constexpr std::size_t kChunk = std::size_t{2} << 20;
// Rows from this size on get pages of their own.
constexpr std::size_t kOwnPages = std::size_t{64} << 10;
constexpr std::size_t kAlign = 16;

std::uintptr_t chunkOf(const void* p) {
  return reinterpret_cast<std::uintptr_t>(p) & ~(kChunk - 1);
}

}  // namespace

RowMemory::~RowMemory() {
  // The store's rows are gone by now; only the chunk in use can still be mapped.
  if (chunk_ != nullptr) unmapPages(chunk_, kChunk);
}

void* RowMemory::do_allocate(std::size_t bytes, std::size_t alignment) {
  if (alignment > kAlign) throw std::bad_alloc();
  if (bytes >= kOwnPages) return mapPages(bytes, kAlign, false);
  const std::size_t size = (bytes + kAlign - 1) / kAlign * kAlign;
  if (chunk_ == nullptr || used_ + size > kChunk) {
    if (chunk_ != nullptr && chunkLive_ == 0) {
      used_ = 0;  // Nothing lives in it any more: cut from its start again.
    } else {
      // Huge pages from the second chunk on: a table that big fills its chunks whole,
      // and a small one keeps to the pages it uses.
      char* fresh = static_cast<char*>(mapPages(kChunk, kChunk, chunk_ != nullptr));
      if (chunk_ != nullptr) {
        try {
          live_.emplace(chunkOf(chunk_), chunkLive_);
        } catch (...) {
          unmapPages(fresh, kChunk);
          throw;
        }
      }
      chunk_ = fresh;
      used_ = 0;
      chunkLive_ = 0;
    }
  }
  void* p = chunk_ + used_;
  used_ += size;
  ++chunkLive_;
  return p;
}

void RowMemory::do_deallocate(void* p, std::size_t bytes, std::size_t) {
  if (bytes >= kOwnPages) {
    unmapPages(p, bytes);
    return;
  }
  const std::uintptr_t chunk = chunkOf(p);
  if (reinterpret_cast<char*>(chunk) == chunk_) {
    --chunkLive_;
  } else {
    // Rows mostly go in the order they came, many from one chunk in a row.
    if (chunk != lastChunk_) {
      const auto it = live_.find(chunk);
      if (it == live_.end()) return;
      lastChunk_ = chunk;
      lastLive_ = &it->second;
    }
    if (--*lastLive_ == 0) {
      live_.erase(chunk);
      lastChunk_ = 0;
      unmapPages(reinterpret_cast<void*>(chunk), kChunk);
      return;
    }
  }
  // A bigger row gives its whole pages back at once; the chunk's other rows stay.
  if (bytes >= 4 * pageBytes()) releasePages(p, bytes);
}
