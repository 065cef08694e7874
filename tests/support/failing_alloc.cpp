// The counting allocator of failing_alloc.h: glibc's allocator underneath
// (__libc_malloc and kin), with the count, the failure and the blocks held
// on top. Every piece of state is constant-initialised, since malloc runs
// before any constructor; nothing here allocates while it counts.
#include "failing_alloc.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVIX_FAILING_ALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAVIX_FAILING_ALLOC 0
#endif
#endif
#if !defined(TAVIX_FAILING_ALLOC) && defined(__linux__) && defined(__GLIBC__)
#define TAVIX_FAILING_ALLOC 1
#endif
#if !defined(TAVIX_FAILING_ALLOC)
#define TAVIX_FAILING_ALLOC 0
#endif

#if TAVIX_FAILING_ALLOC
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace tavix_test {
namespace failing {

namespace {

// ---- The drivers' code: address ranges ----

struct Range {
  std::uintptr_t begin;
  std::uintptr_t end;
};
constexpr int kMaxRanges = 256;
Range driverRanges[kMaxRanges];
std::atomic<int> driverRangeCount{0};

// Objects of our own or of the runtimes, by the start of their file name;
// the program itself has an empty name.
bool ours(const char* path) {
  const char* name = std::strrchr(path, '/');
  name = name ? name + 1 : path;
  static const char* const kOurs[] = {
      "linux-vdso", "ld-linux", "libc.so",  "libm.so",  "libstdc++",  "libgcc_s", "libpng",
      "libz.so",    "libtavix", "libgtest", "libgmock", "libpthread", "libdl.so", "librt.so",
  };
  if (*name == '\0') return true;
  for (const char* prefix : kOurs)
    if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) return true;
  return false;
}

int addDriverObject(dl_phdr_info* info, std::size_t, void* count) {
  int& n = *static_cast<int*>(count);
  if (ours(info->dlpi_name ? info->dlpi_name : "")) return 0;
  for (int i = 0; i < info->dlpi_phnum && n < kMaxRanges; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
    const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
    driverRanges[n++] = Range{begin, begin + segment.p_memsz};
  }
  return 0;
}

bool inDriverCode(const void* address) {
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  const int n = driverRangeCount.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i)
    if (a >= driverRanges[i].begin && a < driverRanges[i].end) return true;
  return false;
}

// ---- Counting ----

std::atomic<bool> armed{false};
std::atomic<long> counted{0};
std::atomic<long> failAt{0};
std::atomic<bool> failed{false};
thread_local bool busy = false;  // this thread is inside the allocator's own work

// Whether this allocation is the library's: armed, and no frame of a driver's
// on the stack (the first frames are the allocator's own).
bool counts() {
  if (!armed.load(std::memory_order_acquire) || busy) return false;
  busy = true;
  void* frames[64];
  const int depth = backtrace(frames, 64);
  bool driver = false;
  for (int i = 1; i < depth && !driver; ++i) driver = inDriverCode(frames[i]);
  busy = false;
  return !driver;
}

// Counts one allocation; true when it is the one to fail.
bool failsNow() {
  const long n = counted.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n != failAt.load(std::memory_order_relaxed)) return false;
  failed.store(true, std::memory_order_relaxed);
  return true;
}

// ---- The blocks held: an open-addressed table of addresses ----

constexpr std::size_t kSlots = std::size_t{1} << 16;
constexpr std::uintptr_t kGone = 1;  // a freed block's slot, passed over by lookups
std::atomic<std::uintptr_t> slots[kSlots];
std::atomic<std::size_t> sizes[kSlots];
std::atomic<long> heldCount{0};
std::atomic<bool> overflowed{false};

std::size_t slotOf(std::uintptr_t a) {
  return static_cast<std::size_t>((a >> 4) * 0x9E3779B97F4A7C15ull) & (kSlots - 1);
}

void keep(void* block, std::size_t size) {
  const auto a = reinterpret_cast<std::uintptr_t>(block);
  for (std::size_t i = 0, s = slotOf(a); i < kSlots; ++i, s = (s + 1) & (kSlots - 1)) {
    std::uintptr_t seen = slots[s].load(std::memory_order_relaxed);
    while (seen == 0 || seen == kGone) {
      if (slots[s].compare_exchange_weak(seen, a, std::memory_order_acq_rel)) {
        sizes[s].store(size, std::memory_order_relaxed);
        heldCount.fetch_add(1, std::memory_order_relaxed);
        return;
      }
    }
  }
  overflowed.store(true, std::memory_order_relaxed);
}

// Drops `block` from the table; whether it was there.
bool drop(const void* block) {
  if (!block || heldCount.load(std::memory_order_relaxed) == 0) return false;
  const auto a = reinterpret_cast<std::uintptr_t>(block);
  for (std::size_t i = 0, s = slotOf(a); i < kSlots; ++i, s = (s + 1) & (kSlots - 1)) {
    std::uintptr_t seen = slots[s].load(std::memory_order_acquire);
    if (seen == 0) return false;
    if (seen == a && slots[s].compare_exchange_strong(seen, kGone, std::memory_order_acq_rel)) {
      heldCount.fetch_sub(1, std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

// ---- The allocations ----

template <typename Allocate>
void* allocate(std::size_t size, Allocate&& make) {
  const bool mine = counts();
  if (mine && failsNow()) {
    errno = ENOMEM;
    return nullptr;
  }
  void* block = make();
  if (mine && block) keep(block, size);
  return block;
}

}  // namespace

bool available(const char**) { return true; }

void excludeDrivers() {
  // backtrace() loads its unwinder on first use: not while counting.
  void* frame[2];
  backtrace(frame, 2);
  int n = 0;
  dl_iterate_phdr(addDriverObject, &n);
  driverRangeCount.store(n, std::memory_order_release);
}

void arm(long number) {
  for (auto& slot : slots) slot.store(0, std::memory_order_relaxed);
  heldCount.store(0);
  overflowed.store(false);
  counted.store(0);
  failed.store(false);
  failAt.store(number);
  armed.store(true, std::memory_order_release);
}

Tally disarm() {
  armed.store(false, std::memory_order_release);
  Tally t;
  t.counted = counted.load();
  t.failed = failed.load();
  t.overflow = overflowed.load();
  return t;
}

long blocksHeld() { return heldCount.load(); }

std::vector<std::size_t> heldSizes() {
  std::vector<std::size_t> out;
  for (std::size_t s = 0; s < kSlots; ++s) {
    const std::uintptr_t a = slots[s].load(std::memory_order_acquire);
    if (a != 0 && a != kGone) out.push_back(sizes[s].load(std::memory_order_relaxed));
  }
  return out;
}

}  // namespace failing
}  // namespace tavix_test

using namespace tavix_test::failing;

extern "C" {

void* malloc(std::size_t size) {
  return allocate(size, [&] { return __libc_malloc(size); });
}

void* calloc(std::size_t count, std::size_t size) {
  return allocate(count * size, [&] { return __libc_calloc(count, size); });
}

void* realloc(void* block, std::size_t size) {
  if (!block) return malloc(size);
  if (size == 0) {  // glibc frees the block
    drop(block);
    return __libc_realloc(block, 0);
  }
  const bool mine = counts();
  if (mine && failsNow()) {
    errno = ENOMEM;
    return nullptr;  // the block stays as it was
  }
  void* moved = __libc_realloc(block, size);
  if (moved) {
    // A block kept before is kept at its new address; one made before the
    // arming is not the call's.
    if (drop(block)) keep(moved, size);
  }
  return moved;
}

void free(void* block) {
  drop(block);
  __libc_free(block);
}

void* memalign(std::size_t alignment, std::size_t size) {
  return allocate(size, [&] { return __libc_memalign(alignment, size); });
}

void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* block = memalign(alignment, size);
  if (!block) return ENOMEM;
  *out = block;
  return 0;
}

void* valloc(std::size_t size) { return memalign(4096, size); }

}  // extern "C"

// operator new and delete on top of the allocations above, so that the C++
// runtime's blocks are counted and failed the same way.
void* operator new(std::size_t size) {
  void* block = malloc(size > 0 ? size : 1);
  if (!block) throw std::bad_alloc();
  return block;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return malloc(size > 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return malloc(size > 0 ? size : 1);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  void* block = memalign(static_cast<std::size_t>(alignment), size > 0 ? size : 1);
  if (!block) throw std::bad_alloc();
  return block;
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return operator new(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return memalign(static_cast<std::size_t>(alignment), size > 0 ? size : 1);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return memalign(static_cast<std::size_t>(alignment), size > 0 ? size : 1);
}
void operator delete(void* block) noexcept { free(block); }
void operator delete[](void* block) noexcept { free(block); }
void operator delete(void* block, std::size_t) noexcept { free(block); }
void operator delete[](void* block, std::size_t) noexcept { free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { free(block); }
void operator delete(void* block, std::align_val_t) noexcept { free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  free(block);
}

#else  // no interposition in this build

namespace tavix_test {
namespace failing {

bool available(const char** why) {
  if (why)
    *why =
        "the sanitizer's runtime owns malloc here (or this is not glibc on Linux): "
        "no allocation can be failed on purpose";
  return false;
}
void excludeDrivers() {}
void arm(long) {}
Tally disarm() { return Tally(); }
long blocksHeld() { return 0; }
std::vector<std::size_t> heldSizes() { return {}; }

}  // namespace failing
}  // namespace tavix_test

#endif
