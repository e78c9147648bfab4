#include "basegrid/RowMemory.h"

#include <sys/mman.h>

#include <algorithm>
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

char* roundUp(const void* p, std::size_t to) {
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  return reinterpret_cast<char*>((a + to - 1) / to * to);
}

char* roundDown(const void* p, std::size_t to) {
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  return reinterpret_cast<char*>(a / to * to);
}

std::size_t cutSize(std::size_t bytes) {
  return (bytes + kAlign - 1) / kAlign * kAlign;
}

// The lane this thread cuts rows in, if any.
thread_local RowLane* activeLane = nullptr;

}  // namespace

RowMemory::~RowMemory() {
  endRecycling();
  if (dropping_) {
    // The rows went without counting: every chunk mapped, spare ones included, goes now.
    for (const auto& [chunk, live] : live_) unmapPages(reinterpret_cast<char*>(chunk), kChunk);
    return;
  }
  // The store's rows are gone by now; only the chunk in use and spare ones are mapped.
  if (chunk_ != nullptr) unmapPages(chunk_, kChunk);
  for (char* chunk : spare_) unmapPages(chunk, kChunk);
}

char* RowMemory::mapChunk() {
  // Huge pages from the second chunk on: a table that big fills its chunks whole, and a
  // small one keeps to the pages it uses. While recycling, chunks fill from pages moved
  // over, which would split a huge page taken whole at the first row.
  char* chunk = static_cast<char*>(mapPages(kChunk, kChunk, !live_.empty() && !recycling_));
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
    keep(chunk_, kChunk, true);
  }
  chunk_ = chunk;
  used_ = 0;
  filledTo_ = chunk;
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
  if (activeLane != nullptr && &activeLane->memory_ == this) return activeLane->cut(bytes);
  // The row headers of a tall table fill a huge page at a time: a few faults instead of
  // thousands. While recycling, rows fill from pages moved over, and a huge page would be
  // taken whole at the first cell.
  if (bytes >= kChunk) return mapPages(bytes, kChunk, !recycling_);
  if (bytes >= kOwnPages) return mapPages(bytes, kAlign, false);
  const std::size_t size = cutSize(bytes);
  if (chunk_ == nullptr || used_ + size > kChunk) {
    if (chunk_ != nullptr && *chunkLive_ == 0) {
      used_ = 0;  // Nothing lives in it any more: cut from its start again.
      filledTo_ = chunk_ + kChunk;
    } else if (!spare_.empty()) {
      useChunk(spare_.back());
      spare_.pop_back();
    } else {
      useChunk(mapChunk());
    }
  }
  void* p = chunk_ + used_;
  if (recycling_) {
    // Rows are cut one after another: each block is filled as the first row reaches it,
    // never one that holds rows handed out.
    if (filledTo_ < chunk_ + used_) filledTo_ = roundUp(chunk_ + used_, moveBytes_);
    while (chunk_ + used_ + size > filledTo_ && filledTo_ < chunk_ + kChunk) {
      fillRoom(filledTo_, moveBytes_);
      filledTo_ += moveBytes_;
    }
  }
  used_ += size;
  ++*chunkLive_;
  return p;
}

void RowMemory::do_deallocate(void* p, std::size_t bytes, std::size_t) {
  if (activeLane != nullptr && &activeLane->memory_ == this) {
    activeLane->free(p, bytes);
    return;
  }
  if (bytes >= kOwnPages) {
    unmapPages(p, bytes);
    return;
  }
  if (dropping_) return;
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
      keep(reinterpret_cast<char*>(chunk), kChunk, true);
      return;
    }
  }
  // A bigger row gives its whole pages back at once; the chunk's other rows stay.
  if (bytes >= 4 * pageBytes()) releasePages(p, bytes);
}

void RowMemory::keep(char* start, std::size_t bytes, bool dead) noexcept {
  if (bytes == 0) return;
  const Kept pages{start, bytes, dead};
  if (!recycling_ || moveFails_) {
    letGo(pages);
    return;
  }
  try {
    kept_.push_back(pages);
  } catch (const std::bad_alloc&) {
    letGo(pages);
  }
}

void RowMemory::letGo(const Kept& kept) noexcept {
  if (kept.dead) {
    unmapPages(kept.start, kept.bytes);
  } else {
    releasePages(kept.start, kept.bytes);
  }
}

void RowMemory::giveBack(void* p, std::size_t bytes) noexcept {
  char* first = roundUp(p, pageBytes());
  char* last = roundDown(static_cast<char*>(p) + bytes, pageBytes());
  if (last <= first) return;
  char* from = roundUp(first, moveBytes_);
  char* to = roundDown(last, moveBytes_);
  if (!recycling_ || moveFails_ || to <= from) {
    releasePages(first, static_cast<std::size_t>(last - first));
    return;
  }
  releasePages(first, static_cast<std::size_t>(from - first));
  releasePages(to, static_cast<std::size_t>(last - to));
  keep(from, static_cast<std::size_t>(to - from), false);
}

void RowMemory::fillRoom(void* p, std::size_t bytes) noexcept {
  char* to = roundUp(p, moveBytes_);
  char* const end = roundDown(static_cast<char*>(p) + bytes, moveBytes_);
  while (to < end && !kept_.empty() && !moveFails_) {
    Kept& from = kept_.back();
    const std::size_t n = std::min(from.bytes, static_cast<std::size_t>(end - to));
    // The pages of a live row stay mapped (reading as zeros); a dead chunk's go with them.
    const int flags = MREMAP_MAYMOVE | MREMAP_FIXED | (from.dead ? 0 : MREMAP_DONTUNMAP);
    if (::mremap(from.start, n, n, flags, to) == MAP_FAILED) {
      moveFails_ = true;
      break;
    }
    to += n;
    from.start += n;
    from.bytes -= n;
    if (from.bytes == 0) kept_.pop_back();
  }
}

void RowMemory::endRecycling() noexcept {
  for (const Kept& kept : kept_) letGo(kept);
  kept_.clear();
  kept_.shrink_to_fit();
  recycling_ = false;
}

void RowMemory::adopt(RowLane& lane) {
  live_.reserve(live_.size() + lane.chunks_.size());
  for (const RowLane::Chunk& chunk : lane.chunks_) {
    if (chunk.live == 0) {
      unmapPages(chunk.start, kChunk);
    } else {
      live_.emplace(chunkOf(chunk.start), chunk.live);
    }
  }
  lane.chunks_.clear();
  lastChunk_ = 0;
}

RowLane::~RowLane() {
  for (const Chunk& chunk : chunks_) unmapPages(chunk.start, kChunk);
}

RowLane::Inside::Inside(RowLane& lane) : outer_(activeLane) {
  activeLane = &lane;
}

RowLane::Inside::~Inside() {
  activeLane = outer_;
}

void* RowLane::cut(std::size_t bytes) {
  // As the memory's own cutting does, without recycling.
  if (bytes >= kChunk) return mapPages(bytes, kChunk, true);
  if (bytes >= kOwnPages) return mapPages(bytes, kAlign, false);
  const std::size_t size = cutSize(bytes);
  if (chunks_.empty() || used_ + size > kChunk) {
    chunks_.reserve(chunks_.size() + 1);
    chunks_.push_back({static_cast<char*>(mapPages(kChunk, kChunk, true)), 0});
    used_ = 0;
  }
  Chunk& chunk = chunks_.back();
  void* p = chunk.start + used_;
  used_ += size;
  ++chunk.live;
  return p;
}

void RowLane::free(void* p, std::size_t bytes) noexcept {
  if (bytes >= kOwnPages) {
    unmapPages(p, bytes);
    return;
  }
  for (auto it = chunks_.rbegin(); it != chunks_.rend(); ++it) {
    if (chunkOf(it->start) == chunkOf(p)) {
      --it->live;
      return;
    }
  }
}
