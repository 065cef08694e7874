// Saving PNG files: the entries, libpng's writer, and files written whole
// or not at all (a new file beside the path, renamed over it at the end).
// The pixels come from gl_read.cpp, read before libpng starts.
#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <csetjmp>
#include <cstring>

#include "core/boundary.h"
#include "core/load_error.h"
#include "gl/read.h"
#include "gl/upload.h"
#include "platform/files.h"

namespace tavix {
namespace detail {

SaveCompression saveCompression = SAVE_FAST;

Compression compressionFor(SaveCompression setting) {
  if (setting == SAVE_SMALL) return {9, Z_FILTERED, PNG_ALL_FILTERS};
  return {1, Z_RLE, PNG_FILTER_SUB};
}

int fileChannels(const StoredFormat& stored, bool withAlpha) {
  if (stored.channels >= 3) return withAlpha ? 4 : 3;
  return withAlpha || stored.channels == 2 ? 2 : 1;
}

namespace {

// gAMA 1/2.2, in libpng's fixed point: what tavix assumes of a file without
// one, so a load with the default screen gamma changes nothing.
constexpr png_fixed_point kFileGamma = 45455;

// Where the PNG's bytes go: a file, or memory (the caller's buffer, or one
// that grows).
struct Sink {
  std::FILE* file = nullptr;
  unsigned char* data = nullptr;
  std::size_t capacity = 0;
  std::size_t size = 0;  // bytes written (or, past a caller's full buffer, that would have been)
  bool grows = false;
  // Set before libpng's error is raised, with what the message says.
  LoadError failure = LOAD_ERROR_NONE;
  char message[200] = {};

  void fail(LoadError reason, const char* text) {
    failure = reason;
    std::strncpy(message, text ? text : "", sizeof message - 1);
  }
};

void writeBytes(png_structp png, png_bytep bytes, png_size_t length) {
  Sink& sink = *static_cast<Sink*>(png_get_io_ptr(png));
  if (sink.file) {
    if (std::fwrite(bytes, 1, length, sink.file) != length) {
      sink.fail(LOAD_ERROR_WRITE_FAILED, std::strerror(errno));
      png_error(png, "write failed");
    }
    return;
  }
  if (sink.grows && length > sink.capacity - sink.size) {
    std::size_t capacity = sink.capacity * 2;
    if (capacity < sink.size + length) capacity = sink.size + length;
    void* grown = std::realloc(sink.data, capacity);
    if (!grown) {
      sink.fail(LOAD_ERROR_OUT_OF_MEMORY, nullptr);
      png_error(png, "out of memory");
    }
    sink.data = static_cast<unsigned char*>(grown);
    sink.capacity = capacity;
  }
  // A caller's buffer takes what fits; the count goes on, so that the
  // failure can tell the size needed.
  if (sink.size < sink.capacity) {
    const std::size_t room = sink.capacity - sink.size;
    std::memcpy(sink.data + sink.size, bytes, length < room ? length : room);
  }
  sink.size += length;
}

void flushNothing(png_structp) {}

// libpng's error handler: keeps the first reason (the sink's own, when it
// raised the error; out of memory when libpng or zlib could not allocate,
// else a write that failed), prints libpng's own messages as its default
// handler does, and jumps back to writeGuarded's setjmp.
[[noreturn]] void writeError(png_structp png, png_const_charp message) {
  Sink& sink = *static_cast<Sink*>(png_get_error_ptr(png));
  if (sink.failure == LOAD_ERROR_NONE) {
    if (namesFailedAllocation(message))
      sink.fail(LOAD_ERROR_OUT_OF_MEMORY, nullptr);
    else
      sink.fail(LOAD_ERROR_WRITE_FAILED, message);
    std::fprintf(stderr, "libpng error: %s\n", message ? message : "undefined");
  }
  png_longjmp(png, 1);
}

bool identityPicks(const PixelRead& r) {
  if (r.readChannels != r.channels) return false;
  for (int i = 0; i < r.channels; ++i)
    if (r.pick[i] != i) return false;
  return true;
}

// One file row from one row as read: the file's samples of each pixel.
void pickRow(const unsigned char* in, unsigned char* out, std::int32_t width, const PixelRead& r) {
  const std::size_t inBytes = static_cast<std::size_t>(r.readChannels * r.sampleBytes);
  if (r.sampleBytes == 1) {
    for (std::int32_t x = 0; x < width; ++x, in += inBytes)
      for (int i = 0; i < r.channels; ++i) *out++ = in[r.pick[i]];
    return;
  }
  for (std::int32_t x = 0; x < width; ++x, in += inBytes) {
    for (int i = 0; i < r.channels; ++i) {
      std::memcpy(out, in + r.pick[i] * 2, 2);
      out += 2;
    }
  }
}

bool littleEndian() {
  const std::uint16_t one = 1;
  unsigned char first = 0;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

// Every libpng call that can raise an error runs here; libpng's errors jump
// back to the setjmp below, so this frame holds nothing with a destructor.
// `row` is a scratch row when the file's samples must be picked out of the
// read ones, else null.
int writeGuarded(png_structp png, png_infop info, Sink& sink, const ReadPixels& pixels,
                 unsigned char* row, Compression compression) {
  if (setjmp(png_jmpbuf(png))) return 0;
  png_set_write_fn(png, &sink, writeBytes, flushNothing);
  static constexpr int kColorTypes[5] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                         PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  const PixelRead& r = pixels.read;
  png_set_IHDR(png, info, static_cast<png_uint_32>(pixels.width),
               static_cast<png_uint_32>(pixels.height), r.sampleBytes * 8, kColorTypes[r.channels],
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_gAMA_fixed(png, info, kFileGamma);
  png_set_compression_level(png, compression.level);
  png_set_compression_strategy(png, compression.strategy);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, compression.filters);
  png_write_info(png, info);
  if (r.sampleBytes == 2 && littleEndian()) png_set_swap(png);  // PNG is big-endian

  const unsigned char* first = pixels.pixels.get();
  for (std::int32_t y = 0; y < pixels.height; ++y) {
    const std::int32_t at = pixels.bottomUp ? pixels.height - 1 - y : y;
    const unsigned char* in = first + pixels.stride * static_cast<std::size_t>(at);
    if (row) pickRow(in, row, pixels.width, r);
    png_write_row(png, row ? row : in);
  }
  png_write_end(png, nullptr);
  return 1;
}

// The PNG of `pixels` into `sink`. 0 with the reason recorded.
int writePng(const ReadPixels& pixels, Sink& sink) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, writeError, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  Buffer row;
  if (!identityPicks(pixels.read)) {
    row.reset(static_cast<unsigned char*>(std::malloc(
        static_cast<std::size_t>(pixels.width) * pixels.read.channels * pixels.read.sampleBytes)));
  }
  int written = 0;
  if (png && info && (row || identityPicks(pixels.read)))
    written = writeGuarded(png, info, sink, pixels, row.get(), compressionFor(saveCompression));
  else
    sink.fail(LOAD_ERROR_OUT_OF_MEMORY, nullptr);
  png_destroy_write_struct(&png, &info);
  return written ? 1 : loadFailed(sink.failure, sink.message);
}

// ---- Files written whole or not at all ----

// A new file beside the path, "PATH.tavix-XXXXXX", removed again unless it
// has replaced the path.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (file_) std::fclose(file_);
    if (name_) removeFile(name_.get());
  }

  // False (nothing left behind) when no such file can be made there, with
  // errno telling why (ENOMEM: no memory for the name or the FILE).
  bool create(const char* path) {
    const std::size_t length = std::strlen(path);
    static const char kInfix[] = ".tavix-";
    name_.reset(static_cast<char*>(std::malloc(length + sizeof kInfix + kLetters)));
    if (!name_) {
      errno = ENOMEM;
      return false;
    }
    std::memcpy(name_.get(), path, length);
    std::memcpy(name_.get() + length, kInfix, sizeof kInfix - 1);
    char* letters = name_.get() + length + sizeof kInfix - 1;
    letters[kLetters] = '\0';
    for (int attempt = 0; attempt < 100; ++attempt) {
      fillLetters(letters);
      bool exists = false;
      file_ = createNewFile(name_.get(), &exists);
      if (file_) return true;
      if (!exists) break;
    }
    name_.reset();
    return false;
  }

  std::FILE* file() const { return file_; }

  // Closes the file: 0, or the errno of a close that failed.
  int close() {
    std::FILE* file = file_;
    file_ = nullptr;
    return std::fclose(file) == 0 ? 0 : (errno != 0 ? errno : EIO);
  }

  // Puts the closed file in the path's place. False when it cannot.
  bool replace(const char* path) {
    const bool moved = replaceFile(name_.get(), path);
    if (moved) name_.reset();
    return moved;
  }

 private:
  static constexpr int kLetters = 6;

  static void fillLetters(char* letters) {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static unsigned long long counter = 0;
    // splitmix64 of the time, the process and a counter.
    unsigned long long z = static_cast<unsigned long long>(
                               std::chrono::steady_clock::now().time_since_epoch().count()) +
                           (processId() << 32) + 0x9E3779B97F4A7C15ull * ++counter;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    for (int i = 0; i < kLetters; ++i, z /= 36) letters[i] = kAlphabet[z % 36];
  }

  std::unique_ptr<char, FreeDeleter> name_;
  std::FILE* file_ = nullptr;
};

template <typename Read>
int saveToPath(const char* path, Read read) {
  if (!path || *path == '\0' || isDirectory(path)) return loadFailed(LOAD_ERROR_CANNOT_OPEN);
  TempFile temp;
  if (!temp.create(path)) return openFailed();
  ReadPixels pixels;
  if (!read(pixels)) return 0;
  Sink sink;
  sink.file = temp.file();
  if (!writePng(pixels, sink)) return 0;
  if (const int error = temp.close())
    return loadFailed(LOAD_ERROR_WRITE_FAILED, std::strerror(error));
  if (!temp.replace(path)) return loadFailed(LOAD_ERROR_CANNOT_OPEN);
  loadSucceeded();
  return 1;
}

template <typename Read>
int saveToMemory(PngMemory* out, Read read) {
  if (!out) return loadFailed(LOAD_ERROR_CANNOT_OPEN);
  out->size = 0;
  Sink sink;
  sink.grows = out->data == nullptr;
  if (!sink.grows) {
    sink.data = out->data;
    sink.capacity = out->capacity;
  }
  ReadPixels pixels;
  if (!read(pixels)) return 0;
  if (sink.grows) {
    // About what a photograph compresses to; doubled as needed.
    sink.capacity = pixels.stride * static_cast<std::size_t>(pixels.height) / 2 + 1024;
    sink.data = static_cast<unsigned char*>(std::malloc(sink.capacity));
    if (!sink.data) return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
  }
  if (!writePng(pixels, sink)) {
    if (sink.grows) std::free(sink.data);
    return 0;
  }
  out->size = sink.size;
  if (sink.size > sink.capacity)
    return loadFailed(LOAD_ERROR_WRITE_FAILED, "the buffer is too small");
  if (sink.grows) {
    out->data = sink.data;
    out->capacity = sink.capacity;
  }
  loadSucceeded();
  return 1;
}

}  // namespace
}  // namespace detail

using namespace detail;

int savePngScreenshot(const char* path, int x, int y, int width, int height, int withAlpha) {
  return atBoundary(0, [&] {
    return saveToPath(path, [&](ReadPixels& pixels) {
      return readScreen(x, y, width, height, withAlpha ? 4 : 3, pixels);
    });
  });
}

int saveTexturePng(const char* path, GLuint texture, int level, int withAlpha) {
  return atBoundary(0, [&] {
    return saveToPath(path, [&](ReadPixels& pixels) {
      return readTextureLevel(texture, level, withAlpha != 0, pixels);
    });
  });
}

int savePngMemory(PngMemory* out, int x, int y, int width, int height, int withAlpha) {
  return atBoundary(0, [&] {
    return saveToMemory(out, [&](ReadPixels& pixels) {
      return readScreen(x, y, width, height, withAlpha ? 4 : 3, pixels);
    });
  });
}

int savePngMemory(PngMemory* out, GLuint texture, int level, int withAlpha) {
  return atBoundary(0, [&] {
    return saveToMemory(out, [&](ReadPixels& pixels) {
      return readTextureLevel(texture, level, withAlpha != 0, pixels);
    });
  });
}

void freePngMemory(unsigned char* data) { std::free(data); }

int setSaveCompression(SaveCompression compression) {
  if (compression != SAVE_FAST && compression != SAVE_SMALL) return 0;
  saveCompression = compression;
  return 1;
}

}  // namespace tavix
