#include "readback.h"

#include <algorithm>
#include <cmath>

#include "gl_context.h"

// Names the ES headers lack (the values are the GL's own).
#ifndef GL_LUMINANCE8
#define GL_LUMINANCE8 0x8040
#define GL_LUMINANCE8_ALPHA8 0x8045
#endif
#ifndef GL_TEXTURE_SRGB_DECODE_EXT
#define GL_TEXTURE_SRGB_DECODE_EXT 0x8A48
#define GL_SKIP_DECODE_EXT 0x8A4A
#endif

namespace tavix_test {

namespace {

// The pixel formats a level of ES 2.0 or 3.0 may take with GL_UNSIGNED_BYTE,
// tried in this order to find the sides of a level.
constexpr GLenum kPixelFormats[] = {GL_RGBA, GL_RGB, GL_LUMINANCE_ALPHA, GL_LUMINANCE, GL_ALPHA,
                                    GL_RG,   GL_RED};

// What a read reads: the image's target, the target its texture is bound
// to, and for arrays the layer; the pixels wanted and at how many bits.
struct Read {
  GLenum image = GL_TEXTURE_2D;
  GLenum bound = GL_TEXTURE_2D;
  GLint layer = 0;
  bool pixels = true;
  bool sixteen = false;
  bool array() const { return bound == GL_TEXTURE_2D_ARRAY; }
};

Read readOf(const TextureImage& image, bool pixels, int bits) {
  Read r;
  r.image = image.target;
  r.bound = image.target == GL_TEXTURE_2D || image.target == GL_TEXTURE_2D_ARRAY
                ? image.target
                : GL_TEXTURE_CUBE_MAP;
  r.layer = image.layer;
  r.pixels = pixels;
  r.sixteen = bits == 16;
  return r;
}

GLenum bindingOf(GLenum bound) {
  return bound == GL_TEXTURE_CUBE_MAP   ? GL_TEXTURE_BINDING_CUBE_MAP
         : bound == GL_TEXTURE_2D_ARRAY ? GL_TEXTURE_BINDING_2D_ARRAY
                                        : GL_TEXTURE_BINDING_2D;
}

// Levels the GL allows: log2(GL_MAX_TEXTURE_SIZE) + 1.
GLint levelCount() {
  GLint n = 0;
  for (GLint size = integerState(GL_MAX_TEXTURE_SIZE); size > 0; size >>= 1) ++n;
  return n;
}

Level queriedLevel(const Read& r, GLint level) {
  Level out;
  glGetTexLevelParameteriv(r.image, level, GL_TEXTURE_WIDTH, &out.width);
  glGetTexLevelParameteriv(r.image, level, GL_TEXTURE_HEIGHT, &out.height);
  glGetTexLevelParameteriv(r.image, level, GL_TEXTURE_INTERNAL_FORMAT, &out.internalFormat);
  return out.width > 0 && out.height > 0 ? out : Level{};
}

std::size_t samplesOf(const Level& l) { return static_cast<std::size_t>(l.width) * l.height * 4; }

// ---- GL: asked, then glGetTexImage, in the test's own context.

Level glRead(const Read& r, GLint level) {
  Level out = queriedLevel(r, level);
  if (!r.pixels || out.width == 0) return out;
  // An array's level holds every layer: read whole, the layer kept.
  GLint depth = 1;
  if (r.array()) glGetTexLevelParameteriv(r.image, level, GL_TEXTURE_DEPTH, &depth);
  if (r.layer < 0 || r.layer >= depth) return Level{};
  const std::size_t skip = samplesOf(out) * static_cast<std::size_t>(r.layer);
  std::vector<unsigned char> bytes;
  std::vector<std::uint16_t> shorts;
  if (r.sixteen)
    shorts.assign(samplesOf(out) * static_cast<std::size_t>(depth), 0);
  else
    bytes.assign(samplesOf(out) * static_cast<std::size_t>(depth), 0);
#if !TAVIX_GLES2  // the ES build's contexts are all ES: never here
  const GLint pack = integerState(GL_PACK_ALIGNMENT);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  if (r.sixteen)
    glGetTexImage(r.image, level, GL_RGBA, GL_UNSIGNED_SHORT, shorts.data());
  else
    glGetTexImage(r.image, level, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
  glPixelStorei(GL_PACK_ALIGNMENT, pack);
#endif
  if (r.sixteen)
    out.rgba16.assign(shorts.begin() + static_cast<std::ptrdiff_t>(skip),
                      shorts.begin() + static_cast<std::ptrdiff_t>(skip + samplesOf(out)));
  else
    out.rgba.assign(bytes.begin() + static_cast<std::ptrdiff_t>(skip),
                    bytes.begin() + static_cast<std::ptrdiff_t>(skip + samplesOf(out)));
  return out;
}

// ---- ES: in the shared context, where GL errors are the read's own.

void clearErrors() {
  while (glGetError() != GL_NO_ERROR) {
  }
}

bool takesSubImage(const Read& r, GLint level, GLint x, GLint y, GLenum format) {
  if (r.array())
    glTexSubImage3D(r.image, level, x, y, r.layer, 0, 0, 0, format, GL_UNSIGNED_BYTE, nullptr);
  else
    glTexSubImage2D(r.image, level, x, y, 0, 0, format, GL_UNSIGNED_BYTE, nullptr);
  return glGetError() == GL_NO_ERROR;
}

// A zero-sized sub-image fits at every offset up to the side and no further.
GLint probedSide(const Read& r, GLint level, GLenum format, bool vertical) {
  GLint taken = 0;
  GLint refused = integerState(GL_MAX_TEXTURE_SIZE) + 1;
  while (refused - taken > 1) {
    const GLint mid = taken + (refused - taken) / 2;
    (takesSubImage(r, level, vertical ? 0 : mid, vertical ? mid : 0, format) ? taken : refused) =
        mid;
  }
  return taken;
}

// ES 2.0 and 3.0: the sides and pixel format, from what the GL refuses.
Level probedLevel(const Read& r, GLint level, ContextKind kind) {
  Level out;
  for (GLenum format : kPixelFormats) {
    if (!takesSubImage(r, level, 0, 0, format)) continue;
    out.pixelFormat = format;
    out.width = probedSide(r, level, format, false);
    out.height = probedSide(r, level, format, true);
    break;
  }
  if (out.width == 0 || out.height == 0) return Level{};
  out.internalFormat =
      isEs2Kind(kind) ? static_cast<GLint>(out.pixelFormat) : kUnknownFormat;
  return out;
}

Level esShape(const Read& r, GLint level, ContextKind kind) {
  return hasLevelQuery(kind) ? queriedLevel(r, level) : probedLevel(r, level, kind);
}

bool isLuminance(const Level& l) {
  for (GLint f : {GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_LUMINANCE8, GL_LUMINANCE8_ALPHA8})
    if (l.internalFormat == f || static_cast<GLint>(l.pixelFormat) == f) return true;
  return false;
}

// ES 2.0: a level above 0 is attachable (and drawable) only when the
// texture's levels form a whole chain: from level 0 down to 1 x 1, each side
// halved and rounded down. Fills the levels missing around `level` (no
// pixels) and notes them in `filled`; false when the levels already there
// do not fit such a chain.
bool fillChainAround(GLint level, const Level& shape, std::vector<GLint>& filled) {
  const Read plain;
  const Level base = probedLevel(plain, 0, ContextKind::Es20);
  GLint width0 = base.width;
  GLint height0 = base.height;
  if (width0 == 0) {
    const GLint maxSide = integerState(GL_MAX_TEXTURE_SIZE);
    if (level >= 31 || shape.width > (maxSide >> level) || shape.height > (maxSide >> level))
      return false;
    width0 = shape.width << level;
    height0 = shape.height << level;
  }
  for (GLint k = 0;; ++k) {
    const GLint w = std::max(1, width0 >> k);
    const GLint h = std::max(1, height0 >> k);
    const Level have = k == level ? shape : probedLevel(plain, k, ContextKind::Es20);
    if (have.width == 0) {
      glTexImage2D(GL_TEXTURE_2D, k, static_cast<GLint>(shape.pixelFormat), w, h, 0,
                   shape.pixelFormat, GL_UNSIGNED_BYTE, nullptr);
      filled.push_back(k);
    } else if (have.width != w || have.height != h || have.pixelFormat != shape.pixelFormat) {
      return false;
    }
    if (w == 1 && h == 1) return k >= level;
  }
}

GLuint compiled(GLenum type, const char* source) {
  const GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  return shader;
}

// Draws texel (x, y) of the picked level into pixel (x, y): a quad over a
// viewport of the level's sides, sampled at texel centres.
GLuint drawingProgram() {
  static const char kVertex[] =
      "attribute vec2 position;\n"
      "varying highp vec2 coord;\n"
      "void main() {\n"
      "  coord = position * 0.5 + 0.5;\n"
      "  gl_Position = vec4(position, 0.0, 1.0);\n"
      "}\n";
  static const char kFragment[] =
      "precision highp float;\n"
      "uniform sampler2D level;\n"
      "uniform float bias;\n"
      "varying highp vec2 coord;\n"
      "void main() { gl_FragColor = texture2D(level, coord, bias); }\n";
  const GLuint program = glCreateProgram();
  const GLuint vertex = compiled(GL_VERTEX_SHADER, kVertex);
  const GLuint fragment = compiled(GL_FRAGMENT_SHADER, kFragment);
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glBindAttribLocation(program, 0, "position");
  glLinkProgram(program);
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  return program;
}

// The texture parameters a read may change, put back afterwards.
class SavedParameters {
 public:
  SavedParameters(GLenum target, bool es3)
      : target_(target), count_(es3 ? kCount : 2) {  // ES 2.0: the filters only
    for (std::size_t i = 0; i < count_; ++i) glGetTexParameteriv(target_, kNames[i], &values_[i]);
  }
  ~SavedParameters() {
    for (std::size_t i = 0; i < count_; ++i) glTexParameteri(target_, kNames[i], values_[i]);
  }
  SavedParameters(const SavedParameters&) = delete;
  SavedParameters& operator=(const SavedParameters&) = delete;

 private:
  static constexpr GLenum kNames[] = {
      GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER, GL_TEXTURE_BASE_LEVEL,
      GL_TEXTURE_MAX_LEVEL,  GL_TEXTURE_SWIZZLE_R,  GL_TEXTURE_SWIZZLE_G,
      GL_TEXTURE_SWIZZLE_B,  GL_TEXTURE_SWIZZLE_A,  GL_TEXTURE_SRGB_DECODE_EXT};
  static constexpr std::size_t kCount = sizeof kNames / sizeof kNames[0];
  GLenum target_;
  std::size_t count_;
  GLint values_[kCount] = {};
};

// Attaches `level` of the image to the read framebuffer, or detaches it
// (texture 0).
void attach(const Read& r, GLuint texture, GLint level) {
  if (r.array())
    glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, level, r.layer);
  else
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, r.image, texture, level);
}

// Attaches `level` of the bound texture's image to the read framebuffer;
// whether the framebuffer can then be read.
bool attached(const Read& r, GLint level) {
  attach(r, static_cast<GLuint>(integerState(bindingOf(r.bound))), level);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) return true;
  attach(r, 0, 0);
  return false;
}

// A level that is not colour-renderable, drawn texel for texel as it is
// stored into an RGBA8 renderbuffer of its sides.
void drawLevel(SharedReader& reader, GLint level, bool es3, Level& out) {
  if (reader.renderbuffer == 0) glGenRenderbuffers(1, &reader.renderbuffer);
  if (reader.program == 0) reader.program = drawingProgram();
  glBindRenderbuffer(GL_RENDERBUFFER, reader.renderbuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, out.width, out.height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                            reader.renderbuffer);
  // ES 2.0 picks the level by its level of detail: over a viewport of the
  // level's sides that is log2 of level 0's sides over the level's (exactly
  // `level` where the sides are powers of two), moved to `level` by a bias.
  float bias = 0;
  if (!es3 && level > 0) {
    const Level base = probedLevel(Read(), 0, ContextKind::Es20);
    bias = static_cast<float>(level) -
           std::log2(std::max(static_cast<float>(base.width) / static_cast<float>(out.width),
                              static_cast<float>(base.height) / static_cast<float>(out.height)));
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                  es3 || level == 0 ? GL_NEAREST : GL_NEAREST_MIPMAP_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  if (es3) {
    for (GLenum name :
         {GL_TEXTURE_SWIZZLE_R, GL_TEXTURE_SWIZZLE_G, GL_TEXTURE_SWIZZLE_B, GL_TEXTURE_SWIZZLE_A})
      glTexParameteri(GL_TEXTURE_2D, name,
                      static_cast<GLint>(GL_RED + (name - GL_TEXTURE_SWIZZLE_R)));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SRGB_DECODE_EXT, GL_SKIP_DECODE_EXT);
  }
  glViewport(0, 0, out.width, out.height);
  glDisable(GL_DITHER);
  glUseProgram(reader.program);
  glUniform1f(glGetUniformLocation(reader.program, "bias"), bias);
  static const GLfloat kQuad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, kQuad);
  glEnableVertexAttribArray(0);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glReadPixels(0, 0, out.width, out.height, GL_RGBA, GL_UNSIGNED_BYTE, out.rgba.data());
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
  if (isLuminance(out))  // drawn as (L, L, L, A), read as (L, 0, 0, A)
    for (std::size_t i = 0; i < out.rgba.size(); i += 4) out.rgba[i + 1] = out.rgba[i + 2] = 0;
}

Level esRead(SharedReader& reader, const Read& r, GLint level, ContextKind kind) {
  clearErrors();
  Level out = esShape(r, level, kind);
  if (!r.pixels || out.width == 0) return out;
  const bool es3 = !isEs2Kind(kind);
  const bool plain = r.bound == GL_TEXTURE_2D;
  const SavedParameters saved(r.bound, es3);
  if (es3) {
    glTexParameteri(r.bound, GL_TEXTURE_BASE_LEVEL, level);
    glTexParameteri(r.bound, GL_TEXTURE_MAX_LEVEL, level);
  }
  if (reader.framebuffer == 0) glGenFramebuffers(1, &reader.framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, reader.framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);

  std::vector<GLint> filled;
  bool canAttach = attached(r, level);
  bool readable = true;
  if (!canAttach && !es3 && level > 0 && plain) {
    readable = fillChainAround(level, out, filled);
    canAttach = readable && attached(r, level);
  }
  if (canAttach) {
    if (r.sixteen) {
      out.rgba16.assign(samplesOf(out), 0);
      glReadPixels(0, 0, out.width, out.height, GL_RGBA, GL_UNSIGNED_SHORT, out.rgba16.data());
      if (glGetError() != GL_NO_ERROR) out.rgba16.clear();  // not a 16-bit level
    } else {
      out.rgba.assign(samplesOf(out), 0);
      glReadPixels(0, 0, out.width, out.height, GL_RGBA, GL_UNSIGNED_BYTE, out.rgba.data());
    }
    attach(r, 0, 0);
  } else if (readable && plain && !r.sixteen) {
    out.rgba.assign(samplesOf(out), 0);
    drawLevel(reader, level, es3, out);
  }
  for (GLint k : filled)
    glTexImage2D(GL_TEXTURE_2D, k, static_cast<GLint>(out.pixelFormat), 0, 0, 0, out.pixelFormat,
                 GL_UNSIGNED_BYTE, nullptr);
  return out;
}

Level read(const Read& r, GLint level) {
  if (level < 0 || level >= levelCount()) return Level{};
  const ContextKind kind = testContextKind();
  if (!isEsKind(kind)) return glRead(r, level);
  // Texture names, not the binding, are shared with the reading context.
  const GLuint texture = static_cast<GLuint>(integerState(bindingOf(r.bound)));
  Level out;
  if (texture == 0) return out;
  inSharedContext([&](SharedReader& reader) {
    glBindTexture(r.bound, texture);
    out = esRead(reader, r, level, kind);
    glBindTexture(r.bound, 0);
    clearErrors();
  });
  return out;
}

}  // namespace

Level readLevel(GLint level) { return read(readOf(TextureImage(), true, 8), level); }

Level describeLevel(GLint level) { return read(readOf(TextureImage(), false, 8), level); }

Level readImage(const TextureImage& image, GLint level, int bits) {
  return read(readOf(image, true, bits), level);
}

std::vector<Level> readAllLevels() {
  std::vector<Level> levels;
  for (GLint level = 0; level < 32; ++level) {
    Level l = readLevel(level);
    if (l.width == 0) break;
    levels.push_back(std::move(l));
  }
  return levels;
}

GLint texParameter(GLenum name) { return texParameter(GL_TEXTURE_2D, name); }

GLint texParameter(GLenum target, GLenum name) {
  GLint value = 0;
  glGetTexParameteriv(target, name, &value);
  return value;
}

GLint integerState(GLenum name) {
  GLint value = 0;
  glGetIntegerv(name, &value);
  return value;
}

}  // namespace tavix_test
