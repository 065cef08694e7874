// Watching a test program's allocations: how many blocks of one size it
// takes, and the largest block since a reset, to see whether a load copies
// its pixels or holds a whole image at once. Plain builds replace malloc;
// sanitizer builds (address, thread) use the sanitizer's own allocation hook.
//
// Include it in exactly one source file of a test program: it defines malloc.
#ifndef TAVIX_TEST_ALLOCATION_WATCH_H
#define TAVIX_TEST_ALLOCATION_WATCH_H

#include <atomic>
#include <cstddef>

namespace tavix_test {

struct AllocationWatch {
  std::atomic<std::size_t> watchedSize{0};  // counted when not 0
  std::atomic<int> watchedCount{0};
  std::atomic<std::size_t> largest{0};  // since the last reset
  void reset(std::size_t size = 0) {
    watchedCount = 0;
    largest = 0;
    watchedSize = size;
  }
  void note(std::size_t size) {
    if (size != 0 && size == watchedSize.load(std::memory_order_relaxed))
      watchedCount.fetch_add(1, std::memory_order_relaxed);
    std::size_t seen = largest.load(std::memory_order_relaxed);
    while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
  }
};

inline AllocationWatch allocations;

}  // namespace tavix_test

// Sanitizer builds, by GCC's macros or clang's feature checks.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVIX_TEST_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAVIX_TEST_SANITIZED_ALLOCATOR 1
#endif
#endif

#if defined(_WIN32)
// Windows: malloc cannot be replaced from the program (the C runtime's is a
// DLL's); the cases that watch allocations skip there.
namespace tavix_test {
inline const int allocationHooksInstalled = 0;
}  // namespace tavix_test
#elif defined(TAVIX_TEST_SANITIZED_ALLOCATOR)
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void*, std::size_t), void (*freeHook)(const volatile void*));
namespace tavix_test {
inline void watchedMalloc(const volatile void*, std::size_t size) { allocations.note(size); }
inline void watchedFree(const volatile void*) {}
// Non-zero once the hooks are in place.
inline const int allocationHooksInstalled =
    __sanitizer_install_malloc_and_free_hooks(watchedMalloc, watchedFree);
}  // namespace tavix_test
#else
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* malloc(std::size_t size) {
  tavix_test::allocations.note(size);
  return __libc_malloc(size);
}
namespace tavix_test {
inline const int allocationHooksInstalled = 1;
}  // namespace tavix_test
#endif

#endif
