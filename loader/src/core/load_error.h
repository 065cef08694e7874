// The calling thread's reason for its last failed load (load_error.cpp).
#ifndef TAVIX_CORE_LOAD_ERROR_H
#define TAVIX_CORE_LOAD_ERROR_H

#include <tavix/image.h>

#include <cstddef>

namespace tavix {
namespace detail {

// Records `reason` (with libpng's message, or none) and returns 0, so that a
// failing step can `return loadFailed(...)`.
int loadFailed(LoadError reason, const char* message = nullptr);
// A load that succeeded: the reason goes back to LOAD_ERROR_NONE.
void loadSucceeded();
// Both set lastLoadErrorIndex() to -1; a load of many files then names the
// file its reason belongs to.
void setLoadErrorIndex(int index);

// A reason kept aside (a worker's, a file's in a batch) to be told later.
constexpr std::size_t kMessageBytes = 256;
// A message kept in `to`, cut to fit.
void copyMessage(char (&to)[kMessageBytes], const char* from);

}  // namespace detail
}  // namespace tavix

#endif  // TAVIX_CORE_LOAD_ERROR_H
