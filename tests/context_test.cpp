// The loader in every kind of context (TAVIX_TEST_CONTEXT, see
// tests/support/gl_context.h): the read-back the other tests rely on, the
// internal formats each kind gets, uploads the GL refuses, errors the
// program left queued, no error left behind by any load, and contexts of
// several kinds made one after another in one process.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gl_test.h"
#include "core/pipeline.h"
#include "gl/caps.h"
#include "load_source.h"
#include "memory_probe.h"
#include "png_fixture.h"
#include "readback.h"

// ---- Allocations the GL makes, failed on demand: the one real way found to
// make a GL refuse a later level of a chain. (The GL's own checks pass
// every level once level 0 has passed, and an immutable texture refuses
// level 0 already.) Mesa's software renderer takes texture storage with
// posix_memalign; the program's own definition comes first. Not under
// AddressSanitizer, whose allocator must see every block.
#if defined(__SANITIZE_ADDRESS__)
#define TAVIX_CONTEXT_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVIX_CONTEXT_TEST_ASAN 1
#endif
#endif

#if !defined(TAVIX_CONTEXT_TEST_ASAN) && !defined(_WIN32)
namespace {
// Aligned blocks of more than this many bytes fail while armed (0: none).
std::atomic<std::size_t> failAlignedAbove{0};
std::atomic<int> failedAllocations{0};
}  // namespace

extern "C" void* __libc_memalign(std::size_t alignment, std::size_t size);
extern "C" int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  const std::size_t limit = failAlignedAbove.load(std::memory_order_relaxed);
  if (limit != 0 && size > limit) {
    failedAllocations.fetch_add(1, std::memory_order_relaxed);
    return ENOMEM;
  }
  void* block = __libc_memalign(alignment, size);
  if (!block) return ENOMEM;
  *out = block;
  return 0;
}
#endif

using namespace tavix_test;

namespace {

std::vector<unsigned char> pattern(std::size_t bytes, unsigned seed) {
  std::vector<unsigned char> out(bytes);
  for (unsigned char& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<unsigned char>(seed >> 16);
  }
  return out;
}

// ---- The read-back itself, on textures the test makes with glTexImage2D.

enum Kinds : unsigned {
  kCompat = 1u << static_cast<int>(ContextKind::Compat),
  kGl21 = 1u << static_cast<int>(ContextKind::Gl21),
  kCore33 = 1u << static_cast<int>(ContextKind::Core33),
  kCore45 = 1u << static_cast<int>(ContextKind::Core45),
  kEs20 = 1u << static_cast<int>(ContextKind::Es20),
  kEs30 = 1u << static_cast<int>(ContextKind::Es30),
  kEs32 = 1u << static_cast<int>(ContextKind::Es32),
  kLegacy = kCompat | kGl21,
  kCore = kCore33 | kCore45,
  kEs3 = kEs30 | kEs32,
  kEvery = kLegacy | kCore | kEs20 | kEs3,
};

bool inKinds(unsigned kinds) { return (kinds & (1u << static_cast<int>(testContextKind()))) != 0; }

struct ReadCase {
  const char* name;
  unsigned kinds;        // where the format exists
  GLint internalFormat;  // as given to glTexImage2D
  GLenum format;
  int channels;
  // What glGetTexImage(GL_RGBA) gives for a texel's channels c[0..]: colour
  // and alpha taken from these channel indices, -1 for 0 (colour) or 255
  // (alpha).
  int red, green, blue, alpha;
};

const ReadCase kReadCases[] = {
    {"rgb", kEvery, GL_RGB, GL_RGB, 3, 0, 1, 2, -1},
    {"rgba", kEvery, GL_RGBA, GL_RGBA, 4, 0, 1, 2, 3},
    {"rgb8", kLegacy | kCore | kEs3, GL_RGB8, GL_RGB, 3, 0, 1, 2, -1},
    {"rgba8", kLegacy | kCore | kEs3, GL_RGBA8, GL_RGBA, 4, 0, 1, 2, 3},
    {"luminance", kLegacy | kEs20 | kEs3, GL_LUMINANCE, GL_LUMINANCE, 1, 0, -1, -1, -1},
    {"luminance_alpha", kLegacy | kEs20 | kEs3, GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, 2, 0, -1,
     -1, 1},
    {"r8", kCompat | kCore | kEs3, GL_R8, GL_RED, 1, 0, -1, -1, -1},
    {"rg8", kCompat | kCore | kEs3, GL_RG8, GL_RG, 2, 0, 1, -1, -1},
    {"srgb8", kLegacy | kCore | kEs3, GL_SRGB8, GL_RGB, 3, 0, 1, 2, -1},
    {"srgb8_alpha8", kLegacy | kCore | kEs3, GL_SRGB8_ALPHA8, GL_RGBA, 4, 0, 1, 2, 3},
};

std::vector<unsigned char> asRead(const ReadCase& c, const std::vector<unsigned char>& texels) {
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i < texels.size(); i += static_cast<std::size_t>(c.channels)) {
    for (int from : {c.red, c.green, c.blue})
      out.push_back(from < 0 ? 0 : texels[i + static_cast<std::size_t>(from)]);
    out.push_back(c.alpha < 0 ? 255 : texels[i + static_cast<std::size_t>(c.alpha)]);
  }
  return out;
}

class ReadBack : public GlTest, public ::testing::WithParamInterface<ReadCase> {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    if (!inKinds(GetParam().kinds))
      GTEST_SKIP() << "no " << GetParam().name << " textures in "
                   << contextKindName(testContextKind());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  }
  std::vector<unsigned char> upload(GLint level, GLint width, GLint height, unsigned seed) {
    const ReadCase& c = GetParam();
    const std::vector<unsigned char> texels =
        pattern(static_cast<std::size_t>(width) * height * c.channels, seed);
    glTexImage2D(GL_TEXTURE_2D, level, c.internalFormat, width, height, 0, c.format,
                 GL_UNSIGNED_BYTE, texels.data());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "level " << level;
    return asRead(c, texels);
  }
  void expectLevel(GLint level, GLint width, GLint height, const std::vector<unsigned char>& rgba) {
    SCOPED_TRACE("level " + std::to_string(level));
    const ReadCase& c = GetParam();
    const Level got = readLevel(level);
    EXPECT_EQ(got.width, width);
    EXPECT_EQ(got.height, height);
    if (testContextKind() == ContextKind::Es30) {
      EXPECT_EQ(got.internalFormat, kUnknownFormat);
      EXPECT_EQ(got.pixelFormat, c.format);
    } else {
      EXPECT_EQ(got.internalFormat, c.internalFormat);
    }
    EXPECT_EQ(got.rgba, rgba);
    const Level described = describeLevel(level);
    EXPECT_EQ(described.width, width);
    EXPECT_EQ(described.height, height);
    EXPECT_TRUE(described.rgba.empty());
  }
};

// Every level of a chain, sides that are no powers of two, and the level
// past the last one empty.
TEST_P(ReadBack, EveryLevelOfAChain) {
  const GLint sides[][2] = {{5, 3}, {2, 1}, {1, 1}};
  std::vector<std::vector<unsigned char>> levels;
  for (GLint level = 0; level < 3; ++level)
    levels.push_back(upload(level, sides[level][0], sides[level][1], 17u + level));
  for (GLint level = 0; level < 3; ++level)
    expectLevel(level, sides[level][0], sides[level][1], levels[level]);
  EXPECT_EQ(readLevel(3).width, 0);
  EXPECT_EQ(readAllLevels().size(), 3u);
}

// A level above 0 alone (ES 2.0 can read it only inside a whole chain,
// which the read makes and takes away again).
TEST_P(ReadBack, ALevelOfItsOwn) {
  const std::vector<unsigned char> two = upload(2, 8, 3, 5);
  expectLevel(2, 8, 3, two);
  EXPECT_EQ(readLevel(0).width, 0) << "level 0 still holds no image";
  EXPECT_EQ(readLevel(1).width, 0);
  EXPECT_EQ(readLevel(3).width, 0);
  EXPECT_TRUE(readAllLevels().empty());
  expectLevel(2, 8, 3, two);
}

// The read leaves the test's context as it was: bindings, alignment, the
// texture's parameters, and an error the test had queued. A swizzle does
// not change what is read.
TEST_P(ReadBack, LeavesTheContextAsItWas) {
  const std::vector<unsigned char> level0 = upload(0, 4, 4, 9);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  const bool baseLevel = !inKinds(kEs20);
  if (baseLevel) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 7);
  const bool swizzle = inKinds(kCompat | kCore | kEs3);
  const GLint swizzled[] = {GL_BLUE, GL_ZERO, GL_RED, GL_ONE};
  if (swizzle) glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzled);
  glPixelStorei(GL_PACK_ALIGNMENT, 8);
  glEnable(0xFFFF);  // GL_INVALID_ENUM, queued
  expectLevel(0, 4, 4, level0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_ENUM)) << "the test's error, kept";
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "and no error of the read's";
  EXPECT_EQ(integerState(GL_TEXTURE_BINDING_2D), static_cast<GLint>(texture_));
  EXPECT_EQ(integerState(GL_PACK_ALIGNMENT), 8);
  EXPECT_EQ(texParameter(GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
  EXPECT_EQ(texParameter(GL_TEXTURE_MAG_FILTER), GL_LINEAR);
  if (baseLevel) {
    EXPECT_EQ(texParameter(GL_TEXTURE_MAX_LEVEL), 7);
    EXPECT_EQ(texParameter(GL_TEXTURE_BASE_LEVEL), 0);
  }
  if (swizzle) {
    EXPECT_EQ(texParameter(GL_TEXTURE_SWIZZLE_R), GL_BLUE);
    EXPECT_EQ(texParameter(GL_TEXTURE_SWIZZLE_G), GL_ZERO);
    EXPECT_EQ(texParameter(GL_TEXTURE_SWIZZLE_A), GL_ONE);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ReadBack, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- Files for the loads below: 8 x 4 (no fitting) unless asked otherwise.

struct FileKind {
  const char* name;
  int colorType;
  int depth;
};

const FileKind kFileKinds[] = {{"grey", 0, 8},       {"rgb", 2, 8},  {"palette", 3, 8},
                               {"grey_alpha", 4, 8}, {"rgba", 6, 8}, {"rgba16", 6, 16}};

bool hasAlpha(const FileKind& f) { return (f.colorType & 4) != 0; }

// A file of `kind`, and the RGBA bytes ALPHA_FROM_FILE gives for it.
struct File {
  Bytes png;
  std::vector<unsigned char> rgba;
};

File makeFile(const FileKind& kind, std::uint32_t width = 8, std::uint32_t height = 4,
              unsigned seed = 1) {
  PngImage img;
  img.width = width;
  img.height = height;
  img.colorType = kind.colorType;
  img.bitDepth = kind.depth;
  const int channels = kind.colorType == 2   ? 3
                       : kind.colorType == 4 ? 2
                       : kind.colorType == 6 ? 4
                                             : 1;
  const int bytes = kind.depth / 8;
  if (kind.colorType == 3) img.palette = pattern(256 * 3, seed + 7);
  img.rows = pattern(std::size_t{width} * height * channels * bytes, seed);
  File f;
  for (std::size_t i = 0; i < img.rows.size(); i += static_cast<std::size_t>(channels * bytes)) {
    unsigned char c[4];
    for (int k = 0; k < channels; ++k) {
      const std::size_t at = i + static_cast<std::size_t>(k * bytes);
      c[k] = bytes == 2
                 ? static_cast<unsigned char>(
                       ((unsigned{img.rows[at]} << 8 | img.rows[at + 1]) * 255u + 32767u) / 65535u)
                 : img.rows[at];
    }
    switch (kind.colorType) {
      case 0:
        f.rgba.insert(f.rgba.end(), {c[0], c[0], c[0], 255});
        break;
      case 3: {
        const unsigned char* p = &img.palette[std::size_t{c[0]} * 3];
        f.rgba.insert(f.rgba.end(), {p[0], p[1], p[2], 255});
        break;
      }
      case 4:
        f.rgba.insert(f.rgba.end(), {c[0], c[0], c[0], c[1]});
        break;
      case 2:
        f.rgba.insert(f.rgba.end(), {c[0], c[1], c[2], 255});
        break;
      default:
        f.rgba.insert(f.rgba.end(), {c[0], c[1], c[2], c[3]});
        break;
    }
  }
  f.png = encodePng(img);
  return f;
}

std::vector<unsigned char> opaque(std::vector<unsigned char> rgba) {
  for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  return rgba;
}

void freshTexture(GLuint& texture) {
  glDeleteTextures(1, &texture);
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
}

bool synthesised(tavix::AlphaMode alpha) {
  return alpha != tavix::ALPHA_NONE && alpha != tavix::ALPHA_FROM_FILE;
}

const tavix::MipmapMode kMipmapModes[] = {0, 3, tavix::MIP_BUILD_AVERAGED,
                                          tavix::MIP_BUILD_SUBSAMPLED};

std::string modeText(tavix::MipmapMode mip, tavix::AlphaMode alpha) {
  return "mipmap mode " + std::to_string(mip) + ", alpha mode " + std::to_string(alpha);
}

// ---- The internal formats each kind gets.

using FormatTest = GlTest;

// Every file kind in every mode: the levels each mode uploads, each with the
// kind's classic internal format for 3 or 4 channels; ImageInfo as the
// header has it, whatever the kind; level 0's texels where the file's own
// colours stay.
TEST_F(FormatTest, EveryModeGivesTheKindsClassicFormats) {
  for (const FileKind& kind : kFileKinds) {
    const File file = makeFile(kind);
    for (tavix::MipmapMode mip : kMipmapModes) {
      for (tavix::AlphaMode alpha = tavix::ALPHA_FROM_CALLBACK; alpha <= tavix::ALPHA_MAGNITUDE;
           ++alpha) {
        SCOPED_TRACE(std::string(kind.name) + ", " + modeText(mip, alpha));
        freshTexture(texture_);
        tavix::ImageInfo info{-1, -1, -1, -1};
        ASSERT_EQ(loadThrough(Source::Memory, file.png, mip, alpha, &info), 1);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        const bool rgba = synthesised(alpha) || (alpha == tavix::ALPHA_FROM_FILE && hasAlpha(kind));
        EXPECT_EQ(info.width, 8);
        EXPECT_EQ(info.height, 4);
        EXPECT_EQ(info.depth, kind.depth);
        EXPECT_EQ(info.alpha, rgba ? 8 : 0);

        const GLint first = mip > 0 ? mip : 0;
        const GLint last = mip >= 0 ? mip : 3;  // 8x4, 4x2, 2x1, 1x1
        for (GLint level = 0; level <= last + 1; ++level) {
          const Level got = describeLevel(level);
          if (level < first || level > last) {
            EXPECT_EQ(got.width, 0) << "level " << level << " holds an image";
            continue;
          }
          EXPECT_EQ(got.width, std::max(1, 8 >> (level - first))) << "level " << level;
          EXPECT_EQ(got.height, std::max(1, 4 >> (level - first))) << "level " << level;
          EXPECT_TRUE(hasClassicFormat(got, rgba ? 4 : 3)) << "level " << level;
        }
        if (!synthesised(alpha)) {
          const Level got = readLevel(first);
          EXPECT_EQ(got.rgba, rgba ? file.rgba : opaque(file.rgba));
        }
      }
    }
  }
}

// bindPngTexture and the batch give the same formats, and GL_CLAMP becomes
// GL_CLAMP_TO_EDGE outside legacy contexts.
TEST_F(FormatTest, BindingAndTheBatchGiveTheSameFormats) {
  const File rgb = makeFile(kFileKinds[1]);
  const File rgba = makeFile(kFileKinds[4]);
  const std::string rgbPath = writeTempFile(rgb.png);
  const std::string rgbaPath = writeTempFile(rgba.png);
  const char* paths[] = {rgbPath.c_str(), rgbaPath.c_str()};
  for (tavix::MipmapMode mip : {0, tavix::MIP_BUILD_AVERAGED}) {
    SCOPED_TRACE("mipmap mode " + std::to_string(mip));
    for (int i = 0; i < 2; ++i) {
      const GLuint name = tavix::bindPngTexture(paths[i], mip, tavix::ALPHA_FROM_FILE, nullptr,
                                                GL_CLAMP, GL_LINEAR, GL_NEAREST);
      ASSERT_NE(name, 0u);
      EXPECT_EQ(texParameter(GL_TEXTURE_WRAP_S), createdWrap(GL_CLAMP));
      EXPECT_EQ(texParameter(GL_TEXTURE_WRAP_T), createdWrap(GL_CLAMP));
      EXPECT_TRUE(hasClassicFormat(readLevel(0), i == 0 ? 3 : 4));
      EXPECT_EQ(readLevel(0).rgba, i == 0 ? rgb.rgba : rgba.rgba);
      glDeleteTextures(1, &name);
    }
    for (int threads : {1, 2}) {
      GLuint names[2] = {};
      ASSERT_EQ(tavix::bindPngTextures(paths, 2, mip, tavix::ALPHA_FROM_FILE, nullptr, names,
                                       GL_CLAMP, GL_LINEAR, GL_NEAREST, threads),
                2);
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
      for (int i = 0; i < 2; ++i) {
        glBindTexture(GL_TEXTURE_2D, names[i]);
        EXPECT_EQ(texParameter(GL_TEXTURE_WRAP_S), createdWrap(GL_CLAMP));
        const std::vector<Level> levels = readAllLevels();
        ASSERT_EQ(levels.size(), mip == 0 ? 1u : 4u);
        for (const Level& level : levels) EXPECT_TRUE(hasClassicFormat(level, i == 0 ? 3 : 4));
        EXPECT_EQ(levels[0].rgba, i == 0 ? rgb.rgba : rgba.rgba);
      }
      glDeleteTextures(2, names);
    }
  }
}

// ---- Uploads the GL refuses.

// Whether the context lists `name`, asked as its kind allows.
bool listsExtension(const char* name) {
  if (isCoreKind(testContextKind()) || testContextKind() == ContextKind::Es30 ||
      testContextKind() == ContextKind::Es32) {
    const GLint count = integerState(GL_NUM_EXTENSIONS);
    for (GLint i = 0; i < count; ++i)
      if (std::strcmp(reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, i)), name) == 0)
        return true;
    return false;
  }
  const char* list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  const std::size_t length = std::strlen(name);
  for (const char* p = list ? std::strstr(list, name) : nullptr; p; p = std::strstr(p + 1, name))
    if ((p == list || p[-1] == ' ') && (p[length] == '\0' || p[length] == ' ')) return true;
  return false;
}

// glTexStorage2D: GL 4.2, ES 3.0, or GL_ARB_texture_storage.
bool hasTextureStorage() {
  const ContextKind kind = testContextKind();
  if (kind == ContextKind::Compat || kind == ContextKind::Core45 || kind == ContextKind::Es30 ||
      kind == ContextKind::Es32)
    return true;
  return kind != ContextKind::Es20 && listsExtension("GL_ARB_texture_storage");
}

class RefusalTest : public GlTest {
 protected:
  // After a refused load: 0 with the reason and the GL's error named, no
  // error left queued, the alignments back.
  void expectRefused(int result, const char* error) {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_GL_REFUSED)
        << tavix::loadErrorText(tavix::lastLoadError());
    EXPECT_STREQ(tavix::lastLoadErrorMessage(), error);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "an error left queued";
    EXPECT_EQ(integerState(GL_PACK_ALIGNMENT), 2);
    EXPECT_EQ(integerState(GL_UNPACK_ALIGNMENT), 8);
  }
};

// A bound texture made immutable by glTexStorage2D takes no glTexImage2D:
// every mode, through a path and from memory, is refused with
// GL_INVALID_OPERATION, and the texture keeps every level it had.
TEST_F(RefusalTest, AnImmutableTextureIsRefusedAndKeepsItsImages) {
  if (!hasTextureStorage())
    GTEST_SKIP() << "glTexStorage2D needs GL 4.2, ES 3.0 or GL_ARB_texture_storage";
  const File files[] = {makeFile(kFileKinds[1], 4, 4), makeFile(kFileKinds[4], 4, 4)};
  for (const File& file : files) {
    for (Source source : {Source::File, Source::Memory}) {
      for (tavix::MipmapMode mip : {0, 1, tavix::MIP_BUILD_AVERAGED, tavix::MIP_BUILD_SUBSAMPLED}) {
        SCOPED_TRACE(sourceName(source) + ", " + modeText(mip, tavix::ALPHA_FROM_FILE) +
                     (&file == &files[0] ? ", RGB" : ", RGBA"));
        freshTexture(texture_);
        glTexStorage2D(GL_TEXTURE_2D, 3, GL_RGBA8, 4, 4);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        for (GLint level = 0; level < 3; ++level) {
          const GLint side = 4 >> level;
          const std::vector<unsigned char> texels =
              pattern(static_cast<std::size_t>(side) * side * 4, 40u + level);
          glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, side, side, GL_RGBA, GL_UNSIGNED_BYTE,
                          texels.data());
        }
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        const std::vector<Level> before = readAllLevels();
        ASSERT_EQ(before.size(), 3u);

        glPixelStorei(GL_PACK_ALIGNMENT, 2);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
        expectRefused(loadThrough(source, file.png, mip, tavix::ALPHA_FROM_FILE, nullptr),
                      "GL_INVALID_OPERATION");
        const std::vector<Level> after = readAllLevels();
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t level = 0; level < after.size(); ++level) {
          EXPECT_EQ(after[level].width, before[level].width) << "level " << level;
          EXPECT_EQ(after[level].rgba, before[level].rgba) << "level " << level;
        }
      }
    }
  }
}

// A chain the GL refuses at a later level, because it cannot allocate it
// (level 0 is taken with a filter that needs no other level, so the GL
// stores it alone; level 1 then needs storage for the whole chain, which is
// made to fail): every level the load wrote is gone again, in single loads
// and in batches (whose chains are halved ahead, by the workers, unless
// there is one thread), where the file before it loads all the same. A
// single level refused the same way leaves nothing either. Streamed in small
// bands with the decoding thread, the refusal comes while that thread is
// still decoding: the load stops it and leaves nothing as well.
TEST_F(RefusalTest, AChainRefusedAtALaterLevelLeavesNoLevel) {
#if defined(TAVIX_CONTEXT_TEST_ASAN)
  GTEST_SKIP() << "AddressSanitizer's allocator serves the GL: no failure can be injected";
#elif defined(_WIN32)
  TAVIX_TEST_SKIP_ON_WINDOWS("an interposed posix_memalign, which the GL's allocations take");
#else
  const std::uint32_t side = 256;
  const std::size_t level0Bytes = std::size_t{side} * side * 4;
  struct Case {
    const char* name;
    tavix::MipmapMode mip;
    int threads;  // 0: a single load through loadPngMemory
    std::size_t failAbove;
    bool decodingThread = false;  // single loads: in bands of 4 KiB, decoded on a thread
  };
  const Case cases[] = {
      {"averaged chain, single load", tavix::MIP_BUILD_AVERAGED, 0, level0Bytes},
      {"subsampled chain, single load", tavix::MIP_BUILD_SUBSAMPLED, 0, level0Bytes},
      {"averaged chain, batch of two threads", tavix::MIP_BUILD_AVERAGED, 2, level0Bytes},
      {"subsampled chain, batch of one thread", tavix::MIP_BUILD_SUBSAMPLED, 1, level0Bytes},
      {"level 0 alone", 0, 0, level0Bytes / 2},
      {"averaged chain, decoding thread", tavix::MIP_BUILD_AVERAGED, 0, level0Bytes, true},
      {"subsampled chain, decoding thread", tavix::MIP_BUILD_SUBSAMPLED, 0, level0Bytes, true},
  };
  const std::size_t savedBand = tavix::detail::streamBandBytes;
  const std::size_t savedOverlap = tavix::detail::overlapBytes;
  const File small = makeFile(kFileKinds[4]);
  const std::string smallPath = writeTempFile(small.png);
  for (const FileKind& kind : {kFileKinds[1], kFileKinds[4]}) {
    const File file = makeFile(kind, side, side);
    const std::string path = writeTempFile(file.png);
    const std::vector<unsigned char> texels = hasAlpha(kind) ? file.rgba : opaque(file.rgba);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + ", " + c.name);
      glPixelStorei(GL_PACK_ALIGNMENT, 2);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
      const char* paths[] = {smallPath.c_str(), path.c_str()};
      GLuint names[2] = {};
      if (c.threads == 0) {
        freshTexture(texture_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      }
      if (c.decodingThread) {
        tavix::detail::streamBandBytes = 4096;
        tavix::detail::overlapBytes = 1;
      }
      failedAllocations = 0;
      failAlignedAbove = c.failAbove;
      const int result =
          c.threads == 0
              ? loadThrough(Source::Memory, file.png, c.mip, tavix::ALPHA_FROM_FILE, nullptr)
              : tavix::bindPngTextures(paths, 2, c.mip, tavix::ALPHA_FROM_FILE, nullptr, names,
                                       GL_REPEAT, GL_LINEAR, GL_LINEAR, c.threads);
      failAlignedAbove = 0;
      tavix::detail::streamBandBytes = savedBand;
      tavix::detail::overlapBytes = savedOverlap;
      ASSERT_GT(failedAllocations.load(), 0) << "no allocation failed: the case proves nothing";
      if (c.threads == 0) {
        expectRefused(result, "GL_OUT_OF_MEMORY");
      } else {
        // The small file loads; the large one, bound last, fails.
        EXPECT_EQ(result, 1);
        EXPECT_NE(names[0], 0u);
        EXPECT_EQ(names[1], 0u);
        expectRefused(0, "GL_OUT_OF_MEMORY");
      }
      for (GLint level = 0; level < 10; ++level)
        EXPECT_EQ(describeLevel(level).width, 0) << "level " << level << " is left";
      if (c.threads != 0) {
        const GLuint created = static_cast<GLuint>(integerState(GL_TEXTURE_BINDING_2D));
        glDeleteTextures(1, &created);
        glBindTexture(GL_TEXTURE_2D, names[0]);
        EXPECT_EQ(readAllLevels().size(), 4u);
        EXPECT_EQ(readLevel(0).rgba, small.rgba);
        glDeleteTextures(1, &names[0]);
        glBindTexture(GL_TEXTURE_2D, texture_);
      }
      // The same load with the GL's allocations left alone succeeds.
      freshTexture(texture_);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      ASSERT_EQ(loadThrough(Source::Memory, file.png, c.mip, tavix::ALPHA_FROM_FILE, nullptr), 1);
      EXPECT_EQ(readLevel(0).rgba, texels);
    }
  }
#endif
}

// ---- Errors the program left queued: never the loader's.

std::uint8_t raiseAnErrorOnTheGlThread(std::uint8_t, std::uint8_t, std::uint8_t);
std::thread::id glThread;

std::uint8_t raiseAnErrorOnTheGlThread(std::uint8_t, std::uint8_t, std::uint8_t) {
  if (std::this_thread::get_id() == glThread) glEnable(0xFFFF);  // GL_INVALID_ENUM
  return 255;
}

class QueuedErrorTest : public GlTest, public ::testing::WithParamInterface<Source> {};
INSTANTIATE_TEST_SUITE_P(Sources, QueuedErrorTest,
                         ::testing::Values(Source::File, Source::Stream, Source::Memory),
                         [](const ::testing::TestParamInfo<Source>& info) {
                           return sourceName(info.param);
                         });

// An error queued before the load (GL_INVALID_ENUM from glEnable(0xFFFF)):
// the load succeeds with the right texels, and the loader has taken the
// error off the queue before its first upload call, so none is left.
TEST_P(QueuedErrorTest, AnErrorQueuedBeforeTheLoadIsDiscarded) {
  const File file = makeFile(kFileKinds[4]);
  for (tavix::MipmapMode mip : {0, tavix::MIP_BUILD_AVERAGED, tavix::MIP_BUILD_SUBSAMPLED}) {
    SCOPED_TRACE("mipmap mode " + std::to_string(mip));
    freshTexture(texture_);
    glEnable(0xFFFF);
    ASSERT_EQ(loadThrough(GetParam(), file.png, mip, tavix::ALPHA_FROM_FILE, nullptr), 1);
    EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_NONE);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "the program's error is gone";
    EXPECT_EQ(readLevel(0).rgba, file.rgba);
    EXPECT_EQ(readAllLevels().size(), mip == 0 ? 1u : 4u);
  }
}

// An error the program raises during the load (from the alpha callback,
// which runs while the pixels are prepared) is the program's too: before
// the first upload, and between the bands of a streamed load (bands of one
// row here, so that the callback runs between uploads).
TEST_P(QueuedErrorTest, AnErrorRaisedWhileThePixelsArePreparedIsDiscarded) {
  const File file = makeFile(kFileKinds[1]);
  glThread = std::this_thread::get_id();
  tavix::setAlphaCallback(raiseAnErrorOnTheGlThread);
  const std::size_t savedBand = tavix::detail::streamBandBytes;
  for (std::size_t band : {savedBand, std::size_t{1}}) {
    SCOPED_TRACE("band bytes " + std::to_string(band));
    tavix::detail::streamBandBytes = band;
    freshTexture(texture_);
    const int result = loadThrough(GetParam(), file.png, tavix::MIP_BUILD_AVERAGED,
                                   tavix::ALPHA_FROM_CALLBACK, nullptr);
    EXPECT_EQ(result, 1) << tavix::lastLoadErrorMessage();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(readLevel(0).rgba, opaque(file.rgba));
  }
  tavix::detail::streamBandBytes = savedBand;
}

using QueuedErrorBatchTest = GlTest;

// The same for bindPngTextures, file by file: an error queued before the
// batch, and (with one thread, which prepares every file on the calling
// thread between the uploads) an error raised while each file is prepared.
TEST_F(QueuedErrorBatchTest, EveryFileOfABatchLoadsWhateverTheProgramQueued) {
  std::vector<File> files;
  std::vector<std::string> paths;
  std::vector<const char*> pointers;
  for (unsigned i = 0; i < 4; ++i) {
    files.push_back(makeFile(kFileKinds[i % 2 ? 4 : 1], 8, 4, 20 + i));
    paths.push_back(writeTempFile(files.back().png));
  }
  for (const std::string& p : paths) pointers.push_back(p.c_str());
  glThread = std::this_thread::get_id();
  struct Case {
    const char* name;
    int threads;
    tavix::AlphaMode alpha;
  };
  const Case cases[] = {{"queued before, four threads", 4, tavix::ALPHA_FROM_FILE},
                        {"queued before, one thread", 1, tavix::ALPHA_FROM_FILE},
                        {"raised while each file is prepared", 1, tavix::ALPHA_FROM_CALLBACK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tavix::setAlphaCallback(c.alpha == tavix::ALPHA_FROM_CALLBACK ? raiseAnErrorOnTheGlThread
                                                                  : nullptr);
    GLuint names[4] = {};
    glEnable(0xFFFF);
    EXPECT_EQ(tavix::bindPngTextures(pointers.data(), 4, tavix::MIP_BUILD_AVERAGED, c.alpha,
                                     nullptr, names, GL_REPEAT, GL_LINEAR, GL_LINEAR, c.threads),
              4);
    EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_NONE);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    for (int i = 0; i < 4; ++i) {
      ASSERT_NE(names[i], 0u) << "file " << i;
      glBindTexture(GL_TEXTURE_2D, names[i]);
      const bool own = c.alpha == tavix::ALPHA_FROM_FILE;
      EXPECT_EQ(readLevel(0).rgba, own ? files[i].rgba : opaque(files[i].rgba)) << "file " << i;
      EXPECT_EQ(readAllLevels().size(), 4u);
    }
    glDeleteTextures(4, names);
    glBindTexture(GL_TEXTURE_2D, texture_);
  }
}

// ---- No GL error left behind.

using NoErrorLeftTest = GlTest;

// After any load, successful or not, a GL error queue that was empty before
// it is still empty: every PngSuite file (its damaged ones too) in every
// mipmap mode with the file's colours, its own alpha and a synthesised one
// (a different one from file to file), invalid modes, missing input, a
// header too large, loads the GL refuses and a batch.
TEST_F(NoErrorLeftTest, NoLoadLeavesAnError) {
  const std::vector<std::string> suite = pngSuitePaths();
  ASSERT_EQ(suite.size(), 175u);
  QuietStderr quiet;
  int loaded = 0;
  int failed = 0;
  for (std::size_t i = 0; i < suite.size(); ++i) {
    const tavix::AlphaMode synthetic =
        i % 9 == 0 ? tavix::ALPHA_FROM_CALLBACK : static_cast<tavix::AlphaMode>(i % 9) - 1;
    for (tavix::MipmapMode mip : kMipmapModes) {
      for (tavix::AlphaMode alpha : {tavix::ALPHA_NONE, tavix::ALPHA_FROM_FILE, synthetic}) {
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        const int result = tavix::loadPngFile(suite[i].c_str(), mip, alpha, nullptr);
        (result == 1 ? loaded : failed) += 1;
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR))
            << suite[i] << ", " << modeText(mip, alpha);
      }
    }
  }
  EXPECT_GT(loaded, 0);
  EXPECT_GT(failed, 0);

  const Bytes good = makeFile(kFileKinds[4]).png;
  const auto expectNoError = [](const char* what) {
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << what;
  };
  EXPECT_EQ(loadBytes(good, -3, tavix::ALPHA_NONE), 0);
  expectNoError("invalid mipmap mode");
  EXPECT_EQ(loadBytes(good, 0, 8), 0);
  expectNoError("invalid alpha mode");
  EXPECT_EQ(tavix::loadPngFile("/nonexistent/tavix/none.png", 0, tavix::ALPHA_NONE, nullptr), 0);
  expectNoError("missing file");
  EXPECT_EQ(loadBytes(Bytes(64, 'x'), 0, tavix::ALPHA_NONE), 0);
  expectNoError("not a PNG");
  // Refused after the header, so after the load has asked the GL what it
  // is: 20000 x 20000 RGBA decodes to more than 1 GiB.
  Bytes huge = good;
  const Bytes side = be32(20000);
  std::copy(side.begin(), side.end(), huge.begin() + 16);
  std::copy(side.begin(), side.end(), huge.begin() + 20);
  const Bytes crc = be32(static_cast<std::uint32_t>(crc32(0, huge.data() + 12, 17)));
  std::copy(crc.begin(), crc.end(), huge.begin() + 29);
  EXPECT_EQ(loadBytes(huge, 0, tavix::ALPHA_FROM_FILE), 0);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_TOO_LARGE);
  expectNoError("too large");
  const GLuint name =
      tavix::bindPngMemory(good.data(), good.size(), tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_SUM,
                           nullptr, GL_CLAMP, GL_LINEAR, GL_LINEAR);
  EXPECT_NE(name, 0u);
  expectNoError("bindPngMemory with GL_CLAMP");
  glDeleteTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, texture_);
  if (hasTextureStorage()) {
    freshTexture(texture_);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 8, 4);
    EXPECT_EQ(loadBytes(good, tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE), 0);
    expectNoError("a load into an immutable texture");
  }
  const char* paths[] = {suite[0].c_str(), "/nonexistent/tavix/none.png", suite.back().c_str()};
  GLuint names[3] = {};
  tavix::bindPngTextures(paths, 3, tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_NONE, nullptr, names,
                         GL_CLAMP, GL_LINEAR, GL_LINEAR, 2);
  expectNoError("bindPngTextures");
  glDeleteTextures(3, names);
}

// ---- Contexts of several kinds, one after another, in one process.

using SeveralKindsTest = GlTest;

// Compat, core 4.5 and ES 3.2 contexts made current in turn: each load is
// right with that kind's formats and texels, ImageInfo is the same in all,
// and only a load in the legacy context settles the paletted decision.
TEST_F(SeveralKindsTest, EachContextLoadsRightInTurn) {
  if (!useContext(ContextKind::Core45) || !useContext(ContextKind::Es32) ||
      !useContext(ContextKind::Compat)) {
    ensureGlContext();
    GTEST_SKIP() << "a version override holds for every context of this process ("
                 << contextKindName(testContextKind()) << ")";
  }
  struct BackToOwn {
    ~BackToOwn() { ensureGlContext(); }
  } backToOwn;
  resetLoaderState();
  const File rgb = makeFile(kFileKinds[1]);
  const File rgba = makeFile(kFileKinds[4]);
  const File palette = makeFile(kFileKinds[2]);
  const ContextKind order[] = {ContextKind::Core45, ContextKind::Es32, ContextKind::Compat,
                               ContextKind::Core45, ContextKind::Es32, ContextKind::Compat};
  bool legacyLoaded = false;
  for (ContextKind kind : order) {
    SCOPED_TRACE(contextKindName(kind));
    ASSERT_TRUE(useContext(kind));
    ASSERT_EQ(testContextKind(), kind);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    struct Load {
      const File* file;
      tavix::MipmapMode mip;
      tavix::AlphaMode alpha;
      int components;
      std::size_t levels;
    };
    const Load loads[] = {{&rgb, 0, tavix::ALPHA_FROM_FILE, 3, 1},
                          {&rgba, tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE, 4, 4},
                          {&rgb, tavix::MIP_BUILD_SUBSAMPLED, tavix::ALPHA_SUM, 4, 4},
                          {&palette, 0, tavix::ALPHA_NONE, 3, 1}};
    for (const Load& l : loads) {
      freshTexture(texture);
      tavix::ImageInfo info{-1, -1, -1, -1};
      ASSERT_EQ(loadThrough(Source::Memory, l.file->png, l.mip, l.alpha, &info), 1);
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
      EXPECT_EQ(info.width, 8);
      EXPECT_EQ(info.height, 4);
      EXPECT_EQ(info.depth, 8);
      EXPECT_EQ(info.alpha, l.components == 4 ? 8 : 0);
      const std::vector<Level> levels = readAllLevels();
      ASSERT_EQ(levels.size(), l.levels);
      for (const Level& level : levels) EXPECT_TRUE(hasClassicFormat(level, l.components));
      if (l.alpha == tavix::ALPHA_FROM_FILE || l.alpha == tavix::ALPHA_NONE) {
        EXPECT_EQ(levels[0].rgba, l.components == 4 ? l.file->rgba : opaque(l.file->rgba));
      }
    }
    legacyLoaded = legacyLoaded || isLegacyKind(kind);
    if (legacyLoaded) {
      EXPECT_NE(tavix::detail::palettedTextures, -1) << "a legacy load settles it";
    } else {
      EXPECT_EQ(tavix::detail::palettedTextures, -1) << "settled outside a legacy context";
    }
    const GLuint made = tavix::createTextureObject(GL_CLAMP, GL_LINEAR, GL_LINEAR);
    EXPECT_EQ(texParameter(GL_TEXTURE_WRAP_S), createdWrap(GL_CLAMP));
    glDeleteTextures(1, &made);
    glDeleteTextures(1, &texture);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
  resetLoaderState();
}

}  // namespace
