// A cube map from one picture: the core decodes it once and cuts the six
// faces from its rows (core/faces.h); each face's bands go straight into
// its face of a new cube map, whose storage is made for every level as
// soon as the faces' plan is known. A failure at any point removes the
// storage again, so a failed call leaves no image.
#include <optional>

#include "core/boundary.h"
#include "core/faces.h"
#include "core/load_error.h"
#include "gl/load.h"
#include "gl/upload.h"
#include "platform/files.h"

namespace tavix {

using namespace detail;

namespace {

// One face's bands into its face of the bound cube map, whose storage exists.
class FaceSink final : public RowSink {
 public:
  FaceSink(int face, const Plan& plan, const TextureFormat& format)
      : target_(GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(face)),
        plan_(plan),
        format_(format) {}
  int rows(int level, std::int32_t y, std::int32_t count, const unsigned char* data,
           bool) override {
    return uploadRows(target_, plan_.firstLevel + level, format_, plan_.levels[level].width, y,
                      count, data)
               ? 1
               : 0;
  }
  int finish() override { return 1; }
  void abandon() override {}  // the cube map's storage goes as a whole

 private:
  const GLenum target_;
  const Plan& plan_;
  const TextureFormat& format_;
};

// The new cube map, bound: storage for the faces' plan, a sink per face,
// then the GL's mipmaps and the swizzle; or everything removed again.
class CubeFaces final : public FaceDestination {
 public:
  explicit CubeFaces(const GlCaps& caps) : storage_(GL_TEXTURE_CUBE_MAP, caps) {}
  CubeFaces(const CubeFaces&) = delete;
  CubeFaces& operator=(const CubeFaces&) = delete;

  int sinkFor(int face, const Plan& plan, RowSink** sink) override {
    if (face == 0) {
      format_ = planFormat(plan);
      if (!storage_.allocate(plan, kCubeFaces)) return 0;
    }
    *sink = &sinks_[face].emplace(face, storage_.plan(), format_);
    return 1;
  }

  // Once every face is in: 1 when the cube map is complete.
  int finish() { return storage_.complete() ? 1 : 0; }
  void undo() { storage_.remove(); }

 private:
  LayeredStorage storage_;
  TextureFormat format_;
  std::optional<FaceSink> sinks_[kCubeFaces];
};

// Checks the arguments and the context, makes the cube map, and decodes
// the picture into it. `open` gives the source (0 with the reason
// recorded when it cannot), `close` ends it (0: a failed close).
template <typename Open, typename Close>
GLuint bindCubeImage(CubeLayout layout, const LoadOptions& options, ImageInfo infos[6], GLint wrap,
                     GLint minFilter, GLint magFilter, Open open, Close close) {
  if (!faceCells(layout)) return loadFailed(LOAD_ERROR_INVALID_MODE);
  const GlCaps caps = queryGlCaps(kFeatureCubeMap | featuresFor(options));
  if (!caps.has(kFeatureCubeMap)) return loadFailed(LOAD_ERROR_UNSUPPORTED);
  const GLuint name = createTexture(&caps, GL_TEXTURE_CUBE_MAP, wrap, magFilter, minFilter);
  if (name == 0) return loadFailed(LOAD_ERROR_NO_TEXTURE);

  PngSource source{nullptr, nullptr, 0, 0};
  if (!open(source)) return 0;
  GlCaps settled;
  LoadSettings settings = workerSettings(options, false, settled);
  glTarget(caps, false, settings.target);  // the same answers, and the target's own
  CubeFaces faces(caps);
  Image images[kCubeFaces];  // stays empty: every face streams
  int ok = decodeFacesThrough(source, layout, options, infos, settings, faces, images);
  // A failed close after a failed load keeps the load's own reason.
  if (!close(source) && ok) ok = loadFailed(LOAD_ERROR_CLOSE_FAILED);
  if (ok) ok = faces.finish();
  if (!ok) {
    faces.undo();
    return 0;
  }
  loadSucceeded();
  return name;
}

}  // namespace

GLuint bindPngCubeMapImage(const char* path, CubeLayout layout, const LoadOptions& options,
                           ImageInfo infos[6], GLint wrap, GLint minFilter, GLint magFilter) {
  return atBoundary(0u, [&] {
    return bindCubeImage(
        layout, options, infos, wrap, minFilter, magFilter,
        [path](PngSource& source) {
          if (!path) return loadFailed(LOAD_ERROR_CANNOT_OPEN);
          source.file = openForReading(path);
          return source.file ? 1 : openFailed();
        },
        [](PngSource& source) { return std::fclose(source.file) == 0; });
  });
}

GLuint bindPngCubeMapImageMemory(const void* data, std::size_t size, CubeLayout layout,
                                 const LoadOptions& options, ImageInfo infos[6], GLint wrap,
                                 GLint minFilter, GLint magFilter) {
  return atBoundary(0u, [&] {
    return bindCubeImage(
        layout, options, infos, wrap, minFilter, magFilter,
        [data, size](PngSource& source) {
          source.data = static_cast<const unsigned char*>(data);
          source.size = size;
          return data ? 1 : loadFailed(LOAD_ERROR_CANNOT_OPEN);
        },
        [](PngSource&) { return true; });
  });
}

}  // namespace tavix
