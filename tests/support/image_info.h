// ImageInfo records in tests: one that no load has written, comparison,
// and text for messages. Header-only, for the recording-GL programs too.
#ifndef TAVIX_TEST_IMAGE_INFO_H
#define TAVIX_TEST_IMAGE_INFO_H

#include <tavix/loader.h>

#include <cstdio>
#include <string>

namespace tavix_test {

// Every field -7, which no load writes: a record still like this was not
// touched.
constexpr tavix::ImageInfo kUntouched{-7, -7, -7, -7, -7, -7, -7, -7};

// All eight fields alike.
inline bool sameInfo(const tavix::ImageInfo& a, const tavix::ImageInfo& b) {
  return a.width == b.width && a.height == b.height && a.depth == b.depth && a.alpha == b.alpha &&
         a.textureWidth == b.textureWidth && a.textureHeight == b.textureHeight &&
         a.levels == b.levels && a.internalFormat == b.internalFormat;
}

inline std::string infoText(const tavix::ImageInfo& i) {
  char text[160];
  std::snprintf(text, sizeof text, "%dx%d depth %d alpha %d, texture %dx%d, %d levels, format 0x%x",
                i.width, i.height, i.depth, i.alpha, i.textureWidth, i.textureHeight, i.levels,
                static_cast<unsigned>(i.internalFormat));
  return text;
}

}  // namespace tavix_test

#endif
