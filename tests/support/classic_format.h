// What the classic loads give in the context the tests run in: the desktop
// build's compatibility context, or the ES build's ES 3.x one. The values
// are written out here, kind by kind, so that a test checks the loader's
// choice against them rather than against the loader's own table.
#ifndef TAVIX_TEST_CLASSIC_FORMAT_H
#define TAVIX_TEST_CLASSIC_FORMAT_H

#include "internal.h"

namespace tavix_test {

// The internal format the GL reports for a classic RGB (3) or RGBA (4)
// texture: the component count in a legacy context, sized RGB8 / RGBA8 in
// core and ES 3.x contexts, unsized RGB / RGBA in ES 2.0.
inline GLint classicInternalFormat(int channels) {
  switch (tavix::detail::queryGlCaps().kind) {
    case tavix::detail::GlKind::Legacy: return channels;
    case tavix::detail::GlKind::Es2: return channels == 4 ? GL_RGBA : GL_RGB;
    default: return channels == 4 ? GL_RGBA8 : GL_RGB8;
  }
}

// The wrap mode a texture gets for GL_CLAMP: GL_CLAMP itself in a legacy
// context, GL_CLAMP_TO_EDGE in every other.
inline GLint classicClamp() {
  return tavix::detail::queryGlCaps().kind == tavix::detail::GlKind::Legacy ? GL_CLAMP
                                                                              : GL_CLAMP_TO_EDGE;
}

}  // namespace tavix_test

#endif
