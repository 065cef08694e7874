// The outer entries: texture objects, files, and what a failure leaves.
#include <gtest/gtest.h>

#include <string>

#include "gl_test.h"
#include "internal.h"
#include "png_fixture.h"
#include "readback.h"

using namespace tavix_test;

namespace {

Bytes rgbaFile() {
  PngImage img;
  img.width = 2;
  img.height = 2;
  img.colorType = 6;
  img.rows = {255, 0, 0, 10, 0, 255, 0, 20, 0, 0, 255, 30, 9, 9, 9, 40};
  return encodePng(img);
}

GLint boundTexture() { return integerState(GL_TEXTURE_BINDING_2D); }

using EntryTest = GlTest;

TEST_F(EntryTest, CreateTextureObjectTakesMagnifyingFilterFirst) {
  const GLuint name = tavix::createTextureObject(GL_CLAMP, GL_NEAREST, GL_LINEAR);
  ASSERT_NE(name, 0u);
  EXPECT_EQ(boundTexture(), static_cast<GLint>(name));
  EXPECT_EQ(texParameter(GL_TEXTURE_WRAP_S), GL_CLAMP);
  EXPECT_EQ(texParameter(GL_TEXTURE_WRAP_T), GL_CLAMP);
  EXPECT_EQ(texParameter(GL_TEXTURE_MAG_FILTER), GL_NEAREST);
  EXPECT_EQ(texParameter(GL_TEXTURE_MIN_FILTER), GL_LINEAR);
  glDeleteTextures(1, &name);
}

TEST_F(EntryTest, BindPngTextureLoadsIntoANewBoundTexture) {
  const std::string path = writeTempFile(rgbaFile());
  tavix::ImageInfo info{};
  const GLuint name = tavix::bindPngTexture(path.c_str(), 0, tavix::ALPHA_FROM_FILE, &info,
                                            GL_REPEAT, GL_LINEAR, GL_NEAREST);
  ASSERT_NE(name, 0u);
  EXPECT_NE(name, texture_);
  EXPECT_EQ(boundTexture(), static_cast<GLint>(name));
  EXPECT_EQ(texParameter(GL_TEXTURE_MIN_FILTER), GL_LINEAR);
  EXPECT_EQ(texParameter(GL_TEXTURE_MAG_FILTER), GL_NEAREST);
  EXPECT_EQ(texParameter(GL_TEXTURE_WRAP_S), GL_REPEAT);
  EXPECT_EQ(info.width, 2);
  EXPECT_EQ(info.height, 2);
  EXPECT_EQ(info.depth, 8);
  EXPECT_EQ(info.alpha, 8);
  const Level level = readLevel(0);
  EXPECT_EQ(level.internalFormat, 4);
  EXPECT_EQ(level.rgba, (std::vector<unsigned char>{255, 0, 0, 10, 0, 255, 0, 20, 0, 0, 255, 30,
                                                    9, 9, 9, 40}));
  glDeleteTextures(1, &name);
}

TEST_F(EntryTest, AlphaBitsFollowTheMode) {
  const std::string path = writeTempFile(rgbaFile());
  const std::pair<tavix::AlphaMode, int> cases[] = {
      {tavix::ALPHA_FROM_FILE, 8}, {tavix::ALPHA_NONE, 0}, {tavix::ALPHA_SUM, 8}};
  for (const auto& c : cases) {
    tavix::ImageInfo info{};
    ASSERT_EQ(tavix::loadPngFile(path.c_str(), 0, c.first, &info), 1) << c.first;
    EXPECT_EQ(info.alpha, c.second) << c.first;
    EXPECT_EQ(readLevel(0).internalFormat, c.second ? 4 : 3);
  }
}

TEST_F(EntryTest, NullInfoLoadsTheSame) {
  const std::string path = writeTempFile(rgbaFile());
  ASSERT_EQ(tavix::loadPngFile(path.c_str(), 0, tavix::ALPHA_FROM_FILE, nullptr), 1);
  EXPECT_EQ(readLevel(0).width, 2);
}

TEST_F(EntryTest, MissingFileFailsWithoutTouchingInfoOrTheBoundTexture) {
  const char* missing = "/nonexistent/tavix/none.png";
  tavix::ImageInfo info{7, 7, 7, 7};
  EXPECT_EQ(tavix::loadPngFile(missing, 0, tavix::ALPHA_NONE, &info), 0);
  EXPECT_EQ(info.width, 7);
  EXPECT_EQ(info.alpha, 7);
  EXPECT_EQ(boundTexture(), static_cast<GLint>(texture_));
  EXPECT_EQ(readLevel(0).width, 0);
  EXPECT_EQ(tavix::loadPngFile(nullptr, 0, tavix::ALPHA_NONE, &info), 0);
}

TEST_F(EntryTest, FailedBindLeavesItsNewTextureBoundWithParametersAndNoImage) {
  const std::string notPng = writeTempFile(Bytes(64, 'x'), ".txt");
  for (const std::string& path : {std::string("/nonexistent/none.png"), notPng}) {
    SCOPED_TRACE(path);
    tavix::ImageInfo info{7, 7, 7, 7};
    EXPECT_EQ(tavix::bindPngTexture(path.c_str(), 0, tavix::ALPHA_NONE, &info, GL_CLAMP,
                                    GL_LINEAR, GL_NEAREST),
              0u);
    EXPECT_EQ(info.width, 7);
    const GLint created = boundTexture();
    EXPECT_NE(created, static_cast<GLint>(texture_));
    EXPECT_EQ(glIsTexture(static_cast<GLuint>(created)), GL_TRUE);
    EXPECT_EQ(texParameter(GL_TEXTURE_WRAP_S), GL_CLAMP);
    EXPECT_EQ(texParameter(GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(texParameter(GL_TEXTURE_MAG_FILTER), GL_NEAREST);
    EXPECT_EQ(readLevel(0).width, 0);
    const GLuint name = static_cast<GLuint>(created);
    glDeleteTextures(1, &name);
  }
}

TEST_F(EntryTest, StreamIsReadFromItsPositionAndLeftOpen) {
  Bytes withPrefix(5, 'z');
  const Bytes png = rgbaFile();
  withPrefix.insert(withPrefix.end(), png.begin(), png.end());
  std::FILE* f = openMemory(withPrefix);
  std::fseek(f, 5, SEEK_SET);
  EXPECT_EQ(tavix::loadPngStream(f, 0, tavix::ALPHA_NONE, nullptr), 1);
  EXPECT_EQ(std::fseek(f, 0, SEEK_SET), 0) << "the stream is still open";
  std::fclose(f);
  EXPECT_EQ(tavix::loadPngStream(nullptr, 0, tavix::ALPHA_NONE, nullptr), 0);
}

}  // namespace
