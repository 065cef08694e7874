// The ways a PNG reaches the loader, so that one test covers them all: a
// path (loadPngFile, bindPngTexture), an open FILE* (loadPngStream) and a
// buffer (loadPngMemory, bindPngMemory).
#ifndef TAVIX_TEST_LOAD_SOURCE_H
#define TAVIX_TEST_LOAD_SOURCE_H

#include <tavix/loader.h>

#include <ostream>
#include <string>

#include "png_fixture.h"

namespace tavix_test {

enum class Source { File, Stream, Memory };

// "File", "Stream" or "Memory", for test names.
std::string sourceName(Source source);
inline void PrintTo(Source source, std::ostream* out) { *out << sourceName(source); }

// Loads `png` into the bound texture through `source`: a temporary file for
// File, fmemopen for Stream, and for Memory a heap copy of exactly
// png.size() bytes, so that AddressSanitizer sees any read past the end.
int loadThrough(Source source, const Bytes& png, tavix::MipmapMode mipmapMode,
                tavix::AlphaMode alphaMode, tavix::ImageInfo* info);

// bindPngMemory for Memory, else bindPngTexture on a temporary file.
GLuint bindThrough(Source source, const Bytes& png, tavix::MipmapMode mipmapMode,
                   tavix::AlphaMode alphaMode, tavix::ImageInfo* info, GLint wrap,
                   GLint minFilter, GLint magFilter);

// Makes the alpha callback close the descriptor of the file at `path`
// (returning alpha 200), so that a load holding that file open fails in
// fclose after its upload. With a colour given, only a pixel of that colour
// closes it: in a batch, the callback for another file must not close this
// one while it is still being read. The default callback comes back with
// the fixture's settings reset.
void closeFromAlphaCallback(const std::string& path, int red = -1, int green = -1, int blue = -1);

// The flags of LoadOptions, so that a table of cases can name them in one
// field.
enum OptionFlag : unsigned {
  kKeepSize = 1u << 0,
  kFlip = 1u << 1,
  kTransparency = 1u << 2,
  kPremultiply = 1u << 3,
  kSrgb = 1u << 4,
  kLinear = 1u << 5,
  kKeepChannels = 1u << 6,
  kKeep16 = 1u << 7,
};

// LoadOptions with these modes and every flag named in `flags` set.
inline tavix::LoadOptions makeOptions(tavix::MipmapMode mip, tavix::AlphaMode alpha,
                                      unsigned flags) {
  tavix::LoadOptions o;
  o.mipmapMode = mip;
  o.alphaMode = alpha;
  o.keepSize = (flags & kKeepSize) != 0;
  o.flipVertically = (flags & kFlip) != 0;
  o.useTransparency = (flags & kTransparency) != 0;
  o.premultiplyAlpha = (flags & kPremultiply) != 0;
  o.srgb = (flags & kSrgb) != 0;
  o.linearMipmaps = (flags & kLinear) != 0;
  o.keepChannels = (flags & kKeepChannels) != 0;
  o.keep16Bit = (flags & kKeep16) != 0;
  return o;
}

// Through loadPngStream on fmemopen: for tests that need no other source.
inline int loadBytes(const Bytes& png, tavix::MipmapMode mipmapMode, tavix::AlphaMode alphaMode,
                     tavix::ImageInfo* info = nullptr) {
  return loadThrough(Source::Stream, png, mipmapMode, alphaMode, info);
}

}  // namespace tavix_test

#endif
