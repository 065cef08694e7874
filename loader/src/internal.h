// Shared by the loader's stages and by tests that reach them directly.
// The core (decode.cpp) calls the stages; stages never call the core.
#ifndef TAVIX_INTERNAL_H
#define TAVIX_INTERNAL_H

#include <tavix/loader.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#ifndef APIENTRY
#define APIENTRY
#endif

namespace tavix {
namespace detail {

// ---- Module state: process lifetime, never freed, no locks. ----

// gamma.cpp
extern double screenGamma;       // display gamma handed to libpng; 2.2 at start
extern bool screenGammaLocked;   // set by setViewingGamma: VIEWING_GAMMA ignored

// fit.cpp
// 0 until the first load asks the GL; a power of two from then on. Tests may
// set another value before a load: it is used as it stands.
extern std::int32_t maxTextureSize;

// palette.cpp
using ColorTableProc = void(APIENTRY*)(GLenum target, GLenum internalFormat, GLsizei width,
                                       GLenum format, GLenum type, const void* table);
extern int palettedTextures;           // -1 undecided, then 0 or 1 for good
extern const char* extensionString;    // GL_EXTENSIONS, fetched once
extern ColorTableProc colorTableProc;  // glColorTableEXT, null until found

// alpha.cpp
extern int colorKey[3];              // red, green, blue; compared by low 8 bits
extern AlphaCallback alphaCallback;  // never null

// proc_lookup.cpp
extern GlProcLookup glProcLookup;  // the program's own lookup, or null

// ---- Buffers ----

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};
// A malloc'd byte buffer owned by one frame (never one that libpng may jump over).
using Buffer = std::unique_ptr<unsigned char, FreeDeleter>;

// Largest decoded image accepted, in bytes of 8-bit samples: refusing larger
// headers up front keeps a tiny hostile file from forcing a huge allocation.
constexpr std::size_t kMaxDecodedBytes = std::size_t{1} << 30;

// A decoded image on its way to the GL.
struct Image {
  Buffer pixels;             // rows packed, top row first
  std::int32_t width = 0;    // current sides (fitted once fitImage has run)
  std::int32_t height = 0;
  std::int32_t bpp = 0;      // bytes per pixel: 1 (palette index), 3 (RGB), 4 (RGBA)
  int colorType = 0;         // the core's copy: alpha bit cleared when alpha was stripped
  bool paletted = false;     // indices kept for the colour-index route
  int paletteEntries = 0;    // paletted only: entries of palette, gamma corrected
  unsigned char palette[256 * 3] = {};
  // Chain modes in a batch only: every halved level, level 1 first, packed
  // one after another (see halveAllLevels). Null when the chain is made
  // while uploading, from one scratch buffer.
  Buffer levels;
};

// What preparing pixels reads of the module's caches and settings, taken
// once, so that preparing needs neither the GL nor the module state.
struct LoadSettings {
  // A single load on the GL thread: the load itself settles the GL
  // capabilities once the header has been read, and reads VIEWING_GAMMA
  // after that, filling the three fields below as it goes. Otherwise (a
  // batch) every field is filled before preparing starts and preparing
  // makes no GL call and touches no module state.
  bool settleAfterHeader = false;
  std::int32_t maxTextureSize = 0;
  int palettedTextures = 0;  // 0 or 1
  double screenGamma = 2.2;
  int colorKey[3] = {0, 0, 0};
  AlphaCallback alphaCallback = nullptr;  // never null once filled
  // Chain modes: halve every level while preparing, into Image::levels.
  bool levelsAhead = false;
};

// ---- Input and failure reasons ----

// Where the core reads a PNG from: an open file, read through stdio and
// libpng's own file reader, or a caller's bytes, read in place (never
// copied) through a cursor that never passes `size`.
struct PngSource {
  std::FILE* file;             // not null: read from this file
  const unsigned char* data;   // otherwise: `size` bytes here,
  std::size_t size;            //   of which `offset` have been read
  std::size_t offset;
};

// decode.cpp: the core behind loadPngStream and loadPngMemory: prepare,
// then upload, on the calling thread.
int loadPngSource(PngSource& source, MipmapMode mipmapMode, AlphaMode alphaMode,
                  ImageInfo* info);
// The settings of a single load: colour key and callback taken now, the
// rest settled by the load itself after the header.
LoadSettings singleLoadSettings();
// Preparing: the mode check, decode, fitting, alpha synthesis and (with
// levelsAhead) the halved levels, into `image`. Writes `info` as a load
// does. Without settleAfterHeader no GL call is made and no module state is
// read or written, so it may run on any thread. 0 on failure, with the
// reason recorded for the calling thread.
int preparePng(PngSource& source, MipmapMode mipmapMode, AlphaMode alphaMode, ImageInfo* info,
               LoadSettings& settings, Image& image);
// Uploading a prepared image into the bound texture: GL calls only, the
// alignments set to 1 around them and restored. 0 (nothing uploaded) when
// the paletted route rejects the palette or the chain's scratch buffer
// cannot be had, with the reason recorded for the calling thread.
int uploadPrepared(const Image& image, MipmapMode mipmapMode);

// load_error.cpp: the calling thread's reason for its last failed load.
// Records `reason` (with libpng's message, or none) and returns 0, so that a
// failing step can `return loadFailed(...)`.
int loadFailed(LoadError reason, const char* message = nullptr);
// A load that succeeded: the reason goes back to LOAD_ERROR_NONE.
void loadSucceeded();

// ---- Stages ----

// gamma.cpp
// Reads VIEWING_GAMMA into screenGamma; 1 when it changed the setting.
int readViewingGamma();
// 2.2 / viewingGamma into *screen when that is a screen gamma libpng accepts.
bool screenGammaFor(double viewingGamma, double* screen);

// fit.cpp
// Asks the GL once, and rounds a maximum that is not a power of two down.
void settleMaxTextureSize();
std::int32_t largestPowerOfTwoAtMost(std::int32_t n);  // 0 for n < 1
std::int32_t fitTextureSize(std::int32_t n);  // within maxTextureSize
std::int32_t fitTextureSize(std::int32_t n, std::int32_t maxSize);
// Fills dst (dstWidth x dstHeight) by nearest-neighbour picks from src:
// destination pixel (j, i) is source pixel (j * xStep, i * yStep), each step
// srcSide / dstSide rounded to a float, the products formed in double and
// truncated (a pick past the last source pixel stays on it). 1 when dst is
// filled (or empty); 0 when src has no pixel or the column table cannot be
// allocated.
int resampleNearest(std::int32_t bpp, const unsigned char* src, std::int32_t srcWidth,
                     std::int32_t srcHeight, unsigned char* dst, std::int32_t dstWidth,
                     std::int32_t dstHeight);

// mipmap.cpp
// Halves a width x height image of `components` bytes per pixel from src into
// dst (which may equal src): (width + 1) / 2 x (height + 1) / 2 pixels, the
// last block of an odd side reusing its last pixel. 1 when it wrote a level,
// 0 (nothing written) for a 1 x 1 image or a side below 1.
int halveImage(std::int32_t components, std::int32_t width, std::int32_t height,
               const unsigned char* src, unsigned char* dst, bool averaged);
// Uploads pixels as level 0 and every halved level down to 1 x 1 into the
// bound texture. 0 (nothing uploaded) only when its scratch buffer cannot be had.
int uploadMipmapChain(std::int32_t components, std::int32_t width, std::int32_t height,
                      GLenum format, const unsigned char* pixels, bool averaged);
// The same levels without the GL, for a batch: every halved level of the
// chain, level 1 first, packed one after another in one buffer (not null
// for a 1 x 1 image, which has none). Null when memory is exhausted.
Buffer halveAllLevels(std::int32_t components, std::int32_t width, std::int32_t height,
                      const unsigned char* pixels, bool averaged);
// Uploads pixels as level 0 and then each level of halveAllLevels, in the
// order uploadMipmapChain uploads them.
void uploadMipmapLevels(std::int32_t components, std::int32_t width, std::int32_t height,
                        GLenum format, const unsigned char* pixels, const unsigned char* levels);

// alpha.cpp
std::uint8_t defaultAlphaCallback(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
// An RGBA copy of `pixels` RGB pixels with alpha computed by a synthesised
// mode (ALPHA_FROM_CALLBACK or 0..7); null when memory is exhausted.
Buffer synthesizeAlpha(const unsigned char* rgb, std::size_t pixels, AlphaMode alphaMode);
// The same with the colour key and callback given (a batch's, taken once).
Buffer synthesizeAlpha(const unsigned char* rgb, std::size_t pixels, AlphaMode alphaMode,
                       const int key[3], AlphaCallback callback);

// palette.cpp
int hasGlExtension(const char* name);
// Settles palettedTextures (and colorTableProc) on the first load.
void settlePalettedTextures();
// The colour-index internal format for a palette of `entries`, or 0.
GLenum paletteIndexFormat(int entries);
// Uploads an index image with its colour table at `level`; 0 (nothing
// uploaded) when the palette size has no index format.
int uploadPaletted(GLint level, const Image& image);

// proc_lookup.cpp
// The address of a GL entry point: the program's lookup when it gave one,
// else the window system's. Null when there is none.
void* lookupGlProc(const char* name);

}  // namespace detail
}  // namespace tavix

#endif  // TAVIX_INTERNAL_H
