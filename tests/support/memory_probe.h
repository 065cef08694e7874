// Resident memory of this process, for tests that bound what a load touches
// or check that repeated loads do not grow it.
#ifndef TAVIX_TEST_MEMORY_PROBE_H
#define TAVIX_TEST_MEMORY_PROBE_H

#include <cstddef>
#include <string>

namespace tavix_test {

// Resident bytes now (/proc/self/statm).
std::size_t residentBytes();
// Starts a new peak: the kernel's high-water mark is set to what is
// resident now (/proc/self/clear_refs). False where the kernel cannot.
bool resetPeakResident();
// The high-water mark of resident bytes since the last reset (VmHWM).
std::size_t peakResidentBytes();
// True in a build with AddressSanitizer, whose shadow memory makes every
// large allocation touch an eighth of its size when it is made and freed.
bool runningUnderAddressSanitizer();
// Runs `command`, a program that prints its own peak resident memory in kB
// (a benchmark's --peak mode: each contender measured alone, VmHWM being
// fresh after exec), and returns that peak in MB; -1 when it fails.
double childPeakMb(const std::string& command);
// Address space of this process now (/proc/self/statm), for tests that set
// RLIMIT_AS just above it.
std::size_t addressSpaceInUse();
// True in a build with AddressSanitizer or ThreadSanitizer, which need
// their address space unlimited: tests that limit it skip there.
bool addressSpaceMustStayUnlimited();
// The address space limited (RLIMIT_AS) to what is in use now plus `extra`
// bytes while it lives; the limit before comes back at its end.
class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(std::size_t extra);
  ~AddressSpaceLimit();
  AddressSpaceLimit(const AddressSpaceLimit&) = delete;
  AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;
  // False where the limit could not be set.
  bool set() const { return set_; }

 private:
  bool set_ = false;
  unsigned long long savedCurrent_ = 0;
};
// Hands freed memory back to the system (and, under AddressSanitizer, empties
// its quarantine first), so that resident memory reflects what is in use.
void releaseFreedMemory();

// Sends standard error to /dev/null while it lives: libpng's messages for
// thousands of damaged files would bury a test's log.
class QuietStderr {
 public:
  QuietStderr();
  ~QuietStderr();
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_;
};

}  // namespace tavix_test

#endif
