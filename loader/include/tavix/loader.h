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
//   with 0 for failure. No exception leaves the library, nor ends a thread
//   of its own (an exception inside, a callback's too, fails the call with
//   LOAD_ERROR_OUT_OF_MEMORY); nothing is retried.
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
//   load touch hundreds of megabytes. A file whose chunks leave too little
//   of it for the image fails as damaged (LOAD_ERROR_DAMAGED, libpng's "Out
//   of memory" as the message), not as out of memory.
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

// What loading shares with decoding to memory: ImageInfo, the modes,
// LoadOptions, the reasons a load fails and the settings.
#include <tavix/image.h>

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

// ImageInfo, MipmapMode and AlphaMode with their values, LoadOptions, the
// reasons a load fails (LOAD_ERROR_*, lastLoadError) and the settings
// (setViewingGamma, setColorKey, setAlphaCallback) are declared in
// <tavix/image.h>, included above, with their rules.

// Generates one texture name, binds it to GL_TEXTURE_2D and sets its
// GL_TEXTURE_WRAP_S and _T to wrap, then GL_TEXTURE_MAG_FILTER and
// GL_TEXTURE_MIN_FILTER. Note the order: magnifying filter first. Returns the
// name (0 if the GL gave none).
TAVIX_API GLuint createTextureObject(GLint wrap, GLint magFilter, GLint minFilter);

// Creates a texture object as createTextureObject(wrap, magFilter, minFilter)
// does, then loads the file into it with loadPngFile. Returns the name, or 0
// on failure. On failure the new texture object is neither deleted nor
// unbound: it stays bound with its parameters set and holds no image.
TAVIX_API GLuint bindPngTexture(const char* path, MipmapMode mipmapMode, AlphaMode alphaMode,
                      ImageInfo* info, GLint wrap, GLint minFilter, GLint magFilter);

// Opens path ("rb"; UTF-8 on Windows, bytes elsewhere: see <tavix/image.h>),
// loads it with loadPngStream into the texture currently
// bound to GL_TEXTURE_2D, and closes it. Returns 1 on success, 0 when the file
// cannot be opened, the load fails, or closing the file fails (then the image
// has been uploaded all the same).
TAVIX_API int loadPngFile(const char* path, MipmapMode mipmapMode, AlphaMode alphaMode, ImageInfo* info);

// Loads the PNG that starts at the file's read position into the texture
// bound to GL_TEXTURE_2D. Reads from file and never closes it. Returns 1 when
// the image was uploaded, 0 otherwise: not a PNG signature, an invalid mode,
// a damaged or cut-short file (libpng's message is on standard error), a
// palette the paletted path cannot use, an image too large to decode
// (more than 1 GiB of 8-bit samples), or memory exhausted.
TAVIX_API int loadPngStream(std::FILE* file, MipmapMode mipmapMode, AlphaMode alphaMode, ImageInfo* info);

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
TAVIX_API GLuint bindPngMemory(const void* data, std::size_t size, MipmapMode mipmapMode,
                     AlphaMode alphaMode, ImageInfo* info, GLint wrap, GLint minFilter,
                     GLint magFilter);

// As loadPngStream, with the PNG in memory: loads it into the texture bound
// to GL_TEXTURE_2D. Returns 1 on success, 0 on failure.
TAVIX_API int loadPngMemory(const void* data, std::size_t size, MipmapMode mipmapMode, AlphaMode alphaMode,
                  ImageInfo* info);

// --- Load options ---
//
// Every entry has an overload that takes LoadOptions (<tavix/image.h>) in
// place of the two modes:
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
// With every flag false it does exactly what the classic entry does with
// the same two modes (results, texels, GL calls, failures).
TAVIX_API GLuint bindPngTexture(const char* path, const LoadOptions& options, ImageInfo* info, GLint wrap,
                      GLint minFilter, GLint magFilter);
TAVIX_API GLuint bindPngMemory(const void* data, std::size_t size, const LoadOptions& options,
                     ImageInfo* info, GLint wrap, GLint minFilter, GLint magFilter);
TAVIX_API int loadPngFile(const char* path, const LoadOptions& options, ImageInfo* info);
TAVIX_API int loadPngStream(std::FILE* file, const LoadOptions& options, ImageInfo* info);
TAVIX_API int loadPngMemory(const void* data, std::size_t size, const LoadOptions& options,
                  ImageInfo* info);

// --- The program's own pixels ---
//
// Pictures the program makes itself (procedural textures, text, video
// frames, images from other decoders) get everything a PNG file gets:
//
//   std::vector<unsigned char> rgba(256 * 256 * 4);  // made by the program
//   tavix::LoadOptions options;
//   options.mipmapMode = tavix::MIP_BUILD_AVERAGED;
//   options.alphaMode = tavix::ALPHA_FROM_FILE;      // the pixels' own alpha
//   options.premultiplyAlpha = true;
//   GLuint tex = tavix::bindPixelsTexture(rgba.data(), 256, 256, 4, 1, 256 * 4, options,
//                                         &info, GL_REPEAT, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR);
//
// - The pixels: `width` x `height` pixels of `channels` samples (1 grey, 2
//   grey and alpha, 3 RGB, 4 RGBA) of `bytesPerSample` bytes (1, or 2:
//   16-bit samples in the machine's byte order), top row first, each row
//   `rowBytes` after the one before (at least width * channels *
//   bytesPerSample; bytes between rows are never read). They are read
//   during the call only, never kept nor changed.
// - The texture is, level for level and texel for texel, what the same
//   options give for a PNG file holding those samples (colour type grey,
//   grey and alpha, RGB or RGBA, depth 8 or 16, no gAMA, no tRNS) through
//   bindPngTexture: fitting or the kept size, the alpha mode (the pixels'
//   own alpha with ALPHA_FROM_FILE, dropped with ALPHA_NONE, or
//   synthesised), premultiplication, the chain, the flip, keepChannels,
//   keep16Bit (without it 16-bit samples are scaled to 8 bits as libpng
//   scales them), srgb and the internal formats of the context. There is no
//   paletted route, and useTransparency has nothing to act on.
// - Gamma: none by default, so the samples go up as given;
//   LoadOptions::correctPixelGamma corrects them for the screen gamma as a
//   file without gAMA is corrected (they then equal such a file's texture
//   under every screen gamma).
// - ImageInfo: width and height as given, depth 8 or 16, the other fields as
//   for the file.
// - Streaming and GL state as for bindPngTexture and loadPngFile: the rows
//   go up band by band where the texture holds no image at the levels the
//   load writes, else the image is prepared whole first. The rows are
//   converted on the calling thread (never on a thread of their own).
// - Null pixels, a side below 1, channels outside 1..4, bytesPerSample
//   other than 1 or 2, or a rowBytes below one row: 0 with
//   LOAD_ERROR_INVALID_MODE before anything is uploaded or written to
//   ImageInfo, as for invalid modes. Every other failure is a load's
//   (LOAD_ERROR_UNSUPPORTED, _TOO_LARGE, _OUT_OF_MEMORY, _GL_REFUSED).

// Creates a texture object as createTextureObject(wrap, magFilter,
// minFilter) does, then loads the pixels into it with loadPixels. Returns
// the name, or 0 (the new object then stays bound with its parameters set
// and no image, as after a failed bindPngTexture).
TAVIX_API GLuint bindPixelsTexture(const void* pixels, int width, int height, int channels,
                                   int bytesPerSample, std::size_t rowBytes,
                                   const LoadOptions& options, ImageInfo* info, GLint wrap,
                                   GLint minFilter, GLint magFilter);
// Loads the pixels into the texture bound to GL_TEXTURE_2D. 1 on success, 0
// on failure.
TAVIX_API int loadPixels(const void* pixels, int width, int height, int channels,
                         int bytesPerSample, std::size_t rowBytes, const LoadOptions& options,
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
TAVIX_API int bindPngTextures(const char* const* paths, int count, MipmapMode mipmapMode,
                    AlphaMode alphaMode, ImageInfo* infos, GLuint* names, GLint wrap,
                    GLint minFilter, GLint magFilter, int threads);
// The same with options for every file.
TAVIX_API int bindPngTextures(const char* const* paths, int count, const LoadOptions& options,
                    ImageInfo* infos, GLuint* names, GLint wrap, GLint minFilter,
                    GLint magFilter, int threads);

// The program's own pixels, many images at once: names[i] and infos[i]
// end as bindPixelsTexture(images[i]..., options, &infos[i], wrap,
// minFilter, magFilter) would leave them, with the same texture images, by
// the machinery of bindPngTextures above (texture objects made first in
// order, the stages run on `threads` worker threads, each image uploaded
// on the calling thread as soon as it is ready, at most `threads`
// prepared images at once, the last object bound afterwards). An image
// whose record bindPixelsTexture would refuse fails alone with
// LOAD_ERROR_INVALID_MODE. The program's pixels must stay as they are
// until the call returns. Returns how many loaded; lastLoadError() and
// lastLoadErrorIndex() tell of the failed image that comes last. count 0
// or less: 0 and LOAD_ERROR_NONE; `images` or `names` null with images to
// load: nothing happens, 0 and LOAD_ERROR_INVALID_MODE.
TAVIX_API int bindPixelsTextures(const PixelImage* images, int count, const LoadOptions& options,
                                 ImageInfo* infos, GLuint* names, GLint wrap, GLint minFilter,
                                 GLint magFilter, int threads);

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
TAVIX_API void setGlProcLookup(GlProcLookup lookup);

}  // namespace tavix

// Cube maps and array textures from PNG files.
#include <tavix/cube_array.h>

#endif  // TAVIX_LOADER_H