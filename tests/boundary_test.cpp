// Nothing thrown leaves tavix (core/boundary.h). A program's callback that
// throws, on the calling thread or on a worker of tavix's, ends the call as
// a failed allocation does: result 0 (or a failed ticket),
// LOAD_ERROR_OUT_OF_MEMORY, nothing uploaded, nothing held (the sanitizer
// build checks the leaks), no thread left waiting, and the process goes on.
// With which words libpng and zlib tell a failed allocation, told apart
// from their size limits. (Allocations failed one by one: alloc_sweep_test.)
#include <gtest/gtest.h>
#include <tavix/async.h>
#include <tavix/image.h>
#include <tavix/loader.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/boundary.h"
#include "core/load_error.h"
#include "core/pipeline.h"
#include "gl_test.h"
#include "png_fixture.h"
#include "readback.h"

using namespace tavix_test;

namespace {

std::uint8_t throwingCallback(std::uint8_t, std::uint8_t, std::uint8_t) {
  throw std::runtime_error("the program's callback");
}

// The entry's result, or -1 when an exception left it.
int guarded(const std::function<int()>& call) {
  try {
    return call();
  } catch (...) {
    return -1;
  }
}

GLint widthOf(GLenum target, GLuint name) {
  const GLenum face = target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : target;
  glBindTexture(target, name);
  GLint width = 0;
  glGetTexLevelParameteriv(face, 0, GL_TEXTURE_WIDTH, &width);
  return width;
}

class BoundaryTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    path_ = writeTempFile(distinctPicture(24, 16, 2));
    tavix::setAlphaCallback(throwingCallback);
  }
  void TearDown() override {
    tavix::detail::overlapBytes = std::size_t{8} << 20;
    tavix::detail::streamBandBytes = std::size_t{768} << 10;
    GlTest::TearDown();
  }
  static tavix::LoadOptions fromCallback(tavix::MipmapMode mipmapMode = 0) {
    tavix::LoadOptions o;
    o.alphaMode = tavix::ALPHA_FROM_CALLBACK;
    o.mipmapMode = mipmapMode;
    return o;
  }
  void expectFailedForMemory(int result) {
    EXPECT_EQ(result, 0) << (result < 0 ? "an exception left the library" : "it succeeded");
    EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_OUT_OF_MEMORY);
  }
  std::string path_;
};

// A callback that throws in a load on this thread: streamed into a new
// texture, prepared whole over a texture's image, or a chain.
TEST_F(BoundaryTest, ThrowingAlphaCallbackFailsASingleLoadAndUploadsNothing) {
  const tavix::LoadOptions options = fromCallback(tavix::MIP_BUILD_AVERAGED);
  GLuint name = 0;
  expectFailedForMemory(guarded([&] {
    name = tavix::bindPngTexture(path_.c_str(), options, nullptr, GL_REPEAT, GL_LINEAR, GL_LINEAR);
    return static_cast<int>(name);
  }));
  const GLuint bound = static_cast<GLuint>(integerState(GL_TEXTURE_BINDING_2D));
  EXPECT_EQ(widthOf(GL_TEXTURE_2D, bound), 0) << "the streamed levels were not undone";
  glDeleteTextures(1, &bound);

  // Over an image: the load prepares first, so the image stays.
  glBindTexture(GL_TEXTURE_2D, texture_);
  tavix::setAlphaCallback(nullptr);
  ASSERT_EQ(tavix::loadPngFile(path_.c_str(), options, nullptr), 1);
  const Level before = readLevel(1);
  tavix::setAlphaCallback(throwingCallback);
  expectFailedForMemory(
      guarded([&] { return tavix::loadPngFile(path_.c_str(), options, nullptr); }));
  EXPECT_EQ(readLevel(1).rgba, before.rgba) << "the texture's image changed";
}

int callsBeforeThrowing = 0;
std::uint8_t throwingLater(std::uint8_t, std::uint8_t, std::uint8_t) {
  if (--callsBeforeThrowing < 0) throw std::runtime_error("the program's callback");
  return 0xff;
}

// A callback that throws half-way through a streamed load, from a file or
// from the program's pixels: the bands already in the new texture go again.
TEST_F(BoundaryTest, ThrowingAlphaCallbackPartWayUndoesTheStreamedBands) {
  constexpr int kWidth = 64, kHeight = 256;
  const std::string file = writeTempFile(photoLike(kWidth, kHeight, 2, 5));
  const std::vector<unsigned char> pixels(kWidth * kHeight * 3, 0x80);
  const tavix::LoadOptions options = fromCallback(tavix::MIP_BUILD_AVERAGED);
  tavix::detail::streamBandBytes = 1024;  // many bands: the first are up before the throw
  tavix::setAlphaCallback(throwingLater);
  const std::pair<const char*, std::function<GLuint()>> loads[] = {
      {"a file",
       [&] {
         return tavix::bindPngTexture(file.c_str(), options, nullptr, GL_REPEAT, GL_LINEAR,
                                      GL_LINEAR);
       }},
      {"pixels", [&] {
         return tavix::bindPixelsTexture(pixels.data(), kWidth, kHeight, 3, 1, kWidth * 3, options,
                                         nullptr, GL_REPEAT, GL_LINEAR, GL_LINEAR);
       }}};
  for (const auto& load : loads) {
    SCOPED_TRACE(load.first);
    callsBeforeThrowing = kWidth * kHeight / 2;
    expectFailedForMemory(guarded([&] { return static_cast<int>(load.second()); }));
    const GLuint bound = static_cast<GLuint>(integerState(GL_TEXTURE_BINDING_2D));
    EXPECT_EQ(widthOf(GL_TEXTURE_2D, bound), 0) << "the streamed bands were not undone";
    glDeleteTextures(1, &bound);
  }
}

// On the workers of a batch, of a cube map, of decodePngFiles and of the
// async queue: the workers' work fails, the call ends, the process lives.
TEST_F(BoundaryTest, ThrowingAlphaCallbackOnWorkerThreadsFailsTheirFiles) {
  const tavix::LoadOptions options = fromCallback();
  const char* paths[6] = {path_.c_str(), path_.c_str(), path_.c_str(),
                          path_.c_str(), path_.c_str(), path_.c_str()};
  GLuint names[3] = {};
  expectFailedForMemory(guarded([&] {
    return tavix::bindPngTextures(paths, 3, options, nullptr, names, GL_REPEAT, GL_LINEAR,
                                  GL_LINEAR, 3);
  }));
  EXPECT_EQ(tavix::lastLoadErrorIndex(), 2);
  EXPECT_EQ(names[0] | names[1] | names[2], 0u);

  const tavix::LoadOptions square = fromCallback();
  const std::string face = writeTempFile(distinctPicture(8, 8, 2));
  const char* faces[6] = {face.c_str(), face.c_str(), face.c_str(),
                          face.c_str(), face.c_str(), face.c_str()};
  expectFailedForMemory(guarded([&] {
    return static_cast<int>(
        tavix::bindPngCubeMap(faces, square, nullptr, GL_REPEAT, GL_LINEAR, GL_LINEAR, 3));
  }));
  EXPECT_EQ(
      widthOf(GL_TEXTURE_CUBE_MAP, static_cast<GLuint>(integerState(GL_TEXTURE_BINDING_CUBE_MAP))),
      0);

  tavix::DecodeOptions decode;
  decode.load = options;
  tavix::DecodedImage images[3] = {};
  expectFailedForMemory(
      guarded([&] { return tavix::decodePngFiles(paths, 3, decode, images, 3); }));
  for (const tavix::DecodedImage& image : images) EXPECT_EQ(image.pixels, nullptr);

  tavix::AsyncLoader loader(2);
  const int tickets[2] = {loader.submit(paths[0], options, GL_REPEAT, GL_LINEAR, GL_LINEAR),
                          loader.submit(paths[1], options, GL_REPEAT, GL_LINEAR, GL_LINEAR)};
  loader.finish();
  for (int ticket : tickets) {
    GLuint name = 7;
    tavix::LoadError error = tavix::LOAD_ERROR_NONE;
    EXPECT_EQ(loader.state(ticket, &name, nullptr, &error), tavix::ASYNC_FAILED);
    EXPECT_EQ(error, tavix::LOAD_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(name, 0u);
  }
}

int throwingRows(void*, int, int, int, const unsigned char*) {
  throw std::runtime_error("the sink");
}
int throwingBegin(void*, const tavix::DecodedImage&) { throw std::runtime_error("the sink"); }
int takeRows(void*, int, int, int, const unsigned char*) { return 1; }

// A sink's callback that throws, also while a thread of the decode's own
// decodes ahead (it is stopped and joined, not left waiting for a band).
TEST_F(BoundaryTest, ThrowingSinkStopsTheDecodeAndItsDecodingThread) {
  const Bytes png = photoLike(64, 256, 2, 3);
  struct Case {
    const char* what;
    bool overlap;
    int (*begin)(void*, const tavix::DecodedImage&);
    int (*rows)(void*, int, int, int, const unsigned char*);
  };
  const Case cases[] = {{"rows", false, nullptr, throwingRows},
                        {"rows, with the decoding thread", true, nullptr, throwingRows},
                        {"begin", false, throwingBegin, takeRows}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tavix::detail::streamBandBytes = 1024;  // many bands: the thread runs ahead
    tavix::detail::overlapBytes = c.overlap ? 1 : 0;
    tavix::DecodeOptions options;
    options.load.mipmapMode = tavix::MIP_BUILD_AVERAGED;
    tavix::DecodeSink sink;
    sink.begin = c.begin;
    sink.rows = c.rows;
    expectFailedForMemory(guarded([&] {
      return tavix::decodePngMemoryToSink(png.data(), png.size(), options, sink, nullptr);
    }));
  }
}

// The rule for libpng's messages: its words and zlib's for an allocation
// that failed, with or without a chunk's name in front, in any case; none
// of the messages for a size limit or a damaged file.
TEST(OutOfMemoryWords, AllocationFailuresAndNothingElse) {
  const char* const allocations[] = {
      "Out of memory",        // png_malloc
      "Out of Memory",        // png_malloc_default
      "insufficient memory",  // zlib's Z_MEM_ERROR, png_zstream_error
      "IDAT: insufficient memory to read chunk",
      "zTXt: out of memory",
      "Insufficient memory for save_buffer",
  };
  const char* const others[] = {"IDAT: CRC error",
                                "Read Error",
                                "chunk data is too large",
                                "unknown chunk exceeds memory limits",
                                "Row has too many bytes to allocate in memory",
                                "sPLT chunk requires too much memory",
                                "IHDR: Image width exceeds user limit in IHDR",
                                "",
                                nullptr};
  for (const char* message : allocations)
    EXPECT_TRUE(tavix::detail::namesFailedAllocation(message)) << message;
  for (const char* message : others)
    EXPECT_FALSE(tavix::detail::namesFailedAllocation(message)) << (message ? message : "null");
}

}  // namespace
