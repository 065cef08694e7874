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

// Levels the GL allows: log2(GL_MAX_TEXTURE_SIZE) + 1.
GLint levelCount() {
  GLint n = 0;
  for (GLint size = integerState(GL_MAX_TEXTURE_SIZE); size > 0; size >>= 1) ++n;
  return n;
}

Level queriedLevel(GLint level) {
  Level out;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &out.width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &out.height);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_INTERNAL_FORMAT, &out.internalFormat);
  return out.width > 0 && out.height > 0 ? out : Level{};
}

// ---- GL: asked, then glGetTexImage, in the test's own context.

Level glRead(GLint level, bool pixels) {
  Level out = queriedLevel(level);
  if (!pixels || out.width == 0) return out;
  out.rgba.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
#if !TAVIX_GLES2  // the ES build's contexts are all ES: never here
  const GLint pack = integerState(GL_PACK_ALIGNMENT);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, out.rgba.data());
  glPixelStorei(GL_PACK_ALIGNMENT, pack);
#endif
  return out;
}

// ---- ES: in the shared context, where GL errors are the read's own.

void clearErrors() {
  while (glGetError() != GL_NO_ERROR) {
  }
}

bool takesSubImage(GLint level, GLint x, GLint y, GLenum format) {
  glTexSubImage2D(GL_TEXTURE_2D, level, x, y, 0, 0, format, GL_UNSIGNED_BYTE, nullptr);
  return glGetError() == GL_NO_ERROR;
}

// A zero-sized sub-image fits at every offset up to the side and no further.
GLint probedSide(GLint level, GLenum format, bool vertical) {
  GLint taken = 0;
  GLint refused = integerState(GL_MAX_TEXTURE_SIZE) + 1;
  while (refused - taken > 1) {
    const GLint mid = taken + (refused - taken) / 2;
    (takesSubImage(level, vertical ? 0 : mid, vertical ? mid : 0, format) ? taken : refused) = mid;
  }
  return taken;
}

// ES 2.0 and 3.0: the sides and pixel format, from what the GL refuses.
Level probedLevel(GLint level, ContextKind kind) {
  Level out;
  for (GLenum format : kPixelFormats) {
    if (!takesSubImage(level, 0, 0, format)) continue;
    out.pixelFormat = format;
    out.width = probedSide(level, format, false);
    out.height = probedSide(level, format, true);
    break;
  }
  if (out.width == 0 || out.height == 0) return Level{};
  out.internalFormat =
      kind == ContextKind::Es20 ? static_cast<GLint>(out.pixelFormat) : kUnknownFormat;
  return out;
}

Level esShape(GLint level, ContextKind kind) {
  return hasLevelQuery(kind) ? queriedLevel(level) : probedLevel(level, kind);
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
  const Level base = probedLevel(0, ContextKind::Es20);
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
    const Level have = k == level ? shape : probedLevel(k, ContextKind::Es20);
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
  explicit SavedParameters(bool es3) : count_(es3 ? kCount : 2) {  // ES 2.0: the filters only
    for (std::size_t i = 0; i < count_; ++i)
      glGetTexParameteriv(GL_TEXTURE_2D, kNames[i], &values_[i]);
  }
  ~SavedParameters() {
    for (std::size_t i = 0; i < count_; ++i) glTexParameteri(GL_TEXTURE_2D, kNames[i], values_[i]);
  }
  SavedParameters(const SavedParameters&) = delete;
  SavedParameters& operator=(const SavedParameters&) = delete;

 private:
  static constexpr GLenum kNames[] = {
      GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER, GL_TEXTURE_BASE_LEVEL,
      GL_TEXTURE_MAX_LEVEL,  GL_TEXTURE_SWIZZLE_R,  GL_TEXTURE_SWIZZLE_G,
      GL_TEXTURE_SWIZZLE_B,  GL_TEXTURE_SWIZZLE_A,  GL_TEXTURE_SRGB_DECODE_EXT};
  static constexpr std::size_t kCount = sizeof kNames / sizeof kNames[0];
  std::size_t count_;
  GLint values_[kCount] = {};
};

// Attaches `level` of the bound texture to the read framebuffer; whether
// the framebuffer can then be read.
bool attached(GLint level) {
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                         static_cast<GLuint>(integerState(GL_TEXTURE_BINDING_2D)), level);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) return true;
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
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
    const Level base = probedLevel(0, ContextKind::Es20);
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

Level esRead(SharedReader& reader, GLint level, bool pixels, ContextKind kind) {
  clearErrors();
  Level out = esShape(level, kind);
  if (!pixels || out.width == 0) return out;
  const bool es3 = kind != ContextKind::Es20;
  const SavedParameters saved(es3);
  if (es3) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, level);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, level);
  }
  if (reader.framebuffer == 0) glGenFramebuffers(1, &reader.framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, reader.framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  out.rgba.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);

  std::vector<GLint> filled;
  bool canAttach = attached(level);
  bool readable = true;
  if (!canAttach && !es3 && level > 0) {
    readable = fillChainAround(level, out, filled);
    canAttach = readable && attached(level);
  }
  if (canAttach) {
    glReadPixels(0, 0, out.width, out.height, GL_RGBA, GL_UNSIGNED_BYTE, out.rgba.data());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  } else if (readable) {
    drawLevel(reader, level, es3, out);
  } else {
    out.rgba.clear();
  }
  for (GLint k : filled)
    glTexImage2D(GL_TEXTURE_2D, k, static_cast<GLint>(out.pixelFormat), 0, 0, 0, out.pixelFormat,
                 GL_UNSIGNED_BYTE, nullptr);
  return out;
}

Level read(GLint level, bool pixels) {
  if (level < 0 || level >= levelCount()) return Level{};
  const ContextKind kind = testContextKind();
  if (!isEsKind(kind)) return glRead(level, pixels);
  // Texture names, not the binding, are shared with the reading context.
  const GLuint texture = static_cast<GLuint>(integerState(GL_TEXTURE_BINDING_2D));
  Level out;
  if (texture == 0) return out;
  inSharedContext([&](SharedReader& reader) {
    glBindTexture(GL_TEXTURE_2D, texture);
    out = esRead(reader, level, pixels, kind);
    glBindTexture(GL_TEXTURE_2D, 0);
    clearErrors();
  });
  return out;
}

}  // namespace

Level readLevel(GLint level) { return read(level, true); }

Level describeLevel(GLint level) { return read(level, false); }

std::vector<Level> readAllLevels() {
  std::vector<Level> levels;
  for (GLint level = 0; level < 32; ++level) {
    Level l = readLevel(level);
    if (l.width == 0) break;
    levels.push_back(std::move(l));
  }
  return levels;
}

GLint texParameter(GLenum name) {
  GLint value = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
  return value;
}

GLint integerState(GLenum name) {
  GLint value = 0;
  glGetIntegerv(name, &value);
  return value;
}

}  // namespace tavix_test
