// The model arena: the records that start-up builds (nodes, their children
// heads, the path tree's nodes and entries) are carved from large blocks, so
// that they carry no allocator header each and shut-down drops them all at
// once instead of walking the model.
#pragma once

#include <cstddef>

namespace qel {

// A zeroed record of size bytes, aligned for pointers; null when memory ran out.
void *arena_new(size_t size);

// Whether p lies in a block of the arena. Functions that release a single
// record leave such a record alone: its block goes with arena_release.
bool arena_owns(const void *p);

// Frees every block; every record of the arena dies.
void arena_release();

// Bytes handed out in records since the last arena_release.
size_t arena_bytes();

}  // namespace qel
