/*
 * Measures and limits the process's memory for tests, with one implementation for Windows and one
 * for Linux's /proc. Current and peak sizes come back in bytes, and as 0 when they cannot be read.
 * AddressSpaceLimit and QuietStderr change process-wide state in the constructor and put it back
 * in the destructor, so their scope bounds the effect. The sanitizer macros set at the top decide
 * what the queries at the end answer.
 */
#include "memory_probe.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <psapi.h>
#else
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
// GCC defines a macro for the sanitizer, while Clang answers through __has_feature. That test is
// nested because a preprocessor without __has_feature could not parse it in the same condition.
#define TAVIX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVIX_TEST_ASAN 1
#endif
#endif
#if defined(TAVIX_TEST_ASAN) || defined(__SANITIZE_THREAD__)
// Both sanitizers reserve huge shadow ranges of address space, so RLIMIT_AS cannot usefully be
// lowered under them.
#define TAVIX_TEST_ADDRESS_HUNGRY 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAVIX_TEST_ADDRESS_HUNGRY 1
#endif
#endif
#ifdef TAVIX_TEST_ASAN
// From the sanitizer runtime (GCC ships no header declaring it).
extern "C" void __sanitizer_purge_allocator();
#endif

namespace tavix_test {

#if defined(_WIN32)
// Windows: the working set stands for resident memory; its peak cannot be
// reset, and the address space cannot be limited (the cases that need
// either skip there).
namespace {
PROCESS_MEMORY_COUNTERS memoryCounters() {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
    counters = PROCESS_MEMORY_COUNTERS{};
  return counters;
}
}  // namespace

std::size_t residentBytes() { return memoryCounters().WorkingSetSize; }

// This is the committed memory; ranges merely reserved are not counted.
std::size_t addressSpaceInUse() { return memoryCounters().PagefileUsage; }

bool addressSpaceMustStayUnlimited() { return false; }

AddressSpaceLimit::AddressSpaceLimit(std::size_t) {}

AddressSpaceLimit::~AddressSpaceLimit() {}

double childPeakMb(const std::string& command) {
  std::FILE* child = _popen(command.c_str(), "r");
  if (!child) return -1;
  long kb = -1;
  if (std::fscanf(child, "%ld", &kb) != 1) kb = -1;
  if (_pclose(child) != 0) return -1;
  return static_cast<double>(kb) / 1024.0;
}

QuietStderr::QuietStderr() {
  // Flushed first, so that text already buffered still reaches the real stderr.
  std::fflush(stderr);
  saved_ = _dup(2);
  const int null = _open("NUL", _O_WRONLY);
  _dup2(null, 2);
  _close(null);
}

QuietStderr::~QuietStderr() {
  std::fflush(stderr);
  _dup2(saved_, 2);
  _close(saved_);
}

bool resetPeakResident() { return false; }

std::size_t peakResidentBytes() { return memoryCounters().PeakWorkingSetSize; }

#else
// statm counts in pages: with 4096-byte pages, a second field of 2560 gives 10485760 bytes.
std::size_t residentBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long size = 0;
  unsigned long resident = 0;
  const int n = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  return n == 2 ? resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

std::size_t addressSpaceInUse() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long size = 0;
  const int n = std::fscanf(f, "%lu", &size);
  std::fclose(f);
  return n == 1 ? size * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

bool addressSpaceMustStayUnlimited() {
#ifdef TAVIX_TEST_ADDRESS_HUNGRY
  return true;
#else
  return false;
#endif
}

AddressSpaceLimit::AddressSpaceLimit(std::size_t extra) {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0) return;
  savedCurrent_ = limit.rlim_cur;
  // The limit is what is in use now plus extra, so extra is the room left for new mappings. Only
  // the soft limit moves, which lets the destructor raise it again without privileges.
  limit.rlim_cur = static_cast<rlim_t>(addressSpaceInUse() + extra);
  set_ = setrlimit(RLIMIT_AS, &limit) == 0;
}

AddressSpaceLimit::~AddressSpaceLimit() {
  if (!set_) return;
  rlimit limit{};
  getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = static_cast<rlim_t>(savedCurrent_);
  setrlimit(RLIMIT_AS, &limit);
}

// The command must print its peak in KiB first on standard output: 51200 gives 50. Failures are
// negative but not all alike: -1 when the child cannot start or exits with an error, -1/1024 when
// it prints no number. Callers should test for less than zero.
double childPeakMb(const std::string& command) {
  std::FILE* child = popen(command.c_str(), "r");
  if (!child) return -1;
  long kb = -1;
  if (std::fscanf(child, "%ld", &kb) != 1) kb = -1;
  if (pclose(child) != 0) return -1;
  return static_cast<double>(kb) / 1024.0;
}

QuietStderr::QuietStderr() {
  std::fflush(stderr);
  saved_ = dup(2);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 2);
  close(null);
}

QuietStderr::~QuietStderr() {
  // Flushed while descriptor 2 is still the null device, or muted text would appear after the
  // restore.
  std::fflush(stderr);
  dup2(saved_, 2);
  close(saved_);
}

bool resetPeakResident() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  // Writing 5 makes the kernel reset the peak to the current resident size. The text is buffered,
  // so a refusal may show only when fclose writes it out; hence both results count.
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

std::size_t peakResidentBytes() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  std::size_t kib = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::strtoul(line + 6, nullptr, 10);
  std::fclose(f);
  return kib * 1024;
}

#endif

bool runningUnderAddressSanitizer() {
#ifdef TAVIX_TEST_ASAN
  return true;
#else
  return false;
#endif
}

// Allocators keep freed blocks, AddressSanitizer in its quarantine, so a resident size read
// without this call can still include them.
void releaseFreedMemory() {
#ifdef TAVIX_TEST_ASAN
  __sanitizer_purge_allocator();
#elif defined(_WIN32)
  _heapmin();
#else
  malloc_trim(0);
#endif
}

}  // namespace tavix_test
