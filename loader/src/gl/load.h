// The drivers of GL loads (load.cpp): a single load into the bound 2D
// texture, streamed or prepared whole, and the settings a load of many
// files settles on the GL thread before its workers prepare.
#ifndef TAVIX_GL_LOAD_H
#define TAVIX_GL_LOAD_H

#include "core/decode.h"
#include "core/pixels.h"
#include "gl/caps.h"

namespace tavix {
namespace detail {

// The core behind every single load, on the calling thread: the rows go to
// the bound texture band by band as they are decoded where a failure
// part-way can destroy nothing (the texture object is new, or holds no
// image at the levels the load writes), else the image is prepared whole
// first and then uploaded. `newTexture`: the texture object was made by
// this load's entry.
int loadPngSource(PngSource& source, const LoadOptions& options, bool classicModes,
                  ImageInfo* info, bool newTexture);
// The program's pixels into the bound 2D texture, by the same rules.
int loadPixelSource(const PixelSource& source, const LoadOptions& options, ImageInfo* info,
                    bool newTexture);
// The same into a new texture object with settings already taken in this
// context (a batch's, on the GL thread).
int loadWithSettings(PngSource& source, const LoadOptions& options, ImageInfo* info,
                     const LoadSettings& settings, const GlCaps& caps);
int loadPixelsWithSettings(const PixelSource& source, const LoadOptions& options,
                           ImageInfo* info, const LoadSettings& settings, const GlCaps& caps);
// The settings for preparing on worker threads, settled now on the GL
// thread: the GL capabilities the options need (into `caps`), VIEWING_GAMMA
// read once, the colour key and callback taken once.
LoadSettings workerSettings(const LoadOptions& options, bool classicModes, GlCaps& caps);

}  // namespace detail
}  // namespace tavix

#endif  // TAVIX_GL_LOAD_H
