// tavix: PNG files to finished texture levels for any renderer, with no
// graphics API: the decoding, gamma, fitting, alpha, premultiplication,
// chains and flip of the GL entries (<tavix/loader.h>), into memory or
// into your own sink row band by row band.
//
//   #include <tavix/image.h>
//   tavix::DecodeOptions options;
//   options.load.mipmapMode = tavix::MIP_BUILD_AVERAGED;  // the whole chain
//   options.minChannels = 4;                              // RGB files as RGBA
//   tavix::DecodedImage image;
//   if (!tavix::decodePngFile("wall.png", options, &image)) { /* lastLoadError() */ }
//   for (int k = 0; k < image.levelCount; ++k)
//     upload(k, image.levels[k].width, image.levels[k].height,
//            image.pixels + image.levels[k].offset, image.levels[k].rowBytes);
//   tavix::freeDecodedImage(&image);
//
// Contract, in short:
// - This header includes no graphics header and the entries declared here
//   need no context: they may run on any thread, on any number of threads
//   at once. <tavix/loader.h> includes it; a program that only decodes
//   links tavix::core (tavix-core.pc), which links no GL library.
// - Paths are UTF-8 on Windows (opened with the wide calls, in the
//   long-path form past MAX_PATH; a path that is not UTF-8 fails with
//   LOAD_ERROR_CANNOT_OPEN) and bytes elsewhere, as the system takes them.
//   The same holds for every entry of tavix that takes a path.
// - Results are integers: 1 (or the count of images decoded) for success
//   and 0 for failure. No exception leaves the library, nor ends a thread
//   of its own: what the C++ library throws inside it, and what a callback
//   of the program's throws, fails the call with LOAD_ERROR_OUT_OF_MEMORY.
//   The reason of a failure is the calling thread's lastLoadError() (and
//   lastLoadErrorIndex() for decodePngFiles), as for the GL entries.
// - Every rule of LoadOptions holds as for a texture; the pixels are what
//   the GL entries upload in a legacy (compatibility) context for the same
//   options, byte for byte, but for what DecodeOptions changes: sides are
//   fitted to maxSide instead of GL_MAX_TEXTURE_SIZE (keepSize always keeps
//   the file's sides, cut to maxSide), grey stays grey with keepChannels
//   (sRGB grey too), rows may be widened (minChannels) and padded
//   (rowAlignment). Palette images decode to RGB(A): paletted textures are
//   the GL's alone.
// - The settings (screen gamma and VIEWING_GAMMA, colour key, alpha
//   callback) are taken when a call starts; the alpha callback is called on
//   the calling thread (on worker threads in decodePngFiles).
// - libpng's diagnostics go to standard error, as for every load.
// - Paths are UTF-8.
#ifndef TAVIX_IMAGE_H
#define TAVIX_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <tavix/export.h>

namespace tavix {

// What a load reports about the image. Every entry accepts a null pointer and
// then reports nothing.
struct ImageInfo {
  std::int32_t width;   // sides in pixels as stored in the file (not the
  std::int32_t height;  //   fitted texture size)
  std::int32_t depth;   // bits per sample from the header: 1, 2, 4, 8 or 16
  std::int32_t alpha;   // bits of alpha in the uploaded texture: 0, 8, or 16
                        //   for a 16-bit texture with alpha (LoadOptions)
  // Added later, with defaults, so that code filling the first four still
  // compiles warning-free:
  std::int32_t textureWidth = 0;    // level 0's sides as uploaded (after
  std::int32_t textureHeight = 0;   //   fitting, or the kept size)
  std::int32_t levels = 0;          // levels uploaded: 1 for a single level
                                    //   (whatever its number), the chain's count
  std::int32_t internalFormat = 0;  // the internal format the texture got (3 or
                                    //   4 for classic loads in a legacy context)
};
// When the fields are written:
// - width, height, depth as soon as the PNG header has been read;
// - alpha once the upload path is chosen (see the modes below).
// - textureWidth, textureHeight, levels and internalFormat together with
//   alpha, once the texture's format and sides are decided.
// So after a failure the record is untouched when the file could not be
// opened, did not start with the PNG signature or a mode was invalid; in
// every later failure width, height and depth hold the header's values (and
// the other fields may have been written).

// MipmapMode: a value of 0 or more uploads the image as that single texture
// level and nothing else. The two negative values build the complete chain
// down to 1 x 1 in the loader itself, starting at level 0 whatever else:
using MipmapMode = int;
// Every smaller level is the integer mean (truncated) of 2 x 2 blocks, or of
// pairs once a side has reached 1.
constexpr MipmapMode MIP_BUILD_AVERAGED = -1;
// Every smaller level keeps the top-left pixel of each 2 x 2 block (the left
// or upper pixel of each pair once a side has reached 1).
constexpr MipmapMode MIP_BUILD_SUBSAMPLED = -2;

// AlphaMode: where the texture's alpha comes from. r, g, b are a pixel's
// 8-bit samples after gamma correction and fitting; s = r + g + b and
// q = r*r + g*g + b*b; divisions truncate; every clamp is "255 where ... >".
using AlphaMode = int;
// RGB texture (internal format 3); any alpha channel in the file is dropped.
// Palette images become colour-index textures where the GL offers
// GL_EXT_paletted_texture and the mode is a single level (never in the ES
// build).
constexpr AlphaMode ALPHA_NONE = -1;
// RGBA (internal format 4) for grey-with-alpha and RGBA files, with the
// file's own alpha; RGB for every other file. Transparency chunks (tRNS) are
// never used, so palette and colour-keyed files load without alpha.
constexpr AlphaMode ALPHA_FROM_FILE = -2;
// The modes below always give an RGBA texture (internal format 4) whose alpha
// is computed from the colour; any alpha in the file is dropped first.
// alpha = the alpha callback's result for (r, g, b); see setAlphaCallback.
constexpr AlphaMode ALPHA_FROM_CALLBACK = -3;
// alpha = 0 where (r, g, b) equals the colour key, else 255; see setColorKey.
constexpr AlphaMode ALPHA_COLOR_KEY = 0;
constexpr AlphaMode ALPHA_SUM = 1;            // s, 255 where s > 255
constexpr AlphaMode ALPHA_SUM_HALF = 2;       // s / 2, 255 where s > 510
constexpr AlphaMode ALPHA_SUM_THIRD = 3;      // s / 3
constexpr AlphaMode ALPHA_SQUARES = 4;        // q, 255 where q > 255
constexpr AlphaMode ALPHA_SQUARES_HALF = 5;   // q / 2, 255 where q > 510
constexpr AlphaMode ALPHA_SQUARES_THIRD = 6;  // q / 3, 255 where q > 765
constexpr AlphaMode ALPHA_MAGNITUDE = 7;      // integer sqrt(q), 255 where q > 65025
// A MipmapMode below -2 (below -3, MIP_GENERATE_GL, for the LoadOptions
// entries) or an AlphaMode outside -3..7 makes the load fail with 0 before
// anything is read into the GL or written to ImageInfo.

// --- Load options ---
//
// What programs of today ask of a loader, beyond the two classic modes:
//
//   tavix::LoadOptions options;
//   options.mipmapMode = tavix::MIP_BUILD_AVERAGED;
//   options.alphaMode = tavix::ALPHA_FROM_FILE;
//   options.keepSize = true;         // the image's own sides
//   options.flipVertically = true;   // t = 0 is the picture's bottom row
//   options.srgb = true;             // GL_SRGB8_ALPHA8, colours as stored
//
// Every GL entry has an overload that takes LoadOptions in place of the two
// modes (<tavix/loader.h>). With every flag false it does exactly what the
// classic entry does with the same two modes (results, texels, GL calls,
// failures). The decoding entries below take them inside DecodeOptions.
//
// The stages run in this order: decode (transparency, 16-bit samples and
// channels as asked), gamma (unless srgb), fitting or the kept size, alpha
// synthesis, premultiplication, the chain, the flip. Options that name no
// format give the internal formats the classic entries give in that kind of
// context. Palette images take the paletted route only with every flag false.

// Level 0 as usual, then glGenerateMipmap (GL 3.0, ES 2.0, or
// glGenerateMipmapEXT of GL_EXT_framebuffer_object; LOAD_ERROR_UNSUPPORTED
// without). The options entries only: the classic ones refuse it.
constexpr MipmapMode MIP_GENERATE_GL = -3;

struct LoadOptions {
  MipmapMode mipmapMode = 0;         // a level, a chain mode, or MIP_GENERATE_GL
  AlphaMode alphaMode = ALPHA_NONE;  // as for the classic entries
  // The texture takes the file's own sides where the context takes textures
  // of any size (GL 2.0 and later, ES 3.0, GL_ARB_texture_non_power_of_two,
  // GL_OES_texture_npot), cut to GL_MAX_TEXTURE_SIZE (nearest-neighbour
  // picks, as the fitting makes them); elsewhere the sides fit as without
  // it. Chains then follow the GL's own rule: each side halves with the
  // remainder dropped (max(1, side / 2)), an averaged texel is the mean of
  // its 2 x 2 block (of its pair once a side is 1), a subsampled one the
  // block's top-left texel; an odd last row or column is not used.
  bool keepSize = false;
  // Every level holds the rows of the same level without the flag, in
  // reverse order: texture coordinate t = 0 addresses the picture's bottom
  // row, as in OpenGL's own convention.
  bool flipVertically = false;
  // With ALPHA_FROM_FILE, a tRNS chunk becomes alpha as libpng expands it:
  // palette entries take their tRNS value (255 past the chunk's end); grey
  // and RGB pixels equal to the tRNS colour (compared at the file's own bit
  // depth, before gamma) get 0 and all others 255. The texture then has
  // alpha. No effect with ALPHA_NONE; synthesised modes replace alpha.
  bool useTransparency = false;
  // In textures with alpha, each colour sample c becomes
  // (c * a + 127) / 255 ((c * a + 32767) / 65535 at 16 bits), after alpha
  // synthesis. Averaged chains are built from the premultiplied level 0
  // (with linearMipmaps: each level premultiplied after it is built).
  bool premultiplyAlpha = false;
  // No gamma correction (no gAMA, VIEWING_GAMMA or screen gamma): samples
  // go up as stored, into GL_SRGB8 / GL_SRGB8_ALPHA8 (GL 2.1,
  // GL_EXT_texture_sRGB, ES 3.0, or GL_EXT_sRGB in ES 2.0);
  // LOAD_ERROR_UNSUPPORTED where the context has none.
  bool srgb = false;
  // With MIP_BUILD_AVERAGED: levels averaged in linear light (sRGB's
  // transfer with srgb, else (c / max)^2.2), colour weighted by alpha where
  // the texture has alpha, alpha the rounded mean. See the guide for the
  // exact rule.
  bool linearMipmaps = false;
  // Grey files give one-channel textures, grey with alpha (ALPHA_FROM_FILE)
  // two-channel ones, sampling as the classic RGB(A) texture does:
  // GL_LUMINANCE / GL_LUMINANCE_ALPHA in legacy and ES 2.0 contexts,
  // GL_R8 / GL_RG8 with the swizzle (r, r, r, 1) / (r, r, r, g) in core and
  // ES 3.x (RGB(A) where the context has no swizzle). With srgb:
  // GL_SLUMINANCE8(_ALPHA8) in legacy contexts, RGB(A) elsewhere.
  // Synthesised alpha modes still give RGBA.
  bool keepChannels = false;
  // 16-bit files give 16-bit textures (GL_RGB16, GL_RGBA16; with
  // keepChannels GL_LUMINANCE16(_ALPHA16) in legacy contexts, GL_R16 /
  // GL_RG16 in core ones; ES needs GL_EXT_texture_norm16, else
  // LOAD_ERROR_UNSUPPORTED), gamma corrected at 16 bits, chains averaged at
  // 16 bits. With a synthesised alpha mode or srgb, samples reduce to 8 bits
  // first. Files of 8 bits or fewer are unaffected.
  bool keep16Bit = false;
  // The program's own pixels (bindPixelsTexture, loadPixels, decodePixels):
  // colour samples corrected for the screen gamma as a PNG file without a
  // gAMA chunk is (its gamma taken as 1/2.2; see setViewingGamma), so that
  // they give exactly the texture such a file of the same samples gives.
  // Off (the default), the pixels' samples go up as given: with the
  // default screen gamma of 2.2 the two are the same, and only
  // VIEWING_GAMMA or setViewingGamma makes them differ. No effect with
  // srgb, nor on PNG files (whose gamma is always corrected).
  bool correctPixelGamma = false;
};

// --- Cube maps from one picture ---
//
// How the six square faces of a cube map lie in one picture (the cube map
// entries of <tavix/cube_array.h>, and any back end's). Faces are named in
// the GL's order, +X, -X, +Y, -Y, +Z, -Z; a cell is (column, row) counted
// in faces from the picture's top-left. Every face is stored as its own
// file would hold it (its top row up, its first pixel top-left), except
// where a layout says it is turned. Any other value is no layout
// (LOAD_ERROR_INVALID_MODE).
using CubeLayout = int;
// 4 x 3 faces, the skybox cross:
//        +Y
//   -X   +Z   +X   -Z
//        -Y
// +Y at (1, 0); -X (0, 1), +Z (1, 1), +X (2, 1), -Z (3, 1); -Y (1, 2).
constexpr CubeLayout CUBE_CROSS_HORIZONTAL = 0;
// 3 x 4 faces, the same cross standing:
//        +Y
//   -X   +Z   +X
//        -Y
//        -Z  (turned half a turn)
// +Y at (1, 0); -X (0, 1), +Z (1, 1), +X (2, 1); -Y (1, 2); -Z (1, 3),
// stored upside down and mirrored (rotated by 180 degrees), so that it
// continues the column below -Y: its file's top row is the cell's bottom
// row, read right to left.
constexpr CubeLayout CUBE_CROSS_VERTICAL = 1;
// 6 x 1 faces, left to right: +X, -X, +Y, -Y, +Z, -Z.
constexpr CubeLayout CUBE_STRIP_HORIZONTAL = 2;
// 1 x 6 faces, top to bottom: +X, -X, +Y, -Y, +Z, -Z.
constexpr CubeLayout CUBE_STRIP_VERTICAL = 3;

// --- Why a load failed ---
//
// The entries report failure by their result alone and print nothing of
// their own; a program that wants the reason asks afterwards:
//
//   if (!tavix::loadPngFile("wall.png", 0, tavix::ALPHA_NONE, &info))
//     fprintf(stderr, "wall.png: %s\n", tavix::loadErrorText(tavix::lastLoadError()));
//
// The reason belongs to the calling thread and describes its most recent
// load (any entry but createTextureObject) or save (tavix/save.h, which
// gives the reasons a save fails for): LOAD_ERROR_NONE after a load or
// save that succeeded, else why it failed. It stays until the thread's
// next load or save.
// Reasons are plain integers, like the modes: 0 is "no error", so
// `if (tavix::lastLoadError())` reads as "the last load failed".
using LoadError = int;
constexpr LoadError LOAD_ERROR_NONE = 0;
// The file cannot be opened (or, for a save, created), or the path, FILE*
// or data pointer is null; on Windows, a path that is not UTF-8.
constexpr LoadError LOAD_ERROR_CANNOT_OPEN = 1;
// The first 8 bytes are not the PNG signature (or there are fewer than 8).
constexpr LoadError LOAD_ERROR_NOT_PNG = 2;
// libpng raised an error while reading: a damaged or cut-short file, a CRC
// mismatch in a critical chunk, bad compressed data, an invalid header, an
// unknown critical chunk, a palette image without PLTE. lastLoadErrorMessage
// gives libpng's own message (the one printed as "libpng error: ...").
constexpr LoadError LOAD_ERROR_DAMAGED = 3;
// A palette image on the paletted path whose entry count has no index format.
constexpr LoadError LOAD_ERROR_PALETTE = 4;
// A MipmapMode below -2 (below -3 for the LoadOptions entries) or an
// AlphaMode outside -3..7; also the program's pixels described as no image
// can be (bindPixelsTexture and its kin), and a CubeLayout that is none.
constexpr LoadError LOAD_ERROR_INVALID_MODE = 5;
// An allocation failed: a buffer of tavix's, libpng's or zlib's own memory
// (libpng's "Out of memory", "insufficient memory"), the FILE of a file to
// open (fopen failing with ENOMEM). Also what any exception reaching
// tavix's boundary gives (std::bad_alloc, a thread that cannot start, a
// callback of the program's that throws). What such a failure leaves is
// what every failure leaves: every block freed again, nothing uploaded, no
// file left. A file whose chunks use up the memory libpng may take during a
// load (see loader.h) is a damaged file, not this.
constexpr LoadError LOAD_ERROR_OUT_OF_MEMORY = 6;
// The header declares an image of more than 1 GiB of 8-bit samples; refused
// before anything is allocated.
constexpr LoadError LOAD_ERROR_TOO_LARGE = 7;
// loadPngFile (or bindPngTexture) loaded the image but closing the file
// failed; the image is in the texture all the same. When the load itself
// failed too, its own reason is kept.
constexpr LoadError LOAD_ERROR_CLOSE_FAILED = 8;
// bindPngTexture or bindPngMemory got texture name 0 from the GL (no current
// context, say); the input was not looked at. For a save: no such texture
// or level, or an empty rectangle.
constexpr LoadError LOAD_ERROR_NO_TEXTURE = 9;
// The GL raised an error on one of the loader's own upload calls: an
// immutable texture (glTexStorage2D) is bound, the GL could not allocate
// the storage, or the context lacks the format. lastLoadErrorMessage names
// the GL's error ("GL_INVALID_OPERATION", say). Nothing of the load is
// left in the texture: levels uploaded before the refusal are removed again,
// and after GL_OUT_OF_MEMORY (which leaves the GL's state undefined) the
// refused level too.
// GL errors the program left queued are not the load's: most GLs keep one
// error at a time and drop later ones while it waits, so a load takes the
// queued ones off the queue (glGetError) before each of its upload calls
// (errors the alpha callback raises between them included) and discards
// them, and never fails for them. After a load that got as far as
// uploading the queue is empty; one that failed before (not a PNG, a
// damaged header, invalid modes) made no upload call and leaves the queue
// as it was. A program that wants its own errors reads them before it loads.
constexpr LoadError LOAD_ERROR_GL_REFUSED = 10;
// The context cannot hold the texture asked for (an option needs a format
// or feature this GL lacks); refused before anything is uploaded.
constexpr LoadError LOAD_ERROR_UNSUPPORTED = 11;
// The faces of a cube map or the layers of an array texture do not all get
// the first file's sides and internal format, or a cube face is not square,
// or a cube map's one picture does not have its layout's sides (see
// <tavix/cube_array.h>).
constexpr LoadError LOAD_ERROR_SIZE_MISMATCH = 12;
// Saving only (tavix/save.h): writing the PNG stopped before the end (a
// full disk, a file-size limit, an I/O error, a caller's buffer too small).
constexpr LoadError LOAD_ERROR_WRITE_FAILED = 13;
// A callback of the caller's returned 0 (a DecodeSink's, below): the
// caller stopped the load.
constexpr LoadError LOAD_ERROR_STOPPED = 14;
// The graphics device refused an operation (<tavix/vulkan.h>): out of
// device or host memory, the device lost. lastLoadErrorMessage names the
// result ("VK_ERROR_OUT_OF_DEVICE_MEMORY", say).
constexpr LoadError LOAD_ERROR_DEVICE_REFUSED = 15;

// The calling thread's reason for its most recent load; LOAD_ERROR_NONE when
// it succeeded or when the thread has made no load yet.
TAVIX_API LoadError lastLoadError();
// libpng's message when lastLoadError() is LOAD_ERROR_DAMAGED ("IDAT: CRC
// error", say), the GL error's name for LOAD_ERROR_GL_REFUSED, what failed
// for LOAD_ERROR_WRITE_FAILED (see tavix/save.h), else an empty string.
// Never null; valid until the thread's next load or save.
TAVIX_API const char* lastLoadErrorMessage();
// A short English text for a reason ("not a PNG file"), never null; a value
// that is no reason gives "unknown load error".
TAVIX_API const char* loadErrorText(LoadError error);
// Which file of the calling thread's most recent load the reason belongs
// to, for the entries that load many files (bindPngTextures, cube maps and
// arrays): an index into their paths (or data), or -1 when the reason
// belongs to no one file. -1 after every single-file load, after any load
// that succeeded, and after a call that failed before reading a file.
TAVIX_API int lastLoadErrorIndex();

// --- Settings (process-wide, kept under a lock) ---

// Screen gamma: libpng corrects each 8-bit colour sample v to
// 255 * (v / 255)^(1 / (fileGamma * screenGamma)) + 0.5 (truncated) when that
// exponent differs from 1 by more than 0.05; alpha is never changed. The
// file gamma is the file's gAMA chunk, or 1/2.2 without one. The screen gamma
// starts at 2.2, so a file without gAMA loads unchanged.
//
// On every load the environment variable VIEWING_GAMMA, when set, sets the
// screen gamma to 2.2 / VIEWING_GAMMA (VIEWING_GAMMA=1.0 keeps 2.2,
// VIEWING_GAMMA=2.2 makes it 1.0, which darkens mid-tones of a file without
// gAMA: 128 becomes 56). The value stays after the variable is removed.
// A value that is not a positive finite number, or that gives a screen gamma
// libpng cannot use, is ignored.
//
// setViewingGamma(g) sets the screen gamma to 2.2 / g and locks it, so that
// VIEWING_GAMMA has no further effect. Returns 1, or 0 (nothing changed)
// when g is not a positive finite number usable as above.
TAVIX_API int setViewingGamma(double gamma);
// Clears the lock set by setViewingGamma; the screen gamma keeps its value
// until VIEWING_GAMMA or setViewingGamma changes it.
TAVIX_API void unlockViewingGamma();

// The colour ALPHA_COLOR_KEY makes transparent; default black (0, 0, 0). Only
// the low 8 bits of each value count: (257, 258, 259) keys (1, 2, 3).
TAVIX_API void setColorKey(int red, int green, int blue);

// The function ALPHA_FROM_CALLBACK asks for each pixel's alpha, called once
// per pixel in pixel order with the gamma-corrected, fitted samples. The
// default returns 255 for every colour; a null pointer restores it. In a
// batch (bindPngTextures) it is called on worker threads, for several images
// at once, so it must then be thread-safe. GL errors it raises are the
// program's, discarded as those queued before the load are.
using AlphaCallback = std::uint8_t (*)(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
TAVIX_API void setAlphaCallback(AlphaCallback callback);

// --- Decoding without a graphics API ---

// One level of a decoded image.
struct ImageLevel {
  std::int32_t width;
  std::int32_t height;
  std::size_t offset;    // of the level's first row in DecodedImage::pixels
  std::size_t rowBytes;  // from one row to the next: width * channels *
                         //   bytesPerSample, rounded up to rowAlignment
};

// Every level of one image in one block of memory.
struct DecodedImage {
  ImageInfo info;       // as a load fills it; internalFormat 0
  int channels;         // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
  int bytesPerSample;   // 1, or 2 (keep16Bit; in the machine's byte order)
  bool srgb;            // samples sRGB-encoded, not gamma corrected (LoadOptions::srgb)
  int levelCount;       // 1 for a single level, else the chain down to 1 x 1
  ImageLevel levels[32];
  unsigned char* pixels;  // every level; freeDecodedImage frees it
  std::size_t size;       // bytes in that block
};

struct DecodeOptions {
  // Every rule as for a texture. The mipmap mode: 0 or more gives one level
  // (its number means nothing here), the chain modes every level down to
  // 1 x 1; MIP_GENERATE_GL names a GPU's work and fails with
  // LOAD_ERROR_UNSUPPORTED.
  LoadOptions load;
  // Takes GL_MAX_TEXTURE_SIZE's part: fitted sides are powers of two up to
  // it, kept sides (keepSize) are cut to it. A power of two, 1 to 65536.
  int maxSide = 16384;
  // Pixels widened to at least this many channels, 0 to 4: grey becomes
  // (g, 255), (g, g, g) or (g, g, g, 255), grey with alpha (g, g, g, a), RGB
  // gains alpha 255 (65535 for 16-bit samples). 4 suits APIs with no
  // 3-channel formats. The widening comes after every stage: a widened
  // image's levels are those of the image without it, widened. ImageInfo's
  // alpha stays that of the file and options (0 for RGB widened to RGBA).
  int minChannels = 0;
  // Every level's offset and every row start at a multiple of this from the
  // block's start: a power of two up to 4096 (256 suits WebGPU and
  // Direct3D 12 copies). Every byte outside the rows' samples is 0.
  int rowAlignment = 1;
};

// The whole image into memory. 1 on success; 0 on failure with *image
// zeroed (pixels null) and the reason in lastLoadError(). A maxSide,
// minChannels or rowAlignment outside its range, or a null image, fails
// with LOAD_ERROR_INVALID_MODE before anything is opened or read; invalid
// modes fail so before anything is read, as for a load. A file that ends
// before IEND is damaged, as for a load. decodePngFile fails with
// LOAD_ERROR_CLOSE_FAILED (the image freed) when closing the file fails.
TAVIX_API int decodePngFile(const char* path, const DecodeOptions& options, DecodedImage* image);
// From the file's read position; the file is neither closed nor rewound.
TAVIX_API int decodePngStream(std::FILE* file, const DecodeOptions& options, DecodedImage* image);
// From `size` bytes at `data`, read in place and never past `size`.
TAVIX_API int decodePngMemory(const void* data, std::size_t size, const DecodeOptions& options,
                    DecodedImage* image);
// The program's own pixels, as the entries that take many images at once
// (bindPixelsTextures in <tavix/loader.h>) take them: the arguments of
// decodePixels and bindPixelsTexture, one image per record.
struct PixelImage {
  const void* pixels = nullptr;
  int width = 0;
  int height = 0;
  int channels = 0;        // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
  int bytesPerSample = 1;  // 1, or 2 in the machine's byte order
  std::size_t rowBytes = 0;  // from one row to the next, at least width * channels * bytesPerSample
};

// The program's own pixels, decoded as a PNG file of the same samples
// would be (see bindPixelsTexture in <tavix/loader.h> for the rules):
// `width` x `height` pixels of `channels` samples (1 grey, 2 grey and
// alpha, 3 RGB, 4 RGBA) of `bytesPerSample` bytes (1, or 2 in the machine's
// byte order), top row first, `rowBytes` apart; read, never kept. Every
// stage applies as for the file; gamma only with
// LoadOptions::correctPixelGamma. ImageInfo's depth is 8 or 16. Null
// pixels, a side below 1, channels outside 1..4, bytesPerSample not 1 or
// 2, or rowBytes below width * channels * bytesPerSample: 0 with
// LOAD_ERROR_INVALID_MODE, as for invalid options.
TAVIX_API int decodePixels(const void* pixels, int width, int height, int channels,
                           int bytesPerSample, std::size_t rowBytes, const DecodeOptions& options,
                           DecodedImage* image);
// Frees the pixels and zeroes the image; null or already freed: nothing happens.
TAVIX_API void freeDecodedImage(DecodedImage* image);

// The levels row band by row band, as they are made, with no block of the
// whole image: at most a few bands per level (about 768 KiB of rows each)
// are in memory at once, however large the image.
struct DecodeSink {
  void* user = nullptr;
  // Once, before any row: every level's sides, offset and rowBytes as
  // decodePng* would give them (size too, the block such an image would
  // take), pixels null; `info` as far as the header gives it. Null: no
  // such call.
  int (*begin)(void* user, const DecodedImage& layout) = nullptr;
  // Rows [y, y + count) of `level`, rowBytes apart (the layout's), the
  // first at `data`, valid until the call returns. Every row of every level
  // arrives exactly once. Required.
  int (*rows)(void* user, int level, int y, int count, const unsigned char* data) = nullptr;
};
// The order of the bands: within a level, in the order its rows are made,
// which is ascending y (top to bottom), or descending y with
// flipVertically (band by band from the bottom of the level; within a band
// the rows are still in memory top row first); the levels of a chain
// interleave, each smaller level's bands coming as soon as the rows of the
// level above allow; the last band of every level comes after the file has
// been read to its end, in level order. Interlaced files are decoded whole
// first (one block of the decoder's rows), then arrive in bands as others
// do. The callbacks run on the calling thread alone, also where a decoding
// thread works beside it (large images, as for a GL load): a sink may copy
// each band into mapped memory as it comes.
//
// A callback returning 0 stops the decode: the call fails with
// LOAD_ERROR_STOPPED. A file found damaged after some bands fails the call
// (LOAD_ERROR_DAMAGED) after the sink has had those bands: what it
// received is the caller's to drop. A sink without `rows` fails with
// LOAD_ERROR_INVALID_MODE, nothing read. `info` may be null.
TAVIX_API int decodePngFileToSink(const char* path, const DecodeOptions& options, const DecodeSink& sink,
                        ImageInfo* info);
TAVIX_API int decodePngMemoryToSink(const void* data, std::size_t size, const DecodeOptions& options,
                          const DecodeSink& sink, ImageInfo* info);

// Many files on `threads` worker threads (0 or less: one per core; never
// more than there are files), each as decodePngFile would decode it; at
// most `threads` images are being made at once. images[i] holds paths[i]'s
// image, or is zeroed where that file failed: a damaged file fails alone.
// Returns how many decoded; lastLoadError() and lastLoadErrorIndex() tell
// of the failed file that comes last in paths order (LOAD_ERROR_NONE and -1
// when every file decoded). With several threads the alpha callback is
// called on them, for several files at once: it must then be thread-safe.
// count 0 or less: 0 and LOAD_ERROR_NONE; paths or images null with files
// to decode: 0 and LOAD_ERROR_CANNOT_OPEN; invalid options:
// LOAD_ERROR_INVALID_MODE (every image zeroed, index -1).
TAVIX_API int decodePngFiles(const char* const* paths, int count, const DecodeOptions& options,
                   DecodedImage* images, int threads);

}  // namespace tavix

#endif  // TAVIX_IMAGE_H
