// Memory for the rows of a cell store that gives back what dropped rows held, so a
// store that reshapes itself (a rotation, lines deleted) does not keep both shapes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <unordered_map>
#include <vector>

class RowLane;

// Small rows are cut from 2 MiB chunks, and a chunk is unmapped once no row lives in
// it; bigger rows get pages of their own. Pages are faulted in only as rows fill, so
// room reserved ahead costs nothing until it is written.
class RowMemory final : public std::pmr::memory_resource {
 public:
  RowMemory() = default;
  RowMemory(const RowMemory&) = delete;
  RowMemory& operator=(const RowMemory&) = delete;
  ~RowMemory() override;

  // Maps the chunks that `rows` more rows of `bytes` each will be cut from, so that
  // allocating them afterwards cannot fail. False (and nothing done) for rows too big
  // to be cut from chunks. Throws std::bad_alloc.
  bool prepare(std::size_t rows, std::size_t bytes);

  // While a table reshapes itself, the pages its dropped rows held are kept and moved to
  // where rows grow, instead of going back to the system and coming anew: a moved page
  // needs no fault and no zeroing. What is left over goes back when recycling ends.
  // Pages move in aligned blocks of `moveBytes` (a power of two from 64 KiB to 2 MiB), so
  // the mappings moving splits memory into never get smaller than that and stay few.
  void beginRecycling(std::size_t moveBytes) {
    moveBytes_ = moveBytes;
    recycling_ = true;
  }
  std::size_t moveBytes() const { return moveBytes_; }
  bool recycling() const { return recycling_; }
  void endRecycling() noexcept;
  // The whole pages inside [p, p + bytes) hold nothing live any more: kept while
  // recycling (the whole blocks among them), given back otherwise. They read as zeros
  // afterwards.
  void giveBack(void* p, std::size_t bytes) noexcept;
  // The whole blocks inside [p, p + bytes) hold nothing live yet: moves kept pages
  // there, as many as there are.
  void fillRoom(void* p, std::size_t bytes) noexcept;

  // Takes over the chunks a lane cut rows from, once its thread is done with it; the
  // rows cut there then go back here like any other.
  void adopt(RowLane& lane);

  // Every row of this memory is about to go at once: freeing a row cut from a chunk is
  // then free of cost, and the chunks go whole when the memory does. Rows with pages of
  // their own still go one by one.
  void dropAll() noexcept { dropping_ = true; }

 private:
  friend class RowLane;
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
  // Maps a chunk and counts it; throws std::bad_alloc.
  char* mapChunk();
  void useChunk(char* chunk);

  char* chunk_ = nullptr;     // The chunk rows are cut from now.
  std::size_t used_ = 0;      // Its bytes handed out so far.
  std::vector<char*> spare_;  // Chunks mapped ahead, not cut from yet.
  // Rows alive in each chunk, by the chunk's address; kept apart from the chunks so
  // that counting never touches their pages.
  std::unordered_map<std::uintptr_t, std::size_t> live_;
  std::size_t* chunkLive_ = nullptr;  // The entry of the chunk in use.
  std::uintptr_t lastChunk_ = 0;      // The entry of live_ found last.
  std::size_t* lastLive_ = nullptr;

  // Pages kept for moving: a dead chunk's (unmapped once moved away) or a live row's.
  struct Kept {
    char* start;
    std::size_t bytes;
    bool dead;
  };
  void keep(char* start, std::size_t bytes, bool dead) noexcept;
  static void letGo(const Kept& kept) noexcept;
  bool recycling_ = false;
  std::size_t moveBytes_ = std::size_t{256} << 10;
  bool moveFails_ = false;  // The system cannot move pages: they are given back instead.
  std::vector<Kept> kept_;
  char* filledTo_ = nullptr;  // How far the room of the chunk in use has been filled.
  bool dropping_ = false;
};

// Rows of one memory cut by several threads at once, each in a lane of its own (the
// memory's own thread included): while a thread is in a lane, its rows come from chunks
// of the lane, until RowMemory::adopt takes them over on the memory's thread once the
// lane's thread is done. Not for memory that is recycling.
class RowLane {
 public:
  explicit RowLane(RowMemory& memory) : memory_(memory) {}
  // Chunks never adopted go back with it; no row may live in them then.
  ~RowLane();
  RowLane(const RowLane&) = delete;
  RowLane& operator=(const RowLane&) = delete;

  // The calling thread cuts its rows of the memory in `lane` while one lives.
  class Inside {
   public:
    explicit Inside(RowLane& lane);
    ~Inside();
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;

   private:
    RowLane* outer_;
  };

 private:
  friend class RowMemory;
  void* cut(std::size_t bytes);
  void free(void* p, std::size_t bytes) noexcept;

  RowMemory& memory_;
  struct Chunk {
    char* start;
    std::size_t live;  // Rows cut from it and not freed.
  };
  std::vector<Chunk> chunks_;  // The last one is cut from.
  std::size_t used_ = 0;       // Bytes of the last chunk handed out.
};
