// PNG fixtures written by the tests themselves with libpng, plus chunk
// surgery for the cases libpng will not write (a gAMA of 0, an unknown
// critical chunk, a damaged CRC).
#ifndef TAVIX_TEST_PNG_FIXTURE_H
#define TAVIX_TEST_PNG_FIXTURE_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tavix_test {

using Bytes = std::vector<unsigned char>;

struct PngImage {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  int bitDepth = 8;
  int colorType = 2;          // PNG colour type: 0, 2, 3, 4 or 6
  bool interlaced = false;
  Bytes rows;                 // rows as stored in the file (packed below 8 bits, 16-bit big-endian)
  Bytes palette;              // colour type 3: RGB triples
};

// Bytes of one row for `width` samples of `bitDepth` bits each, packed as a
// PNG stores them, from one unpacked value per sample.
Bytes packSamples(const std::vector<unsigned>& samples, int bitDepth);

// The file libpng writes for `image` (default compression).
Bytes encodePng(const PngImage& image);

// Samples a pixel of PNG colour type `colorType`: 1 (grey, palette), 2
// (grey and alpha), 3 (RGB) or 4 (RGBA).
int channelsOf(int colorType);

// Pictures the tests make up. An image of `width` x `height`, `colorType`
// and `bitDepth` whose samples are sample(x, y, c), asked in file order (row
// by row, top first, pixel by pixel, channel by channel), so that a
// generator may carry state from one sample to the next.
using SampleAt = std::function<unsigned(std::uint32_t x, std::uint32_t y, int c)>;
PngImage sampledImage(std::uint32_t width, std::uint32_t height, int colorType, int bitDepth,
                      const SampleAt& sample);
// Smooth colour with noise, like a photograph, so that decoding it costs
// what a picture costs: 8 bits, the noise from `seed`.
Bytes photoLike(std::uint32_t width, std::uint32_t height, int colorType, std::uint32_t seed);
// Every sample different from its neighbours, so that a misplaced row or
// pixel shows: 8 bits, (x * 37 + y * 101 + c * 59 + x * y) mod 256.
Bytes distinctPicture(std::uint32_t width, std::uint32_t height, int colorType,
                      bool interlaced = false);

// Where insertChunk puts a chunk.
enum class At { AfterIhdr, BeforeIdat, BeforeIend, End };
// Inserts a chunk with a correct CRC (or a wrong one when badCrc).
Bytes insertChunk(const Bytes& png, const char type[4], const Bytes& data, At where,
                  bool badCrc = false);
// The file without its chunks of `type`.
Bytes removeChunks(const Bytes& png, const char type[4]);
// Big-endian 32-bit value as 4 bytes.
Bytes be32(std::uint32_t value);

// Damage found late: the file with its image data in IDAT chunks of
// `chunkBytes`. libpng reads one chunk at a time as the rows need it, so
// damage in the last one is found only after most rows have been decoded
// (and handed on in bands).
Bytes inSmallIdats(const Bytes& png, std::size_t chunkBytes = 256);
// The file cut in the middle of its last IDAT chunk; that chunk's CRC
// wrong; the IEND chunk removed.
Bytes cutInTheLastIdat(const Bytes& png);
Bytes badCrcOfTheLastIdat(const Bytes& png);
Bytes noIend(const Bytes& png);

// Every .png file of the PNG suite copy (TAVIX_PNGSUITE_DIR), the damaged
// "x" files too, as paths in name order.
std::vector<std::string> pngSuitePaths();

// A FILE* reading from memory (fmemopen); the caller closes it.
std::FILE* openMemory(const Bytes& bytes);
// Writes bytes to a fresh temporary file and returns its path; removed at exit.
// The directory for temporary files: TMPDIR (on Windows TEMP or TMP as well), else /tmp.
std::string testTempDir();
std::string writeTempFile(const Bytes& bytes, const std::string& suffix = ".png");
Bytes readFile(const std::string& path);

}  // namespace tavix_test

#endif
