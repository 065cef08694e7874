// Headless OpenGL contexts (EGL, surfaceless, Mesa's software renderer) of
// every kind the loader meets; no X server needed.
//
// The environment variable TAVIX_TEST_CONTEXT names the kind of the
// process's context (unset: compat, or es32 in the ES-only build, which has
// only the ES kinds):
//   compat  GL 4.5 compatibility profile (a legacy context)
//   gl21    GL 2.1 (legacy), through MESA_GL_VERSION_OVERRIDE=2.1
//   core33  GL 3.3 core profile, through MESA_GL_VERSION_OVERRIDE=3.3
//   core45  GL 4.5 core profile
//   es20    OpenGL ES 2.0, through MESA_GLES_VERSION_OVERRIDE=2.0
//   es30    OpenGL ES 3.0, through MESA_GLES_VERSION_OVERRIDE=3.0
//   es32    OpenGL ES 3.2
// and, for tests of contexts that lack a feature (extensions hidden through
// MESA_EXTENSION_OVERRIDE):
//   gl20         GL 2.0
//   gl14         GL 1.4 without GL_ARB_texture_non_power_of_two,
//                GL_EXT_texture_sRGB and GL_EXT_framebuffer_object
//   core32       GL 3.2 core profile without GL_ARB_texture_swizzle and
//                GL_EXT_texture_swizzle
//   es20pot      OpenGL ES 2.0 without GL_OES_texture_npot
//   gl21noarray  GL 2.1 without GL_EXT_texture_array
// Mesa reads its overrides once per process, so the overridden kinds exist
// only in a process of their own: ensureGlContext sets the variables before
// EGL is initialised (TAVIX_TEST_CONTEXT=gl14 is all a process needs). A
// context whose GL_VERSION is not the kind's (an override that did not
// apply) counts as a failure. tests/CMakeLists.txt runs a whole program in
// a kind (tavix_kind_runs).
#ifndef TAVIX_TEST_GL_CONTEXT_H
#define TAVIX_TEST_GL_CONTEXT_H

#include <tavix/loader.h>  // the build's GL headers, desktop or ES

#include "gl_functions.h"

#include <functional>
#include <vector>

namespace tavix_test {

enum class ContextKind {
  Compat, Gl21, Core33, Core45, Es20, Es30, Es32, Gl20, Gl14, Core32, Es20Pot, Gl21NoArray,
  Gl31Fc  // a forward-compatible GL 3.1: no profiles, nothing deprecated left
};

// Makes the process's context current (the first call creates it, of the
// kind TAVIX_TEST_CONTEXT names). False, with the reason on standard error,
// if the name is unknown, EGL failed or the GL is not of that kind.
bool ensureGlContext();

// Makes a context of `kind` current in this process: the process's own when
// it is of that kind, else one made on first use and kept. Only kinds that
// need no override (compat, core45, es32) can be made beside the process's
// own, and only in a process whose own kind needs none. Objects are not
// shared between these contexts. ensureGlContext() makes the process's own
// current again.
bool useContext(ContextKind kind);

// The kind of the context made current last through ensureGlContext or
// useContext.
ContextKind testContextKind();
// The kinds a program instantiates its cases for when it runs them side by
// side (GlTest::enterKind): the process's own kind, as TAVIX_TEST_CONTEXT
// names it, and, where that is compat, core45 and es32 as well. Known
// without making a context, so that cases can be instantiated by kind; a
// name that is no kind gives compat, whose cases then fail as
// ensureGlContext does.
std::vector<ContextKind> kindsOfThisRun();
// "compat", "gl21", ... as TAVIX_TEST_CONTEXT names it.
const char* contextKindName(ContextKind kind);

// Families of kinds, as the tests' expectations tell them apart.
bool isLegacyKind(ContextKind kind);  // compat, gl21, gl20, gl14, gl21noarray
bool isCoreKind(ContextKind kind);    // core33, core45, core32
bool isEsKind(ContextKind kind);      // es20, es30, es32, es20pot
bool isEs2Kind(ContextKind kind);     // es20, es20pot: OpenGL ES 2.0
// Whether the kind has glGetTexLevelParameteriv (GL, ES 3.1 and later).
bool hasLevelQuery(ContextKind kind);

// What the loader's classic loads must give in the current kind, from the
// tests' own table (never asked of the loader):
// the internal format of a texture of `components` (3 or 4) 8-bit channels:
// 3 / 4 in legacy contexts, GL_RGB8 / GL_RGBA8 in core and ES 3.x ones,
// GL_RGB / GL_RGBA in ES 2.0;
GLint classicInternalFormat(int components);
// the wrap mode createTextureObject leaves for `wrap`: GL_CLAMP, which only
// legacy contexts have, becomes GL_CLAMP_TO_EDGE elsewhere.
GLint createdWrap(GLint wrap);

// GL objects of the read-back that live in a shared context (see readback.h).
struct SharedReader {
  GLuint framebuffer = 0;
  GLuint renderbuffer = 0;
  GLuint program = 0;
};
// Runs `read` with a context that shares the current one's objects made
// current in its place (made on first use, one per context), then makes
// the current one current again: the GL errors, bindings and settings of
// `read` stay out of the test's context. False if no such context can be
// made.
bool inSharedContext(const std::function<void(SharedReader&)>& read);

}  // namespace tavix_test

#endif
