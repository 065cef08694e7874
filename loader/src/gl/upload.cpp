// The upload room: every call that puts pixels into a texture, with the
// alignments set around them and the GL's answer checked.
//
// Errors queued before an upload call are the program's (left before the
// load, or raised by its alpha callback between bands): a load must never
// fail for them, and since most GLs keep one error at a time and drop later
// ones while it is queued, the loader could not see its own behind them. So
// each upload call takes them off the queue first, and reads the flags
// again after it; an error there is the GL refusing the texture, and
// whatever the load wrote before is removed again, so a refused load leaves
// no image.
#include "gl/upload.h"

#include "core/load_error.h"

namespace tavix {
namespace detail {

namespace {

// Some GLs raise errors forever without a context; a bound keeps the loop finite.
constexpr int kMaxQueuedErrors = 64;

// The classic format of an image of `components` 8-bit samples: the
// component count as internal format, as a GL 1.1 program gives it.
TextureFormat classicFormat(std::int32_t components, GLenum format) {
  // sampleBytes is not set here, so it keeps TextureFormat's default; uploadChain multiplies it
  // into its scratch size, so that default has to suit the 8-bit samples.
  TextureFormat f;
  f.channels = components;
  f.internalFormat = components;
  f.format = format;
  f.type = GL_UNSIGNED_BYTE;
  return f;
}

}  // namespace

// One glGetError call returns and clears one flag, so the loop reads until GL_NO_ERROR or until
// the bound is reached.
void discardGlErrors() {
  for (int i = 0; i < kMaxQueuedErrors && glGetError() != GL_NO_ERROR; ++i) {
  }
}

// Call this directly after the GL call it judges, with discardGlErrors just before that call, or a
// foreign error is taken for a refusal. The first error is the one recorded; the rest are drained
// so that they are not blamed on the next upload.
GLenum glRefused() {
  const GLenum error = glGetError();
  if (error == GL_NO_ERROR) return GL_NO_ERROR;
  discardGlErrors();
  loadFailed(LOAD_ERROR_GL_REFUSED, glErrorName(error));
  return error;
}

// Without the active_ test a second begin would save the 1s set below as the program's own
// alignments, and end would then restore those. StreamSink relies on this, since it calls begin
// for each band.
void UploadSession::begin() {
  if (active_) return;
  active_ = true;
  glGetIntegerv(GL_PACK_ALIGNMENT, &pack_);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack_);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Rows lie in memory without padding: a row of 5 RGB pixels takes 15 bytes, and with the GL's
  // default alignment of 4 it would step 16 bytes per row and skew the image.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
}

// Runs again from the destructor after an explicit end; the active_ test keeps that second call
// from overwriting alignments the program has set in the meantime.
void UploadSession::end() {
  if (!active_) return;
  active_ = false;
  glPixelStorei(GL_PACK_ALIGNMENT, pack_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, unpack_);
}

// After GL_OUT_OF_MEMORY the GL's state is undefined (Mesa keeps the refused
// level's sides, with no storage behind them), so that level is removed too;
// any other refusal leaves the level as it was.
bool uploadLevel(GLenum target, GLint level, const TextureFormat& f, LevelSides sides,
                 const void* pixels) {
  discardGlErrors();
  glTexImage2D(target, level, f.internalFormat, sides.width, sides.height, 0, f.format, f.type,
               pixels);
  const GLenum refused = glRefused();
  // The range covers just this level. glRefused has already recorded the reason, and removeLevels
  // only drains the queue, so the reason survives the clean-up.
  if (refused == GL_OUT_OF_MEMORY) removeLevels(target, level, level + 1, f);
  return refused == GL_NO_ERROR;
}

// A refusal here undoes nothing: the level keeps its storage and the rows already sent, and the
// caller has to clear or delete it.
bool uploadRows(GLenum target, GLint level, const TextureFormat& f, std::int32_t width,
                std::int32_t y, std::int32_t rows, const void* pixels) {
  discardGlErrors();
  glTexSubImage2D(target, level, 0, y, width, rows, f.format, f.type, pixels);
  return glRefused() == GL_NO_ERROR;
}

// Redefining a level as 0 x 0 is how it loses its image. Errors raised by that are dropped, not
// recorded, so the reason for the original failure stays the one reported. An empty range touches
// no level.
void removeLevels(GLenum target, GLint first, GLint end, const TextureFormat& f) {
  for (GLint level = first; level < end; ++level)
    glTexImage2D(target, level, f.internalFormat, 0, 0, 0, f.format, f.type, nullptr);
  discardGlErrors();
}

// After a refusal the GL may hold part of the chain, so callers clear the whole chain and not only
// the levels they uploaded.
bool generateMipmaps(const GlCaps& caps, GLenum target) {
  if (!caps.generateMipmap) return loadFailed(LOAD_ERROR_UNSUPPORTED) != 0;
  discardGlErrors();
  caps.generateMipmap(target);
  return glRefused() == GL_NO_ERROR;
}

// A grey texel 0.5 is sampled as (0.5, 0.5, 0.5, 1); with a second channel of 0.25 it becomes
// (0.5, 0.5, 0.5, 0.25). None leaves the texture's present swizzle as it is.
void setSwizzle(GLenum target, Swizzle swizzle) {
  if (swizzle == Swizzle::None) return;
  glTexParameteri(target, GL_TEXTURE_SWIZZLE_R, GL_RED);
  glTexParameteri(target, GL_TEXTURE_SWIZZLE_G, GL_RED);
  glTexParameteri(target, GL_TEXTURE_SWIZZLE_B, GL_RED);
  glTexParameteri(target, GL_TEXTURE_SWIZZLE_A, swizzle == Swizzle::Grey ? GL_ONE : GL_GREEN);
}

// False also means that the context cannot tell, so only true may be relied on. A count of 0 gives
// true where the query exists.
bool levelsHoldNoImage(GLint first, int count) {
#if TAVIX_GLES2
  // ES has the query from 3.1 on, and its 2.0 headers do not declare it.
  using Query = void(APIENTRY*)(GLenum target, GLint level, GLenum name, GLint* value);
  // The local takes the GL function's name, so the loop below is the same in both builds.
  const auto glGetTexLevelParameteriv = reinterpret_cast<Query>(lookupGlProc("glGetTexLevelParameteriv"));
  if (!glGetTexLevelParameteriv) return false;
#endif
  for (GLint level = first; level < first + count; ++level) {
    GLint width = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &width);
    if (width != 0) return false;
  }
  return true;
}

// Sides are halved rounding up, so a 5 x 3 image goes up as 5 x 3, 3 x 2, 2 x 1 and 1 x 1; for RGB
// bytes the scratch buffer is then 3 * 2 * 3 = 18 bytes.
int uploadChain(const TextureFormat& f, std::int32_t width, std::int32_t height,
                const unsigned char* pixels, bool averaged) {
  // Level 1 is the largest level the scratch buffer ever holds.
  const std::size_t bytes = static_cast<std::size_t>((width + 1) / 2) *
                            static_cast<std::size_t>((height + 1) / 2) *
                            static_cast<std::size_t>(f.channels * f.sampleBytes);
  // malloc(0) may return null, which would be mistaken for running out of memory.
  Buffer scratch(static_cast<unsigned char*>(std::malloc(bytes > 0 ? bytes : 1)));
  // The buffer is obtained before the first upload, so this failure leaves the texture untouched.
  if (!scratch) return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);

  if (!uploadLevel(GL_TEXTURE_2D, 0, f, LevelSides{width, height}, pixels)) return 0;
  const unsigned char* source = pixels;
  GLint level = 1;
  for (; halveImage(f.channels, width, height, source, scratch.get(), averaged); ++level) {
    width = (width + 1) / 2;
    height = (height + 1) / 2;
    if (!uploadLevel(GL_TEXTURE_2D, level, f, LevelSides{width, height}, scratch.get())) {
      // The refused level needs no clearing here, as uploadLevel dealt with it; a refusal at level
      // 2 clears levels 0 and 1.
      removeLevels(GL_TEXTURE_2D, 0, level, f);
      return 0;
    }
    // From the second pass on halveImage reads and writes the same buffer, so it has to work in
    // place. The caller's pixels are only read.
    source = scratch.get();
  }
  return 1;
}

int uploadMipmapChain(std::int32_t components, std::int32_t width, std::int32_t height,
                      GLenum format, const unsigned char* pixels, bool averaged) {
  return uploadChain(classicFormat(components, format), width, height, pixels, averaged);
}

#if !TAVIX_GLES2
// The colour table goes up before the indices, so a refused table returns with the level's image
// untouched. Only the plan's first entry is used: a paletted image goes up as a single level.
int uploadPaletted(GLint level, const Image& image) {
  const GLenum format = paletteIndexFormat(image.paletteEntries);
  if (format == 0) return loadFailed(LOAD_ERROR_PALETTE);
  discardGlErrors();
  colorTableProc(GL_TEXTURE_2D, GL_RGB8, image.paletteEntries, GL_RGB, GL_UNSIGNED_BYTE,
                 image.palette);
  if (glRefused() != GL_NO_ERROR) return 0;
  const LevelSides& sides = image.plan.levels[0];
  glTexImage2D(GL_TEXTURE_2D, level, static_cast<GLint>(format), sides.width, sides.height, 0,
               GL_COLOR_INDEX, GL_UNSIGNED_BYTE, image.pixels.get());
  return glRefused() == GL_NO_ERROR;
}
#endif

int uploadImageLevels(GLenum target, const Image& image, const GlCaps& caps) {
  const Plan& plan = image.plan;
  const TextureFormat f = planFormat(plan);
  for (int k = 0; k < plan.levelCount; ++k) {
    // k counts within the plan, while the GL's number is offset by firstLevel: with firstLevel 2,
    // k = 1 goes to level 3.
    if (!uploadLevel(target, plan.firstLevel + k, f, plan.levels[k], image.level(k))) {
      removeLevels(target, plan.firstLevel, plan.firstLevel + k, f);
      return 0;
    }
  }
  if (plan.generate && !generateMipmaps(caps, target)) {
    // The GL's chain reaches beyond the plan's own levels, so the whole chain is cleared from
    // level 0.
    removeLevels(target, 0, chainLength(plan.levels[0], true), f);
    return 0;
  }
  return 1;
}

int uploadPrepared(const Image& image, const GlCaps& caps) {
  UploadSession session;
  session.begin();
  int ok = 0;
  if (image.plan.paletted) {
#if !TAVIX_GLES2
    ok = uploadPaletted(image.plan.firstLevel, image);
#endif
  } else {
    ok = uploadImageLevels(GL_TEXTURE_2D, image, caps);
    // Set only once the levels are in, so a refused load does not change how the texture is
    // sampled.
    if (ok) setSwizzle(GL_TEXTURE_2D, planFormat(image.plan).swizzle);
    rememberUploadedLevels(image.plan, caps, ok != 0);  // for saving in ES 2.0 and 3.0
  }
  return ok;
}

// ---- A streamed load's bands ----

StreamSink::StreamSink(const Plan& plan, const GlCaps& caps)
    : plan_(plan), caps_(caps), format_(planFormat(plan)) {}

int StreamSink::rows(int level, std::int32_t y, std::int32_t count, const unsigned char* data,
                     bool whole) {
  session_.begin();
  const GLint number = plan_.firstLevel + level;
  const LevelSides& sides = plan_.levels[level];
  if (!allocated_[level]) {
    // Marked before the GL is asked, so that abandon clears this level even when the call below is
    // refused.
    allocated_[level] = true;
    if (whole) return uploadLevel(GL_TEXTURE_2D, number, format_, sides, data) ? 1 : 0;
    if (!uploadLevel(GL_TEXTURE_2D, number, format_, sides, nullptr)) return 0;
  }
  // A level of 100 rows in bands of 32 gets its storage and rows 0 to 31 in the first call; later
  // calls come straight here with y = 32, 64 and 96, the last with 4 rows.
  return uploadRows(GL_TEXTURE_2D, number, format_, sides.width, y, count, data) ? 1 : 0;
}

int StreamSink::finish() {
  session_.begin();
  if (plan_.generate) {
    generated_ = true;
    // The session stays open on this path; abandon, or the sink's destructor, restores the
    // alignments.
    if (!generateMipmaps(caps_, GL_TEXTURE_2D)) return 0;
  }
  setSwizzle(GL_TEXTURE_2D, format_.swizzle);
  rememberUploadedLevels(plan_, caps_, true);  // for saving in ES 2.0 and 3.0
  session_.end();
  return 1;
}

// Only levels this load has touched are cleared, so a level it never reached keeps what it held
// before. The load's texture must still be bound.
void StreamSink::abandon() {
  const GLint first = plan_.firstLevel;
  for (int k = 0; k < plan_.levelCount; ++k)
    if (allocated_[k]) removeLevels(GL_TEXTURE_2D, first + k, first + k + 1, format_);
  if (generated_) removeLevels(GL_TEXTURE_2D, 1, chainLength(plan_.levels[0], true), format_);
  rememberUploadedLevels(plan_, caps_, false);
  session_.end();
}

// ---- Cube maps and array textures ----

namespace {

// The six face targets are consecutive values, so face 3 is the -Y face.
GLenum cubeFace(int face) { return GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(face); }

}  // namespace

bool LayeredStorage::allocate(const Plan& plan, int layers) {
  plan_ = plan;
  session_.begin();
  allocated_ = true;  // from here on the GL may hold some of it
  const TextureFormat f = planFormat(plan_);
  for (int k = 0; k < plan_.levelCount; ++k) {
    const GLint level = plan_.firstLevel + k;
    const LevelSides& sides = plan_.levels[k];
    if (target_ == GL_TEXTURE_2D_ARRAY) {
      discardGlErrors();
      caps_.texImage3D(target_, level, f.internalFormat, sides.width, sides.height, layers, 0,
                       f.format, f.type, nullptr);
      // GL_NO_ERROR is 0, so any error counts as true here. Levels already made stay until remove.
      if (glRefused()) return false;
    } else {
      for (int face = 0; face < 6; ++face)
        if (!uploadLevel(cubeFace(face), level, f, sides, nullptr)) return false;
    }
  }
  return true;
}

bool LayeredStorage::complete() {
  // The GL derives the smaller levels from the base level as it is now, so the layers have to be
  // filled before this call.
  if (plan_.generate && !generateMipmaps(caps_, target_)) return false;
  setSwizzle(target_, planFormat(plan_).swizzle);
  session_.end();
  return true;
}

void LayeredStorage::remove() {
  if (allocated_) {
    const TextureFormat f = planFormat(plan_);
    const GLint first = plan_.firstLevel;
    const GLint end =
        plan_.generate ? chainLength(plan_.levels[0], true) : first + plan_.levelCount;
    if (target_ == GL_TEXTURE_2D_ARRAY) {
      // removeLevels works through glTexImage2D, which does not accept an array target, hence the
      // separate loop.
      for (GLint level = first; level < end; ++level)
        caps_.texImage3D(target_, level, f.internalFormat, 0, 0, 0, 0, f.format, f.type, nullptr);
      discardGlErrors();
    } else {
      for (int face = 0; face < 6; ++face) removeLevels(cubeFace(face), first, end, f);
    }
  }
  session_.end();
}

// Sets no alignments and undoes nothing: it needs the session LayeredStorage::allocate opened, and
// after a refusal the caller's remove clears all layers together.
bool uploadLayer(GLenum target, int layer, const Image& image, const GlCaps& caps) {
  const Plan& plan = image.plan;
  const TextureFormat f = planFormat(plan);
  for (int k = 0; k < plan.levelCount; ++k) {
    const GLint level = plan.firstLevel + k;
    const LevelSides& sides = plan.levels[k];
    if (target == GL_TEXTURE_2D_ARRAY) {
      discardGlErrors();
      caps.texSubImage3D(target, level, 0, 0, layer, sides.width, sides.height, 1, f.format,
                         f.type, image.level(k));
      if (glRefused()) return false;
    } else if (!uploadRows(cubeFace(layer), level, f, sides.width, 0, sides.height,
                           image.level(k))) {
      return false;
    }
  }
  return true;
}

// ---- A prepared image in steps ----

bool SteppedUpload::begin(const Image& image, const GlCaps& caps, GLint wrap, GLint minFilter,
                          GLint magFilter) {
  *this = SteppedUpload();
  // The reset above drops an earlier texture name without deleting it, so abandon or take over
  // that texture before reusing the object.
  image_ = &image;
  caps_ = caps;
  // The filters change places here: begin takes the minifying one first, createTextureObject the
  // magnifying one. Both are GLint, so the compiler would not notice a mix-up.
  name_ = createTextureObject(wrap, magFilter, minFilter);
  if (name_ == 0) return loadFailed(LOAD_ERROR_NO_TEXTURE) != 0;
  return true;
}

UploadStep SteppedUpload::next(std::size_t bandBytes, std::size_t* bytes) const {
  *bytes = 0;
  // Tested before image_ is read, so the image is no longer needed once the upload has finished.
  if (finished_) return UploadStep::Finished;
  const Plan& plan = image_->plan;
  if (level_ < plan.levelCount) {
    const std::size_t rowBytes = plan.rowBytes(level_);
    const std::int32_t left = plan.levels[level_].height - row_;
    // storage_ is tested first because bandBytes may differ between calls: a level whose rows have
    // begun must go on in rows, even if a larger band could now hold it whole.
    if (!storage_ && (plan.paletted || plan.levelBytes(level_) <= bandBytes)) {
      *bytes = plan.levelBytes(level_);
      return UploadStep::Whole;
    }
    if (!storage_) {
      *bytes = plan.levelBytes(level_);
      return UploadStep::Storage;
    }
    // With 400-byte rows, 100 of them, and a band of 16384 bytes, this gives 40 rows, then 40,
    // then the 20 left. A row longer than the band gives 0, which is raised to 1 so that the
    // upload still advances.
    std::size_t rows = bandBytes / rowBytes;
    if (rows < 1) rows = 1;
    if (rows > static_cast<std::size_t>(left)) rows = static_cast<std::size_t>(left);
    *bytes = rowBytes * rows;
    return UploadStep::Rows;
  }
  if (plan.generate && !generated_) return UploadStep::Generate;
  return UploadStep::Finished;
}

bool SteppedUpload::step(std::size_t bandBytes) {
  std::size_t bytes = 0;
  const UploadStep kind = next(bandBytes, &bytes);
  if (kind == UploadStep::Finished) return true;
  const Image& image = *image_;
  const Plan& plan = image.plan;
  const TextureFormat f = planFormat(plan);
  const GLint number = plan.firstLevel + level_;
  // The program may have bound another texture since the last step. The earlier binding is not put
  // back here; boundTexture2D and bindTexture2D let the caller do that.
  glBindTexture(GL_TEXTURE_2D, name_);
  bool ok = true;
  switch (kind) {
    case UploadStep::Whole:
      if (plan.paletted) {
#if !TAVIX_GLES2
        ok = uploadPaletted(number, image) != 0;
#else
        ok = false;
#endif
      } else {
        ok = uploadLevel(GL_TEXTURE_2D, number, f, plan.levels[level_],
                         image.level(level_));
      }
      // The position advances even when the GL refused, so a failed step cannot be retried; the
      // upload has to be abandoned.
      ++level_;
      break;
    case UploadStep::Storage:
      ok = uploadLevel(GL_TEXTURE_2D, number, f, plan.levels[level_], nullptr);
      storage_ = true;
      break;
    case UploadStep::Rows: {
      const std::size_t rowBytes = plan.rowBytes(level_);
      // next made bytes a whole multiple of rowBytes, so the division is exact.
      const std::int32_t rows = static_cast<std::int32_t>(bytes / rowBytes);
      ok = uploadRows(GL_TEXTURE_2D, number, f, plan.levels[level_].width, row_, rows,
                      image.level(level_) + static_cast<std::size_t>(row_) * rowBytes);
      row_ += rows;
      // Clearing storage_ with the row count lets next choose afresh between whole and banded for
      // the following level.
      if (row_ >= plan.levels[level_].height) {
        ++level_;
        row_ = 0;
        storage_ = false;
      }
      break;
    }
    case UploadStep::Generate:
      ok = generateMipmaps(caps_, GL_TEXTURE_2D);
      generated_ = true;
      break;
    case UploadStep::Finished: break;
  }
  if (!ok) return false;
  std::size_t none = 0;
  // Asking again after the state has moved shows whether that was the last step; if so, the
  // swizzle and the level record are done in this same call, while the texture is still bound.
  if (next(bandBytes, &none) == UploadStep::Finished) {
    if (!plan.paletted) setSwizzle(GL_TEXTURE_2D, f.swizzle);
    rememberUploadedLevels(plan, caps_, true);  // for saving in ES 2.0 and 3.0
    finished_ = true;
  }
  return true;
}

void SteppedUpload::abandon() {
  if (name_ != 0) {
    // The GL may hand out a deleted name again, and a record left behind would then describe the
    // wrong texture.
    forgetUploadedLevels(name_);
    glDeleteTextures(1, &name_);
  }
  // A zero name makes a second abandon harmless. The image pointer and step counters keep their
  // values, so begin has to come before any further step.
  name_ = 0;
  finished_ = false;
}

GLuint boundTexture2D() {
  GLint name = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
  return static_cast<GLuint>(name);
}

void bindTexture2D(GLuint name) { glBindTexture(GL_TEXTURE_2D, name); }


}  // namespace detail
}  // namespace tavix
