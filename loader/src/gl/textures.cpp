// Many 2D textures at once: the files are prepared on the batch engine's
// worker threads and each is uploaded into its own texture object on the
// calling thread as soon as it is ready.
#include "core/batch.h"
#include "core/boundary.h"
#include "gl/load.h"
#include "gl/upload.h"
#include "platform/files.h"

namespace tavix {

using namespace detail;

namespace {

// One thread: what bindPngTexture does after its texture object is made,
// with the batch's settings. Returns 1 when the file loaded; else the
// reason is kept in `slot`.
int loadInTurn(const char* path, const LoadOptions& options, ImageInfo* info,
               const LoadSettings& settings, const GlCaps& caps, GLuint name, Slot& slot) {
  glBindTexture(GL_TEXTURE_2D, name);
  std::FILE* file = openForReading(path);
  int loaded = 0;
  if (!file) {
    if (path)
      openFailed();
    else
      loadFailed(LOAD_ERROR_CANNOT_OPEN);
  } else {
    PngSource source{file, nullptr, 0, 0};
    loaded = loadWithSettings(source, options, info, settings, caps);
    if (std::fclose(file) != 0 && loaded) loaded = loadFailed(LOAD_ERROR_CLOSE_FAILED);
  }
  if (!loaded) keepReason(slot);
  return loaded;
}

// The same for the program's pixels.
int loadPixelsInTurn(const PixelImage& p, const LoadOptions& options, ImageInfo* info,
                     const LoadSettings& settings, const GlCaps& caps, GLuint name, Slot& slot) {
  glBindTexture(GL_TEXTURE_2D, name);
  const int loaded = loadPixelsWithSettings(
      pixelSource(p.pixels, p.width, p.height, p.channels, p.bytesPerSample, p.rowBytes), options,
      info, settings, caps);
  if (!loaded) keepReason(slot);
  return loaded;
}

// The calling thread's part for one prepared file: the upload into its
// texture object, the file's result in names, and the slot's memory freed.
// Returns 1 when the file loaded.
int uploadFile(Slot& slot, GLuint* names, const GlCaps& caps, FileFailure& last) {
  int loaded = 0;
  if (slot.prepared) {
    glBindTexture(GL_TEXTURE_2D, names[slot.file]);
    if (!uploadPrepared(slot.image, caps)) {
      keepReason(slot);
    } else if (slot.closeFailed) {
      // As loadPngFile: the image is in the texture, the load still fails.
      slot.reason = LOAD_ERROR_CLOSE_FAILED;
      slot.message[0] = '\0';
    } else {
      loaded = 1;
    }
  }
  if (!loaded) {
    names[slot.file] = 0;
    last.note(slot.file, slot.reason, slot.message);
  }
  return loaded;
}

// Every file into its own 2D texture object, in any order.
class TextureBatch final : public FileDelivery {
 public:
  TextureBatch(GLuint* names, const GlCaps& caps, FileFailure& last)
      : names_(names), caps_(caps), last_(last) {}
  int loaded = 0;

  bool deliver(Slot& slot) override {
    loaded += uploadFile(slot, names_, caps_, last_);
    return true;
  }
  // One thread: straight into the texture object, as a single load does.
  bool inTurn(const PrepareJob& job, Slot& slot) override {
    const int i = slot.file;
    ImageInfo* info = job.infos ? &job.infos[i] : nullptr;
    if (job.sources.pixels
            ? loadPixelsInTurn(job.sources.pixels[i], job.options, info, job.settings, caps_,
                               names_[i], slot)
            : loadInTurn(job.sources.paths[i], job.options, info, job.settings, caps_, names_[i],
                         slot)) {
      ++loaded;
    } else {
      names_[i] = 0;
      last_.note(i, slot.reason, slot.message);
    }
    return true;
  }

 private:
  GLuint* names_;
  const GlCaps& caps_;
  FileFailure& last_;
};

int bindBatch(const FileSources& sources, int count, const LoadOptions& options,
              bool classicModes, ImageInfo* infos, GLuint* names, GLint wrap, GLint minFilter,
              GLint magFilter, int threads) {
  if (count <= 0) {
    loadSucceeded();
    return 0;
  }
  if (!sources.paths && !sources.pixels) return loadFailed(LOAD_ERROR_CANNOT_OPEN);
  if (!names) return loadFailed(sources.pixels ? LOAD_ERROR_INVALID_MODE : LOAD_ERROR_CANNOT_OPEN);

  // The bookkeeping first, so that running out of memory here leaves the GL
  // as it was.
  Preparer preparer;
  if (!preparer.reserve(count, threads)) return 0;

  // The texture objects, in paths order, each as bindPngTexture makes it.
  FileFailure last(FileFailure::Last);
  for (int i = 0; i < count; ++i) {
    names[i] = createTextureObject(wrap, magFilter, minFilter);
    if (names[i] == 0) last.note(i, LOAD_ERROR_NO_TEXTURE, nullptr);
  }
  const GLuint lastCreated = names[count - 1];

  PrepareJob job;
  job.sources = sources;
  job.count = count;
  job.options = options;
  job.infos = infos;
  static_assert(sizeof(GLuint) == sizeof(unsigned), "texture names as the engine's entries");
  job.wanted = names;
  GlCaps caps;
  job.settings = workerSettings(options, classicModes, caps);
  TextureBatch batch(names, caps, last);
  preparer.run(job, batch);

  // Sequential bindPngTexture calls leave the last texture they created bound.
  glBindTexture(GL_TEXTURE_2D, lastCreated);
  last.tell();
  return batch.loaded;
}

}  // namespace

int bindPngTextures(const char* const* paths, int count, MipmapMode mipmapMode, AlphaMode alphaMode,
                    ImageInfo* infos, GLuint* names, GLint wrap, GLint minFilter, GLint magFilter,
                    int threads) {
  return atBoundary(0, [&] {
    FileSources sources;
    sources.paths = paths;
    return bindBatch(sources, count, classicOptions(mipmapMode, alphaMode), true, infos, names,
                     wrap, minFilter, magFilter, threads);
  });
}

int bindPngTextures(const char* const* paths, int count, const LoadOptions& options,
                    ImageInfo* infos, GLuint* names, GLint wrap, GLint minFilter,
                    GLint magFilter, int threads) {
  return atBoundary(0, [&] {
    FileSources sources;
    sources.paths = paths;
    return bindBatch(sources, count, options, false, infos, names, wrap, minFilter, magFilter,
                     threads);
  });
}

int bindPixelsTextures(const PixelImage* images, int count, const LoadOptions& options,
                       ImageInfo* infos, GLuint* names, GLint wrap, GLint minFilter,
                       GLint magFilter, int threads) {
  return atBoundary(0, [&] {
    FileSources sources;
    sources.pixels = images;
    if (count > 0 && !images) return loadFailed(LOAD_ERROR_INVALID_MODE);
    return bindBatch(sources, count, options, false, infos, names, wrap, minFilter, magFilter,
                     threads);
  });
}

}  // namespace tavix
