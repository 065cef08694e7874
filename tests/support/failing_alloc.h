// A counting allocator that fails one allocation on purpose, for the
// out-of-memory sweep (alloc_sweep_test): the test program's malloc,
// calloc, realloc, free, the aligned allocations and operator new and
// delete are replaced. While armed it counts the allocations the library
// makes (its own, libpng's, zlib's through libpng, and those the C and C++
// runtimes make for it: a FILE, a thread's state), makes the N-th of them
// fail as an exhausted heap fails (null and ENOMEM; std::bad_alloc from
// operator new), and keeps every block they got until it is freed, so that
// a leak shows as a block still held.
//
// Which allocations count: while armed, every allocation, on any thread,
// whose call stack passes through no driver's code. The stack is taken
// with backtrace() and each return address looked up in the executable
// segments of the shared objects loaded when excludeDrivers() ran: every
// object but the program itself, tavix, libpng, zlib, the C and C++
// runtimes and GoogleTest counts as a driver's (libGL, libEGL,
// libGLdispatch, Mesa's driver, LLVM, a Vulkan loader and its driver, ...).
// So the driver's own allocations, made inside a GL call on the library's
// stack or on the driver's threads, are neither failed nor counted, and
// which allocation is the N-th does not depend on when the driver's
// threads run. The driver is not ours to test.
//
// Interposing malloc is impossible under AddressSanitizer and
// ThreadSanitizer, whose runtimes own the allocator: there available() is
// false and nothing is replaced.
//
// Link failing_alloc.cpp into exactly one program (the tavix_failing_alloc
// object library): it defines malloc.
#ifndef TAVIX_TEST_FAILING_ALLOC_H
#define TAVIX_TEST_FAILING_ALLOC_H

#include <cstddef>
#include <vector>

namespace tavix_test {
namespace failing {

// Whether the allocator is in place; when not, why (never null then).
bool available(const char** why);

// Takes the snapshot of the drivers' code: call once the context (or
// device) exists and has done what the calls under test will make it do (a
// baseline call), so that every library the driver loads is there.
// Callable again.
void excludeDrivers();

// From now on counts the library's allocations and fails the one numbered
// `failAt` (1 the first; 0 fails none). The blocks kept from an earlier
// arming are forgotten.
void arm(long failAt);

struct Tally {
  long counted = 0;       // allocations counted while armed
  bool failed = false;    // the one numbered failAt was reached and refused
  bool overflow = false;  // more blocks held than the allocator can keep track of
};
// Stops counting (blocks already counted are still watched until freed).
Tally disarm();

// Blocks counted since the last arm() and not freed yet.
long blocksHeld();
// Their sizes (call it disarmed: the list is allocated).
std::vector<std::size_t> heldSizes();

}  // namespace failing
}  // namespace tavix_test

#endif  // TAVIX_TEST_FAILING_ALLOC_H
