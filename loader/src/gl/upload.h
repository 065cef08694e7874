// The upload room (upload.cpp): every call that puts pixels into a
// texture, with the alignments set around them and the GL's answer
// checked; the sink a streamed load's bands go into; the levels tavix
// uploaded, for contexts that cannot tell (uploaded_levels.cpp).
#ifndef TAVIX_GL_UPLOAD_H
#define TAVIX_GL_UPLOAD_H

#include <cstddef>
#include <cstdint>

#include "core/pipeline.h"
#include "core/plan.h"
#include "gl/caps.h"

namespace tavix {
namespace detail {

// Errors the program left queued, taken off the queue before each of the
// loader's upload calls.
void discardGlErrors();
// Reads the GL's error flags after an upload call: the GL's error, with
// LOAD_ERROR_GL_REFUSED and its name recorded, when it refused; else
// GL_NO_ERROR.
GLenum glRefused();

// The uploads of one load: from begin() on, the pack and unpack alignments
// are 1; end() (or the end of the session's life) restores them.
class UploadSession {
 public:
  UploadSession() = default;
  UploadSession(const UploadSession&) = delete;
  UploadSession& operator=(const UploadSession&) = delete;
  ~UploadSession() { end(); }
  void begin();  // once; later calls do nothing
  void end();

 private:
  bool active_ = false;
  GLint pack_ = 4;
  GLint unpack_ = 4;
};

// One level of the bound texture (`target`: GL_TEXTURE_2D or a cube face),
// its storage only when `pixels` is null. False when the GL refused.
bool uploadLevel(GLenum target, GLint level, const TextureFormat& format, LevelSides sides,
                 const void* pixels);
// Rows y .. y + rows - 1 of a level whose storage exists.
bool uploadRows(GLenum target, GLint level, const TextureFormat& format, std::int32_t width,
                std::int32_t y, std::int32_t rows, const void* pixels);
// Levels [first, end) hold no image again.
void removeLevels(GLenum target, GLint first, GLint end, const TextureFormat& format);
// glGenerateMipmap (or its EXT form) of the bound texture.
bool generateMipmaps(const GlCaps& caps, GLenum target);
void setSwizzle(GLenum target, Swizzle swizzle);
// Whether the bound 2D texture has no image at levels first .. first + count - 1.
bool levelsHoldNoImage(GLint first, int count);
// entry.cpp: generates one texture name, binds it to `target` and sets its
// wrap (S and T, and R for cube maps where `caps` says the context has it)
// and the two filters, magnifying filter first. GL_CLAMP becomes
// GL_CLAMP_TO_EDGE outside legacy contexts (without `caps`, the kind is
// asked for only then). The name, or 0.
GLuint createTexture(const GlCaps* caps, GLenum target, GLint wrap, GLint magFilter,
                     GLint minFilter);

// A streamed load's bands into the bound 2D texture, as they come: a level
// that comes whole goes up in one glTexImage2D, a larger one gets its
// storage first and its rows band by band; at the end the GL's own chain
// and the swizzle. Undone (every level written set back to no image) after
// a failure.
class StreamSink final : public RowSink {
 public:
  StreamSink(const Plan& plan, const GlCaps& caps);
  int rows(int level, std::int32_t y, std::int32_t count, const unsigned char* data,
           bool whole) override;
  int finish() override;
  void abandon() override;

 private:
  const Plan plan_;  // the load's own copy: it outlives the decoder's
  const GlCaps& caps_;
  TextureFormat format_;
  bool allocated_[kMaxLevels] = {};  // in the GL: storage made, or the whole level up
  bool generated_ = false;
  UploadSession session_;
};

// The storage of a bound cube map (`target` GL_TEXTURE_CUBE_MAP) or array
// texture (GL_TEXTURE_2D_ARRAY), in an upload session of its own: made for
// every level of one plan, the layers filled by the caller (uploadLayer,
// or rows into each face), then completed or removed again.
class LayeredStorage {
 public:
  LayeredStorage(GLenum target, const GlCaps& caps) : target_(target), caps_(caps) {}
  LayeredStorage(const LayeredStorage&) = delete;
  LayeredStorage& operator=(const LayeredStorage&) = delete;

  // Storage for every level of `plan`, with no pixels: in each of the six
  // faces, or `layers` deep. False when the GL refused (remove() then).
  bool allocate(const Plan& plan, int layers);
  // Every layer is in: the GL's mipmaps where the plan asks for them, then
  // the swizzle, and the session ends. False when the mipmaps failed
  // (remove() then).
  bool complete();
  // After a failure: the plan's levels (the whole chain after
  // glGenerateMipmap) hold no image again in any face or layer (each array
  // level 0 x 0 x 0), and the session ends.
  void remove();
  const Plan& plan() const { return plan_; }  // as allocate() took it

 private:
  const GLenum target_;
  const GlCaps& caps_;
  Plan plan_;
  bool allocated_ = false;  // the GL may hold some of the storage
  UploadSession session_;
};
// Every level of a prepared image into that storage: face `layer` (0..5:
// +X, -X, +Y, -Y, +Z, -Z) or array layer `layer`.
bool uploadLayer(GLenum target, int layer, const Image& image, const GlCaps& caps);

// A prepared image into the bound 2D texture, in a session of its own. 0
// (nothing left uploaded) when the GL refuses or the paletted route rejects
// the palette, with the reason recorded for the calling thread.
int uploadPrepared(const Image& image, const GlCaps& caps);
// Every level of a prepared image into `target` of the bound texture
// (a 2D texture or one cube face), within the caller's session.
int uploadImageLevels(GLenum target, const Image& image, const GlCaps& caps);
// Level 0 and every halved level down to 1 x 1, halved in place in one
// scratch buffer as it goes.
int uploadChain(const TextureFormat& format, std::int32_t width, std::int32_t height,
                const unsigned char* pixels, bool averaged);
// The same with the classic internal format (the component count).
int uploadMipmapChain(std::int32_t components, std::int32_t width, std::int32_t height,
                      GLenum format, const unsigned char* pixels, bool averaged);
#if !TAVIX_GLES2
// An index image with its colour table at `level`; 0 (nothing uploaded)
// when the palette size has no index format or the GL refuses.
int uploadPaletted(GLint level, const Image& image);
#endif

// A prepared image going up into a texture object of its own one step at a
// time, so that a caller with a time budget can stop between any two steps
// (the async queue). A level that fits in one band goes up whole in one
// glTexImage2D; a larger one has its storage made in one step (the GL's
// allocation, which no caller can divide), then its rows go up in bands of
// glTexSubImage2D. After the levels come the GL's own mipmaps (one step)
// and the swizzle. Every step binds the texture; the caller's session
// holds the alignments.
enum class UploadStep { Whole, Storage, Rows, Generate, Finished };

class SteppedUpload {
 public:
  // Creates the texture object as createTextureObject(wrap, magFilter,
  // minFilter) does (it stays bound). False, with LOAD_ERROR_NO_TEXTURE
  // recorded, when the GL gave no name. `image` must outlive the upload.
  bool begin(const Image& image, const GlCaps& caps, GLint wrap, GLint minFilter,
             GLint magFilter);
  // The next step with bands of at most `bandBytes` (never less than a
  // row), and in `bytes` the pixel bytes it moves (a level's, for Storage).
  UploadStep next(std::size_t bandBytes, std::size_t* bytes) const;
  // Does that step. False when the GL refused it, with the reason recorded
  // (the texture object is left for abandon()).
  bool step(std::size_t bandBytes);
  bool finished() const { return finished_; }
  GLuint name() const { return name_; }
  // Deletes the texture object, with whatever went up (a refused or
  // cancelled upload).
  void abandon();

 private:
  const Image* image_ = nullptr;
  GlCaps caps_;
  GLuint name_ = 0;
  int level_ = 0;          // the level going up, counted from plan.firstLevel
  std::int32_t row_ = 0;   // its rows already up
  bool storage_ = false;   // its storage made
  bool generated_ = false;
  bool finished_ = false;
};
// The GL_TEXTURE_2D binding of the active unit, and putting one back.
GLuint boundTexture2D();
void bindTexture2D(GLuint name);

// ---- The levels tavix uploaded (uploaded_levels.cpp) ----

// In contexts that cannot tell a level's sides and format (ES 2.0 and
// 3.0), the levels tavix uploaded, by texture name.
struct UploadedLevel {
  std::int32_t width = 0;
  std::int32_t height = 0;
  GLint internalFormat = 0;
};
// Called once at the end of every load into the texture bound to
// GL_TEXTURE_2D (a prepared image's upload, or a streamed load's end):
// records the levels the load made (the plan's, or the GL's own chain for
// MIP_GENERATE_GL), or, when it failed (`uploaded` false), forgets those
// levels. Records nothing in contexts that have level queries.
void rememberUploadedLevels(const Plan& plan, const GlCaps& caps, bool uploaded);
void rememberUploadedLevel(GLuint texture, GLint level, const UploadedLevel& sides);
// False when tavix uploaded no such level (or does not know it).
bool uploadedLevel(GLuint texture, GLint level, UploadedLevel* out);
void forgetUploadedLevels(GLuint texture);

}  // namespace detail
}  // namespace tavix

#endif  // TAVIX_GL_UPLOAD_H
