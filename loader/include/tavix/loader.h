// tavix: PNG files to OpenGL 2D textures in one call (cube maps and array
// textures: <tavix/cube_array.h>, included below).
//
//   #include <tavix/loader.h>
//   tavix::ImageInfo info;
//   GLuint tex = tavix::bindPngTexture("wall.png", 0, tavix::ALPHA_NONE, &info,
//                                      GL_REPEAT, GL_LINEAR, GL_LINEAR);
//   if (tex == 0) { /* missing, not a PNG, or damaged */ }
//   printf("%dx%d, %d bits, alpha %d\n", info.width, info.height, info.depth, info.alpha);
//
// Contract, in short:
// - Every entry needs a current OpenGL context (1.1 or later; in the ES build
//   an OpenGL ES context, 2.0 or later) on the calling thread, and all calls
//   come from that one thread. Only the settings (setViewingGamma,
//   setColorKey, setAlphaCallback and what they set) are kept under a lock,
//   so that AsyncLoader::submit may take them on any thread.
//   (bindPngTextures decodes on worker threads of its own: see there.)
// - Results are integers: 1 for success and 0 for failure, or a texture name
//   with 0 for failure. No exception leaves the library; nothing is retried.
// - The loader writes no message of its own. libpng's diagnostics
//   ("libpng error: ..." and "libpng warning: ...") go to standard error.
//   lastLoadError() tells, afterwards, why the last load on the thread failed.
// - Pixels go to the GL with the image's top row first, so texture coordinate
//   t = 0 addresses the top row of the picture.
// - Each side of the texture is the image's side rounded up to a power of two
//   and cut to GL_MAX_TEXTURE_SIZE (rounded down to a power of two); pixels
//   are resampled by nearest neighbour when a side changes. ImageInfo always
//   reports the sides stored in the file.
// - Colours are gamma corrected for the display: see setViewingGamma and the
//   environment variable VIEWING_GAMMA below.
// - GL state touched: the GL_TEXTURE_2D binding (bindPngTexture only; the
//   cube map and array entries bind their own target instead), the
//   bound texture's wrap and filter parameters, images and colour table, and
//   GL_PACK_ALIGNMENT / GL_UNPACK_ALIGNMENT, which are set to 1 for the
//   uploads and restored before every return.
// - A failed load (result 0) uploads nothing: the bound texture keeps
//   whatever images it had. The one exception is a failure to close the file
//   in loadPngFile, which comes after a complete upload.
// - Large images arrive in bands. A load into a texture object of its own
//   (the bind* entries) or into a bound texture that has no image at the
//   levels it writes gives each level its storage once (glTexImage2D with
//   no data) and hands the rows to glTexSubImage2D band by band as they are
//   decoded, so that no buffer of the whole image is ever held; if the file
//   turns out damaged part-way, each level written is set back to no image.
//   A level that fits in one band (about 768 KiB of rows) goes up in one
//   glTexImage2D once the file has been read to its end. A load into a
//   texture that already holds an image at those levels prepares the whole
//   image first, so that a damaged file cannot spoil what is there. (ES 2.0
//   and 3.0 cannot tell whether a level holds an image: there only the
//   bind* entries stream.)
// - A streamed load whose level 0 holds 8 MiB or more decodes on a thread
//   of its own, started and joined within the call, while the calling
//   thread uploads the bands it hands over (and makes the smaller levels of
//   a chain): a large load takes about as long as libpng's decode alone.
//   The thread makes no GL call; libpng's messages may come from it. Loads
//   with ALPHA_FROM_CALLBACK never use it: the callback is always called on
//   the thread that asked for the load.
// - Every kind of context loads the same texels; the kind is found on each
//   load from GL_VERSION (and GL_CONTEXT_PROFILE_MASK from 3.2,
//   GL_CONTEXT_FLAGS in 3.0 and 3.1). The RGB and RGBA internal formats
//   (called 3 and 4 below) are 3 and 4 in legacy contexts (before 3.2, or a
//   compatibility profile), GL_RGB8 and GL_RGBA8 in core profiles (and in
//   forward-compatible 3.0 and 3.1 contexts, or a 3.1 without
//   GL_ARB_compatibility, which have lost the deprecated formats) and ES
//   3.x, GL_RGB and GL_RGBA in ES 2.0. The paletted path is a legacy one
//   only.
// - Every buffer and all of libpng's state live only within one call.
// - Saving a screenshot or a texture to a PNG file: tavix/save.h.
// - Whatever the bytes, a load returns 1 or 0. libpng gets at most 8 MiB in
//   one block and 32 MiB in all during a load: an ancillary chunk claiming
//   more is skipped with a libpng warning, so a small file cannot make a
//   load touch hundreds of megabytes.
//
// The OpenGL ES build: tavix configured with -DTAVIX_GL_API=GLES2 is built
// for devices that have OpenGL ES and no desktop GL. This header then
// includes <GLES2/gl2.h> (never <GL/gl.h>), and the library links libGLESv2
// and libEGL, never libGL; its CMake package and tavix.pc name those. The
// entries, modes, results and texels are those of a desktop GL build in an
// ES context, with these differences:
// - there is no paletted path: palette images always load as RGB;
// - GL_CLAMP is not in the ES headers: pass GL_CLAMP_TO_EDGE (the value
//   0x2900 of GL_CLAMP still becomes GL_CLAMP_TO_EDGE, as in every context
//   but a legacy one);
// - the default entry-point lookup is eglGetProcAddress (setGlProcLookup).
#ifndef TAVIX_LOADER_H
#define TAVIX_LOADER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The GL this copy of tavix was built for (see "The OpenGL ES build" above):
// TAVIX_GLES2 is 1 in the ES build, else 0.
#include <tavix/config.h>

#if TAVIX_GLES2
#include <GLES2/gl2.h>
#else
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif
#if defined(__APPLE__)
#include <OpenGL/gl.h>
#else
#include <GL/gl.h>
#endif
#endif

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

// Generates one texture name, binds it to GL_TEXTURE_2D and sets its
// GL_TEXTURE_WRAP_S and _T to wrap, then GL_TEXTURE_MAG_FILTER and
// GL_TEXTURE_MIN_FILTER. Note the order: magnifying filter first. Returns the
// name (0 if the GL gave none).
GLuint createTextureObject(GLint wrap, GLint magFilter, GLint minFilter);

// Creates a texture object as createTextureObject(wrap, magFilter, minFilter)
// does, then loads the file into it with loadPngFile. Returns the name, or 0
// on failure. On failure the new texture object is neither deleted nor
// unbound: it stays bound with its parameters set and holds no image.
GLuint bindPngTexture(const char* path, MipmapMode mipmapMode, AlphaMode alphaMode,
                      ImageInfo* info, GLint wrap, GLint minFilter, GLint magFilter);

// Opens path ("rb"), loads it with loadPngStream into the texture currently
// bound to GL_TEXTURE_2D, and closes it. Returns 1 on success, 0 when the file
// cannot be opened, the load fails, or closing the file fails (then the image
// has been uploaded all the same).
int loadPngFile(const char* path, MipmapMode mipmapMode, AlphaMode alphaMode, ImageInfo* info);

// Loads the PNG that starts at the file's read position into the texture
// bound to GL_TEXTURE_2D. Reads from file and never closes it. Returns 1 when
// the image was uploaded, 0 otherwise: not a PNG signature, an invalid mode,
// a damaged or cut-short file (libpng's message is on standard error), a
// palette the paletted path cannot use, an image too large to decode
// (more than 1 GiB of 8-bit samples), or memory exhausted.
int loadPngStream(std::FILE* file, MipmapMode mipmapMode, AlphaMode alphaMode, ImageInfo* info);

// Loading from memory (an archive member, an embedded resource, downloaded
// data): the same as the file entries in every respect (results, ImageInfo,
// GL state, failures), reading the `size` bytes at `data` in place. The bytes
// are neither copied nor kept: the caller may free them once the call has
// returned. A PNG cut short by `size` is a damaged file; nothing past `size`
// is ever read. A null `data` fails as a file that cannot be opened does.

// As bindPngTexture, with the PNG in memory: creates and binds a texture
// object (createTextureObject(wrap, magFilter, minFilter)), then loads into
// it with loadPngMemory. Returns the name, or 0 on failure (the new object
// stays bound with its parameters set and no image).
GLuint bindPngMemory(const void* data, std::size_t size, MipmapMode mipmapMode,
                     AlphaMode alphaMode, ImageInfo* info, GLint wrap, GLint minFilter,
                     GLint magFilter);

// As loadPngStream, with the PNG in memory: loads it into the texture bound
// to GL_TEXTURE_2D. Returns 1 on success, 0 on failure.
int loadPngMemory(const void* data, std::size_t size, MipmapMode mipmapMode, AlphaMode alphaMode,
                  ImageInfo* info);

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
//   GLuint tex = tavix::bindPngTexture("sprite.png", options, &info, GL_CLAMP_TO_EDGE,
//                                      GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR);
//
// Every entry has an overload that takes LoadOptions in place of the two
// modes. With every flag false it does exactly what the classic entry does
// with the same two modes (results, texels, GL calls, failures).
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
};

GLuint bindPngTexture(const char* path, const LoadOptions& options, ImageInfo* info, GLint wrap,
                      GLint minFilter, GLint magFilter);
GLuint bindPngMemory(const void* data, std::size_t size, const LoadOptions& options,
                     ImageInfo* info, GLint wrap, GLint minFilter, GLint magFilter);
int loadPngFile(const char* path, const LoadOptions& options, ImageInfo* info);
int loadPngStream(std::FILE* file, const LoadOptions& options, ImageInfo* info);
int loadPngMemory(const void* data, std::size_t size, const LoadOptions& options,
                  ImageInfo* info);

// --- Many textures at once ---
//
// Decoding is nearly all of a load's time and needs no GL, so a batch
// decodes on worker threads and uploads on the calling thread:
//
//   const char* paths[] = {"wall.png", "floor.png", "sky.png"};
//   GLuint names[3];
//   tavix::ImageInfo infos[3];
//   int loaded = tavix::bindPngTextures(paths, 3, tavix::MIP_BUILD_AVERAGED,
//                                       tavix::ALPHA_NONE, infos, names, GL_REPEAT,
//                                       GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, 0);
//   // names[i] == 0: paths[i] failed; loaded counts the others.
//
// Call it on the thread that owns the GL context, like every entry. For
// each i, names[i] and infos[i] end exactly as
//   names[i] = bindPngTexture(paths[i], mipmapMode, alphaMode, &infos[i],
//                             wrap, minFilter, magFilter);
// would leave them, with the same texture images (every level): 0 for a
// file that failed, whose texture object stays created with its parameters
// set and no image, and whose ImageInfo is written as far as that call
// would have written it. A damaged file fails alone. Returns how many files
// loaded. `infos` may be null; paths[i] may be null (that file fails as a
// path that cannot be opened).
//
// How it runs:
// - First, on the calling thread, the texture objects for all files are
//   created in paths order (createTextureObject(wrap, magFilter,
//   minFilter)), the GL capabilities the loads need are settled
//   (GL_MAX_TEXTURE_SIZE, paletted textures: see setGlProcLookup; done here
//   even when no file turns out to be a PNG), VIEWING_GAMMA is read once,
//   and the colour key and alpha callback are taken once. Every file of the
//   batch sees that one screen gamma, key and callback.
// - Then `threads` worker threads (0 or less: one per core, as
//   std::thread::hardware_concurrency tells; never more than there are
//   files) prepare the files: open, decode, fit, synthesise alpha, and for
//   MIP_BUILD_AVERAGED and MIP_BUILD_SUBSAMPLED also halve every level. They
//   make no GL call. The calling thread uploads each image as soon as it is
//   ready, in any order, binding its texture object to do so.
// - Memory: at most `threads` prepared images exist at once. A worker takes
//   one of `threads` slots before it starts a file, and the calling thread
//   gives the slot back once that image is uploaded.
// - With one thread (threads 1, or a single file) there is nothing to
//   overlap, so no worker is started: the calling thread prepares and
//   uploads each file in turn, the chain made while uploading as
//   bindPngTexture makes it. A worker thread that cannot be started is done
//   without, down to none at all, which works the same way.
// - The alpha callback (ALPHA_FROM_CALLBACK) is called on the worker
//   threads, for several files at the same time: in a batch it must be
//   thread-safe. The settings (screen gamma, colour key, callback) are
//   taken once as the batch starts: setters called meanwhile on another
//   thread change only later loads.
// - Afterwards the last texture object created (that of paths[count - 1])
//   is bound to GL_TEXTURE_2D, as sequential bindPngTexture calls would
//   leave it, whether or not that file loaded; the alignments are restored.
// - lastLoadError() on the calling thread then tells about the batch as a
//   whole: the reason (and libpng's message) of the failed file that comes
//   last in paths order, or LOAD_ERROR_NONE when every file loaded;
//   lastLoadErrorIndex() gives that file's index (-1 when every file
//   loaded). The worker threads' own reasons are theirs and never seen.
// - count 0 or less: nothing happens, the result is 0 and lastLoadError() is
//   LOAD_ERROR_NONE. `paths` or `names` null with files to load: nothing
//   happens (no texture object, no GL call), the result is 0 and the reason
//   LOAD_ERROR_CANNOT_OPEN. When the loader cannot allocate its own
//   kilobyte of bookkeeping per thread, nothing happens either and the
//   reason is LOAD_ERROR_OUT_OF_MEMORY. In these cases lastLoadErrorIndex()
//   is -1.
int bindPngTextures(const char* const* paths, int count, MipmapMode mipmapMode,
                    AlphaMode alphaMode, ImageInfo* infos, GLuint* names, GLint wrap,
                    GLint minFilter, GLint magFilter, int threads);
// The same with options for every file.
int bindPngTextures(const char* const* paths, int count, const LoadOptions& options,
                    ImageInfo* infos, GLuint* names, GLint wrap, GLint minFilter,
                    GLint magFilter, int threads);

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
// The file cannot be opened, or the path, FILE* or data pointer is null.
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
// AlphaMode outside -3..7.
constexpr LoadError LOAD_ERROR_INVALID_MODE = 5;
// A buffer could not be allocated.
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
// the first file's sides and internal format, or a cube face is not square
// (see <tavix/cube_array.h>).
constexpr LoadError LOAD_ERROR_SIZE_MISMATCH = 12;
// Saving only (tavix/save.h): writing the PNG stopped before the end (a
// full disk, a file-size limit, an I/O error, a caller's buffer too small).
constexpr LoadError LOAD_ERROR_WRITE_FAILED = 13;

// The calling thread's reason for its most recent load; LOAD_ERROR_NONE when
// it succeeded or when the thread has made no load yet.
LoadError lastLoadError();
// libpng's message when lastLoadError() is LOAD_ERROR_DAMAGED ("IDAT: CRC
// error", say), the GL error's name for LOAD_ERROR_GL_REFUSED, what failed
// for LOAD_ERROR_WRITE_FAILED (see tavix/save.h), else an empty string.
// Never null; valid until the thread's next load or save.
const char* lastLoadErrorMessage();
// A short English text for a reason ("not a PNG file"), never null; a value
// that is no reason gives "unknown load error".
const char* loadErrorText(LoadError error);
// Which file of the calling thread's most recent load the reason belongs
// to, for the entries that load many files (bindPngTextures, cube maps and
// arrays): an index into their paths (or data), or -1 when the reason
// belongs to no one file. -1 after every single-file load, after any load
// that succeeded, and after a call that failed before reading a file.
int lastLoadErrorIndex();

// --- Settings (process-wide; plain variables, not thread-safe) ---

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
int setViewingGamma(double gamma);
// Clears the lock set by setViewingGamma; the screen gamma keeps its value
// until VIEWING_GAMMA or setViewingGamma changes it.
void unlockViewingGamma();

// The colour ALPHA_COLOR_KEY makes transparent; default black (0, 0, 0). Only
// the low 8 bits of each value count: (257, 258, 259) keys (1, 2, 3).
void setColorKey(int red, int green, int blue);

// The function ALPHA_FROM_CALLBACK asks for each pixel's alpha, called once
// per pixel in pixel order with the gamma-corrected, fitted samples. The
// default returns 255 for every colour; a null pointer restores it. In a
// batch (bindPngTextures) it is called on worker threads, for several images
// at once, so it must then be thread-safe. GL errors it raises are the
// program's, discarded as those queued before the load are.
using AlphaCallback = std::uint8_t (*)(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
void setAlphaCallback(AlphaCallback callback);

// Finding GL entries beyond GL 1.1 (ES 2.0 in the ES build): by default the
// loader asks the window system (wglGetProcAddress on Windows,
// glXGetProcAddressARB elsewhere, eglGetProcAddress in the ES build). A
// program whose context comes from EGL, SDL, GLFW or the like can hand in
// its own lookup before the first load; it is called with an entry's name
// and must return its address or null. The names asked for, each only when
// a load or save needs it:
// - "glColorTableEXT": once per process, during the first load in a legacy
//   context, and only when GL_EXTENSIONS lists GL_EXT_paletted_texture. A
//   null answer turns paletted textures off for the process (palette images
//   then load as RGB).
// - "glGetStringi" (extensions in core and ES 3 contexts), "glGenerateMipmap"
//   and "glGenerateMipmapEXT" (MIP_GENERATE_GL), "glTexImage3D" and
//   "glTexSubImage3D" (array textures): a null answer makes what needs them
//   unsupported.
// - "glGetTexLevelParameteriv" in the ES build (ES 3.1 has it): without it
//   loadPngFile and its kin never stream (they cannot tell an empty level).
// - Saving a texture in an ES context: the framebuffer entries
//   ("glGenFramebuffers", "glFramebufferTexture2D", ...) and, for formats a
//   framebuffer cannot hold, the shader, buffer and vertex-array entries of
//   a small draw pass.
// A null argument restores the window-system lookup.
using GlProcLookup = void* (*)(const char* name);
void setGlProcLookup(GlProcLookup lookup);

}  // namespace tavix

// Cube maps and array textures from PNG files.
#include <tavix/cube_array.h>

#endif  // TAVIX_LOADER_H
