// tavix: cube maps and array textures from PNG files, one file per face or
// layer, decoded on worker threads. Included by <tavix/loader.h>.
//
//   const char* sky[6] = {"sky_px.png", "sky_nx.png", "sky_py.png",
//                         "sky_ny.png", "sky_pz.png", "sky_nz.png"};
//   tavix::LoadOptions options;
//   GLuint cube = tavix::bindPngCubeMap(sky, options, nullptr, GL_CLAMP_TO_EDGE,
//                                       GL_LINEAR, GL_LINEAR, 0);
//   if (cube == 0) {
//     const int i = tavix::lastLoadErrorIndex();  // -1: no one file's fault
//     fprintf(stderr, "%s: %s\n", i >= 0 ? sky[i] : "sky",
//             tavix::loadErrorText(tavix::lastLoadError()));
//   }
//
// What the texture holds:
// - Face i (layer i) at level k is, texel for texel, what
//   bindPngTexture(paths[i], options, ...) puts at level k of a 2D texture:
//   the same gamma, alpha, fitting or kept size, premultiplication, chain,
//   flip and internal format. So, as in a 2D texture, a face's first row
//   is its file's top row: the +X face's top-left texel is the first pixel
//   of its file, which is how skybox faces are drawn to be seen from
//   inside the cube (the GL's cube map convention).
// - With MIP_GENERATE_GL each face (layer) gets level 0, then one
//   glGenerateMipmap of the whole cube map (array) makes the rest.
// - The keepChannels swizzle goes on the cube map (array) object.
// - Palette images never take the paletted route: they load as RGB, as a
//   2D load does in a GL without paletted textures.
// - Every face (layer) must get the sides and internal format the first
//   file gets (after fitting, or the kept size), and a cube map's faces must
//   be square; else the call fails with LOAD_ERROR_SIZE_MISMATCH.
//
// How it runs (the machinery of bindPngTextures, see there):
// - First, on the calling thread: the arguments are checked, then whether
//   the context has the target (cube maps: GL 1.3, GL_ARB_texture_cube_map
//   or ES 2.0; arrays: GL 3.0, GL_EXT_texture_array or ES 3.0, with at most
//   GL_MAX_ARRAY_TEXTURE_LAYERS layers), then one texture object is made and
//   bound to GL_TEXTURE_CUBE_MAP (GL_TEXTURE_2D_ARRAY) with GL_TEXTURE_WRAP_S
//   and _T set to wrap (and GL_TEXTURE_WRAP_R for cube maps, where the GL
//   has it: GL 1.2, ES 3.0, GL_OES_texture_3D), then the magnifying and the
//   minifying filter. GL_CLAMP becomes GL_CLAMP_TO_EDGE outside legacy
//   contexts. The GL capabilities, VIEWING_GAMMA, the colour key and the
//   alpha callback are settled once, as in a batch.
// - The first file's header is read there too: the sides, format and
//   levels it gives are what every file must match. Then `threads` worker
//   threads (0 or less: one per core; never more than there are files)
//   prepare the files, taking them in order; they make no GL call. Once
//   they run, the calling thread makes the storage of every level for the
//   first file's plan (glTexImage2D with no pixels for each face;
//   glTexImage3D, `count` layers deep, for an array), then fills each face
//   (GL_TEXTURE_CUBE_MAP_POSITIVE_X + i) or layer (glTexSubImage3D) as soon
//   as its file is prepared, in any order.
// - Memory: at most `threads` prepared images exist at once, as in a batch,
//   besides the texture's own storage; an array is never in memory whole.
// - With one thread (threads 1, or a single file) no worker is started:
//   the calling thread prepares and uploads each file in turn. A worker
//   that cannot be started is done without.
// - The alpha callback (ALPHA_FROM_CALLBACK) runs on the worker threads,
//   for several files at once: it must be thread-safe. The settings setters
//   must not be called during the call.
// - GL state touched: the GL_TEXTURE_CUBE_MAP (GL_TEXTURE_2D_ARRAY) binding,
//   left on the new object whatever the result; the GL_TEXTURE_2D binding is
//   not touched; the alignments as for every load.
//
// When it fails, the result is 0 and the texture holds no image:
// - count 0 or less, or a null `paths` (`data` or `sizes`): no texture
//   object, no GL call; LOAD_ERROR_CANNOT_OPEN.
// - The context lacks the target, or count exceeds
//   GL_MAX_ARRAY_TEXTURE_LAYERS: no texture object, no file read;
//   LOAD_ERROR_UNSUPPORTED.
// - The GL gives texture name 0: LOAD_ERROR_NO_TEXTURE. The loader cannot
//   allocate its own bookkeeping: LOAD_ERROR_OUT_OF_MEMORY, nothing done.
//   In these cases lastLoadErrorIndex() is -1.
// - One file fails: as its 2D load would fail (cannot be opened or a null
//   paths[i] / data[i], not a PNG, damaged, an invalid mode, a format the
//   context cannot hold, ...), or its fclose fails (LOAD_ERROR_CLOSE_FAILED),
//   or it does not match (LOAD_ERROR_SIZE_MISMATCH), or the GL refuses its
//   upload (LOAD_ERROR_GL_REFUSED; the storage and the generated levels
//   count as the first file's). Then the whole call fails:
//   lastLoadError() and lastLoadErrorMessage() tell the reason of the first
//   failing file in order and lastLoadErrorIndex() its index; for a
//   mismatch, the first file whose sides or format differ from the first
//   file's, or 0 when the first cube face is not square. The storage and
//   whatever went into it are removed again (each level 0 x 0, an array's
//   0 x 0 x 0), so that the new object stays bound with its parameters set
//   and no image, as after a failed bindPngTexture. The files after the
//   failing one may not have been read; when the first file fails in its
//   header, no other file is.
// - infos (may be null): infos[i] is written as bindPngTexture writes its
//   ImageInfo, for every file that was read; the records of files never read
//   stay untouched.
// On success lastLoadError() is LOAD_ERROR_NONE and lastLoadErrorIndex() -1.
#ifndef TAVIX_CUBE_ARRAY_H
#define TAVIX_CUBE_ARRAY_H

#include <tavix/loader.h>

namespace tavix {

// A cube map from six files, in the GL's face order: +X, -X, +Y, -Y, +Z, -Z.
// Returns the texture name, or 0.
TAVIX_API GLuint bindPngCubeMap(const char* const paths[6], const LoadOptions& options,
                      ImageInfo infos[6], GLint wrap, GLint minFilter, GLint magFilter,
                      int threads);
// The same from six PNGs in memory (data[i], sizes[i] bytes), read in place
// as bindPngMemory reads them.
TAVIX_API GLuint bindPngCubeMapMemory(const void* const data[6], const std::size_t sizes[6],
                            const LoadOptions& options, ImageInfo infos[6], GLint wrap,
                            GLint minFilter, GLint magFilter, int threads);

// --- A cube map from one picture ---
//
// Skyboxes often come as one picture: a cross or a strip of six square
// faces (the layouts, CUBE_CROSS_HORIZONTAL and the others, are in
// <tavix/image.h> with the cell of every face and which one is turned).
//
//   GLuint sky = tavix::bindPngCubeMapImage("sky_cross.png", tavix::CUBE_CROSS_HORIZONTAL,
//                                           options, nullptr, GL_CLAMP_TO_EDGE,
//                                           GL_LINEAR, GL_LINEAR);
//
// - Face i at level k is, texel for texel, what bindPngCubeMap gives for
//   six files that each hold one face as the layout places it (a turned
//   face turned back first), with the same options: each face is treated
//   as a file of its own (fitting or the kept size, alpha, options,
//   chain, flip, format), so with keepSize a face keeps the picture's
//   face side and otherwise fits as such a file would.
// - The picture's sides must be the layout's multiples of one square side
//   (4 x 3 faces for the horizontal cross, 3 x 4 for the vertical one, 6 x
//   1 and 1 x 6 for the strips), else LOAD_ERROR_SIZE_MISMATCH.
// - The picture is decoded once, on the calling thread (no worker
//   threads), and each face is cut from the rows as they are decoded: the
//   faces' bands go into the cube map as they are made, into storage made
//   for every level once the header is read, so no buffer of the whole
//   picture is held (a turned face waits in memory until its cell's rows
//   are in; an interlaced picture is decoded whole first, as for every
//   load). The alpha callback runs on the calling thread.
// - infos (may be null): six records, infos[i] written as bindPngTexture
//   would write it for a file of face i (width and height the face's side,
//   depth the picture's); untouched when the picture cannot be opened, is
//   not a PNG or its sides do not fit the layout.
// - GL state, the context's needs and what a failure leaves, as for
//   bindPngCubeMap: the new object bound to GL_TEXTURE_CUBE_MAP with its
//   wrap (S, T and R where the GL has it) and filters. A layout that is
//   none: LOAD_ERROR_INVALID_MODE, no texture object, no GL call; a
//   context without cube maps: LOAD_ERROR_UNSUPPORTED, no texture object.
//   Every later failure (cannot open, not a PNG, invalid modes, damaged
//   even after some faces went up, a format the context lacks, a size
//   mismatch, a refused upload, a failed fclose) fails the whole call: 0,
//   the storage and whatever went into it removed again, the new object
//   left bound with its parameters and no image. lastLoadErrorIndex() is
//   -1, as after every single-file load.
TAVIX_API GLuint bindPngCubeMapImage(const char* path, CubeLayout layout,
                                     const LoadOptions& options, ImageInfo infos[6], GLint wrap,
                                     GLint minFilter, GLint magFilter);
// The same from `size` bytes of a PNG at `data`, read in place.
TAVIX_API GLuint bindPngCubeMapImageMemory(const void* data, std::size_t size, CubeLayout layout,
                                           const LoadOptions& options, ImageInfo infos[6],
                                           GLint wrap, GLint minFilter, GLint magFilter);

// An array texture (GL_TEXTURE_2D_ARRAY) of `count` layers, layer i from
// paths[i]. Returns the texture name, or 0.
TAVIX_API GLuint bindPngArray(const char* const* paths, int count, const LoadOptions& options,
                    ImageInfo* infos, GLint wrap, GLint minFilter, GLint magFilter, int threads);
// The same from `count` PNGs in memory (data[i], sizes[i] bytes).
TAVIX_API GLuint bindPngArrayMemory(const void* const* data, const std::size_t* sizes, int count,
                          const LoadOptions& options, ImageInfo* infos, GLint wrap,
                          GLint minFilter, GLint magFilter, int threads);

}  // namespace tavix

#endif  // TAVIX_CUBE_ARRAY_H
