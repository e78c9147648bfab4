// Memory for the big arrays of a table: large blocks come straight from the system in
// huge pages, so filling millions of cells costs a few page faults instead of thousands.
#pragma once

#include <cstddef>
#include <memory_resource>

// Blocks of 1 MiB and more are mapped on 2 MiB boundaries with transparent huge pages
// asked for; smaller ones come from the ordinary heap.
std::pmr::memory_resource* bigMemory();

// Hands the whole pages inside [p, p + bytes) back to the system without freeing the
// block they belong to; they read as zeros when touched again.
void releasePages(void* p, std::size_t bytes);
