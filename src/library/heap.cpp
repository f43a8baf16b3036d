#include "library/heap.h"

#include <malloc.h>

namespace library {

void bound_heap_retention() {
  // A fixed mapping threshold also stops the allocator from raising it after each large free,
  // which would otherwise send the next large blocks back into the heaps.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappedBlockBytes));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kMappedBlockBytes * 4));
  mallopt(M_ARENA_MAX, kMaxHeaps);
}

}  // namespace library
