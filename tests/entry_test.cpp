// The outer entries: texture objects, files, memory, what a failure leaves
// and the reason it reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gl_test.h"
#include "core/plan.h"
#include "load_source.h"
#include "png_fixture.h"
#include "readback.h"

using namespace tavix_test;

namespace {

// A 2 x 2 image of colour type 6, four channels per pixel in two rows of eight bytes. The alphas
// 10, 20, 30 and 40 all differ, so a swapped pixel or a lost alpha shows up when the texture is
// read back.
Bytes rgbaFile() {
  PngImage img;
  img.width = 2;
  img.height = 2;
  img.colorType = 6;
  img.rows = {255, 0, 0, 10, 0, 255, 0, 20, 0, 0, 255, 30, 9, 9, 9, 40};
  return encodePng(img);
}

// The same sixteen bytes as the rows in rgbaFile; the two must be changed together. They can be
// compared directly because both sides are already powers of two, so the load does not resample
// them.
const std::vector<unsigned char> kRgbaPixels = {255, 0, 0, 10, 0, 255, 0, 20,
                                                0,   0, 255, 30, 9, 9, 9, 40};

// Signed, as the GL reports it, so callers cast their GLuint names before comparing.
GLint boundTexture() { return integerState(GL_TEXTURE_BINDING_2D); }

using EntryTest = GlTest;

// Names each test instance after its source. gtest needs these names to be unique within a suite
// and free of characters other than letters, digits and underscores.
std::string sourceParamName(const ::testing::TestParamInfo<Source>& info) {
  return sourceName(info.param);
}

// The same test through every source: loads through loadPngFile,
// loadPngStream and loadPngMemory.
class SourcedEntryTest : public GlTest, public ::testing::WithParamInterface<Source> {};
INSTANTIATE_TEST_SUITE_P(Sources, SourcedEntryTest,
                         ::testing::Values(Source::File, Source::Stream, Source::Memory),
                         sourceParamName);

// Binds through bindPngTexture (a file) and bindPngMemory.
class BindTest : public GlTest, public ::testing::WithParamInterface<Source> {};
// The failed-bind test below treats every source other than File as memory, so a third value here
// would need a branch of its own there.
INSTANTIATE_TEST_SUITE_P(Sources, BindTest, ::testing::Values(Source::File, Source::Memory),
                         sourceParamName);

// The two filters differ on purpose: the arguments are wrap, magnifying, minifying, and swapping
// the last two would fail the checks.
TEST_F(EntryTest, CreateTextureObjectTakesMagnifyingFilterFirst) {
  const GLuint name = tavix::createTextureObject(GL_CLAMP, GL_NEAREST, GL_LINEAR);
  ASSERT_NE(name, 0u);
  EXPECT_EQ(boundTexture(), static_cast<GLint>(name));
  EXPECT_EQ(texParameter(GL_TEXTURE_WRAP_S), createdWrap(GL_CLAMP));
  EXPECT_EQ(texParameter(GL_TEXTURE_WRAP_T), createdWrap(GL_CLAMP));
  EXPECT_EQ(texParameter(GL_TEXTURE_MAG_FILTER), GL_NEAREST);
  EXPECT_EQ(texParameter(GL_TEXTURE_MIN_FILTER), GL_LINEAR);
  glDeleteTextures(1, &name);
}

TEST_P(BindTest, LoadsIntoANewBoundTexture) {
  tavix::ImageInfo info{};
  // Here the minifying filter comes before the magnifying one, the reverse of createTextureObject:
  // GL_LINEAR must end up as MIN and GL_NEAREST as MAG.
  const GLuint name = bindThrough(GetParam(), rgbaFile(), 0, tavix::ALPHA_FROM_FILE, &info,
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
  // readLevel takes no texture name and relies on the current binding, so it has to run before the
  // new texture is deleted.
  const Level level = readLevel(0);
  EXPECT_TRUE(hasClassicFormat(level, 4));
  EXPECT_EQ(level.rgba, kRgbaPixels);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_NONE);
  glDeleteTextures(1, &name);
}

TEST_P(SourcedEntryTest, AlphaBitsFollowTheMode) {
  // Each mode is paired with the alpha bits it must report. ALPHA_SUM gives 8 and ALPHA_NONE gives
  // 0 although the file is the same; nonzero bits go with a four-component texture, zero with
  // three.
  const std::pair<tavix::AlphaMode, int> cases[] = {
      {tavix::ALPHA_FROM_FILE, 8}, {tavix::ALPHA_NONE, 0}, {tavix::ALPHA_SUM, 8}};
  for (const auto& c : cases) {
    tavix::ImageInfo info{};
    ASSERT_EQ(loadThrough(GetParam(), rgbaFile(), 0, c.first, &info), 1) << c.first;
    EXPECT_EQ(info.alpha, c.second) << c.first;
    EXPECT_TRUE(hasClassicFormat(readLevel(0), c.second ? 4 : 3));
  }
}

TEST_P(SourcedEntryTest, NullInfoLoadsTheSame) {
  ASSERT_EQ(loadThrough(GetParam(), rgbaFile(), 0, tavix::ALPHA_FROM_FILE, nullptr), 1);
  EXPECT_EQ(readLevel(0).rgba, kRgbaPixels);
}

// A missing file, a null path, a null FILE* and null data: nothing to read.
TEST_P(SourcedEntryTest, NoInputFailsWithoutTouchingInfoOrTheBoundTexture) {
  // Where a source has two ways of giving nothing, their results are added, so a sum of 0 means
  // neither call loaded anything. The reason is read once, after the second call.
  const auto loadNothing = [](tavix::ImageInfo* info) {
    switch (GetParam()) {
      case Source::File:
        return tavix::loadPngFile("/nonexistent/tavix/none.png", 0, tavix::ALPHA_NONE, info) +
               tavix::loadPngFile(nullptr, 0, tavix::ALPHA_NONE, info);
      case Source::Stream:
        return tavix::loadPngStream(nullptr, 0, tavix::ALPHA_NONE, info);
      case Source::Memory:
        return tavix::loadPngMemory(nullptr, 64, 0, tavix::ALPHA_NONE, info) +
               tavix::loadPngMemory(nullptr, 0, 0, tavix::ALPHA_NONE, info);
    }
    // Reached only for a source the switch does not handle; -1 then fails the comparison with 0.
    return -1;
  };
  // The sevens are markers: a failing load that wrote to info would replace them.
  tavix::ImageInfo info{7, 7, 7, 7};
  EXPECT_EQ(loadNothing(&info), 0);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_CANNOT_OPEN);
  EXPECT_EQ(info.width, 7);
  EXPECT_EQ(info.alpha, 7);
  EXPECT_EQ(boundTexture(), static_cast<GLint>(texture_));
  // Width 0 means level 0 of the fixture's texture still has no image.
  EXPECT_EQ(readLevel(0).width, 0);
}

TEST_P(BindTest, FailedBindLeavesItsNewTextureBoundWithParametersAndNoImage) {
  const Source source = GetParam();
  const auto bindNothing = [source](tavix::ImageInfo* info) {
    return source == Source::File
               ? tavix::bindPngTexture("/nonexistent/none.png", 0, tavix::ALPHA_NONE, info,
                                       GL_CLAMP, GL_LINEAR, GL_NEAREST)
               : tavix::bindPngMemory(nullptr, 64, 0, tavix::ALPHA_NONE, info, GL_CLAMP,
                                      GL_LINEAR, GL_NEAREST);
  };
  // 64 bytes are more than the eight-byte PNG signature, so the input is refused for its content
  // and not for being short.
  const auto bindNotPng = [source](tavix::ImageInfo* info) {
    return bindThrough(source, Bytes(64, 'x'), 0, tavix::ALPHA_NONE, info, GL_CLAMP, GL_LINEAR,
                       GL_NEAREST);
  };
  // The two lambdas have different types; std::function lets them share one table.
  const std::pair<tavix::LoadError, std::function<GLuint(tavix::ImageInfo*)>> cases[] = {
      {tavix::LOAD_ERROR_CANNOT_OPEN, bindNothing}, {tavix::LOAD_ERROR_NOT_PNG, bindNotPng}};
  for (const auto& c : cases) {
    SCOPED_TRACE(tavix::loadErrorText(c.first));
    tavix::ImageInfo info{7, 7, 7, 7};
    EXPECT_EQ(c.second(&info), 0u);
    EXPECT_EQ(tavix::lastLoadError(), c.first);
    EXPECT_EQ(info.width, 7);
    // The failed bind returned 0, so the current binding is the only way to learn the name it
    // created.
    const GLint created = boundTexture();
    EXPECT_NE(created, static_cast<GLint>(texture_));
    EXPECT_EQ(glIsTexture(static_cast<GLuint>(created)), GL_TRUE);
    EXPECT_EQ(texParameter(GL_TEXTURE_WRAP_S), createdWrap(GL_CLAMP));
    EXPECT_EQ(texParameter(GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(texParameter(GL_TEXTURE_MAG_FILTER), GL_NEAREST);
    EXPECT_EQ(readLevel(0).width, 0);
    const GLuint name = static_cast<GLuint>(created);
    // The caller was given no name to delete, so the test frees the texture through the binding.
    // The next round may get the same name again, which is harmless because names are compared
    // only with texture_.
    glDeleteTextures(1, &name);
  }
}

// On a thread with no current context the GL hands out no texture name:
// the bind entries give up before looking at their input.
TEST_P(BindTest, NoTextureNameFromTheGlIsReported) {
  GLuint name = 1;
  // Neither starting value is an expected result, so the test cannot pass unless the thread
  // assigns both.
  tavix::LoadError reason = -1;
  std::thread noContext([&] {
    name = bindThrough(GetParam(), rgbaFile(), 0, tavix::ALPHA_NONE, nullptr, GL_REPEAT,
                       GL_LINEAR, GL_LINEAR);
    // The reason is kept per thread and has to be fetched here; asking after the join would give
    // the main thread's.
    reason = tavix::lastLoadError();
  });
  noContext.join();
  EXPECT_EQ(name, 0u);
  EXPECT_EQ(reason, tavix::LOAD_ERROR_NO_TEXTURE);
  EXPECT_EQ(boundTexture(), static_cast<GLint>(texture_));
}

TEST_F(EntryTest, StreamIsReadFromItsPositionAndLeftOpen) {
  Bytes withPrefix(5, 'z');
  const Bytes png = rgbaFile();
  withPrefix.insert(withPrefix.end(), png.begin(), png.end());
  std::FILE* f = openMemory(withPrefix);
  // Had the loader rewound the stream, it would meet the five z bytes instead of the PNG signature
  // and fail.
  std::fseek(f, 5, SEEK_SET);
  EXPECT_EQ(tavix::loadPngStream(f, 0, tavix::ALPHA_NONE, nullptr), 1);
  EXPECT_EQ(std::fseek(f, 0, SEEK_SET), 0) << "the stream is still open";
  std::fclose(f);
}

// The loader reads exactly `size` bytes at `data`: what lies beyond them,
// here the rest of a valid PNG, is never read.
TEST_F(EntryTest, MemoryIsReadUpToItsSizeAndNoFurther) {
  Bytes buffer(3, 'z');  // the PNG starts at an odd address
  const Bytes png = rgbaFile();
  buffer.insert(buffer.end(), png.begin(), png.end());
  // Points into buffer, which must not grow from here on.
  const unsigned char* data = buffer.data() + 3;

  // Seven bytes cannot hold the eight-byte signature, so the input counts as not a PNG; from eight
  // bytes on, a cut file counts as damaged.
  EXPECT_EQ(tavix::loadPngMemory(data, 7, 0, tavix::ALPHA_NONE, nullptr), 0);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_NOT_PNG);
  // Eight bytes are the signature alone. The signature and the 25-byte IHDR chunk end at 33, so 40
  // stops one byte short of the next chunk's length and type, and info keeps its sevens. The last
  // size lacks only the final byte: info is filled in by then, yet no image is uploaded.
  for (std::size_t size : {std::size_t{8}, std::size_t{40}, png.size() - 1}) {
    SCOPED_TRACE(size);
    testing::internal::CaptureStderr();
    tavix::ImageInfo info{7, 7, 7, 7};
    EXPECT_EQ(tavix::loadPngMemory(data, size, 0, tavix::ALPHA_NONE, &info), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_DAMAGED);
    EXPECT_STREQ(tavix::lastLoadErrorMessage(), "Read Error");
    EXPECT_EQ(err, "libpng error: Read Error\n");
    EXPECT_EQ(readLevel(0).width, 0);
    EXPECT_EQ(info.width, size == png.size() - 1 ? 2 : 7) << "written once the header is read";
  }
  // The same pointer with the full size loads, so the failures above came from the size alone.
  EXPECT_EQ(tavix::loadPngMemory(data, png.size(), 0, tavix::ALPHA_FROM_FILE, nullptr), 1);
  EXPECT_EQ(readLevel(0).rgba, kRgbaPixels);
}

// --- Why a load failed ---

TEST_P(SourcedEntryTest, SuccessClearsTheReason) {
  // A thread of its own has made no load, whatever ran before in the process.
  tavix::LoadError beforeAnyLoad = -1;
  std::thread([&] { beforeAnyLoad = tavix::lastLoadError(); }).join();
  EXPECT_EQ(beforeAnyLoad, tavix::LOAD_ERROR_NONE) << "before any load";
  Bytes damaged = rgbaFile();
  // The closing IEND chunk takes 12 bytes, so cutting 20 also removes the last 8 bytes of the
  // chunk before it.
  damaged.resize(damaged.size() - 20);
  // libpng prints its error to stderr; capturing it keeps the expected failure out of the test
  // log.
  testing::internal::CaptureStderr();
  EXPECT_EQ(loadThrough(GetParam(), damaged, 0, tavix::ALPHA_NONE, nullptr), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_DAMAGED);
  EXPECT_STRNE(tavix::lastLoadErrorMessage(), "");
  // Runs on the same thread as the failure, so the old reason and message would still be there if
  // success did not clear them.
  EXPECT_EQ(loadThrough(GetParam(), rgbaFile(), 0, tavix::ALPHA_NONE, nullptr), 1);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_NONE);
  EXPECT_STREQ(tavix::lastLoadErrorMessage(), "");
}

// Closing fails when the descriptor under the FILE* is gone: the alpha
// callback, which runs while loadPngFile holds the file open, closes it.

TEST_F(EntryTest, FailedCloseIsReportedAfterACompleteLoad) {
  TAVIX_TEST_SKIP_ON_WINDOWS("a file's descriptor found through /proc/self/fd");
  const std::string closePath = writeTempFile(rgbaFile());
  closeFromAlphaCallback(closePath);
  tavix::ImageInfo info{7, 7, 7, 7};
  EXPECT_EQ(tavix::loadPngFile(closePath.c_str(), 0, tavix::ALPHA_FROM_CALLBACK, &info), 0);
  // Removed before the checks, so the callback does not stay set for later tests.
  tavix::setAlphaCallback(nullptr);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_CLOSE_FAILED);
  EXPECT_EQ(info.width, 2);
  EXPECT_EQ(info.alpha, 8) << "all four fields written";
  const Level level = readLevel(0);
  EXPECT_EQ(level.width, 2) << "the image stays uploaded";
  // The file's first alpha is 10; 200 shows that the callback supplied the value and so really
  // ran.
  EXPECT_EQ(level.rgba[3], 200);
}

// A failure on one thread leaves another thread's reason alone. These
// failures come before any GL call, so the second thread needs no context.
TEST_F(EntryTest, TheReasonBelongsToTheCallingThread) {
  // This thread fails first, so the other thread would see CANNOT_OPEN if the reason were shared,
  // and its own NOT_PNG would overwrite the one checked at the end.
  EXPECT_EQ(tavix::loadPngFile("/nonexistent/none.png", 0, tavix::ALPHA_NONE, nullptr), 0);
  tavix::LoadError before = -1;
  tavix::LoadError after = -1;
  std::thread other([&] {
    before = tavix::lastLoadError();
    const Bytes notPng(16, 'x');
    tavix::loadPngMemory(notPng.data(), notPng.size(), 0, tavix::ALPHA_NONE, nullptr);
    after = tavix::lastLoadError();
  });
  other.join();
  EXPECT_EQ(before, tavix::LOAD_ERROR_NONE);
  EXPECT_EQ(after, tavix::LOAD_ERROR_NOT_PNG);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_CANNOT_OPEN);
}

TEST_F(EntryTest, EveryReasonHasItsOwnText) {
  std::set<std::string> texts;
  // Walks the codes as consecutive integers. A reason added after LOAD_ERROR_DEVICE_REFUSED needs
  // this bound, the count of 16 and the check of code 16 below changed together.
  for (tavix::LoadError e = tavix::LOAD_ERROR_NONE; e <= tavix::LOAD_ERROR_DEVICE_REFUSED; ++e) {
    // Stops the test before a null pointer reaches std::string, which must not be built from one.
    ASSERT_NE(tavix::loadErrorText(e), nullptr);
    texts.insert(tavix::loadErrorText(e));
  }
  // The set drops duplicates, so two reasons sharing a text would leave fewer than 16.
  EXPECT_EQ(texts.size(), 16u);
  EXPECT_EQ(texts.count("unknown load error"), 0u);
  EXPECT_STREQ(tavix::loadErrorText(tavix::LOAD_ERROR_NOT_PNG), "not a PNG file");
  EXPECT_STREQ(tavix::loadErrorText(tavix::LOAD_ERROR_GL_REFUSED), "the GL refused the texture");
  EXPECT_STREQ(tavix::loadErrorText(tavix::LOAD_ERROR_UNSUPPORTED),
               "this GL cannot hold such a texture");
  EXPECT_STREQ(tavix::loadErrorText(tavix::LOAD_ERROR_SIZE_MISMATCH),
               "the images differ in size or format");
  EXPECT_STREQ(tavix::loadErrorText(tavix::LOAD_ERROR_WRITE_FAILED), "writing the file failed");
  EXPECT_STREQ(tavix::loadErrorText(-1), "unknown load error");
  EXPECT_STREQ(tavix::loadErrorText(tavix::LOAD_ERROR_STOPPED), "the caller stopped the load");
  EXPECT_STREQ(tavix::loadErrorText(tavix::LOAD_ERROR_DEVICE_REFUSED),
               "the graphics device refused an operation");
  // The first value past the last reason, as -1 is the one before the first.
  EXPECT_STREQ(tavix::loadErrorText(16), "unknown load error");
}

}  // namespace
