// The save room: reading pixels back from the GL (read.cpp) and writing
// them as PNG files (save.cpp).
#ifndef TAVIX_GL_READ_H
#define TAVIX_GL_READ_H

#include <tavix/save.h>

#include <cstddef>
#include <cstdint>

#include "core/buffer.h"
#include "gl/caps.h"

namespace tavix {
namespace detail {

// Pixels as the GL gave them, on their way to the writer.
struct ReadPixels {
  Buffer pixels;
  std::size_t stride = 0;   // bytes from one row to the next
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool bottomUp = false;    // the first row is the picture's bottom row (a framebuffer)
  PixelRead read;
};
// The samples a file gets for a level stored as `stored` (save.cpp).
int fileChannels(const StoredFormat& stored, bool withAlpha);
// The rectangle of the current read buffer, 3 or 4 channels. 0 with the
// reason recorded on failure.
int readScreen(GLint x, GLint y, GLsizei width, GLsizei height, int channels, ReadPixels& out);
// Level `level` of 2D texture `texture`, its top row first as uploaded. 0
// with the reason recorded on failure.
int readTextureLevel(GLuint texture, GLint level, bool withAlpha, ReadPixels& out);

// save.cpp: the compression a setting stands for.
struct Compression {
  int level;     // zlib level
  int strategy;  // zlib strategy
  int filters;   // PNG_FILTER_* mask
};
Compression compressionFor(SaveCompression setting);
extern SaveCompression saveCompression;

}  // namespace detail
}  // namespace tavix

#endif  // TAVIX_GL_READ_H
