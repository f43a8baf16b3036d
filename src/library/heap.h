#pragma once
// How much freed memory the C allocator may keep, for the whole process.
#include <cstddef>

namespace library {

// Large blocks (a library listing, a parsed call) are mapped for themselves and unmapped when freed,
// and the number of per-thread heaps is bounded: without this, each of the blocking pool's up to 64
// threads keeps the buffers of the listings it built in a heap of its own after they were freed.
// Called once at start-up, before any thread is started.
void bound_heap_retention();

inline constexpr std::size_t kMappedBlockBytes = std::size_t{256} << 10;
inline constexpr int kMaxHeaps = 4;

}  // namespace library
