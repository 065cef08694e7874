// A stand-in for libGL that records what the loader asks of it. It exports
// the GL 1.1 functions the loader calls (every texture level reads back as
// holding no image) (and glXGetProcAddressARB), answers
// glGetString and glGetIntegerv with values the test sets, offers
// glColorTableEXT through a lookup, and keeps every call with its arguments
// and the bytes it passed, read the way a GL reads them (rows padded to the
// unpack alignment in force). A program links it instead of libGL.
#ifndef TAVIX_TEST_RECORDING_GL_H
#define TAVIX_TEST_RECORDING_GL_H

#include <GL/gl.h>

#include <cstddef>
#include <string>
#include <vector>

namespace recording_gl {

struct Call {
  std::string name;                  // "glTexImage2D", "lookup", ...
  std::vector<long long> args;       // the integer arguments, in order
  std::string text;                  // a name argument (lookups)
  std::vector<unsigned char> bytes;  // pixels or colour table passed in
  GLint unpackAlignment = 0;         // GL_UNPACK_ALIGNMENT at the call
};

// Forgets every call and answer: glGetString gives null for every name,
// glGetIntegerv knows only the two alignments (both 4 again), and the next
// texture name is 1.
void reset();
// Forgets the calls made so far; the answers stay.
void clearCalls();
// The answer glGetString gives for `name`; null makes it answer null.
void setString(GLenum name, const char* value);
// The answer glGetIntegerv gives for `name` (the alignments included).
void setInteger(GLenum name, GLint value);
GLint integer(GLenum name);

const std::vector<Call>& calls();
// The calls of one name, in order; how many there were.
std::vector<Call> callsNamed(const std::string& name);
std::size_t count(const std::string& name);
// glGetString calls for `name`.
std::size_t stringFetches(GLenum name);

// Lookups a test hands to tavix::setGlProcLookup. Both are recorded as
// "lookup" calls with the name asked for. `lookup` gives this GL's
// glColorTableEXT for "glColorTableEXT" and null for anything else;
// `nullLookup` gives null for everything.
void* lookup(const char* name);
void* nullLookup(const char* name);
// glXGetProcAddressARB is recorded under its own name and answers as `lookup`.

}  // namespace recording_gl

#endif
