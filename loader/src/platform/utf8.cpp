// UTF-8 to UTF-16 (see utf8.h).
#include "platform/utf8.h"

namespace tavix {
namespace detail {

std::size_t utf8ToUtf16(const char* text, char16_t* out, std::size_t capacity) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
  std::size_t units = 0;
  auto put = [&](char16_t unit) {
    if (units < capacity) out[units] = unit;
    ++units;
  };
  while (*in != 0) {
    const unsigned char lead = *in++;
    if (lead < 0x80) {
      put(static_cast<char16_t>(lead));
      continue;
    }
    // The sequence's length, the lead byte's bits and the least code point
    // that needs that length (anything less is an overlong form).
    int more;
    char32_t point;
    char32_t least;
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1, point = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2, point = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3, point = lead & 0x07, least = 0x10000;
    } else {
      return kNotUtf8;  // a continuation byte, C0, C1 or F5 to FF
    }
    for (int i = 0; i < more; ++i, ++in) {
      if ((*in & 0xC0) != 0x80) return kNotUtf8;  // cut short (the NUL included)
      point = (point << 6) | (*in & 0x3F);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
      return kNotUtf8;
    if (point < 0x10000) {
      put(static_cast<char16_t>(point));
    } else {
      point -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (point >> 10)));
      put(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
    }
  }
  return units;
}

}  // namespace detail
}  // namespace tavix
