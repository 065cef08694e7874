// Cube maps and array textures: one file per face or layer, prepared on
// worker threads by the engine of batch.cpp, uploaded on the calling thread
// as each is ready. The first file decides the sides and the format: its
// header is read before anything else, and once the workers have started
// the storage of every level is made from it while they decode (making
// storage is much of what an upload costs), so that each file only fills
// its face or layer. A file that fails or does not match ends the call;
// whatever went up is removed again, so a failed call leaves no image.
#include "core/batch.h"
#include "core/boundary.h"
#include "gl/load.h"
#include "gl/upload.h"

namespace tavix {

using namespace detail;

namespace {

// The faces of a cube map, or the layers of an array, into storage made
// for the first file's plan.
class LayeredUpload final : public FileDelivery {
 public:
  LayeredUpload(GLenum target, int count, const Plan& first, const GlCaps& caps,
                FileFailure& failure)
      : target_(target),
        count_(count),
        first_(first),
        caps_(caps),
        failure_(failure),
        storage_(target, caps) {}

  bool begin(const PrepareJob&) override {
    if (storage_.allocate(first_, count_)) return true;
    return failure_.noteNow(0);
  }

  // Files are taken in order: once one fails, every file before it has
  // been taken and still comes here, and the files after it are not
  // wanted. Nothing more goes up after a failure.
  bool deliver(Slot& slot) override {
    const int i = slot.file;
    if (!slot.prepared) return failure_.note(i, slot.reason, slot.message);
    if (slot.closeFailed) return failure_.note(i, LOAD_ERROR_CLOSE_FAILED, nullptr);
    // Storage made for the first file's plan (which the first file itself
    // differs from only if it changed while being read).
    if (!sameStorage(slot.image.plan, first_))
      return failure_.note(i, LOAD_ERROR_SIZE_MISMATCH, nullptr);
    if (failure_.any()) return false;
    if (!uploadLayer(target_, i, slot.image, caps_))
      return failure_.noteNow(i);
    // Freed now rather than when a worker takes the slot again: a cube map
    // has too few files for every slot to be taken again, and its images
    // would stay beside the full storage to the end.
    slot.image = Image();
    return true;
  }

  // Once every file is delivered: the GL's mipmaps and the swizzle; after a
  // failure every level removed again. 1 when the texture is complete.
  int finish() {
    if (!failure_.any() && !storage_.complete()) failure_.noteNow(0);
    if (failure_.any()) storage_.remove();
    return !failure_.any();
  }

 private:
  const GLenum target_;
  const int count_;
  const Plan& first_;
  const GlCaps& caps_;
  FileFailure& failure_;
  LayeredStorage storage_;
};

GLuint bindLayered(GLenum target, const FileSources& sources, int count,
                   const LoadOptions& options, ImageInfo* infos, GLint wrap, GLint minFilter,
                   GLint magFilter, int threads) {
  const bool cube = target == GL_TEXTURE_CUBE_MAP;
  // The bookkeeping first, so that running out of memory leaves the GL as it was.
  Preparer preparer;
  if (!preparer.reserve(count, threads)) return 0;

  const GlFeature feature = cube ? kFeatureCubeMap : kFeatureArray;
  const GlCaps caps = queryGlCaps(feature | featuresFor(options));
  if (!caps.has(feature) || (!cube && count > caps.maxArrayLayers))
    return loadFailed(LOAD_ERROR_UNSUPPORTED);
  const GLuint name = createTexture(&caps, target, wrap, magFilter, minFilter);
  if (name == 0) return loadFailed(LOAD_ERROR_NO_TEXTURE);

  PrepareJob job;
  job.sources = sources;
  job.count = count;
  job.options = options;
  job.infos = infos;
  GlCaps settled;
  job.settings = workerSettings(options, false, settled);
  glTarget(caps, false, job.settings.target);  // the same answers, and the target's own

  // The first file's header: the plan every file must match. A failure here
  // is the first file's, as its whole load would fail.
  FileFailure failure(FileFailure::First);
  Plan first;
  if (!planFirstLayer(job, cube, first, failure)) return failure.tell();

  LayeredUpload upload(target, count, first, caps, failure);
  preparer.run(job, upload);
  if (!upload.finish()) return failure.tell();
  loadSucceeded();
  return name;
}

}  // namespace

GLuint bindPngCubeMap(const char* const paths[6], const LoadOptions& options,
                      ImageInfo infos[6], GLint wrap, GLint minFilter, GLint magFilter,
                      int threads) {
  return atBoundary(GLuint{0}, [&]() -> GLuint {
    if (!paths) return loadFailed(LOAD_ERROR_CANNOT_OPEN);
    FileSources sources;
    sources.paths = paths;
    return bindLayered(GL_TEXTURE_CUBE_MAP, sources, 6, options, infos, wrap, minFilter, magFilter,
                       threads);
  });
}

GLuint bindPngCubeMapMemory(const void* const data[6], const std::size_t sizes[6],
                            const LoadOptions& options, ImageInfo infos[6], GLint wrap,
                            GLint minFilter, GLint magFilter, int threads) {
  return atBoundary(GLuint{0}, [&]() -> GLuint {
    if (!data || !sizes) return loadFailed(LOAD_ERROR_CANNOT_OPEN);
    FileSources sources;
    sources.data = data;
    sources.sizes = sizes;
    return bindLayered(GL_TEXTURE_CUBE_MAP, sources, 6, options, infos, wrap, minFilter, magFilter,
                       threads);
  });
}

GLuint bindPngArray(const char* const* paths, int count, const LoadOptions& options,
                    ImageInfo* infos, GLint wrap, GLint minFilter, GLint magFilter, int threads) {
  return atBoundary(GLuint{0}, [&]() -> GLuint {
    if (count <= 0 || !paths) return loadFailed(LOAD_ERROR_CANNOT_OPEN);
    FileSources sources;
    sources.paths = paths;
    return bindLayered(GL_TEXTURE_2D_ARRAY, sources, count, options, infos, wrap, minFilter,
                       magFilter, threads);
  });
}

GLuint bindPngArrayMemory(const void* const* data, const std::size_t* sizes, int count,
                          const LoadOptions& options, ImageInfo* infos, GLint wrap,
                          GLint minFilter, GLint magFilter, int threads) {
  return atBoundary(GLuint{0}, [&]() -> GLuint {
    if (count <= 0 || !data || !sizes) return loadFailed(LOAD_ERROR_CANNOT_OPEN);
    FileSources sources;
    sources.data = data;
    sources.sizes = sizes;
    return bindLayered(GL_TEXTURE_2D_ARRAY, sources, count, options, infos, wrap, minFilter,
                       magFilter, threads);
  });
}

}  // namespace tavix
