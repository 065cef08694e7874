// Shared by the loader's stages and by tests that reach them directly.
// The core (decode.cpp) calls the stages; stages never call the core.
#ifndef TAVIX_INTERNAL_H
#define TAVIX_INTERNAL_H

#include <tavix/loader.h>
#include <tavix/save.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#ifndef APIENTRY
#define APIENTRY
#endif

// GL names the loader uses that a GL 1.1 header (or an ES one) may lack.
#ifndef GL_RGB8
#define GL_RGB8 0x8051
#endif
#ifndef GL_RGBA8
#define GL_RGBA8 0x8058
#endif
#ifndef GL_RGB16
#define GL_RGB16 0x8054
#endif
#ifndef GL_RGBA16
#define GL_RGBA16 0x805B
#endif
#ifndef GL_LUMINANCE16
#define GL_LUMINANCE16 0x8042
#endif
#ifndef GL_LUMINANCE16_ALPHA16
#define GL_LUMINANCE16_ALPHA16 0x8048
#endif
#ifndef GL_SRGB8
#define GL_SRGB8 0x8C41
#endif
#ifndef GL_SRGB8_ALPHA8
#define GL_SRGB8_ALPHA8 0x8C43
#endif
#ifndef GL_SLUMINANCE8
#define GL_SLUMINANCE8 0x8C47
#endif
#ifndef GL_SLUMINANCE8_ALPHA8
#define GL_SLUMINANCE8_ALPHA8 0x8C45
#endif
#ifndef GL_SRGB_EXT
#define GL_SRGB_EXT 0x8C40
#endif
#ifndef GL_SRGB_ALPHA_EXT
#define GL_SRGB_ALPHA_EXT 0x8C42
#endif
#ifndef GL_RED
#define GL_RED 0x1903
#endif
#ifndef GL_RG
#define GL_RG 0x8227
#endif
#ifndef GL_R8
#define GL_R8 0x8229
#endif
#ifndef GL_RG8
#define GL_RG8 0x822B
#endif
#ifndef GL_R16
#define GL_R16 0x822A
#endif
#ifndef GL_RG16
#define GL_RG16 0x822C
#endif
#ifndef GL_GREEN
#define GL_GREEN 0x1904
#endif
#ifndef GL_TEXTURE_SWIZZLE_R
#define GL_TEXTURE_SWIZZLE_R 0x8E42
#define GL_TEXTURE_SWIZZLE_G 0x8E43
#define GL_TEXTURE_SWIZZLE_B 0x8E44
#define GL_TEXTURE_SWIZZLE_A 0x8E45
#endif
#ifndef GL_NUM_EXTENSIONS
#define GL_NUM_EXTENSIONS 0x821D
#endif
#ifndef GL_CONTEXT_PROFILE_MASK
#define GL_CONTEXT_PROFILE_MASK 0x9126
#endif
#ifndef GL_CONTEXT_FLAGS
#define GL_CONTEXT_FLAGS 0x821E
#endif
#ifndef GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT
#define GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT 0x00000001
#endif
#ifndef GL_CONTEXT_CORE_PROFILE_BIT
#define GL_CONTEXT_CORE_PROFILE_BIT 0x00000001
#endif
#ifndef GL_INVALID_FRAMEBUFFER_OPERATION
#define GL_INVALID_FRAMEBUFFER_OPERATION 0x0506
#endif
#ifndef GL_STACK_OVERFLOW
#define GL_STACK_OVERFLOW 0x0503
#define GL_STACK_UNDERFLOW 0x0504
#endif
#ifndef GL_CLAMP
#define GL_CLAMP 0x2900
#endif
#ifndef GL_CLAMP_TO_EDGE
#define GL_CLAMP_TO_EDGE 0x812F
#endif
#ifndef GL_TEXTURE_CUBE_MAP
#define GL_TEXTURE_CUBE_MAP 0x8513
#define GL_TEXTURE_CUBE_MAP_POSITIVE_X 0x8515
#endif
#ifndef GL_TEXTURE_2D_ARRAY
#define GL_TEXTURE_2D_ARRAY 0x8C1A
#endif
#ifndef GL_MAX_ARRAY_TEXTURE_LAYERS
#define GL_MAX_ARRAY_TEXTURE_LAYERS 0x88FF
#endif
#ifndef GL_TEXTURE_WIDTH
#define GL_TEXTURE_WIDTH 0x1000
#endif
#ifndef GL_TEXTURE_HEIGHT
#define GL_TEXTURE_HEIGHT 0x1001
#endif
#ifndef GL_BLUE
#define GL_BLUE 0x1905
#endif
#ifndef GL_TEXTURE_WRAP_R
#define GL_TEXTURE_WRAP_R 0x8072
#endif

namespace tavix {
namespace detail {


// ---- Module state: process lifetime, never freed, no locks. ----

// gamma.cpp
extern double screenGamma;       // display gamma handed to libpng; 2.2 at start
extern bool screenGammaLocked;   // set by setViewingGamma: VIEWING_GAMMA ignored

// gl_caps.cpp: the classic caches and the paletted decision (legacy
// contexts; the ES build has no paletted path)
#if !TAVIX_GLES2
using ColorTableProc = void(APIENTRY*)(GLenum target, GLenum internalFormat, GLsizei width,
                                       GLenum format, GLenum type, const void* table);
extern int palettedTextures;           // -1 undecided, then 0 or 1 for good
extern const char* extensionString;    // GL_EXTENSIONS, fetched once
extern ColorTableProc colorTableProc;  // glColorTableEXT, null until found
#endif
// 0 until the first load asks the GL; a power of two from then on. Tests may
// set another value before a load: it is used as it stands.
extern std::int32_t maxTextureSize;
// GL_MAX_TEXTURE_SIZE as the GL gave it, asked together with maxTextureSize
// (0 until then): kept sides (LoadOptions::keepSize) are cut to it. Tests
// may set it with maxTextureSize; while it is 0, maxTextureSize stands in.
extern std::int32_t glMaxTextureSize;

// alpha.cpp
extern int colorKey[3];              // red, green, blue; compared by low 8 bits
extern AlphaCallback alphaCallback;  // never null

// proc_lookup.cpp
extern GlProcLookup glProcLookup;  // the program's own lookup, or null

// ---- GL knowledge (gl_caps.cpp): the one place that knows what the
// current context is, what it offers and which formats a texture gets. ----

enum class GlKind {
  Legacy,  // any GL before 3.2, or a compatibility profile
  Core,    // GL 3.2 and later with the core profile bit; a forward-compatible
           // 3.0 or 3.1, or a 3.1 without GL_ARB_compatibility
  Es2,     // OpenGL ES before 3.0
  Es3,     // OpenGL ES 3.x
};

// Features a load may need, answered only when asked for (see queryGlCaps).
enum GlFeature : unsigned {
  kFeatureAnySize = 1u << 0,         // textures of any size
  kFeatureSrgb = 1u << 1,            // sRGB internal formats
  kFeatureSwizzle = 1u << 2,         // GL_TEXTURE_SWIZZLE_*
  kFeatureNorm16 = 1u << 3,          // 16-bit normalised formats
  kFeatureCubeMap = 1u << 4,         // GL_TEXTURE_CUBE_MAP
  kFeatureArray = 1u << 5,           // GL_TEXTURE_2D_ARRAY
  kFeatureLevelQuery = 1u << 6,      // glGetTexLevelParameteriv
  kFeatureEnd = 1u << 7,
  kFeatureGenerateMipmap = 1u << 8,  // fills GlCaps::generateMipmap instead
};

using GenerateMipmapProc = void(APIENTRY*)(GLenum target);
using TexImage3DProc = void(APIENTRY*)(GLenum target, GLint level, GLint internalFormat,
                                       GLsizei width, GLsizei height, GLsizei depth,
                                       GLint border, GLenum format, GLenum type,
                                       const void* pixels);
using TexSubImage3DProc = void(APIENTRY*)(GLenum target, GLint level, GLint x, GLint y, GLint z,
                                          GLsizei width, GLsizei height, GLsizei depth,
                                          GLenum format, GLenum type, const void* pixels);

// The current context as one load sees it. Plain data: a batch settles it on
// the GL thread and its workers read it.
struct GlCaps {
  GlKind kind = GlKind::Legacy;
  int major = 0;  // GL_VERSION's numbers (the ES version in ES contexts);
  int minor = 0;  //   0.0 when the GL gave no version string
  unsigned features = 0;  // GlFeature bits found present, of those asked for
  GenerateMipmapProc generateMipmap = nullptr;  // asked with kFeatureGenerateMipmap
  // Asked with kFeatureCubeMap, found present: GL_TEXTURE_WRAP_R applies.
  bool cubeWrapR = false;
  // Asked with kFeatureArray, found present (else the bit stays clear):
  std::int32_t maxArrayLayers = 0;  // GL_MAX_ARRAY_TEXTURE_LAYERS
  TexImage3DProc texImage3D = nullptr;
  TexSubImage3DProc texSubImage3D = nullptr;
  bool has(GlFeature feature) const { return (features & feature) != 0; }
};

// The kind of the current context, with the features in `features` (a
// GlFeature mask) answered. GL_VERSION is read, and GL_CONTEXT_PROFILE_MASK
// from GL 3.2 on; an extension list only for a feature that the version
// alone does not settle.
GlCaps queryGlCaps(unsigned features = 0);
// The same from a GL_VERSION text already read ("" for none).
GlCaps glCapsFor(const char* version, unsigned features);
// Whether the context lists the extension, asked the way its kind allows.
bool glExtension(const GlCaps& caps, const char* name);

// What the pixels are: 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA; 16-bit or
// 8-bit samples; sRGB or linear.
struct TextureRequest {
  int channels = 3;
  bool sixteen = false;
  bool srgb = false;
};

enum class Swizzle { None, Grey, GreyAlpha };  // (r, r, r, 1) and (r, r, r, g)

// The texture the pixels become in this context. `channels` may exceed the
// request's: grey goes up as RGB(A) where the context has no one- or
// two-channel format for it. internalFormat 0: the context cannot hold it.
struct TextureFormat {
  int channels = 0;
  int sampleBytes = 1;
  GLint internalFormat = 0;
  GLenum format = 0;
  GLenum type = 0;
  Swizzle swizzle = Swizzle::None;
};
TextureFormat textureFormat(const GlCaps& caps, const TextureRequest& request);

// "GL_INVALID_OPERATION" and so on.
const char* glErrorName(GLenum error);

// Reading pixels back, for the save room.
//
// What a texture level's internal format holds, as the writer sees it.
struct StoredFormat {
  int channels = 0;        // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA; 0: none the writer reads
  bool sixteen = false;    // 16-bit samples
  bool srgb = false;       // sRGB-encoded colour
  bool luminance = false;  // the luminance family (sampled as l, l, l, a), not red / red-green
};
StoredFormat storedFormat(GLint internalFormat);

// How a level that cannot be attached to a framebuffer is drawn into one:
// with GLSL ES 1.00 (ES 2.0) or 3.00 (ES 3.x).
enum class DrawPass { None, Glsl100, Glsl300 };

// What this context offers for reading pixels back.
struct ReadBack {
  bool texImage = false;         // glGetTexImage (legacy and core); else a framebuffer (ES)
  bool levelQuery = false;       // glGetTexLevelParameteriv tells a level's sides and format
  bool packRows = false;         // GL_PACK_ROW_LENGTH, _SKIP_ROWS and _SKIP_PIXELS
  bool packSwap = false;         // GL_PACK_SWAP_BYTES and GL_PACK_LSB_FIRST
  bool packBuffer = false;       // GL_PIXEL_PACK_BUFFER
  bool readFramebuffer = false;  // a read framebuffer binding of its own (GL 3.0, ES 3.0)
  DrawPass draw = DrawPass::None;
};
ReadBack readBackFor(const GlCaps& caps);
// Whether `level` of a texture can be a framebuffer's colour attachment
// (above 0 ES 2.0 needs GL_OES_fbo_render_mipmap).
bool levelAttaches(const GlCaps& caps, GLint level);
// The renderbuffer format a level stored as `stored` is drawn into; 0 when
// the context has none that keeps its samples.
GLenum drawTargetFormat(const GlCaps& caps, const StoredFormat& stored);

// The format and type pixels are read with, and how the file's samples are
// taken from them: file sample i of a pixel is read sample pick[i].
struct PixelRead {
  GLenum format = 0;
  GLenum type = 0;
  int readChannels = 0;  // samples of a pixel as the GL writes it
  int sampleBytes = 1;   // 1, or 2 (GL_UNSIGNED_SHORT, in the machine's byte order)
  int channels = 0;      // samples of a pixel in the file: 1 grey, 2 grey and alpha, 3, 4
  int pick[4] = {0, 1, 2, 3};
};
// A level stored as `stored`, as `channels` file samples, through glGetTexImage.
PixelRead texImageRead(const StoredFormat& stored, int channels);
// The same through glReadPixels from a framebuffer the level is attached
// to or drawn into.
PixelRead framebufferRead(const StoredFormat& stored, int channels);
// The current read buffer as 3 (RGB) or 4 (RGBA) 8-bit file samples.
PixelRead screenRead(const GlCaps& caps, int channels);

// The classic caches (legacy contexts), asked once per process.
// GL_MAX_TEXTURE_SIZE, a maximum that is not a power of two rounded down.
void settleMaxTextureSize();
#if !TAVIX_GLES2
int hasGlExtension(const char* name);  // in the cached GL_EXTENSIONS string
// Settles palettedTextures (and colorTableProc) on the first legacy load;
// `version` is the GL_VERSION text the load has read.
void settlePalettedTextures(const char* version);
// The colour-index internal format for a palette of `entries`, or 0.
GLenum paletteIndexFormat(int entries);
#endif

// The classic caches (legacy contexts): asked once per process.
// Asks the GL once, and rounds a maximum that is not a power of two down.
void settleMaxTextureSize();
#if !TAVIX_GLES2
int hasGlExtension(const char* name);  // the cached GL_EXTENSIONS string
// Settles palettedTextures (and colorTableProc) on the first legacy load;
// `version` is the GL_VERSION text the load has read.
void settlePalettedTextures(const char* version);
// The colour-index internal format for a palette of `entries`, or 0.
GLenum paletteIndexFormat(int entries);
#endif

// ---- Buffers ----

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};
// A malloc'd byte buffer owned by one frame (never one that libpng may jump over).
using Buffer = std::unique_ptr<unsigned char, FreeDeleter>;

// Largest decoded image accepted, in bytes of 8-bit samples: refusing larger
// headers up front keeps a tiny hostile file from forcing a huge allocation.
constexpr std::size_t kMaxDecodedBytes = std::size_t{1} << 30;

constexpr int kMaxLevels = 32;

struct LevelSides {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The texture one load makes, decided once the header has been read: what
// the decoder delivers, the stages each row passes (in this order), and the
// sides of every level the loader uploads.
struct Plan {
  // The decoder's rows: srcWidth pixels of `channels` samples, each of
  // `sampleBytes` bytes (1, or 2 in the machine's byte order).
  std::int32_t srcWidth = 0;
  std::int32_t srcHeight = 0;
  std::int32_t channels = 0;
  std::int32_t sampleBytes = 1;
  bool interlaced = false;  // decoded whole before the rows go on
  bool paletted = false;    // one index byte a pixel, for the colour-index route
  // What libpng is asked for.
  bool grayToRgb = false;
  bool stripAlpha = false;
  bool transparency = false;  // tRNS becomes alpha
  bool keep16 = false;        // 16-bit samples kept (else scaled to 8)
  bool gamma = true;          // corrected for the display (not with srgb)
  // The stages.
  bool resample = false;              // level 0's sides differ from the file's
  AlphaMode synthesize = ALPHA_NONE;  // a synthesised mode: RGB rows become RGBA
  bool premultiply = false;
  // The chain: levelCount levels the loader makes itself, level 0 first.
  bool averaged = false;   // chains: averaged, else subsampled
  bool linear = false;     // averaged in linear light
  bool srgb = false;       // the linear light of sRGB's curve (else a 2.2 power)
  bool dropOdd = false;    // the GL's halving rule: max(1, side / 2)
  bool generate = false;   // level 0, then the GL's glGenerateMipmap
  bool flip = false;       // every level's rows in reverse order
  GLint firstLevel = 0;    // the single level's number; 0 for chains
  int levelCount = 1;
  LevelSides levels[kMaxLevels];
  // The texture: format.channels samples a pixel after the stages.
  TextureFormat format;

  std::size_t pixelBytes() const {
    return static_cast<std::size_t>(format.channels) * static_cast<std::size_t>(sampleBytes);
  }
  std::size_t rowBytes(int level) const {
    return static_cast<std::size_t>(levels[level].width) * pixelBytes();
  }
  std::size_t levelBytes(int level) const {
    return rowBytes(level) * static_cast<std::size_t>(levels[level].height);
  }
};

// A prepared image: every level the loader uploads, in memory, waiting for
// the GL (a batch's worker made it, or a single load that must not stream).
struct Image {
  Plan plan;
  Buffer pixels;  // every level, level 0 first, rows packed as they go up
  std::size_t offsets[kMaxLevels] = {};
  int paletteEntries = 0;  // paletted only: entries of palette, gamma corrected
  unsigned char palette[256 * 3] = {};
  const unsigned char* level(int k) const { return pixels.get() + offsets[k]; }
};

// What preparing pixels reads of the module's caches and settings, taken
// once, so that preparing needs neither the GL nor the module state.
struct LoadSettings {
  // A single load on the GL thread: the load itself settles the GL
  // capabilities once the header has been read, and reads VIEWING_GAMMA
  // after that, filling the fields below as it goes. Otherwise (a batch)
  // every field is filled before preparing starts and preparing makes no GL
  // call and touches no module state.
  bool settleAfterHeader = false;
  // A single load whose rows may go to the bound texture as they are made
  // (it holds no image at the levels the load writes, see loadPngSource).
  bool mayStream = false;
  bool newTexture = false;  // the texture object is the load's own: no need to ask
  // A single load from the program: a large streamed image may decode on a
  // worker thread of its own (not in a batch, whose threads are its own).
  bool mayOverlap = false;
  // The classic entries' mode check: MIP_GENERATE_GL is no mode there.
  bool classicModes = true;
  bool planOnly = false;  // the header read and the plan made, nothing decoded
  GlCaps caps;
  std::int32_t maxTextureSize = 0;
  std::int32_t glMaxTextureSize = 0;  // the GL's own maximum, for kept sides
  int palettedTextures = 0;  // 0 or 1
  double screenGamma = 2.2;
  int colorKey[3] = {0, 0, 0};
  AlphaCallback alphaCallback = nullptr;  // never null once filled
  // Preparing on a worker: once another thread sets it, the decode stops
  // at its next row (result 0, no reason recorded).
  const std::atomic<bool>* abandon = nullptr;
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

// gl_caps.cpp: the GL's part of the settings, asked on the GL thread: the
// context's kind and the features in `features`, the classic caches (the
// paletted decision only in a legacy context).
void settleGlSettings(LoadSettings& settings, unsigned features = 0);
// The capabilities the calling thread's latest settleGlSettings found: the
// current context's, during a load's upload.
const GlCaps& settledGlCaps();

// decode.cpp: the core behind every single load, on the calling thread:
// the rows go to the bound texture band by band as they are decoded where
// a failure part-way can destroy nothing (the texture object is new, or
// holds no image at the levels the load writes), else the image is
// prepared whole first and then uploaded. `newTexture`: the texture object
// was made by this load's entry.
int loadPngSource(PngSource& source, const LoadOptions& options, bool classicModes,
                  ImageInfo* info, bool newTexture);
// The same with settings already taken (a batch's, on the GL thread).
int loadWithSettings(PngSource& source, const LoadOptions& options, ImageInfo* info,
                     LoadSettings& settings);
// The settings of a single load: colour key and callback taken now, the
// rest settled by the load itself after the header.
LoadSettings singleLoadSettings();
// The settings for preparing on worker threads, settled now on the GL
// thread: the GL capabilities the options need, VIEWING_GAMMA read once,
// the colour key and callback taken once.
LoadSettings workerSettings(const LoadOptions& options, bool classicModes);
// The module's share of those settings alone, taken now without the GL (the
// async queue's submit, on any thread): VIEWING_GAMMA read as a load reads
// it, then the screen gamma, the colour key and the callback.
void takeModuleSettings(LoadSettings& settings);
// Preparing the whole image: the mode check, decode and every stage, every
// level into `image`. Writes `info` as a load does. Without
// settleAfterHeader no GL call is made and no module state is read or
// written, so it may run on any thread. 0 on failure, with the reason
// recorded for the calling thread.
int preparePng(PngSource& source, const LoadOptions& options, ImageInfo* info,
               LoadSettings& settings, Image& image);
// The plan preparePng would make, from the header alone (on any thread, as
// preparePng): `info` written as far as that, nothing decoded. 0 on
// failure, with the reason preparePng would give by then.
int planPng(PngSource& source, const LoadOptions& options, ImageInfo* info, LoadSettings settings,
            Plan& plan);
// The classic modes as options.
inline LoadOptions classicOptions(MipmapMode mipmapMode, AlphaMode alphaMode) {
  LoadOptions options;
  options.mipmapMode = mipmapMode;
  options.alphaMode = alphaMode;
  return options;
}

inline bool isChainMode(MipmapMode mipmapMode) {
  return mipmapMode == MIP_BUILD_AVERAGED || mipmapMode == MIP_BUILD_SUBSAMPLED;
}

// load_error.cpp: the calling thread's reason for its last failed load.
// Records `reason` (with libpng's message, or none) and returns 0, so that a
// failing step can `return loadFailed(...)`.
int loadFailed(LoadError reason, const char* message = nullptr);
// A load that succeeded: the reason goes back to LOAD_ERROR_NONE.
void loadSucceeded();
// Both set lastLoadErrorIndex() to -1; a load of many files then names the
// file its reason belongs to.
void setLoadErrorIndex(int index);

// ---- Stages ----

// gamma.cpp
// Reads VIEWING_GAMMA into screenGamma; 1 when it changed the setting.
int readViewingGamma();
// The lock held around every read and write of the module's settings (the
// screen gamma, its lock, VIEWING_GAMMA's reading, the colour key and the
// callback): async submits take them on any thread while loads and setters
// run on others.
std::mutex& moduleSettingsMutex();
// readViewingGamma, then the screen gamma, under that lock.
double takeScreenGamma();
// 2.2 / viewingGamma into *screen when that is a screen gamma libpng accepts.
bool screenGammaFor(double viewingGamma, double* screen);

// fit.cpp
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
// The nearest-neighbour pick along one side: srcSide / dstSide rounded to a
// float, and the source index for destination index i (at most `last`).
float pickStep(std::int32_t srcSide, std::int32_t dstSide);
std::int32_t pickStepIndex(std::int32_t i, float step, std::int32_t last);
// The column picks of one row, worked out once per image: `pick` fills a
// destination row of `width` pixels from a source row. Runs of consecutive
// source pixels are block copies.
struct ColumnPicks {
  struct Segment {
    std::int32_t first;
    std::int32_t count;
    bool run;  // consecutive source pixels: one block copy
  };
  Buffer table;
  std::size_t* columns = nullptr;  // byte offset of each destination pixel's source
  Segment* segments = nullptr;
  std::size_t segmentCount = 0;
  std::int32_t bpp = 0;
  std::int32_t width = 0;
  // 0 when src has no pixel or the table cannot be allocated.
  int make(std::int32_t bytesPerPixel, std::int32_t srcWidth, std::int32_t dstWidth);
  void pick(const unsigned char* row, unsigned char* dst) const;
};

// mipmap.cpp
// Halves a width x height image of `components` bytes per pixel from src into
// dst (which may equal src): (width + 1) / 2 x (height + 1) / 2 pixels, the
// last block of an odd side reusing its last pixel. 1 when it wrote a level,
// 0 (nothing written) for a 1 x 1 image or a side below 1.
int halveImage(std::int32_t components, std::int32_t width, std::int32_t height,
               const unsigned char* src, unsigned char* dst, bool averaged);
// One row of the next level from two rows of a level `width` pixels wide
// (`lower` may equal `upper`: a height of 1, or the bottom of an odd one),
// `channels` samples of `sampleBytes` bytes a pixel. (width + 1) / 2 pixels
// out, the last block of an odd width reusing its last pixel; with
// `dropOdd`, the GL's rule, max(1, width / 2), the odd last pixel unused.
// `out` may overwrite `upper`.
void halveRow(std::int32_t channels, std::int32_t sampleBytes, std::int32_t width,
              const unsigned char* upper, const unsigned char* lower, unsigned char* out,
              bool averaged, bool dropOdd);
// The sides of the next level: (side + 1) / 2, or with `dropOdd` the GL's
// max(1, side / 2).
LevelSides halvedSides(LevelSides sides, bool dropOdd);
// Levels from `sides` down to 1 x 1, both counted.
int chainLength(LevelSides sides, bool dropOdd);

// linear_mipmap.cpp
// halveRow averaged in linear light (sRGB's curve with `srgb`, else a 2.2
// power): alpha the rounded mean, colour weighted by alpha where the pixels
// have alpha (channels 2 and 4) and the block's alphas are not all 0, a
// plain mean otherwise, encoded back to the nearest code (halves up).
// `out` must not overlap the input rows.
void halveRowLinear(std::int32_t channels, std::int32_t sampleBytes, bool srgb,
                    std::int32_t width, const unsigned char* upper, const unsigned char* lower,
                    unsigned char* out, bool dropOdd);

// premultiply.cpp
// Colour samples times alpha: (c * a + 127) / 255, or (c * a + 32767) /
// 65535 for 16-bit samples; in place, for pixels of 2 or 4 channels with
// alpha last (others are left alone).
void premultiplyRow(unsigned char* pixels, std::size_t count, std::int32_t channels,
                    std::int32_t sampleBytes);

// alpha.cpp
std::uint8_t defaultAlphaCallback(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
// An RGBA copy of `pixels` RGB pixels with alpha computed by a synthesised
// mode (ALPHA_FROM_CALLBACK or 0..7); null when memory is exhausted.
Buffer synthesizeAlpha(const unsigned char* rgb, std::size_t pixels, AlphaMode alphaMode);
// The same with the colour key and callback given (a batch's, taken once).
Buffer synthesizeAlpha(const unsigned char* rgb, std::size_t pixels, AlphaMode alphaMode,
                       const int key[3], AlphaCallback callback);
// The same into `rgba` (pixels x 4 bytes, not overlapping rgb): one row, or
// a whole image. False for a mode that synthesises nothing.
bool synthesizeAlphaInto(const unsigned char* rgb, std::size_t pixels, unsigned char* rgba,
                         AlphaMode alphaMode, const int key[3], AlphaCallback callback);

// ---- Uploads (upload.cpp): every call that puts pixels into a texture. ----

// Errors the program left queued, taken off the queue before each of the
// loader's upload calls.
void discardGlErrors();
// Reads the GL's error flags after an upload call: the GL's error, with
// LOAD_ERROR_GL_REFUSED and its name recorded, when it refused; else
// GL_NO_ERROR.
GLenum glRefused();

// The uploads of one load: from begin() on, the pack and unpack alignments
// are 1; end() (or the end of the session's life) restores them.
class UploadSession {
 public:
  UploadSession() = default;
  UploadSession(const UploadSession&) = delete;
  UploadSession& operator=(const UploadSession&) = delete;
  ~UploadSession() { end(); }
  void begin();  // once; later calls do nothing
  void end();

 private:
  bool active_ = false;
  GLint pack_ = 4;
  GLint unpack_ = 4;
};

// One level of the bound texture (`target`: GL_TEXTURE_2D or a cube face),
// its storage only when `pixels` is null. False when the GL refused.
bool uploadLevel(GLenum target, GLint level, const TextureFormat& format, LevelSides sides,
                 const void* pixels);
// Rows y .. y + rows - 1 of a level whose storage exists.
bool uploadRows(GLenum target, GLint level, const TextureFormat& format, std::int32_t width,
                std::int32_t y, std::int32_t rows, const void* pixels);
// Levels [first, end) hold no image again.
void removeLevels(GLenum target, GLint first, GLint end, const TextureFormat& format);
// glGenerateMipmap (or its EXT form) of the bound texture.
bool generateMipmaps(const GlCaps& caps, GLenum target);
void setSwizzle(GLenum target, Swizzle swizzle);
// Whether the bound 2D texture has no image at levels first .. first + count - 1.
bool levelsHoldNoImage(GLint first, int count);
// entry.cpp: generates one texture name, binds it to `target` and sets its
// wrap (S and T, and R for cube maps where `caps` says the context has it)
// and the two filters, magnifying filter first. GL_CLAMP becomes
// GL_CLAMP_TO_EDGE outside legacy contexts (without `caps`, the kind is
// asked for only then). The name, or 0.
GLuint createTexture(const GlCaps* caps, GLenum target, GLint wrap, GLint magFilter,
                     GLint minFilter);

// Cube maps (`target` GL_TEXTURE_CUBE_MAP) and array textures
// (GL_TEXTURE_2D_ARRAY), bound, within the caller's session.
// Storage for every level of `plan`, with no pixels: in each of the six
// faces, or `layers` deep.
bool allocateLayeredLevels(GLenum target, const Plan& plan, int layers, const GlCaps& caps);
// Every level of a prepared image into that storage: face `layer` (0..5:
// +X, -X, +Y, -Y, +Z, -Z) or array layer `layer`.
bool uploadLayer(GLenum target, int layer, const Image& image, const GlCaps& caps);
// The levels of `plan` (the whole chain after glGenerateMipmap) hold no image
// again: every face's, or the array's (each level 0 x 0 x 0).
void removeLayeredLevels(GLenum target, const Plan& plan, const GlCaps& caps);

// A prepared image into the bound 2D texture, in a session of its own. 0
// (nothing left uploaded) when the GL refuses or the paletted route rejects
// the palette, with the reason recorded for the calling thread.
int uploadPrepared(const Image& image, const GlCaps& caps);
// Every level of a prepared image into `target` of the bound texture
// (a 2D texture or one cube face), within the caller's session.
int uploadImageLevels(GLenum target, const Image& image, const GlCaps& caps);
// Level 0 and every halved level down to 1 x 1, halved in place in one
// scratch buffer as it goes.
int uploadChain(const TextureFormat& format, std::int32_t width, std::int32_t height,
                const unsigned char* pixels, bool averaged);
// The same with the classic internal format (the component count).
int uploadMipmapChain(std::int32_t components, std::int32_t width, std::int32_t height,
                      GLenum format, const unsigned char* pixels, bool averaged);
#if !TAVIX_GLES2
// An index image with its colour table at `level`; 0 (nothing uploaded)
// when the palette size has no index format or the GL refuses.
int uploadPaletted(GLint level, const Image& image);
#endif

// A prepared image going up into a texture object of its own one step at a
// time, so that a caller with a time budget can stop between any two steps
// (the async queue). A level that fits in one band goes up whole in one
// glTexImage2D; a larger one has its storage made in one step (the GL's
// allocation, which no caller can divide), then its rows go up in bands of
// glTexSubImage2D. After the levels come the GL's own mipmaps (one step)
// and the swizzle. Every step binds the texture; the caller's session
// holds the alignments.
enum class UploadStep { Whole, Storage, Rows, Generate, Finished };

class SteppedUpload {
 public:
  // Creates the texture object as createTextureObject(wrap, magFilter,
  // minFilter) does (it stays bound). False, with LOAD_ERROR_NO_TEXTURE
  // recorded, when the GL gave no name. `image` must outlive the upload.
  bool begin(const Image& image, const GlCaps& caps, GLint wrap, GLint minFilter,
             GLint magFilter);
  // The next step with bands of at most `bandBytes` (never less than a
  // row), and in `bytes` the pixel bytes it moves (a level's, for Storage).
  UploadStep next(std::size_t bandBytes, std::size_t* bytes) const;
  // Does that step. False when the GL refused it, with the reason recorded
  // (the texture object is left for abandon()).
  bool step(std::size_t bandBytes);
  bool finished() const { return finished_; }
  GLuint name() const { return name_; }
  // Deletes the texture object, with whatever went up (a refused or
  // cancelled upload).
  void abandon();

 private:
  const Image* image_ = nullptr;
  GlCaps caps_;
  GLuint name_ = 0;
  int level_ = 0;          // the level going up, counted from plan.firstLevel
  std::int32_t row_ = 0;   // its rows already up
  bool storage_ = false;   // its storage made
  bool generated_ = false;
  bool finished_ = false;
};
// The GL_TEXTURE_2D binding of the active unit, and putting one back.
GLuint boundTexture2D();
void bindTexture2D(GLuint name);

// ---- The async queue (async.cpp) ----

// The most bytes a band of the queue's uploads may hold (no limit by
// default). Tests may set it small to put band edges anywhere.
extern std::size_t asyncBandBytesLimit;

// What the queue has done so far and holds now, for tests and the benchmark.
struct AsyncCounters {
  long steps = 0;             // upload steps on the GL thread
  long levelAllocations = 0;  // of them, levels whose storage was made (whole or alone)
  double allocationMs = 0;    // the time those steps took
  int imagesHeld = 0;         // slots holding an image (or about to)
  int imagesReady = 0;        // of them, decoded and waiting for the GL thread
  int workers = 0;            // worker threads running
  GLuint uploading = 0;       // the texture object going up, or 0
};

// ---- The row pipeline (pipeline.cpp) ----

// About this many bytes of rows go to the GL at a time while streaming
// (every band holds at least two rows, and an even number). Tests may set
// it small to put band edges anywhere.
extern std::size_t streamBandBytes;
// Images whose level 0 holds at least this many bytes (8 MiB) stream with
// the decode on a worker thread, ahead of the uploads; 0 turns that off.
extern std::size_t overlapBytes;

// The GlFeature bits a load with these options needs answered.
unsigned featuresFor(const LoadOptions& options);

// What the file's header says (and its tRNS and PLTE chunks).
struct PngHeader {
  std::int32_t width = 0;
  std::int32_t height = 0;
  int depth = 0;
  int colorType = 0;
  bool interlaced = false;
  bool transparency = false;  // a tRNS chunk libpng accepted
  int paletteEntries = 0;
};

// The plan for a file with this header, these options and settings: 0 with
// the reason recorded when the context cannot hold the texture
// (LOAD_ERROR_UNSUPPORTED) or it is too large.
int planTexture(const PngHeader& header, const LoadOptions& options,
                const LoadSettings& settings, Plan& plan);
// ImageInfo's alpha and texture fields for the plan.
void writeTextureInfo(const Plan& plan, ImageInfo* info);

// Takes the decoder's rows in order and runs the stages on them: into a
// prepared image (every level in memory), or streamed into the bound 2D
// texture band by band. Makes no GL call until a band is full (streaming).
class RowPipeline {
 public:
  RowPipeline();
  RowPipeline(const RowPipeline&) = delete;
  RowPipeline& operator=(const RowPipeline&) = delete;
  ~RowPipeline();
  // Streams when `stream`, else fills `image` (its plan and pixels). 0 when
  // memory is exhausted.
  int start(const Plan& plan, const LoadSettings& settings, bool stream, Image* image);
  // Where the decoder puts source row y (it may then be handed in place).
  unsigned char* rowTarget(std::int32_t y);
  // Source row y is decoded at `row`. 0 when the GL refused a band.
  int rowReady(std::int32_t y, const unsigned char* row);
  // After the file's last chunk: streaming, the rest goes up (levels that
  // never filled a band in one call each), then the GL's own mipmaps and
  // the swizzle. 0 when the GL refused.
  int finish();
  // After a failure: streaming, every level written is removed again.
  void abandon();

  // Large streamed images: the decode runs on a worker thread of its own,
  // which hands each full band to this thread instead of uploading it.
  bool handsOver() const { return handoff_ != nullptr; }
  // The worker: no more bands (after its last row, or a failure).
  void producerDone();
  // This thread: uploads the bands handed over until the worker is done.
  // 0 when the GL refused one (the worker is then told to stop).
  int uploadHandedBands();
  // No worker after all: bands go up where they are made.
  void stopHandingOver();

 private:
  struct Handoff;
  struct Level {
    LevelSides sides;
    std::size_t rowBytes = 0;
    unsigned char* rows = nullptr;  // the band (the whole level when it fits)
    std::int32_t capacity = 0;      // rows the band holds: even, or the level's height
    std::int32_t bandStart = 0;     // the band's first row
    std::int32_t produced = 0;      // rows made so far
    bool allocated = false;         // in the GL: storage made, or the whole level up
    const unsigned char* pending = nullptr;  // an even row waiting for its partner
    unsigned char* built[2] = {nullptr, nullptr};  // rows before premultiplication
  };
  unsigned char* slot(Level& level, std::int32_t row) const;
  int makeBaseRow(std::int32_t r, const unsigned char* source);
  int rowDone(int k, std::int32_t r, const unsigned char* built);
  int chainStep(int k, std::int32_t r, const unsigned char* built);
  int chainBand(std::int32_t first, std::int32_t end, const unsigned char* rows);
  int makeHalfRow(int k, std::int32_t j, const unsigned char* upper, const unsigned char* lower);
  int flush(int k);
  bool uploadBand(int k, std::int32_t y, std::int32_t rows, const unsigned char* data);
  int startHandoff();
  int handOver(int k, std::int32_t y, std::int32_t rows);

  Plan plan_;
  const LoadSettings* settings_ = nullptr;
  bool stream_ = false;
  bool direct_ = false;     // the decoder writes level 0's rows in place
  bool keepBuilt_ = false;  // linear chains with premultiplication
  bool generated_ = false;
  bool chainAtUploads_ = false;  // the uploading thread makes the smaller levels
  std::int32_t chained0_ = 0;    // level 0's rows the chain has taken
  Level levels_[kMaxLevels];
  Buffer bands_;    // streaming: every level's band
  Buffer scratch_;  // the rows on their way
  unsigned char* sourceRow_ = nullptr;
  unsigned char* fitted_ = nullptr;
  ColumnPicks columns_;
  float yStep_ = 1.0f;
  std::int32_t nextRow_ = 0;
  UploadSession session_;
  std::unique_ptr<Handoff> handoff_;
  Buffer ring_;  // the bands waiting for the GL while the worker goes on
};

// proc_lookup.cpp
// The address of a GL entry point: the program's lookup when it gave one,
// else the window system's. Null when there is none.
void* lookupGlProc(const char* name);

// ---- Saving PNG files (save.cpp, gl_read.cpp, uploaded_levels.cpp) ----

// uploaded_levels.cpp: in contexts that cannot tell a level's sides and
// format (ES 2.0 and 3.0), the levels tavix uploaded, by texture name.
struct UploadedLevel {
  std::int32_t width = 0;
  std::int32_t height = 0;
  GLint internalFormat = 0;
};
// Called once at the end of every load into the texture bound to
// GL_TEXTURE_2D (a prepared image's upload, or a streamed load's end):
// records the levels the load made (the plan's, or the GL's own chain for
// MIP_GENERATE_GL), or, when it failed (`uploaded` false), forgets those
// levels. Records nothing in contexts that have level queries.
void rememberUploadedLevels(const Plan& plan, const GlCaps& caps, bool uploaded);
void rememberUploadedLevel(GLuint texture, GLint level, const UploadedLevel& sides);
// False when tavix uploaded no such level (or does not know it).
bool uploadedLevel(GLuint texture, GLint level, UploadedLevel* out);
void forgetUploadedLevels(GLuint texture);

// gl_read.cpp: every call that reads pixels back from the GL.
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

#endif  // TAVIX_INTERNAL_H
