// UTF-8 to UTF-16, strictly: what the Windows file calls take. Compiled on
// every platform (the tests check it everywhere); only Windows converts
// paths with it.
#ifndef TAVIX_PLATFORM_UTF8_H
#define TAVIX_PLATFORM_UTF8_H

#include <cstddef>

namespace tavix {
namespace detail {

// Returned for text that is not UTF-8.
constexpr std::size_t kNotUtf8 = static_cast<std::size_t>(-1);

// The UTF-16 code units of the NUL-terminated UTF-8 `text`: their count
// (without a terminator), of which the first `capacity` are written to
// `out` (which may be null when `capacity` is 0). kNotUtf8 when `text` is
// not UTF-8: a byte that starts no sequence, a sequence cut short, an
// overlong form, a surrogate (U+D800 to U+DFFF) or a code point past
// U+10FFFF.
std::size_t utf8ToUtf16(const char* text, char16_t* out, std::size_t capacity);

}  // namespace detail
}  // namespace tavix

#endif  // TAVIX_PLATFORM_UTF8_H
