// tavix: OpenGL pixels to PNG files, written with libpng.
//
//   #include <tavix/save.h>
//   if (!tavix::savePngScreenshot("shot.png", 0, 0, 640, 480, 0))
//     fprintf(stderr, "shot.png: %s\n", tavix::loadErrorText(tavix::lastLoadError()));
//   tavix::saveTexturePng("wall-level2.png", wallTexture, 2, 1);
//
// Contract, in short:
// - As for loading (tavix/loader.h, included here): a current OpenGL
//   context on the calling thread, all calls from that thread; integer
//   results, 1 for success and 0 for failure; no exception (one inside
//   fails the save with LOAD_ERROR_OUT_OF_MEMORY); nothing printed
//   but libpng's own diagnostics ("libpng error: ...") on standard error.
// - A save sets the calling thread's reason as a load does: lastLoadError()
//   is LOAD_ERROR_NONE after a save that succeeded, else why it failed (see
//   "Why a save fails" below), until the thread's next load or save.
// - Every file is an 8-bit (or, from 16-bit textures, 16-bit) PNG without
//   interlacing, with a gAMA chunk of 1/2.2 and no other ancillary chunk.
//   With tavix's default screen gamma of 2.2 that gamma asks for no
//   correction, so loading a saved file back with default settings gives
//   the same samples (with LoadOptions::keepSize where a side is not a power
//   of two, as fitting would resample it).
// - A file is written whole or not at all: the PNG goes to a new file beside
//   the path ("PATH.tavix-XXXXXX", X letters and digits), which is renamed
//   over the path only once every byte is written and the file is closed.
//   After a failed save no new file is left beside the path, and a file
//   that was at the path before is as it was, byte for byte. The saved file is a new
//   file with the usual permissions (0666 less the umask), not those of the
//   file it replaces; a symbolic link at the path is replaced, not followed.
//   Nothing is forced to the disk (no fsync). On Windows the path is UTF-8
//   (the file is made and renamed with the wide calls, the rename replacing
//   what was there, a read-only file excepted); a path that is not UTF-8
//   creates nothing and fails with LOAD_ERROR_CANNOT_OPEN. Elsewhere the
//   path is bytes.
// - The GL's state is as it was before, but for errors: those the program
//   left queued are taken off the queue first (as a load does), and a save
//   leaves none of its own behind. What a save changes for its reads and
//   puts back, where the context has it: GL_PACK_ALIGNMENT (1 for the
//   reads), GL_PACK_ROW_LENGTH, _SKIP_ROWS, _SKIP_PIXELS, _SWAP_BYTES and
//   _LSB_FIRST (0), the GL_PIXEL_PACK_BUFFER binding (none), the
//   GL_TEXTURE_2D binding of the active texture unit, and in ES contexts
//   the framebuffer and renderbuffer bindings; see saveTexturePng for what
//   reading a level in ES needs besides.
#ifndef TAVIX_SAVE_H
#define TAVIX_SAVE_H

#include <tavix/loader.h>

#include <cstddef>

namespace tavix {

// Saves a rectangle of the current read buffer (glReadBuffer, of the bound
// read framebuffer) to `path`: `width` x `height` pixels whose bottom-left
// pixel is at window coordinates (x, y), as glReadPixels takes them. The
// file stands upright: its first row is the rectangle's top row (y + height
// - 1), the framebuffer's row y comes last. 8-bit RGB, or RGBA with
// withAlpha (nonzero): the buffer's alpha, 255 where it has none. Pixels
// outside the framebuffer come out as the GL gives them (undefined).
// Returns 1 when the file is written, else 0 (width or height of 0 or less:
// LOAD_ERROR_NO_TEXTURE).
TAVIX_API int savePngScreenshot(const char* path, int x, int y, int width, int height, int withAlpha);

// Saves level `level` of the 2D texture named `texture` to `path`, its rows
// in the texture's order: the file's first row is the level's first row
// (texture coordinate t = 0), which for a texture tavix loaded is the
// picture's top row, so the picture comes out upright (flipped, for a load
// with flipVertically). The texture is bound to GL_TEXTURE_2D of the active
// texture unit for the call and whatever was bound there is bound again.
//
// Samples are written as the texture stores them, without conversion (sRGB
// textures too: their stored values, not linear ones):
//
// | internal format of the level                            | file                      |
// |---------------------------------------------------------|---------------------------|
// | 3, GL_RGB, GL_RGB8, GL_SRGB, GL_SRGB8                   | RGB; RGBA with withAlpha, |
// | 4, GL_RGBA, GL_RGBA8, GL_SRGB_ALPHA, GL_SRGB8_ALPHA8    |   alpha 255 for RGB ones  |
// | 1, GL_LUMINANCE(8), GL_SLUMINANCE(8), GL_RED, GL_R8     | grey; grey and alpha with |
// |                                                         |   withAlpha, alpha 255    |
// | 2, GL_LUMINANCE(8)_ALPHA(8), GL_SLUMINANCE(8)_ALPHA(8), | grey and alpha            |
// |   GL_RG, GL_RG8 (red as grey, green as alpha)           |                           |
// | GL_RGB16, GL_RGBA16, GL_LUMINANCE16, GL_LUMINANCE16_    | the same, 16-bit          |
// |   ALPHA16, GL_R16, GL_RG16                              |                           |
//
// A red or red-green level is written as grey (and alpha) whatever its
// swizzle: the swizzle tavix gives such textures, (r, r, r, 1) and
// (r, r, r, g), samples them that way. Any other internal format (compressed,
// floating-point, depth, GL_RGB5_A1, ...) fails with LOAD_ERROR_UNSUPPORTED.
//
// How the level is read:
// - Legacy and core contexts: glGetTexLevelParameteriv for its sides and
//   format, glGetTexImage for its pixels. Any 2D texture can be saved.
// - ES: the level is attached to a framebuffer of the save's own and read
//   with glReadPixels. A level ES cannot render into (GL_LUMINANCE,
//   GL_LUMINANCE_ALPHA, GL_SRGB8, ...) is drawn instead, texel for texel,
//   into a renderbuffer that keeps its samples (RGBA8; SRGB8_ALPHA8 for
//   sRGB, so that the decoding sample and the encoding write cancel;
//   RGBA16 for 16-bit levels, with GL_EXT_texture_norm16), by a shader
//   program of the save's own with blending, dithering, culling and the
//   scissor, depth and stencil tests off, all colours written, and the
//   viewport, program, vertex array (in ES 2.0 attribute 0 and the array
//   buffer binding), sampler and the texture's base level, maximum level,
//   filters, wrap and swizzle set for the draw and put back.
//   Without a format to draw into: LOAD_ERROR_UNSUPPORTED.
// - ES 3.1 and later tell a level's sides and format like the others. ES
//   2.0 and 3.0 cannot, so there tavix remembers the levels it uploaded
//   itself (by texture name, in those contexts only; a few bytes a level,
//   deleted textures dropped as more are loaded), and saveTexturePng saves
//   those; any other texture or level fails with LOAD_ERROR_UNSUPPORTED. A
//   level the program redefines itself (glTexImage2D into a texture tavix
//   loaded, or a deleted name given out again) is not noticed there: save
//   only what tavix loaded last. Names are not told apart by context. ES
//   2.0 draws a level above 0 only from a texture holding its whole chain,
//   each side halved rounding down (ES 2.0 samples levels above 0 only
//   then), else LOAD_ERROR_UNSUPPORTED.
//
// Returns 1 when the file is written, else 0: texture 0, a name that is no
// texture or no 2D texture, a level below 0 or one without an image fail
// with LOAD_ERROR_NO_TEXTURE.
TAVIX_API int saveTexturePng(const char* path, GLuint texture, int level, int withAlpha);

// --- Saving to memory ---
//
// The same PNG as the file entries write, into memory: into the caller's
// buffer, or into one tavix allocates and grows as the PNG is written:
//
//   tavix::PngMemory png;                            // data null: tavix allocates
//   if (tavix::savePngMemory(&png, texture, 0, 1)) {
//     fwrite(png.data, 1, png.size, stdout);
//     tavix::freePngMemory(png.data);
//   }
//   unsigned char buffer[1 << 16];
//   tavix::PngMemory into{buffer, sizeof buffer};    // the caller's buffer
//   if (!tavix::savePngMemory(&into, 0, 0, 64, 64, 0) && into.size > sizeof buffer) {
//     // too small: into.size bytes are needed
//   }
struct PngMemory {
  // The caller's buffer, or null for one tavix allocates. With null, a save
  // that succeeds sets it to tavix's buffer holding the PNG (free it with
  // freePngMemory); one that fails leaves it null.
  unsigned char* data = nullptr;
  // The bytes at the caller's `data`. With a null `data`, a save that
  // succeeds sets it to the bytes tavix allocated (at least `size`).
  std::size_t capacity = 0;
  // Set by every save: the PNG's size in bytes after a success. When the
  // caller's buffer is too small, the save fails with
  // LOAD_ERROR_WRITE_FAILED, the buffer's bytes are unspecified (nothing is
  // written past `capacity`), and `size` is the size the PNG needs, so that
  // a buffer of that size takes it (the whole PNG is made to count it). 0
  // after any other failure.
  std::size_t size = 0;
};

// As savePngScreenshot, into memory. `out` null: LOAD_ERROR_CANNOT_OPEN.
TAVIX_API int savePngMemory(PngMemory* out, int x, int y, int width, int height, int withAlpha);
// As saveTexturePng, into memory. `out` null: LOAD_ERROR_CANNOT_OPEN.
TAVIX_API int savePngMemory(PngMemory* out, GLuint texture, int level, int withAlpha);
// Frees a buffer savePngMemory allocated (data was null when it was called).
// Null is allowed and does nothing. Never give it a buffer of the caller's.
TAVIX_API void freePngMemory(unsigned char* data);

// --- Why a save fails ---
//
// lastLoadError() after a save that returned 0:
// - LOAD_ERROR_CANNOT_OPEN: the path is null or empty, the new file cannot
//   be created in the path's directory (no such directory, no permission),
//   or it cannot be renamed over the path (a directory is there, say).
// - LOAD_ERROR_NO_TEXTURE: see the entries.
// - LOAD_ERROR_UNSUPPORTED: see saveTexturePng.
// - LOAD_ERROR_GL_REFUSED: the GL raised an error on one of the save's own
//   read calls (an incomplete or multisampled read framebuffer, say);
//   lastLoadErrorMessage names it ("GL_INVALID_OPERATION").
// - LOAD_ERROR_OUT_OF_MEMORY: the pixels, tavix's growing buffer, libpng's
//   or zlib's own memory (libpng's "Out of memory", "insufficient memory"),
//   or the new file's name or FILE could not be allocated. The new file is
//   removed again in every case, its FILE's included.
// - LOAD_ERROR_WRITE_FAILED: writing stopped before the end: the disk is
//   full, a file-size limit (RLIMIT_FSIZE) is reached, an I/O error, closing
//   the file failed, libpng refused (lastLoadErrorMessage then gives the
//   system's text, "No space left on device" say, or libpng's message), or
//   the caller's buffer is too small ("the buffer is too small").
//   A file-size limit gives this result only where SIGXFSZ is ignored or
//   handled: by default the system ends the process at the limit, before
//   the save can remove its temporary file. tavix leaves the signal's
//   disposition to the program (it is the whole process's).
// The path is looked at first: a save that cannot create its file fails
// with LOAD_ERROR_CANNOT_OPEN before the GL is read.

// --- Speed or size (process-wide; a plain variable, not thread-safe) ---
//
// How hard the writer compresses. Both settings give files that every PNG
// reader takes. Figures from bench_save (docs/performance.md), for a
// 1920 x 1080 RGB photo-like picture and a window-like one (flat panels and
// text):
using SaveCompression = int;
// The default: zlib's run-length strategy (Z_RLE) on rows filtered with the
// left neighbour (PNG filter "sub"). On photographs and renderings it is
// about twice as fast as zlib's fastest level and smaller (3.48 MB in 47 ms
// against 3.95 MB); on flat areas and text that level compresses better at
// the same speed (342 kB against 541 kB).
constexpr SaveCompression SAVE_FAST = 0;
// zlib level 9 with its filtered strategy and libpng's adaptive choice among
// the five filters for each row: 3.33 MB in 0.34 s, 223 kB in 0.9 s.
constexpr SaveCompression SAVE_SMALL = 1;
// Sets the compression of every later save. Returns 1, or 0 (nothing
// changed) for a value that is neither setting.
TAVIX_API int setSaveCompression(SaveCompression compression);

}  // namespace tavix

#endif  // TAVIX_SAVE_H
