// The one kind of owned memory the core passes around: a malloc'd block.
#ifndef TAVIX_CORE_BUFFER_H
#define TAVIX_CORE_BUFFER_H

#include <cstdlib>
#include <memory>

namespace tavix {
namespace detail {

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};
// A malloc'd byte buffer owned by one frame (never one that libpng may jump over).
using Buffer = std::unique_ptr<unsigned char, FreeDeleter>;

}  // namespace detail
}  // namespace tavix

#endif  // TAVIX_CORE_BUFFER_H
