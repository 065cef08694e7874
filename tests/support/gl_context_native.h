// What gl_context.cpp asks of the window system: EGL's surfaceless
// contexts on Linux (gl_context_egl.cpp), WGL's on Windows
// (gl_context_wgl.cpp: under Wine, on the X server DISPLAY names).
#ifndef TAVIX_TEST_GL_CONTEXT_NATIVE_H
#define TAVIX_TEST_GL_CONTEXT_NATIVE_H

#include "gl_context.h"

namespace tavix_test {

struct KindInfo {
  ContextKind kind;
  const char* name;
  const char* overrideVariable;  // Mesa's variable for the exact version, or null
  const char* overrideValue;
  bool es;
  int askMajor;  // the version asked for; 0: none asked
  int askMinor;
  bool core;
  // What GL_VERSION must say: this version exactly where an override makes
  // it, at least this version elsewhere.
  int major;
  int minor;
  const char* hidden = nullptr;  // MESA_EXTENSION_OVERRIDE: the extensions hidden
};

namespace native {

using Context = void*;

// Mesa's overrides of kind `k` in force for this process: set before the
// first context (EGL), or, where Mesa reads the environment the program was
// started with (Wine), found set there. False, with the reason on standard
// error, when they cannot be.
bool applyOverrides(const KindInfo& k);
// What the contexts are made on: the display (EGL) or a hidden window
// (WGL). False when there is none.
bool open();
// A new context of kind `k`, sharing the objects of `share` unless it is
// null; null when none can be made.
Context create(const KindInfo& k, Context share);
// Makes `context` current (null: none); false when it cannot.
bool makeCurrent(Context context);
void destroy(Context context);

}  // namespace native
}  // namespace tavix_test

#endif
