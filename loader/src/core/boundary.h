// The library's boundary: nothing the C++ library throws leaves tavix.
//
// Every public function's body runs inside atBoundary (one line each), and
// so does every piece of work a thread of tavix's own runs (the core's
// decode, which the batch's, the async queue's and the decoding thread's
// work all go through, and the decoding thread's rows). An exception that
// reaches it (std::bad_alloc from a container, std::system_error from a
// thread that cannot start, anything a program's callback throws) ends the
// call as an ordinary failure: LOAD_ERROR_OUT_OF_MEMORY is recorded for the
// calling thread and the call's failure value returned. Whatever the body
// held is released on the way out by its owners' destructors, so no body
// keeps a resource in a raw pointer across a call that may throw.
//
// libpng reports its errors by longjmp to the setjmp of the frame that
// guards libpng's calls (core/decode.cpp, gl/save.cpp). atBoundary's frame
// is always outside those frames, so no jump passes over it.
//
// Functions that only read a thread's reason or a constant table
// (lastLoadError, loadErrorText, ...), store a plain value
// (setGlProcLookup, setSaveCompression) or free a block (freeDecodedImage,
// freePngMemory) cannot throw and need no boundary.
#ifndef TAVIX_CORE_BOUNDARY_H
#define TAVIX_CORE_BOUNDARY_H

#include <utility>

#include "core/load_error.h"

namespace tavix {
namespace detail {

// Whether an exception caught at the boundary is told as the call's
// reason: loads and saves tell it, queries (a ticket's state, a setter)
// leave the thread's reason alone.
enum class Tells { Reason, Nothing };

// body(), or `failed` when it throws (LOAD_ERROR_OUT_OF_MEMORY recorded
// unless `tells` is Tells::Nothing).
template <typename Result, typename Body>
Result atBoundary(Result failed, Body&& body, Tells tells = Tells::Reason) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    if (tells == Tells::Reason) loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
    return failed;
  }
}

// A call with no result and no reason to tell (a setter, a destructor): an
// exception ends it and goes no further.
template <typename Body>
void atBoundary(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
  }
}

}  // namespace detail
}  // namespace tavix

#endif  // TAVIX_CORE_BOUNDARY_H
