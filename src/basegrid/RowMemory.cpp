#include "basegrid/RowMemory.h"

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

std::size_t cutSize(std::size_t bytes) {
  return (bytes + kAlign - 1) / kAlign * kAlign;
}

}  // namespace

RowMemory::~RowMemory() {
  // The store's rows are gone by now; only the chunk in use and spare ones are mapped.
  if (chunk_ != nullptr) unmapPages(chunk_, kChunk);
  for (char* chunk : spare_) unmapPages(chunk, kChunk);
}

char* RowMemory::mapChunk() {
  // Huge pages from the second chunk on: a table that big fills its chunks whole, and a
  // small one keeps to the pages it uses.
  char* chunk = static_cast<char*>(mapPages(kChunk, kChunk, !live_.empty()));
  try {
    live_.emplace(chunkOf(chunk), 0);
  } catch (...) {
    unmapPages(chunk, kChunk);
    throw;
  }
  return chunk;
}

void RowMemory::useChunk(char* chunk) {
  if (chunk_ != nullptr && *chunkLive_ == 0) {
    live_.erase(chunkOf(chunk_));
    unmapPages(chunk_, kChunk);
  }
  chunk_ = chunk;
  used_ = 0;
  chunkLive_ = &live_.at(chunkOf(chunk));
  lastChunk_ = 0;
}

bool RowMemory::prepare(std::size_t rows, std::size_t bytes) {
  if (bytes >= kOwnPages) return false;
  const std::size_t size = cutSize(bytes);
  const std::size_t perChunk = kChunk / size;
  const std::size_t here = chunk_ != nullptr ? (kChunk - used_) / size : 0;
  if (rows <= here) return true;
  const std::size_t more = (rows - here + perChunk - 1) / perChunk;
  if (spare_.size() >= more) return true;
  spare_.reserve(more);
  while (spare_.size() < more) spare_.push_back(mapChunk());
  return true;
}

void* RowMemory::do_allocate(std::size_t bytes, std::size_t alignment) {
  if (alignment > kAlign) throw std::bad_alloc();
  if (bytes >= kOwnPages) return mapPages(bytes, kAlign, false);
  const std::size_t size = cutSize(bytes);
  if (chunk_ == nullptr || used_ + size > kChunk) {
    if (chunk_ != nullptr && *chunkLive_ == 0) {
      used_ = 0;  // Nothing lives in it any more: cut from its start again.
    } else if (!spare_.empty()) {
      useChunk(spare_.back());
      spare_.pop_back();
    } else {
      useChunk(mapChunk());
    }
  }
  void* p = chunk_ + used_;
  used_ += size;
  ++*chunkLive_;
  return p;
}

void RowMemory::do_deallocate(void* p, std::size_t bytes, std::size_t) {
  if (bytes >= kOwnPages) {
    unmapPages(p, bytes);
    return;
  }
  const std::uintptr_t chunk = chunkOf(p);
  if (reinterpret_cast<char*>(chunk) == chunk_) {
    --*chunkLive_;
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
