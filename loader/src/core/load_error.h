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

// A file that could not be opened (fopen, fdopen, open returned nothing):
// LOAD_ERROR_OUT_OF_MEMORY when errno says the system had no memory for
// it (ENOMEM: the FILE itself could not be allocated), else
// LOAD_ERROR_CANNOT_OPEN. Returns 0. Call it right after the failing call,
// before anything else can change errno.
int openFailed();
// Whether a message of libpng's (or of zlib's, which libpng passes on)
// names an allocation that failed: "Out of memory" (png_malloc), "Out of
// Memory" (png_malloc_default), "insufficient memory" (zlib's Z_MEM_ERROR,
// as zlib and png_zstream_error word it), "...: insufficient memory to read
// chunk", "...: out of memory" (text and unknown chunks). Size limits
// ("chunk data is too large", "exceeds memory limits", "Row has too many
// bytes to allocate in memory") are not allocations that failed.
bool namesFailedAllocation(const char* message);

// A reason kept aside (a worker's, a file's in a batch) to be told later.
constexpr std::size_t kMessageBytes = 256;
// A message kept in `to`, cut to fit.
void copyMessage(char (&to)[kMessageBytes], const char* from);

}  // namespace detail
}  // namespace tavix

#endif  // TAVIX_CORE_LOAD_ERROR_H
