// Large buffers (a firmware image of up to 16 MiB) go back to the system when they are freed, so
// that a station updating instrument after instrument holds no more than its live images.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "platform/memory.h"

TEST(Memory, EveryLargeBufferIsAMappingOfItsOwn) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "only glibc's own allocator is told how";
#else
  ReturnLargeBuffersWhenFreed();
  constexpr std::size_t kImage = std::size_t{16} << 20;
  // Left to itself, glibc raises its mapping threshold past the first large buffer freed, and
  // the next one comes from a heap that keeps its pages.
  for (int i = 0; i < 2; ++i) {
    const std::size_t mappedBefore = mallinfo2().hblkhd;
    void* image = std::malloc(kImage);
    ASSERT_NE(image, nullptr);
    EXPECT_GE(mallinfo2().hblkhd, mappedBefore + kImage) << "buffer " << i + 1;
    std::free(image);
  }
#endif
}
