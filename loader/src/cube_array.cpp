// Cube maps and array textures: one file per face or layer, prepared on
// worker threads by the engine of batch.cpp and delivered in file order, so
// that the calling thread uploads face after face (layer after layer) while
// the others are still being decoded. The first file decides the sides and
// the format. A file that fails or does not match ends the call, and
// whatever went up before it is removed again: a failed call leaves no image.
#include "drivers.h"

namespace tavix {

using namespace detail;

namespace {

// The faces of a cube map, or the layers of an array, as they arrive.
class LayeredUpload final : public FileDelivery {
 public:
  LayeredUpload(GLenum target, int count, const GlCaps& caps)
      : target_(target), count_(count), caps_(caps) {}

  bool deliver(Slot& slot) override {
    const int i = slot.file;
    if (!slot.prepared) return fail(i, slot.reason, slot.message);
    if (slot.closeFailed) return fail(i, LOAD_ERROR_CLOSE_FAILED, nullptr);
    const Plan& plan = slot.image.plan;
    const bool cube = target_ == GL_TEXTURE_CUBE_MAP;
    if (i == 0) {
      first_ = plan;
      if (cube && plan.levels[0].width != plan.levels[0].height)
        return fail(0, LOAD_ERROR_SIZE_MISMATCH, nullptr);
    } else if (plan.levels[0].width != first_.levels[0].width ||
               plan.levels[0].height != first_.levels[0].height ||
               plan.format.internalFormat != first_.format.internalFormat) {
      return fail(i, LOAD_ERROR_SIZE_MISMATCH, nullptr);
    }
    session_.begin();
    uploaded_ = true;
    const bool up = cube ? uploadCubeFace(i, slot.image)
                         : (i != 0 || allocateArrayLevels(first_, count_, caps_)) &&
                               uploadArrayLayer(i, slot.image, caps_);
    if (!up) return fail(i, lastLoadError(), lastLoadErrorMessage());
    return true;
  }

  // Once every file is delivered (or one failed): the GL's mipmaps and the
  // swizzle; on failure every level removed and the first failing file's
  // reason recorded. 1 when the texture is complete.
  int finish() {
    if (failed_ < 0 && first_.generate && !generateMipmaps(caps_, target_))
      fail(0, lastLoadError(), lastLoadErrorMessage());
    if (failed_ >= 0) {
      if (uploaded_) removeLayeredLevels(target_, first_, caps_);
      session_.end();
      loadFailed(reason_, message_[0] != '\0' ? message_ : nullptr);
      setLoadErrorIndex(failed_);
      return 0;
    }
    setSwizzle(target_, first_.format.swizzle);
    session_.end();
    loadSucceeded();
    return 1;
  }

 private:
  // Files arrive in order, so the first failure is the first failing file.
  bool fail(int file, LoadError reason, const char* message) {
    if (failed_ < 0) {
      failed_ = file;
      reason_ = reason;
      copyMessage(message_, message);
    }
    return false;
  }

  const GLenum target_;
  const int count_;
  const GlCaps& caps_;
  UploadSession session_;
  Plan first_;  // the first file's: sides, format, levels
  bool uploaded_ = false;  // the GL may hold some of it
  int failed_ = -1;
  LoadError reason_ = LOAD_ERROR_NONE;
  char message_[kMessageBytes] = {};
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
  job.settings = workerSettings(options, false);
  job.settings.caps = caps;  // the same answers, and the target's own
  job.settings.palettedTextures = 0;
  job.inOrder = true;
  LayeredUpload upload(target, count, job.settings.caps);
  preparer.run(job, upload);
  return upload.finish() ? name : 0;
}

}  // namespace

GLuint bindPngCubeMap(const char* const paths[6], const LoadOptions& options,
                      ImageInfo infos[6], GLint wrap, GLint minFilter, GLint magFilter,
                      int threads) {
  if (!paths) return loadFailed(LOAD_ERROR_CANNOT_OPEN);
  FileSources sources;
  sources.paths = paths;
  return bindLayered(GL_TEXTURE_CUBE_MAP, sources, 6, options, infos, wrap, minFilter, magFilter,
                     threads);
}

GLuint bindPngCubeMapMemory(const void* const data[6], const std::size_t sizes[6],
                            const LoadOptions& options, ImageInfo infos[6], GLint wrap,
                            GLint minFilter, GLint magFilter, int threads) {
  if (!data || !sizes) return loadFailed(LOAD_ERROR_CANNOT_OPEN);
  FileSources sources;
  sources.data = data;
  sources.sizes = sizes;
  return bindLayered(GL_TEXTURE_CUBE_MAP, sources, 6, options, infos, wrap, minFilter, magFilter,
                     threads);
}

GLuint bindPngArray(const char* const* paths, int count, const LoadOptions& options,
                    ImageInfo* infos, GLint wrap, GLint minFilter, GLint magFilter, int threads) {
  if (count <= 0 || !paths) return loadFailed(LOAD_ERROR_CANNOT_OPEN);
  FileSources sources;
  sources.paths = paths;
  return bindLayered(GL_TEXTURE_2D_ARRAY, sources, count, options, infos, wrap, minFilter,
                     magFilter, threads);
}

GLuint bindPngArrayMemory(const void* const* data, const std::size_t* sizes, int count,
                          const LoadOptions& options, ImageInfo* infos, GLint wrap,
                          GLint minFilter, GLint magFilter, int threads) {
  if (count <= 0 || !data || !sizes) return loadFailed(LOAD_ERROR_CANNOT_OPEN);
  FileSources sources;
  sources.data = data;
  sources.sizes = sizes;
  return bindLayered(GL_TEXTURE_2D_ARRAY, sources, count, options, infos, wrap, minFilter,
                     magFilter, threads);
}

}  // namespace tavix
