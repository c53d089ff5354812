// Memory handed back to the system on POSIX systems: glibc's allocator is told how; others keep
// their own ways.
#include "platform/memory.h"

// Any C library header defines __GLIBC__ under glibc; without one, the tests below would always
// take the other branch.
#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif

void ReturnLargeBuffersWhenFreed() {
#ifdef __GLIBC__
  // glibc raises its mmap threshold to the size of each large block freed, after which a 16 MiB
  // image comes from a heap that keeps its pages once the image is freed. A fixed threshold keeps
  // every large buffer a mapping of its own, unmapped when freed.
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
}

void ReturnFreedMemory() {
#ifdef __GLIBC__
  // Each update's threads may allocate from an arena of their own; what they freed stays mapped
  // there unless trimmed.
  malloc_trim(0);
#endif
}
