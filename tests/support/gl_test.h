// The GoogleTest fixture for loader tests on the headless context.
#ifndef TAVIX_TEST_GL_TEST_H
#define TAVIX_TEST_GL_TEST_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "gl_context.h"
#include "loader_state.h"
#include "readback.h"

namespace tavix_test {

// Base fixture: every test starts with the process's context current (of
// the kind TAVIX_TEST_CONTEXT names), a fresh texture object bound to
// GL_TEXTURE_2D, default pixel-store alignments and the loader's default
// settings (restored after the test too); the GL error flag is cleared
// before the test.
class GlTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The same start in a context of `kind` (useContext) in place of the
  // process's own, for cases instantiated by kind (kindsOfThisRun): a
  // parameterised fixture's SetUp calls it instead of GlTest::SetUp. The
  // loader's GL capability caches are cleared before and after the case,
  // and the process's own context is current again after it.
  void enterKind(ContextKind kind);
  unsigned texture_ = 0;

 private:
  void start(bool current, const char* what);
  bool ownContext_ = true;
};

// Kinds by name in test messages, and as the names of cases instantiated
// by kind alone (INSTANTIATE_TEST_SUITE_P's last argument).
inline void PrintTo(ContextKind kind, std::ostream* out) { *out << contextKindName(kind); }
inline std::string kindCaseName(const ::testing::TestParamInfo<ContextKind>& info) {
  return contextKindName(info.param);
}

// Whether `level` has the internal format the loader's classic loads give
// `components` (3 or 4) channels in the current kind (classicInternalFormat):
// compared as such where the kind tells internal formats, by the pixel
// format the level takes (GL_RGB or GL_RGBA) in ES 3.0, which does not.
::testing::AssertionResult hasClassicFormat(const Level& level, int components);

}  // namespace tavix_test

#endif
