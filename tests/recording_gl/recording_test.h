// What the test programs against the recording GL share: the GL and the
// loader as a fresh process finds them, and the fixture that starts every
// test so. Header-only: these programs build the loader's sources
// themselves (tests/CMakeLists.txt, tavix_recording_test).
#ifndef TAVIX_TEST_RECORDING_TEST_H
#define TAVIX_TEST_RECORDING_TEST_H

#include <gtest/gtest.h>

#include "loader_state.h"
#include "recording_gl.h"

namespace recording_gl {

// The extension string of a GL with paletted textures.
constexpr const char kPalettedExtensions[] = "GL_ARB_multitexture GL_EXT_paletted_texture";

// What the GL answers the loader.
struct Answers {
  const char* version = "1.1 Recording";          // GL_VERSION
  const char* extensions = kPalettedExtensions;  // GL_EXTENSIONS
  GLint maxTextureSize = 1024;                    // GL_MAX_TEXTURE_SIZE
};

// Every call and answer forgotten (reset()), the loader's state as in a
// fresh process (tavix_test::resetLoaderState), the GL answering as
// `answers` say and reached through the program's lookup (lookup()), so
// that the next load asks it afresh.
inline void freshGl(const Answers& answers = Answers()) {
  reset();
  tavix_test::resetLoaderState();
  setString(GL_EXTENSIONS, answers.extensions);
  setString(GL_VERSION, answers.version);
  setInteger(GL_MAX_TEXTURE_SIZE, answers.maxTextureSize);
  tavix::setGlProcLookup(lookup);
}

// The fixture: freshGl(answers) before every test (a program's fixture
// passes the answers its GL gives), the loader and the GL reset after it.
class RecordingTest : public ::testing::Test {
 protected:
  explicit RecordingTest(const Answers& answers = Answers()) : answers_(answers) {}
  void SetUp() override { freshGl(answers_); }
  void TearDown() override {
    tavix_test::resetLoaderState();
    reset();
  }

 private:
  Answers answers_;
};

}  // namespace recording_gl

#endif
