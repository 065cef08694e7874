// Reading pixels back from the GL for the writer: every glReadPixels and
// glGetTexImage call, and the framebuffers ES needs to read a texture
// level. Which context offers what, and which formats the reads use, is
// asked of gl_caps.cpp.
//
// Every read leaves the GL as it found it: the pack state and every binding
// a read changes are saved by a guard object and put back when it goes
// (the reads run before libpng starts, so no longjmp passes over a guard).
#include <cmath>
#include <cstring>

#include "core/load_error.h"
#include "gl/read.h"
#include "gl/upload.h"

// Names an ES 2.0 or GL 1.1 header may lack.
#ifndef GL_FRAMEBUFFER
#define GL_FRAMEBUFFER 0x8D40
#define GL_RENDERBUFFER 0x8D41
#define GL_FRAMEBUFFER_BINDING 0x8CA6
#define GL_RENDERBUFFER_BINDING 0x8CA7
#define GL_COLOR_ATTACHMENT0 0x8CE0
#define GL_FRAMEBUFFER_COMPLETE 0x8CD5
#endif
#ifndef GL_READ_FRAMEBUFFER
// Where these exist, reading and drawing have separate bindings and GL_FRAMEBUFFER sets both at
// once, which is why FramebufferGuard may have two bindings to save.
#define GL_READ_FRAMEBUFFER 0x8CA8
#define GL_DRAW_FRAMEBUFFER 0x8CA9
#define GL_READ_FRAMEBUFFER_BINDING 0x8CAA
#endif
#ifndef GL_GREEN
#define GL_GREEN 0x1904
#define GL_BLUE 0x1905
#endif
#ifndef GL_PIXEL_PACK_BUFFER
#define GL_PIXEL_PACK_BUFFER 0x88EB
#define GL_PIXEL_PACK_BUFFER_BINDING 0x88ED
#endif
#ifndef GL_PACK_ROW_LENGTH
#define GL_PACK_ROW_LENGTH 0x0D02
#define GL_PACK_SKIP_ROWS 0x0D03
#define GL_PACK_SKIP_PIXELS 0x0D04
#endif
#ifndef GL_PACK_SWAP_BYTES
#define GL_PACK_SWAP_BYTES 0x0D00
#define GL_PACK_LSB_FIRST 0x0D01
#endif
#ifndef GL_TEXTURE_WIDTH
#define GL_TEXTURE_WIDTH 0x1000
#define GL_TEXTURE_HEIGHT 0x1001
#endif
#ifndef GL_TEXTURE_INTERNAL_FORMAT
#define GL_TEXTURE_INTERNAL_FORMAT 0x1003
#endif
#ifndef GL_TEXTURE_BASE_LEVEL
#define GL_TEXTURE_BASE_LEVEL 0x813C
#define GL_TEXTURE_MAX_LEVEL 0x813D
#endif
#ifndef GL_ARRAY_BUFFER
#define GL_ARRAY_BUFFER 0x8892
#define GL_ARRAY_BUFFER_BINDING 0x8894
#endif
#ifndef GL_ACTIVE_TEXTURE
#define GL_ACTIVE_TEXTURE 0x84E0
#define GL_TEXTURE0 0x84C0
#endif
#ifndef GL_VERTEX_SHADER
#define GL_FRAGMENT_SHADER 0x8B30
#define GL_VERTEX_SHADER 0x8B31
#define GL_COMPILE_STATUS 0x8B81
#define GL_LINK_STATUS 0x8B82
#define GL_CURRENT_PROGRAM 0x8B8D
#endif
#ifndef GL_VERTEX_ATTRIB_ARRAY_ENABLED
#define GL_VERTEX_ATTRIB_ARRAY_ENABLED 0x8622
#define GL_VERTEX_ATTRIB_ARRAY_SIZE 0x8623
#define GL_VERTEX_ATTRIB_ARRAY_STRIDE 0x8624
#define GL_VERTEX_ATTRIB_ARRAY_TYPE 0x8625
#define GL_VERTEX_ATTRIB_ARRAY_POINTER 0x8645
#define GL_VERTEX_ATTRIB_ARRAY_NORMALIZED 0x886A
#define GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING 0x889F
#endif
#ifndef GL_VERTEX_ARRAY_BINDING
#define GL_VERTEX_ARRAY_BINDING 0x85B5
#endif
#ifndef GL_SAMPLER_BINDING
#define GL_SAMPLER_BINDING 0x8919
#endif
#ifndef GL_RASTERIZER_DISCARD
#define GL_RASTERIZER_DISCARD 0x8C89
#endif
#ifndef GL_SAMPLE_ALPHA_TO_COVERAGE
#define GL_SAMPLE_ALPHA_TO_COVERAGE 0x809E
#define GL_SAMPLE_COVERAGE 0x80A0
#endif
#ifndef GL_NEAREST_MIPMAP_NEAREST
#define GL_NEAREST_MIPMAP_NEAREST 0x2700
#endif

namespace tavix {
namespace detail {

namespace {

// ---- Entry points beyond GL 1.1, looked up when a read needs them ----

struct Procs {
  // The pointers stay null until one of the find functions below fills them, so a call through one
  // is valid only after the matching function returned true.
  void(APIENTRY* bindBuffer)(GLenum, GLuint) = nullptr;
  void(APIENTRY* genFramebuffers)(GLsizei, GLuint*) = nullptr;
  void(APIENTRY* deleteFramebuffers)(GLsizei, const GLuint*) = nullptr;
  void(APIENTRY* bindFramebuffer)(GLenum, GLuint) = nullptr;
  void(APIENTRY* framebufferTexture2D)(GLenum, GLenum, GLenum, GLuint, GLint) = nullptr;
  GLenum(APIENTRY* checkFramebufferStatus)(GLenum) = nullptr;
  void(APIENTRY* genRenderbuffers)(GLsizei, GLuint*) = nullptr;
  void(APIENTRY* deleteRenderbuffers)(GLsizei, const GLuint*) = nullptr;
  void(APIENTRY* bindRenderbuffer)(GLenum, GLuint) = nullptr;
  void(APIENTRY* renderbufferStorage)(GLenum, GLenum, GLsizei, GLsizei) = nullptr;
  void(APIENTRY* framebufferRenderbuffer)(GLenum, GLenum, GLenum, GLuint) = nullptr;
  GLuint(APIENTRY* createShader)(GLenum) = nullptr;
  void(APIENTRY* shaderSource)(GLuint, GLsizei, const char* const*, const GLint*) = nullptr;
  void(APIENTRY* compileShader)(GLuint) = nullptr;
  void(APIENTRY* getShaderiv)(GLuint, GLenum, GLint*) = nullptr;
  void(APIENTRY* deleteShader)(GLuint) = nullptr;
  GLuint(APIENTRY* createProgram)() = nullptr;
  void(APIENTRY* attachShader)(GLuint, GLuint) = nullptr;
  void(APIENTRY* bindAttribLocation)(GLuint, GLuint, const char*) = nullptr;
  void(APIENTRY* linkProgram)(GLuint) = nullptr;
  void(APIENTRY* getProgramiv)(GLuint, GLenum, GLint*) = nullptr;
  void(APIENTRY* useProgram)(GLuint) = nullptr;
  void(APIENTRY* deleteProgram)(GLuint) = nullptr;
  GLint(APIENTRY* getUniformLocation)(GLuint, const char*) = nullptr;
  void(APIENTRY* uniform1i)(GLint, GLint) = nullptr;
  void(APIENTRY* uniform1f)(GLint, GLfloat) = nullptr;
  void(APIENTRY* uniform2f)(GLint, GLfloat, GLfloat) = nullptr;
  void(APIENTRY* vertexAttribPointer)(GLuint, GLint, GLenum, GLboolean, GLsizei,
                                      const void*) = nullptr;
  void(APIENTRY* enableVertexAttribArray)(GLuint) = nullptr;
  void(APIENTRY* disableVertexAttribArray)(GLuint) = nullptr;
  void(APIENTRY* getVertexAttribiv)(GLuint, GLenum, GLint*) = nullptr;
  void(APIENTRY* getVertexAttribPointerv)(GLuint, GLenum, void**) = nullptr;
  void(APIENTRY* genVertexArrays)(GLsizei, GLuint*) = nullptr;
  void(APIENTRY* bindVertexArray)(GLuint) = nullptr;
  void(APIENTRY* deleteVertexArrays)(GLsizei, const GLuint*) = nullptr;
  void(APIENTRY* bindSampler)(GLuint, GLuint) = nullptr;
  void(APIENTRY* getTexLevelParameteriv)(GLenum, GLint, GLenum, GLint*) = nullptr;
};

// The pointer type is deduced from the member passed in, so the cast always matches the
// declaration in Procs. The result is false when the lookup gave null.
template <typename F>
bool find(F& proc, const char* name) {
  proc = reinterpret_cast<F>(lookupGlProc(name));
  return proc != nullptr;
}

// The chain stops at the first name that is not found and leaves the later pointers null, so after
// false the table must not be used.
bool findFramebufferProcs(Procs& p) {
  return find(p.genFramebuffers, "glGenFramebuffers") &&
         find(p.deleteFramebuffers, "glDeleteFramebuffers") &&
         find(p.bindFramebuffer, "glBindFramebuffer") &&
         find(p.framebufferTexture2D, "glFramebufferTexture2D") &&
         find(p.checkFramebufferStatus, "glCheckFramebufferStatus");
}

bool findDrawProcs(Procs& p, DrawPass pass) {
  const bool common =
      find(p.genRenderbuffers, "glGenRenderbuffers") &&
      find(p.deleteRenderbuffers, "glDeleteRenderbuffers") &&
      find(p.bindRenderbuffer, "glBindRenderbuffer") &&
      find(p.renderbufferStorage, "glRenderbufferStorage") &&
      find(p.framebufferRenderbuffer, "glFramebufferRenderbuffer") &&
      find(p.createShader, "glCreateShader") && find(p.shaderSource, "glShaderSource") &&
      find(p.compileShader, "glCompileShader") && find(p.getShaderiv, "glGetShaderiv") &&
      find(p.deleteShader, "glDeleteShader") && find(p.createProgram, "glCreateProgram") &&
      find(p.attachShader, "glAttachShader") &&
      find(p.bindAttribLocation, "glBindAttribLocation") && find(p.linkProgram, "glLinkProgram") &&
      find(p.getProgramiv, "glGetProgramiv") && find(p.useProgram, "glUseProgram") &&
      find(p.deleteProgram, "glDeleteProgram") &&
      find(p.getUniformLocation, "glGetUniformLocation") && find(p.uniform1i, "glUniform1i") &&
      find(p.uniform1f, "glUniform1f") && find(p.uniform2f, "glUniform2f");
  if (!common) return false;
  if (pass == DrawPass::Glsl300)
    return find(p.genVertexArrays, "glGenVertexArrays") &&
           find(p.bindVertexArray, "glBindVertexArray") &&
           find(p.deleteVertexArrays, "glDeleteVertexArrays") &&
           find(p.bindSampler, "glBindSampler");
  return find(p.bindBuffer, "glBindBuffer") &&
         find(p.vertexAttribPointer, "glVertexAttribPointer") &&
         find(p.enableVertexAttribArray, "glEnableVertexAttribArray") &&
         find(p.disableVertexAttribArray, "glDisableVertexAttribArray") &&
         find(p.getVertexAttribiv, "glGetVertexAttribiv") &&
         find(p.getVertexAttribPointerv, "glGetVertexAttribPointerv");
}

// The value starts at 0 so that a query the GL refuses reads as 0, which for a binding means
// nothing bound.
GLint integer(GLenum name) {
  GLint value = 0;
  glGetIntegerv(name, &value);
  return value;
}

// ---- Guards: state a read changes, put back when they go ----

// The pack state at its defaults (alignment 1) and no pack buffer, for the
// reads; the program's own values afterwards.
class PackGuard {
 public:
  // Alignment 1 makes the GL write rows without padding, as allocatePixels sizes them. A row of 5
  // RGB pixels with 8-bit samples takes 15 bytes; at the GL's default alignment of 4 each full row
  // would step 16 and the image would run past its buffer.
  explicit PackGuard(const ReadBack& rb) {
    set(GL_PACK_ALIGNMENT, 1);
    if (rb.packRows) {
      set(GL_PACK_ROW_LENGTH, 0);
      set(GL_PACK_SKIP_ROWS, 0);
      set(GL_PACK_SKIP_PIXELS, 0);
    }
    if (rb.packSwap) {
      set(GL_PACK_SWAP_BYTES, 0);
      set(GL_PACK_LSB_FIRST, 0);
    }
    // With a pack buffer bound, the GL would take the pixel pointer as an offset into that buffer.
    // buffer_ becomes non-zero only once bindBuffer_ has been found, so the destructor can call it
    // after testing buffer_ alone.
    if (rb.packBuffer && find(bindBuffer_, "glBindBuffer")) {
      buffer_ = integer(GL_PIXEL_PACK_BUFFER_BINDING);
      if (buffer_ != 0) bindBuffer_(GL_PIXEL_PACK_BUFFER, 0);
    }
  }
  ~PackGuard() {
    for (int i = 0; i < count_; ++i) glPixelStorei(names_[i], values_[i]);
    if (buffer_ != 0) bindBuffer_(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(buffer_));
  }
  PackGuard(const PackGuard&) = delete;
  PackGuard& operator=(const PackGuard&) = delete;

 private:
  // Saves the old value even when it already matches, and calls the GL only when it differs. The
  // constructor makes at most 1 + 3 + 2 = 6 calls, the length of both arrays; another setting
  // needs longer arrays.
  void set(GLenum name, GLint value) {
    names_[count_] = name;
    values_[count_] = integer(name);
    if (values_[count_] != value) glPixelStorei(name, value);
    ++count_;
  }
  GLenum names_[6] = {};
  GLint values_[6] = {};
  int count_ = 0;
  GLint buffer_ = 0;
  void(APIENTRY* bindBuffer_)(GLenum, GLuint) = nullptr;
};

// The texture bound to GL_TEXTURE_2D of the active unit for the read.
class TextureGuard {
 public:
  // The old binding is read in the initialiser, before the body replaces it. If the texture
  // belongs to another target the bind raises an error and changes nothing, which readTextureLevel
  // looks for right after.
  explicit TextureGuard(GLuint texture)
      : saved_(static_cast<GLuint>(integer(GL_TEXTURE_BINDING_2D))) {
    glBindTexture(GL_TEXTURE_2D, texture);
  }
  ~TextureGuard() { glBindTexture(GL_TEXTURE_2D, saved_); }
  TextureGuard(const TextureGuard&) = delete;
  TextureGuard& operator=(const TextureGuard&) = delete;

 private:
  GLuint saved_;
};

// A framebuffer of the read's own, bound to GL_FRAMEBUFFER (read and draw)
// while it lives; the program's bindings are put back and it is deleted.
class FramebufferGuard {
 public:
  // Binding GL_FRAMEBUFFER replaces the read and the draw binding together, so both are saved
  // first where they are separate. GL_FRAMEBUFFER_BINDING then reports the draw one.
  FramebufferGuard(const Procs& p, const ReadBack& rb) : p_(p), separate_(rb.readFramebuffer) {
    draw_ = integer(GL_FRAMEBUFFER_BINDING);
    read_ = separate_ ? integer(GL_READ_FRAMEBUFFER_BINDING) : draw_;
    p_.genFramebuffers(1, &name_);
    p_.bindFramebuffer(GL_FRAMEBUFFER, name_);
  }
  // The program's bindings go back before the delete, because deleting a framebuffer that is still
  // bound would reset the binding to 0.
  ~FramebufferGuard() {
    if (separate_) {
      p_.bindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_));
      p_.bindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_));
    } else {
      p_.bindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(draw_));
    }
    p_.deleteFramebuffers(1, &name_);
  }
  FramebufferGuard(const FramebufferGuard&) = delete;
  FramebufferGuard& operator=(const FramebufferGuard&) = delete;

 private:
  // A reference, so the table must outlive the guard; callers declare it before the guard.
  const Procs& p_;
  bool separate_;
  GLint draw_ = 0;
  GLint read_ = 0;
  GLuint name_ = 0;
};

// ---- Drawing a level ES cannot attach ----
//
// One triangle covering a renderbuffer of the level's sides, each fragment
// taking the texel under its centre. GLSL ES 3.00 fetches it (texelFetch
// at the level, made the texture's base and maximum level for the draw);
// GLSL ES 1.00 has no fetch, so it samples the texel's centre with nearest
// filtering and a bias that makes the level of detail exactly `level`.

const char* const kVertex100 =
    "attribute vec2 corner;\n"
    "void main() { gl_Position = vec4(corner, 0.0, 1.0); }\n";
// gl_FragCoord lies at pixel centres, so dividing by the level's sides gives texel centres: with a
// width of 4, the first fragment is at 0.5 / 4 = 0.125, the middle of texel 0. High precision is
// optional in ES 2.0 fragment shaders, hence the fallback.
const char* const kFragment100 =
    "#ifdef GL_FRAGMENT_PRECISION_HIGH\n"
    "precision highp float;\n"
    "#else\n"
    "precision mediump float;\n"
    "#endif\n"
    "uniform sampler2D level;\n"
    "uniform vec2 sides;\n"
    "uniform float bias;\n"
    "void main() { gl_FragColor = texture2D(level, gl_FragCoord.xy / sides, bias); }\n";
// The corners come from the vertex number, so no attribute is needed: 0 gives (-1, -1), 1 gives
// (3, -1) and 2 gives (-1, 3). That triangle covers the whole clip square from -1 to 1. The
// version directive has to be the very first line of the source.
const char* const kVertex300 =
    "#version 300 es\n"
    "void main() {\n"
    "  vec2 corner = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1));\n"
    "  gl_Position = vec4(corner, 0.0, 1.0);\n"
    "}\n";
// The level of detail 0 counts from the texture's base level, which DrawGuard sets to the level
// being read. Fragment (x, y) takes texel (x, y), so the rows keep the texture's order.
const char* const kFragment300 =
    "#version 300 es\n"
    "precision highp float;\n"
    "uniform highp sampler2D level;\n"
    "out vec4 colour;\n"
    "void main() { colour = texelFetch(level, ivec2(gl_FragCoord.xy), 0); }\n";

// Returns 0 for a shader that does not compile, after deleting it. ok starts at 0, so a status
// query that writes nothing also counts as a failure.
GLuint compile(const Procs& p, GLenum kind, const char* source) {
  const GLuint shader = p.createShader(kind);
  p.shaderSource(shader, 1, &source, nullptr);
  p.compileShader(shader);
  GLint ok = 0;
  p.getShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    p.deleteShader(shader);
    return 0;
  }
  return shader;
}

// Returns a linked program that the caller must delete, or 0. Both shaders are compiled before
// either is tested, so when one fails the other is still deleted at the end.
GLuint linkProgram(const Procs& p, DrawPass pass) {
  const bool es3 = pass == DrawPass::Glsl300;
  const GLuint vertex = compile(p, GL_VERTEX_SHADER, es3 ? kVertex300 : kVertex100);
  const GLuint fragment = compile(p, GL_FRAGMENT_SHADER, es3 ? kFragment300 : kFragment100);
  GLuint program = 0;
  if (vertex != 0 && fragment != 0) {
    program = p.createProgram();
    p.attachShader(program, vertex);
    p.attachShader(program, fragment);
    // Attribute locations take effect at link time, so this must come before linkProgram.
    // DrawGuard feeds the corners through attribute 0.
    if (!es3) p.bindAttribLocation(program, 0, "corner");
    p.linkProgram(program);
    GLint ok = 0;
    p.getProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
      p.deleteProgram(program);
      program = 0;
    }
  }
  if (vertex != 0) p.deleteShader(vertex);  // flagged; freed with the program
  if (fragment != 0) p.deleteShader(fragment);
  return program;
}

// What could change a fragment on its way to the renderbuffer; the last
// exists from ES 3.0 on.
constexpr GLenum kFragmentStages[] = {GL_BLEND,
                                      GL_CULL_FACE,
                                      GL_DEPTH_TEST,
                                      GL_STENCIL_TEST,
                                      GL_SCISSOR_TEST,
                                      GL_DITHER,
                                      GL_SAMPLE_COVERAGE,
                                      GL_SAMPLE_ALPHA_TO_COVERAGE,
                                      GL_RASTERIZER_DISCARD};
// DrawGuard leaves out the last entry before ES 3.0 by using this count less one, so
// GL_RASTERIZER_DISCARD has to stay at the end of the list.
constexpr int kFragmentStageCount = sizeof kFragmentStages / sizeof kFragmentStages[0];

// Everything a draw changes besides the framebuffer and texture bindings.
class DrawGuard {
 public:
  // Saves the program's state and sets up the draw. The texture to be drawn must already be bound
  // to GL_TEXTURE_2D of the active unit, because the parameters set here go to that texture.
  DrawGuard(const Procs& p, DrawPass pass, GLsizei width, GLsizei height, GLint level)
      : p_(p), es3_(pass == DrawPass::Glsl300) {
    program_ = integer(GL_CURRENT_PROGRAM);
    glGetIntegerv(GL_VIEWPORT, viewport_);
    glGetBooleanv(GL_COLOR_WRITEMASK, colorMask_);
    for (int i = 0; i < stages_; ++i) {
      enabled_[i] = glIsEnabled(kFragmentStages[i]);
      if (enabled_[i]) glDisable(kFragmentStages[i]);
    }
    // A masked channel would keep whatever the new renderbuffer happened to hold, and the viewport
    // must span the renderbuffer so that one fragment falls on each texel.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glViewport(0, 0, width, height);
    // The GL reports the active unit as an enum, while the sampler uniform and bindSampler take
    // its index: 0x84C3 - 0x84C0 gives unit 3.
    unit_ = integer(GL_ACTIVE_TEXTURE) - GL_TEXTURE0;
    if (es3_) {
      // The level alone, unswizzled, fetched without a sampler object.
      static constexpr GLenum kParams[6] = {GL_TEXTURE_BASE_LEVEL, GL_TEXTURE_MAX_LEVEL,
                                            GL_TEXTURE_SWIZZLE_R,  GL_TEXTURE_SWIZZLE_G,
                                            GL_TEXTURE_SWIZZLE_B,  GL_TEXTURE_SWIZZLE_A};
      // Base and maximum level are both the wanted level, and the swizzle is the identity, so the
      // shader sees the channels as stored and not as the texture's own swizzle would present
      // them.
      const GLint values[6] = {level, level, GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
      for (int i = 0; i < 6; ++i) setParameter(kParams[i], values[i]);
      // A sampler object bound to the unit would override the texture's own sampling parameters,
      // so it is unbound for the draw.
      sampler_ = integer(GL_SAMPLER_BINDING);
      if (sampler_ != 0) p_.bindSampler(static_cast<GLuint>(unit_), 0);
      vertexArray_ = integer(GL_VERTEX_ARRAY_BINDING);
      // A fresh vertex array has no attribute enabled, so the draw reads no arrays of the
      // program's; the vertex shader works from gl_VertexID alone.
      p_.genVertexArrays(1, &ownVertexArray_);
      p_.bindVertexArray(ownVertexArray_);
    } else {
      // Level 0 uses a filter without mipmaps, so the texture needs no further levels to be
      // complete. Above 0 a mipmap filter is needed to reach the level, and this one picks a
      // single texel of a single level without blending.
      setParameter(GL_TEXTURE_MIN_FILTER, level > 0 ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST);
      setParameter(GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      // ES 2.0 samples textures whose sides are not powers of two only when both wrap modes clamp
      // to the edge.
      setParameter(GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      setParameter(GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      arrayBuffer_ = integer(GL_ARRAY_BUFFER_BINDING);
      p_.getVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &attrib_[0]);
      p_.getVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_SIZE, &attrib_[1]);
      p_.getVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_TYPE, &attrib_[2]);
      p_.getVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &attrib_[3]);
      p_.getVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &attrib_[4]);
      p_.getVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &attrib_[5]);
      p_.getVertexAttribPointerv(0, GL_VERTEX_ATTRIB_ARRAY_POINTER, &attribPointer_);
      // With no array buffer bound, the pointer below is an address in the program's memory and
      // not a buffer offset. kCorners is static because the GL reads it at the draw, after this
      // constructor has returned.
      p_.bindBuffer(GL_ARRAY_BUFFER, 0);
      static const GLfloat kCorners[6] = {-1, -1, 3, -1, -1, 3};
      p_.vertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, kCorners);
      p_.enableVertexAttribArray(0);
    }
  }
  ~DrawGuard() {
    if (es3_) {
      // The program's vertex array is bound again before the guard's own is deleted, so the
      // deletion never touches the current binding.
      p_.bindVertexArray(static_cast<GLuint>(vertexArray_));
      p_.deleteVertexArrays(1, &ownVertexArray_);
      if (sampler_ != 0) p_.bindSampler(static_cast<GLuint>(unit_), static_cast<GLuint>(sampler_));
    } else {
      // vertexAttribPointer records whichever buffer is bound to GL_ARRAY_BUFFER at that moment.
      // So the attribute's old buffer is bound first, then its pointer is set, and only afterwards
      // does the program's own array buffer binding return.
      p_.bindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(attrib_[5]));
      p_.vertexAttribPointer(0, attrib_[1], static_cast<GLenum>(attrib_[2]),
                             attrib_[3] ? GL_TRUE : GL_FALSE, attrib_[4], attribPointer_);
      if (!attrib_[0]) p_.disableVertexAttribArray(0);
      p_.bindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer_));
    }
    // These calls act on the texture still bound to the active unit, so the DrawGuard has to go
    // before the TextureGuard puts the old binding back.
    for (int i = parameterCount_ - 1; i >= 0; --i)
      glTexParameteri(GL_TEXTURE_2D, parameters_[i], parameterValues_[i]);
    p_.useProgram(static_cast<GLuint>(program_));
    glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
    glColorMask(colorMask_[0], colorMask_[1], colorMask_[2], colorMask_[3]);
    for (int i = 0; i < stages_; ++i)
      if (enabled_[i]) glEnable(kFragmentStages[i]);
  }
  DrawGuard(const DrawGuard&) = delete;
  DrawGuard& operator=(const DrawGuard&) = delete;

  GLint unit() const { return unit_; }

 private:
  // Reads the old value into the next slot before changing it. The ES 3.0 path uses all six slots
  // and the other path four.
  void setParameter(GLenum name, GLint value) {
    parameters_[parameterCount_] = name;
    glGetTexParameteriv(GL_TEXTURE_2D, name, &parameterValues_[parameterCount_]);
    ++parameterCount_;
    glTexParameteri(GL_TEXTURE_2D, name, value);
  }

  const Procs& p_;
  bool es3_;
  // Initialised from es3_, so it must stay declared after it. Before ES 3.0 the last stage is
  // skipped, since naming it to glIsEnabled would raise an error.
  const int stages_ = es3_ ? kFragmentStageCount : kFragmentStageCount - 1;
  GLint program_ = 0;
  GLint viewport_[4] = {};
  GLboolean colorMask_[4] = {};
  GLboolean enabled_[kFragmentStageCount] = {};
  GLint unit_ = 0;
  GLenum parameters_[6] = {};
  GLint parameterValues_[6] = {};
  int parameterCount_ = 0;
  GLint sampler_ = 0;
  GLint vertexArray_ = 0;
  GLuint ownVertexArray_ = 0;
  GLint arrayBuffer_ = 0;
  // Attribute 0 as it was, in this order: enabled, size, type, normalized, stride, buffer.
  GLint attrib_[6] = {};
  void* attribPointer_ = nullptr;
};

// A renderbuffer of the read's own, attached to the bound framebuffer.
class RenderbufferGuard {
 public:
  // Needs the read's framebuffer bound, since the storage is attached to it. It takes the same
  // colour attachment that readTextureLevel may have tried with the texture, and so replaces that
  // texture there.
  RenderbufferGuard(const Procs& p, GLenum format, GLsizei width, GLsizei height) : p_(p) {
    saved_ = integer(GL_RENDERBUFFER_BINDING);
    p_.genRenderbuffers(1, &name_);
    p_.bindRenderbuffer(GL_RENDERBUFFER, name_);
    p_.renderbufferStorage(GL_RENDERBUFFER, format, width, height);
    p_.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, name_);
  }
  // Deleting the renderbuffer takes the pixels with it, so drawLevel keeps this guard until after
  // glReadPixels.
  ~RenderbufferGuard() {
    p_.bindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(saved_));
    p_.deleteRenderbuffers(1, &name_);
  }
  RenderbufferGuard(const RenderbufferGuard&) = delete;
  RenderbufferGuard& operator=(const RenderbufferGuard&) = delete;

 private:
  const Procs& p_;
  GLint saved_ = 0;
  GLuint name_ = 0;
};

// ES 2.0 samples a level above 0 only from a complete chain: every level
// down to 1 x 1, each side halved rounding down, one internal format.
bool wholeChainUploaded(GLuint texture, const UploadedLevel& base) {
  // Walks tavix's own record of uploads, not the GL. For a 5 x 3 level 0 it expects 2 x 1 and then
  // 1 x 1; a missing level, other sides or another format gives false. A 1 x 1 level 0 is a whole
  // chain by itself.
  UploadedLevel level0;
  if (!uploadedLevel(texture, 0, &level0) || level0.internalFormat != base.internalFormat)
    return false;
  std::int32_t w = level0.width, h = level0.height;
  for (GLint level = 1; w > 1 || h > 1; ++level) {
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
    UploadedLevel l;
    if (!uploadedLevel(texture, level, &l) || l.width != w || l.height != h ||
        l.internalFormat != base.internalFormat)
      return false;
  }
  return true;
}

// Draws level `level` (width x height, stored as `stored`) of the bound
// texture into a renderbuffer attached to the bound framebuffer; the
// pixels are then read from it. 0 with the reason recorded.
int drawLevel(const Procs& procs, const GlCaps& caps, const ReadBack& rb, GLuint texture,
              GLint level, const UploadedLevel& sides, const StoredFormat& stored,
              const PixelRead& read, unsigned char* pixels) {
  // The caller's table is const and holds the framebuffer calls; findDrawProcs adds the drawing
  // calls to this copy, which the guards below refer to.
  Procs p = procs;
  const GLenum target = drawTargetFormat(caps, stored);
  if (target == 0 || rb.draw == DrawPass::None || !findDrawProcs(p, rb.draw))
    return loadFailed(LOAD_ERROR_UNSUPPORTED);
  float bias = 0;
  if (rb.draw == DrawPass::Glsl100 && level > 0) {
    UploadedLevel level0;
    if (!wholeChainUploaded(texture, sides) || !uploadedLevel(texture, 0, &level0))
      return loadFailed(LOAD_ERROR_UNSUPPORTED);
    // One pixel steps level0 / level texels of level 0 along each side.
    const double rho = std::fmax(static_cast<double>(level0.width) / sides.width,
                                 static_cast<double>(level0.height) / sides.height);
    // The GL's own level of detail is log2(rho), so the bias is what is left to reach the level.
    // Level 1 of a 5 x 3 texture is 2 x 1: the ratios are 2.5 and 3, rho is 3, log2 is about 1.585
    // and the bias about -0.585. For 8 x 8 at level 2 it is 2 - log2(4) = 0.
    bias = static_cast<float>(level - std::log2(rho));
  }
  RenderbufferGuard renderbuffer(p, target, sides.width, sides.height);
  // The format chosen may still not be renderable here. The GL errors of the attempt are dropped
  // so that they do not surface in a later check.
  if (p.checkFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    discardGlErrors();
    return loadFailed(LOAD_ERROR_UNSUPPORTED);
  }
  const GLuint program = linkProgram(p, rb.draw);
  if (program == 0) {
    discardGlErrors();
    return loadFailed(LOAD_ERROR_UNSUPPORTED);
  }
  {
    // The inner block ends the guard right after the draw, so the program's state is back before
    // the shader program is deleted, while the renderbuffer stays attached for the read.
    DrawGuard draw(p, rb.draw, sides.width, sides.height, level);
    // The uniform calls below write to the program in use, so this must come before them.
    p.useProgram(program);
    p.uniform1i(p.getUniformLocation(program, "level"), draw.unit());
    if (rb.draw == DrawPass::Glsl100) {
      p.uniform2f(p.getUniformLocation(program, "sides"), static_cast<GLfloat>(sides.width),
                  static_cast<GLfloat>(sides.height));
      p.uniform1f(p.getUniformLocation(program, "bias"), bias);
    }
    glDrawArrays(GL_TRIANGLES, 0, 3);
  }
  p.deleteProgram(program);
  // The errors are checked before the read as well, so a draw the GL refused is not followed by
  // reading undefined pixels.
  if (glRefused()) return 0;
  glReadPixels(0, 0, sides.width, sides.height, read.format, read.type, pixels);
  return !glRefused();
}

// The sides and format of the bound texture's level, from the GL where it
// can tell them, else from what tavix uploaded. 0 with the reason recorded.
int levelSides(const ReadBack& rb, GLuint texture, GLint level, UploadedLevel* out) {
  if (!rb.levelQuery) {
    if (!uploadedLevel(texture, level, out)) return loadFailed(LOAD_ERROR_UNSUPPORTED);
    return 1;
  }
#if TAVIX_GLES2
  // ES has this query only from 3.1 on, so its header may not declare it and the address is looked
  // up.
  void(APIENTRY * getLevelParameter)(GLenum, GLint, GLenum, GLint*) = nullptr;
  if (!find(getLevelParameter, "glGetTexLevelParameteriv"))
    return loadFailed(LOAD_ERROR_UNSUPPORTED);
#else
  auto getLevelParameter = glGetTexLevelParameteriv;
#endif
  getLevelParameter(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &out->width);
  getLevelParameter(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &out->height);
  getLevelParameter(GL_TEXTURE_2D, level, GL_TEXTURE_INTERNAL_FORMAT, &out->internalFormat);
  // An error here is a level out of range.
  if (glGetError() != GL_NO_ERROR) {
    discardGlErrors();
    return loadFailed(LOAD_ERROR_NO_TEXTURE);
  }
  // A level that was never given storage reports sides of 0 without any error, so it is caught
  // here.
  if (out->width <= 0 || out->height <= 0) return loadFailed(LOAD_ERROR_NO_TEXTURE);
  return 1;
}

// out.read must be set before the call, as the stride comes from it: 5 pixels of 3 channels and 2
// bytes give 30 bytes a row, and 4 rows give 120. The factors are widened to size_t before
// multiplying, and at least 1 byte is requested, so a null result means that memory ran out.
Buffer allocatePixels(ReadPixels& out, std::int32_t width, std::int32_t height) {
  out.width = width;
  out.height = height;
  out.stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(out.read.readChannels) *
               static_cast<std::size_t>(out.read.sampleBytes);
  const std::size_t bytes = out.stride * static_cast<std::size_t>(height);
  return Buffer(static_cast<unsigned char*>(std::malloc(bytes > 0 ? bytes : 1)));
}

}  // namespace

int readScreen(GLint x, GLint y, GLsizei width, GLsizei height, int channels, ReadPixels& out) {
  if (width <= 0 || height <= 0) return loadFailed(LOAD_ERROR_NO_TEXTURE);
  // Errors left over from the program are cleared first, so that glRefused at the end speaks of
  // this read.
  discardGlErrors();
  const GlCaps caps = queryGlCaps();
  out.read = screenRead(caps, channels);
  out.bottomUp = true;
  out.pixels = allocatePixels(out, width, height);
  if (!out.pixels) return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
  // Made after the allocation, so running out of memory returns with the pack state untouched. The
  // return value is worked out before the guard puts that state back.
  PackGuard pack(readBackFor(caps));
  glReadPixels(x, y, width, height, out.read.format, out.read.type, out.pixels.get());
  return !glRefused();
}

// Tries the ways of reading in turn: glGetTexImage where the context has it, then the level
// attached to a framebuffer, then the level drawn into a renderbuffer. The pixels land in out's
// buffer whichever way succeeds.
int readTextureLevel(GLuint texture, GLint level, bool withAlpha, ReadPixels& out) {
  discardGlErrors();
  if (texture == 0 || !glIsTexture(texture)) {
    // The GL may hand out a deleted name again, and records kept under it would then describe the
    // wrong texture.
    forgetUploadedLevels(texture);
    return loadFailed(LOAD_ERROR_NO_TEXTURE);
  }
  if (level < 0 || level > 30) return loadFailed(LOAD_ERROR_NO_TEXTURE);
  const GlCaps caps = queryGlCaps();
  const ReadBack rb = readBackFor(caps);

  // Declared before the other guards and so destroyed last: they work on this texture while it is
  // bound.
  TextureGuard bound(texture);
  if (glGetError() != GL_NO_ERROR) {  // a texture of another target
    discardGlErrors();
    return loadFailed(LOAD_ERROR_NO_TEXTURE);
  }
  UploadedLevel sides;
  if (!levelSides(rb, texture, level, &sides)) return 0;
  const StoredFormat stored = storedFormat(sides.internalFormat);
  // No channels means that the internal format is not one the reader can handle.
  if (stored.channels == 0) return loadFailed(LOAD_ERROR_UNSUPPORTED);
  const int channels = fileChannels(stored, withAlpha);
  out.bottomUp = false;

#if !TAVIX_GLES2
  if (rb.texImage) {
    out.read = texImageRead(stored, channels);
    out.pixels = allocatePixels(out, sides.width, sides.height);
    if (!out.pixels) return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
    PackGuard pack(rb);
    glGetTexImage(GL_TEXTURE_2D, level, out.read.format, out.read.type, out.pixels.get());
    return !glRefused();
  }
#endif

  // ES: the level attached to a framebuffer, or drawn into one.
  Procs p;
  // Needed by both remaining ways, since drawing also goes through the read's own framebuffer.
  if (!findFramebufferProcs(p)) return loadFailed(LOAD_ERROR_UNSUPPORTED);
  out.read = framebufferRead(stored, channels);
  out.pixels = allocatePixels(out, sides.width, sides.height);
  if (!out.pixels) return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
  PackGuard pack(rb);
  FramebufferGuard framebuffer(p, rb);
  if (levelAttaches(caps, level)) {
    p.framebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, level);
    // Some formats can be sampled but not attached, luminance on ES among them. An incomplete
    // framebuffer is therefore no failure yet: the errors are dropped and the level is drawn
    // instead.
    if (p.checkFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
      glReadPixels(0, 0, sides.width, sides.height, out.read.format, out.read.type,
                   out.pixels.get());
      return !glRefused();
    }
    discardGlErrors();
  }
  // Reuses the framebuffer, the pack state and the buffer set up above; out.read was chosen before
  // and fits both ways.
  return drawLevel(p, caps, rb, texture, level, sides, stored, out.read, out.pixels.get());
}

}  // namespace detail
}  // namespace tavix
