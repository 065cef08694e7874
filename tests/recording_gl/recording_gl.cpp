/*
 * Plays the part of a GL for tests: each entry point appends a Call to one shared, process-wide
 * State and answers from the tables that tests fill in beforehand. Calls that pass pixels or a
 * colour table also keep a copy of the bytes, unpacked by the alignment in force. A test runs
 * reset() first, sets its answers, lets the loader run, then inspects the log through calls(),
 * callsNamed() or count(). Nothing here locks the state, so GL calls and inspection belong on one
 * thread.
 */
#include "recording_gl.h"

#include <cstring>
#include <map>
#include <memory>

namespace recording_gl {
namespace {

struct State {
  std::vector<Call> calls;
  std::map<GLenum, std::unique_ptr<std::string>> strings;  // null: answer null
  std::map<GLenum, GLint> integers;
  GLuint nextTexture = 1;
};

State& state() {
  static State s;
  return s;
}

// Returns a reference into the calls vector so the caller can add text or bytes. It is valid only
// until the next record() or clear, since growth may move the elements.
Call& record(const char* name, std::initializer_list<long long> args) {
  State& s = state();
  Call call;
  call.name = name;
  call.args = args;
  call.unpackAlignment = s.integers[GL_UNPACK_ALIGNMENT];
  s.calls.push_back(std::move(call));
  return s.calls.back();
}

std::size_t components(GLenum format) {
  switch (format) {
    case GL_COLOR_INDEX:
    case GL_LUMINANCE:
    case GL_ALPHA:
    case GL_RED:
      return 1;
    case GL_LUMINANCE_ALPHA:
      return 2;
    case GL_RGB:
      return 3;
    case GL_RGBA:
      return 4;
    default:
      return 0;
  }
}

// The bytes a GL reads for an image of width x height pixels: each row
// starts at a multiple of the unpack alignment.
std::vector<unsigned char> readImage(const void* data, GLsizei width, GLsizei height, GLenum format,
                                     GLenum type) {
  const std::size_t c = components(format);
  if (!data || type != GL_UNSIGNED_BYTE || c == 0 || width <= 0 || height <= 0) return {};
  const std::size_t row = static_cast<std::size_t>(width) * c;
  const std::size_t alignment = static_cast<std::size_t>(state().integers[GL_UNPACK_ALIGNMENT]);
  // Rounds the row up to a multiple of the alignment: 3 RGB pixels are 9 bytes, so alignment 4
  // gives (9 + 3) / 4 * 4 = 12. Alignment 1 leaves 9.
  const std::size_t stride = alignment > 1 ? (row + alignment - 1) / alignment * alignment : row;
  const auto* p = static_cast<const unsigned char*>(data);
  std::vector<unsigned char> out;
  out.reserve(row * static_cast<std::size_t>(height));
  // Keeps the pixels and drops the padding, so two such rows give 18 bytes. Padding after the last
  // row is not read, so the source may end there.
  for (GLsizei y = 0; y < height; ++y, p += stride) out.insert(out.end(), p, p + row);
  return out;
}

void APIENTRY colorTable(GLenum target, GLenum internalFormat, GLsizei width, GLenum format,
                         GLenum type, const void* table) {
  Call& call = record("glColorTableEXT", {target, internalFormat, width, format, type});
  // Filling call after record() works because readImage records nothing itself. The table is read
  // as an image one row high.
  call.bytes = readImage(table, width, 1, format, type);
}

void* answerLookup(const char* name) {
  return std::strcmp(name, "glColorTableEXT") == 0 ? reinterpret_cast<void*>(&colorTable) : nullptr;
}

}  // namespace

void reset() {
  State& s = state();
  s.calls.clear();
  s.strings.clear();
  s.integers.clear();
  // Must follow the clear: readImage and record take the alignment from this map, and a missing
  // entry would read as 0.
  s.integers[GL_PACK_ALIGNMENT] = 4;
  s.integers[GL_UNPACK_ALIGNMENT] = 4;
  s.nextTexture = 1;
}

void clearCalls() { state().calls.clear(); }

void setString(GLenum name, const char* value) {
  // Copies the text, so the caller's buffer may go. Replacing an entry ends the life of the
  // pointer glGetString gave out for it.
  state().strings[name] = value ? std::make_unique<std::string>(value) : nullptr;
}

void setInteger(GLenum name, GLint value) { state().integers[name] = value; }

GLint integer(GLenum name) { return state().integers[name]; }

const std::vector<Call>& calls() { return state().calls; }

std::vector<Call> callsNamed(const std::string& name) {
  std::vector<Call> out;
  for (const Call& c : state().calls)
    if (c.name == name) out.push_back(c);
  return out;
}

std::size_t count(const std::string& name) { return callsNamed(name).size(); }

std::size_t stringFetches(GLenum name) {
  std::size_t n = 0;
  // The name test comes first because some calls, such as "lookup", have no args[0].
  for (const Call& c : state().calls)
    if (c.name == "glGetString" && c.args[0] == static_cast<long long>(name)) ++n;
  return n;
}

void* lookup(const char* name) {
  record("lookup", {}).text = name;
  return answerLookup(name);
}

void* nullLookup(const char* name) {
  record("lookup", {}).text = name;
  return nullptr;
}

}  // namespace recording_gl

using recording_gl::record;

// ---- The GL entry points, with the C linkage <GL/gl.h> declares. ----

const GLubyte* GLAPIENTRY glGetString(GLenum name) {
  record("glGetString", {name});
  auto& strings = recording_gl::state().strings;
  const auto it = strings.find(name);
  if (it == strings.end() || !it->second) return nullptr;
  return reinterpret_cast<const GLubyte*>(it->second->c_str());
}

void GLAPIENTRY glGetIntegerv(GLenum pname, GLint* params) {
  record("glGetIntegerv", {pname});
  auto& integers = recording_gl::state().integers;
  const auto it = integers.find(pname);
  // An unknown name leaves *params untouched, so the caller keeps whatever it held before.
  if (it != integers.end()) *params = it->second;
}

void GLAPIENTRY glPixelStorei(GLenum pname, GLint param) {
  record("glPixelStorei", {pname, param});
  // Stored after recording, so the Call shows the old alignment: after reset(), setting
  // GL_UNPACK_ALIGNMENT to 1 is logged with unpackAlignment 4, and the next call with 1.
  recording_gl::state().integers[pname] = param;
}

void GLAPIENTRY glTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width,
                             GLsizei height, GLint border, GLenum format, GLenum type,
                             const GLvoid* pixels) {
  recording_gl::Call& call =
      record("glTexImage2D", {target, level, internalFormat, width, height, border, format, type});
  call.bytes = recording_gl::readImage(pixels, width, height, format, type);
}

void GLAPIENTRY glTexSubImage2D(GLenum target, GLint level, GLint xoffset, GLint yoffset,
                                GLsizei width, GLsizei height, GLenum format, GLenum type,
                                const GLvoid* pixels) {
  recording_gl::Call& call =
      record("glTexSubImage2D", {target, level, xoffset, yoffset, width, height, format, type});
  call.bytes = recording_gl::readImage(pixels, width, height, format, type);
}

// No level of any texture holds an image here.
void GLAPIENTRY glGetTexLevelParameteriv(GLenum target, GLint level, GLenum pname, GLint* params) {
  record("glGetTexLevelParameteriv", {target, level, pname});
  *params = 0;
}

void GLAPIENTRY glGenTextures(GLsizei n, GLuint* textures) {
  record("glGenTextures", {n});
  // Names count up and are not reused after glDeleteTextures: following reset(), n = 3 gives 1, 2,
  // 3 and the next call starts at 4.
  for (GLsizei i = 0; i < n; ++i) textures[i] = recording_gl::state().nextTexture++;
}

void GLAPIENTRY glDeleteTextures(GLsizei n, const GLuint* textures) {
  // Logs the count and the first name only; the check on n avoids reading an empty array.
  record("glDeleteTextures", {n, n > 0 ? textures[0] : 0});
}

void GLAPIENTRY glBindTexture(GLenum target, GLuint texture) {
  record("glBindTexture", {target, texture});
}

void GLAPIENTRY glTexParameteri(GLenum target, GLenum pname, GLint param) {
  record("glTexParameteri", {target, pname, param});
}

GLboolean GLAPIENTRY glIsTexture(GLuint texture) {
  record("glIsTexture", {texture});
  return GL_TRUE;
}

GLenum GLAPIENTRY glGetError(void) {
  record("glGetError", {});
  return GL_NO_ERROR;
}

// The GLX lookup the loader falls back on when no program lookup is set.
extern "C" void (*glXGetProcAddressARB(const GLubyte* name))() {
  const char* text = reinterpret_cast<const char*>(name);
  // Logged under its own name so that a test can tell this fallback from a program's lookup.
  record("glXGetProcAddressARB", {}).text = text;
  return reinterpret_cast<void (*)()>(recording_gl::answerLookup(text));
}
