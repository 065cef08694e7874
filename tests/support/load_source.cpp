/*
 * Feeds one PNG to the loader through a file, a stream or a buffer and hands back the loader's own
 * result. Temporary files, streams and heap copies last just for the call. It also installs an
 * alpha callback that closes a file's descriptor in the middle of a load, with the path and colour
 * kept in file-scope variables because the callback receives nothing but a pixel.
 */
#include "load_source.h"

#if !defined(_WIN32)
#include <limits.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <memory>

namespace tavix_test {

namespace {

// An exact-size heap copy: nothing readable follows the last byte.
std::unique_ptr<unsigned char[]> exactCopy(const Bytes& png) {
  std::unique_ptr<unsigned char[]> copy(new unsigned char[png.size() ? png.size() : 1]);
  if (!png.empty()) std::memcpy(copy.get(), png.data(), png.size());
  return copy;
}

std::string fileToClose;
int closingColour[3] = {-1, -1, -1};

std::uint8_t closeTheFilesDescriptor(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  // A negative red means no colour was asked for, so any pixel triggers the closing. Otherwise all
  // three channels must match.
  if (closingColour[0] >= 0 &&
      (red != closingColour[0] || green != closingColour[1] || blue != closingColour[2]))
    return 200;
#if !defined(_WIN32)  // (the cases that close a file skip on Windows)
  // Starts at 3 to spare the standard streams. The link text is the resolved absolute path, so
  // fileToClose must be spelt that way to match. readlink adds no terminator; the zeroed buffer
  // and the size less one supply it. A descriptor still at offset 8 or less stays open.
  for (int fd = 3; fd < 1024; ++fd) {
    char link[PATH_MAX] = {};
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(proc.c_str(), link, sizeof link - 1);
    if (n > 0 && fileToClose == link && lseek(fd, 0, SEEK_CUR) > 8) close(fd);
  }
#endif
  return 200;
}

}  // namespace

void closeFromAlphaCallback(const std::string& path, int red, int green, int blue) {
  fileToClose = path;
  closingColour[0] = red;
  closingColour[1] = green;
  closingColour[2] = blue;
  tavix::setAlphaCallback(closeTheFilesDescriptor);
}

std::string sourceName(Source source) {
  switch (source) {
    case Source::File: return "File";
    case Source::Stream: return "Stream";
    case Source::Memory: return "Memory";
  }
  return "Unknown";
}

int loadThrough(Source source, const Bytes& png, tavix::MipmapMode mipmapMode,
                tavix::AlphaMode alphaMode, tavix::ImageInfo* info) {
  switch (source) {
    case Source::File:
      return tavix::loadPngFile(writeTempFile(png).c_str(), mipmapMode, alphaMode, info);
    case Source::Stream: {
      // A null stream is still handed to the loader, and its result returned; only the fclose is
      // skipped.
      std::FILE* f = openMemory(png);
      const int result = tavix::loadPngStream(f, mipmapMode, alphaMode, info);
      if (f) std::fclose(f);
      return result;
    }
    case Source::Memory:
      // The temporary copy lives until the end of the full expression, so the pointer is valid
      // throughout the call.
      return tavix::loadPngMemory(exactCopy(png).get(), png.size(), mipmapMode, alphaMode, info);
  }
  return -1;
}

GLuint bindThrough(Source source, const Bytes& png, tavix::MipmapMode mipmapMode,
                   tavix::AlphaMode alphaMode, tavix::ImageInfo* info, GLint wrap,
                   GLint minFilter, GLint magFilter) {
  if (source == Source::Memory)
    return tavix::bindPngMemory(exactCopy(png).get(), png.size(), mipmapMode, alphaMode, info,
                                wrap, minFilter, magFilter);
  return tavix::bindPngTexture(writeTempFile(png).c_str(), mipmapMode, alphaMode, info, wrap,
                               minFilter, magFilter);
}

}  // namespace tavix_test
