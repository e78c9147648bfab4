// Memory for the big arrays of a table: large blocks come straight from the system in
// huge pages, so filling millions of cells costs a few page faults instead of thousands.
#pragma once

#include <cstddef>
#include <memory_resource>

// The system's page size.
std::size_t pageBytes();

// Blocks of 1 MiB and more are mapped on 2 MiB boundaries with transparent huge pages
// asked for; smaller ones come from the ordinary heap.
std::pmr::memory_resource* bigMemory();

// Maps fresh zeroed pages for `bytes`, starting on a multiple of `alignment` (a power of
// two), with or without huge pages asked for. Throws std::bad_alloc.
void* mapPages(std::size_t bytes, std::size_t alignment, bool hugePages);
// Unmaps what mapPages gave for the same byte count.
void unmapPages(void* p, std::size_t bytes);

// Hands the whole pages inside [p, p + bytes) back to the system without freeing the
// block they belong to; they read as zeros when touched again.
void releasePages(void* p, std::size_t bytes);
