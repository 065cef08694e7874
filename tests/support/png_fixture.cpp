/*
 * Builds PNG files in memory for tests, and then damages or rearranges them. Samples from a
 * generator are packed row by row into a PngImage, which libpng encodes into a byte vector. The
 * chunk functions work on such finished bytes: they walk from one chunk to the next by the stored
 * lengths and return a changed copy, so calls can be chained. The rest moves bytes to and from
 * files. Paths of temporary files collect in one process-wide list, whose destructor deletes them
 * at exit.
 */
#include "png_fixture.h"

#include <png.h>
#include <zlib.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tavix_test {

Bytes packSamples(const std::vector<unsigned>& samples, int bitDepth) {
  Bytes out;
  if (bitDepth == 16) {
    for (unsigned s : samples) {
      out.push_back(static_cast<unsigned char>(s >> 8));
      out.push_back(static_cast<unsigned char>(s));
    }
    return out;
  }
  if (bitDepth == 8) return Bytes(samples.begin(), samples.end());
  // Below 8 bits the first sample takes the highest bits of a byte. At depth 2, perByte is 4 and
  // sample 1 is shifted by 8 - 2 * 2 = 4. Five such samples need (5 + 3) / 4 = 2 bytes, the unused
  // low bits of the last staying 0. Samples are OR-ed in without a mask, so each must fit in
  // bitDepth bits or it spills into its neighbour.
  const int perByte = 8 / bitDepth;
  out.assign((samples.size() + perByte - 1) / perByte, 0);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const int shift = 8 - bitDepth * (1 + static_cast<int>(i % perByte));
    out[i / perByte] |= static_cast<unsigned char>(samples[i] << shift);
  }
  return out;
}

namespace {

// libpng hands over the file piece by piece; the I/O pointer is the vector that encodePng
// registered.
void appendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Must exist although it does nothing: given a null flush function, libpng falls back to its own,
// which takes the I/O pointer for a FILE*.
void noFlush(png_structp) {}

std::uint32_t readBe32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

Bytes be32(std::uint32_t v) {
  return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
          static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

Bytes encodePng(const PngImage& image) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here, where setjmp then returns non-zero; this turns
  // it into a C++ exception.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng could not write the fixture");
  }
  png_set_write_fn(png, &out, appendBytes, noFlush);
  png_set_IHDR(png, info, image.width, image.height, image.bitDepth, image.colorType,
               image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  // Only whole RGB triples count: 7 palette bytes give 2 entries, and the last byte is dropped.
  for (std::size_t i = 0; i + 2 < image.palette.size(); i += 3)
    palette.push_back({image.palette[i], image.palette[i + 1], image.palette[i + 2]});
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_write_info(png, info);
  // The row size is derived, not passed: image.rows must hold exactly `height` rows of equal
  // length, each padded to a whole byte.
  const std::size_t rowBytes = image.rows.size() / image.height;
  std::vector<png_bytep> rows(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y)
    rows[y] = const_cast<png_bytep>(image.rows.data() + rowBytes * y);
  // Takes the full, non-interlaced rows even for Adam7; libpng picks out the pixels of each pass
  // itself.
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

int channelsOf(int colorType) {
  return colorType == 6 ? 4 : colorType == 4 ? 2 : colorType == 2 ? 3 : 1;
}

PngImage sampledImage(std::uint32_t width, std::uint32_t height, int colorType, int bitDepth,
                      const SampleAt& sample) {
  PngImage image;
  image.width = width;
  image.height = height;
  image.colorType = colorType;
  image.bitDepth = bitDepth;
  const int channels = channelsOf(colorType);
  std::vector<unsigned> row;
  for (std::uint32_t y = 0; y < height; ++y) {
    row.clear();
    for (std::uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) row.push_back(sample(x, y, c));
    // Each row is packed on its own, so it starts on a byte boundary as PNG requires: at 1 bit, a
    // width of 3 still takes one byte per row.
    const Bytes packed = packSamples(row, bitDepth);
    image.rows.insert(image.rows.end(), packed.begin(), packed.end());
  }
  return image;
}

Bytes photoLike(std::uint32_t width, std::uint32_t height, int colorType, std::uint32_t seed) {
  // The seed is captured by reference, so every sample advances it and the noise depends on the
  // order of the calls. The top three bits add 0 to 7: at x = 7, y = 0, c = 0 the smooth part is
  // 21 / 7 = 3, and the sample lies between 3 and 10.
  const auto sample = [&seed](std::uint32_t x, std::uint32_t y, int c) {
    seed = seed * 1664525u + 1013904223u;
    const unsigned smooth = (x * (3 + c) + y * (5 - c)) / 7;
    return (smooth + (seed >> 29)) & 0xFF;
  };
  return encodePng(sampledImage(width, height, colorType, 8, sample));
}

Bytes distinctPicture(std::uint32_t width, std::uint32_t height, int colorType, bool interlaced) {
  const auto sample = [](std::uint32_t x, std::uint32_t y, int c) {
    return (x * 37 + y * 101 + static_cast<unsigned>(c) * 59 + x * y) & 0xFF;
  };
  PngImage image = sampledImage(width, height, colorType, 8, sample);
  image.interlaced = interlaced;
  return encodePng(image);
}

Bytes insertChunk(const Bytes& png, const char type[4], const Bytes& data, At where, bool badCrc) {
  Bytes chunk = be32(static_cast<std::uint32_t>(data.size()));
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  // A chunk's CRC covers its type and data but not its length, hence the 4 bytes skipped.
  std::uint32_t crc = static_cast<std::uint32_t>(
      crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4)));
  if (badCrc) crc ^= 1;
  Bytes c = be32(crc);
  chunk.insert(chunk.end(), c.begin(), c.end());

  std::size_t pos = 8;
  // Stays at the end of the file for At::End, and also when the chunk looked for is not found.
  std::size_t insertAt = png.size();
  while (pos + 8 <= png.size()) {
    const std::uint32_t length = readBe32(&png[pos]);
    const std::string name(reinterpret_cast<const char*>(&png[pos + 4]), 4);
    if ((where == At::BeforeIdat && name == "IDAT") || (where == At::BeforeIend && name == "IEND")) {
      insertAt = pos;
      break;
    }
    // Length, type and CRC take 4 bytes each around the data. For AfterIhdr the step comes before
    // the test: IHDR has 13 data bytes, so the new chunk goes in at 8 + 25 = 33.
    pos += 12 + length;
    if (where == At::AfterIhdr && name == "IHDR") {
      insertAt = pos;
      break;
    }
  }
  Bytes out(png.begin(), png.begin() + static_cast<long>(insertAt));
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), png.begin() + static_cast<long>(insertAt), png.end());
  return out;
}

// Needs the 8 signature bytes and whole chunks after them. The chunks kept are copied unchanged,
// CRC included.
Bytes removeChunks(const Bytes& png, const char type[4]) {
  Bytes out(png.begin(), png.begin() + 8);
  std::size_t pos = 8;
  while (pos + 12 <= png.size()) {
    const std::size_t length = readBe32(&png[pos]);
    if (std::memcmp(&png[pos + 4], type, 4) != 0)
      out.insert(out.end(), png.begin() + static_cast<long>(pos),
                 png.begin() + static_cast<long>(pos + 12 + length));
    pos += 12 + length;
  }
  return out;
}

std::vector<std::string> pngSuitePaths() {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(TAVIX_PNGSUITE_DIR))
    if (entry.path().extension() == ".png") paths.push_back(entry.path().string());
  // Directory iteration has no specified order; sorting makes runs repeatable.
  std::sort(paths.begin(), paths.end());
  return paths;
}

#if defined(_WIN32)
// No fmemopen: a temporary file of the test's own holding the bytes (the C
// runtime's tmpfile names clash between processes running at once).
std::FILE* openMemory(const Bytes& bytes) {
  return std::fopen(writeTempFile(bytes, ".bin").c_str(), "rb");
}
#else
// The stream reads straight from the vector's storage, so `bytes` must outlive it and must not be
// resized meanwhile.
std::FILE* openMemory(const Bytes& bytes) {
  return fmemopen(const_cast<unsigned char*>(bytes.data()), bytes.size(), "rb");
}
#endif

namespace {
struct TempFiles {
  std::vector<std::string> paths;
  ~TempFiles() {
    for (const auto& p : paths) std::remove(p.c_str());
  }
};
TempFiles& tempFiles() {
  static TempFiles files;
  return files;
}
}  // namespace

std::string testTempDir() {
#if defined(_WIN32)
  for (const char* name : {"TMPDIR", "TEMP", "TMP"})
    if (const char* dir = std::getenv(name)) return dir;
  return ".";
#else
  const char* dir = std::getenv("TMPDIR");
  return dir ? dir : "/tmp";
#endif
}

std::string writeTempFile(const Bytes& bytes, const std::string& suffix) {
#if defined(_WIN32)
  // A name no other file has, made exclusively.
  static unsigned counter = 0;
  std::string name;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 1000; ++attempt) {
    name = testTempDir() + "/tavix-test-" + std::to_string(_getpid()) + "-" +
           std::to_string(++counter) + suffix;
    // _O_EXCL makes the open fail if the name exists, and the loop then tries the next counter
    // value. _O_BINARY keeps newline bytes from being expanded.
    fd = _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  }
  if (fd < 0) throw std::runtime_error("no temporary file");
  const int written = _write(fd, bytes.data(), static_cast<unsigned>(bytes.size()));
  _close(fd);
  if (written != static_cast<int>(bytes.size())) throw std::runtime_error("short write");
  tempFiles().paths.push_back(name);
  return name;
#else
  std::string pattern = testTempDir() + "/tavix-test-XXXXXX" + suffix;
  // mkstemps overwrites the six X in place, so it needs a writable, null-terminated copy; the
  // suffix length tells it where they end.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemps(name.data(), static_cast<int>(suffix.size()));
  if (fd < 0) throw std::runtime_error("mkstemps failed");
  const ssize_t written = write(fd, bytes.data(), bytes.size());
  close(fd);
  if (written != static_cast<ssize_t>(bytes.size())) throw std::runtime_error("short write");
  tempFiles().paths.emplace_back(name.data());
  return name.data();
#endif
}

// A file that cannot be opened gives an empty result, not an exception.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

// A chunk of the file: where it starts and how long its data is.
struct Chunk {
  std::size_t at = 0;  // the length field
  std::size_t length = 0;
};
std::vector<Chunk> idats(const Bytes& png) {
  std::vector<Chunk> found;
  for (std::size_t p = 8; p + 8 <= png.size();) {
    const std::size_t length = static_cast<std::size_t>(png[p]) << 24 | png[p + 1] << 16 |
                               png[p + 2] << 8 | png[p + 3];
    if (std::string(png.begin() + static_cast<long>(p) + 4, png.begin() + static_cast<long>(p) + 8) ==
        "IDAT")
      found.push_back(Chunk{p, length});
    p += 12 + length;
  }
  return found;
}
// The file must have at least one IDAT chunk: back() of an empty vector is undefined.
Chunk lastIdat(const Bytes& png) { return idats(png).back(); }

}  // namespace

Bytes inSmallIdats(const Bytes& png, std::size_t chunkBytes) {
  Bytes data;
  for (const Chunk& c : idats(png))
    data.insert(data.end(), png.begin() + static_cast<long>(c.at + 8),
                png.begin() + static_cast<long>(c.at + 8 + c.length));
  Bytes out = removeChunks(png, "IDAT");
  // Splitting is free to fall anywhere, as the IDAT data form one continuous zlib stream. 600
  // bytes at 256 become chunks of 256, 256 and 88. Inserting each just before IEND keeps them in
  // order. chunkBytes must not be 0, or the loop would not advance.
  for (std::size_t at = 0; at < data.size(); at += chunkBytes) {
    const std::size_t end = std::min(data.size(), at + chunkBytes);
    out = insertChunk(out, "IDAT",
                      Bytes(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(end)),
                      At::BeforeIend);
  }
  return out;
}

Bytes cutInTheLastIdat(const Bytes& png) {
  const Chunk c = lastIdat(png);
  // Keeps the length field, the type and half the data: a last chunk of 88 bytes still announces
  // 88 but ends after 44, with neither CRC nor IEND behind it.
  return Bytes(png.begin(), png.begin() + static_cast<long>(c.at + 8 + c.length / 2));
}

Bytes badCrcOfTheLastIdat(const Bytes& png) {
  Bytes out = png;
  const Chunk c = lastIdat(png);
  // This is the first CRC byte, just past the data; the compressed data stay intact.
  out[c.at + 8 + c.length] ^= 0x5A;
  return out;
}

Bytes noIend(const Bytes& png) { return removeChunks(png, "IEND"); }

}  // namespace tavix_test
