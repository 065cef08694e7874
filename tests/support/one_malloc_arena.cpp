// Linked into every GL test program: malloc keeps one arena for all threads.
//
// Tests that limit the address space (AddressSpaceLimit) give it a margin
// above what is in use when the limit is set. A thread's first allocation
// makes glibc reserve a new arena of 64 MiB, and the driver's threads make
// theirs whenever the scheduler first runs them: on a loaded machine that is
// after the limit is set, and a few of them use up the margin, so that an
// allocation the test means to succeed fails. With one arena nothing is
// reserved behind a test's back. Set before main, ahead of every thread;
// the sanitizers' allocators ignore it (and their runs set no limit).
#include <malloc.h>

namespace {

[[maybe_unused]] const int oneArena = mallopt(M_ARENA_MAX, 1);

}  // namespace
