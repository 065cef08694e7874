// The load options against the recording GL (tests/recording_gl), which
// offers GL_EXT_paletted_texture and any GL_MAX_TEXTURE_SIZE: with every
// flag false an options entry makes exactly the calls the classic entry
// makes with the same two modes (the paletted route included, and its
// failures), any flag set makes a palette image load as RGB(A) instead,
// and kept sides are cut to the GL's own maximum.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "image_info.h"
#include "core/plan.h"
#include "palette_files.h"
#include "png_fixture.h"
#include "recording_gl.h"
#include "recording_test.h"

using namespace tavix_test;
using recording_gl::Call;

namespace {

constexpr long long kSrgb8 = 0x8C41;

// A legacy GL 2.1 with paletted textures (and, being 2.1, sRGB and
// textures of any size), reached through the program's lookup; the
// loader's caches cleared, so that every load asks afresh.
const recording_gl::Answers kGl{"2.1 Recording"};
void freshGl() { recording_gl::freshGl(kGl); }

class OptionsRecordingTest : public recording_gl::RecordingTest {
 protected:
  OptionsRecordingTest() : RecordingTest(kGl) {}
};

// A palette image of `entries` colours (patternedPalette).
Bytes paletteFile(int depth, unsigned entries, std::uint32_t w, std::uint32_t h) {
  return encodePng(patternedPalette(depth, entries, w, h));
}

// Sample i of row y is (i * 29 + y * 11) mod 2^depth.
Bytes plainFile(int colorType, int depth, std::uint32_t w, std::uint32_t h) {
  const auto channels = static_cast<std::uint32_t>(channelsOf(colorType));
  const auto sample = [&](std::uint32_t x, std::uint32_t y, int c) {
    return ((x * channels + static_cast<std::uint32_t>(c)) * 29 + y * 11) % (1u << depth);
  };
  return encodePng(sampledImage(w, h, colorType, depth, sample));
}

struct Recorded {
  int result = -1;
  tavix::LoadError error = -1;
  std::string message;
  tavix::ImageInfo info{};
  std::vector<Call> calls;
};

enum class Entry { Stream, Memory, BindMemory, Batch };

// One load on a fresh GL through `entry`, classic or with options.
Recorded record(Entry entry, const Bytes& png, const tavix::LoadOptions* options,
                tavix::MipmapMode mip, tavix::AlphaMode alpha) {
  freshGl();
  Recorded r;
  r.info = kUntouched;
  switch (entry) {
    case Entry::Stream: {
      std::FILE* f = openMemory(png);
      r.result = options ? tavix::loadPngStream(f, *options, &r.info)
                         : tavix::loadPngStream(f, mip, alpha, &r.info);
      std::fclose(f);
      break;
    }
    case Entry::Memory:
      r.result = options ? tavix::loadPngMemory(png.data(), png.size(), *options, &r.info)
                         : tavix::loadPngMemory(png.data(), png.size(), mip, alpha, &r.info);
      break;
    case Entry::BindMemory:
      r.result = static_cast<int>(
          options ? tavix::bindPngMemory(png.data(), png.size(), *options, &r.info, GL_REPEAT,
                                         GL_LINEAR, GL_NEAREST)
                  : tavix::bindPngMemory(png.data(), png.size(), mip, alpha, &r.info, GL_REPEAT,
                                         GL_LINEAR, GL_NEAREST));
      break;
    case Entry::Batch: {
      // The same file twice, one after the other (with workers the
      // uploads come in any order).
      const std::string path = writeTempFile(png);
      const char* paths[] = {path.c_str(), path.c_str()};
      GLuint names[2] = {};
      tavix::ImageInfo infos[2] = {kUntouched, kUntouched};
      r.result = options ? tavix::bindPngTextures(paths, 2, *options, infos, names, GL_REPEAT,
                                                  GL_LINEAR, GL_NEAREST, 1)
                         : tavix::bindPngTextures(paths, 2, mip, alpha, infos, names, GL_REPEAT,
                                                  GL_LINEAR, GL_NEAREST, 1);
      r.info = infos[1];
      break;
    }
  }
  r.error = tavix::lastLoadError();
  r.message = tavix::lastLoadErrorMessage();
  r.calls = recording_gl::calls();
  return r;
}

std::string callText(const Call& c) {
  std::string s = c.name + "(";
  for (std::size_t i = 0; i < c.args.size(); ++i) s += (i ? ", " : "") + std::to_string(c.args[i]);
  s += ")";
  if (!c.text.empty()) s += " \"" + c.text + "\"";
  if (!c.bytes.empty()) s += " " + std::to_string(c.bytes.size()) + " bytes";
  return s + " unpack " + std::to_string(c.unpackAlignment);
}

// The first difference between two call lists, or "".
std::string firstDifference(const std::vector<Call>& a, const std::vector<Call>& b) {
  for (std::size_t i = 0; i < a.size() || i < b.size(); ++i) {
    if (i >= a.size()) return "call " + std::to_string(i) + " missing: " + callText(b[i]);
    if (i >= b.size()) return "call " + std::to_string(i) + " extra: " + callText(a[i]);
    const Call& x = a[i];
    const Call& y = b[i];
    if (x.name != y.name || x.args != y.args || x.text != y.text || x.bytes != y.bytes ||
        x.unpackAlignment != y.unpackAlignment)
      return "call " + std::to_string(i) + ": " + callText(x) + " vs " + callText(y);
  }
  return "";
}

TEST_F(OptionsRecordingTest, EveryFlagFalseMakesExactlyTheClassicCalls) {
  Bytes truncated = paletteFile(8, 256, 16, 16);
  truncated.resize(truncated.size() - 20);
  struct File {
    const char* name;
    Bytes png;
  };
  const File files[] = {
      {"palette 8-bit, 256 entries", paletteFile(8, 256, 4, 4)},
      {"palette 4-bit, 16 entries, 5x3", paletteFile(4, 16, 5, 3)},
      {"palette 2-bit, 4 entries", paletteFile(2, 4, 7, 2)},
      {"palette 1-bit", paletteFile(1, 2, 9, 1)},
      {"palette of 6 entries: no index format", paletteFile(8, 6, 3, 3)},
      {"palette with tRNS", insertChunk(paletteFile(8, 256, 4, 4), "tRNS", {0, 10, 20}, At::BeforeIdat)},
      {"RGB 5x3", plainFile(2, 8, 5, 3)},
      {"grey 2-bit", plainFile(0, 2, 6, 3)},
      {"RGBA 16-bit", plainFile(6, 16, 3, 3)},
      {"cut short", truncated},
      {"not a PNG", Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  struct Modes {
    tavix::MipmapMode mip;
    tavix::AlphaMode alpha;
  };
  const Modes modes[] = {
      {0, tavix::ALPHA_NONE},          {1, tavix::ALPHA_NONE},
      {tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_NONE}, {0, tavix::ALPHA_FROM_FILE},
      {tavix::MIP_BUILD_SUBSAMPLED, tavix::ALPHA_SUM}, {2, tavix::ALPHA_COLOR_KEY},
      {-4, tavix::ALPHA_NONE},         {0, 8},
      {0, -4},
  };
  for (const File& f : files) {
    for (const Modes& m : modes) {
      for (const Entry entry : {Entry::Stream, Entry::Memory, Entry::BindMemory, Entry::Batch}) {
        SCOPED_TRACE(std::string(f.name) + ", modes " + std::to_string(m.mip) + " " +
                     std::to_string(m.alpha) + ", entry " + std::to_string(static_cast<int>(entry)));
        tavix::LoadOptions o;
        o.mipmapMode = m.mip;
        o.alphaMode = m.alpha;
        const Recorded classic = record(entry, f.png, nullptr, m.mip, m.alpha);
        const Recorded options = record(entry, f.png, &o, m.mip, m.alpha);
        EXPECT_EQ(options.result, classic.result);
        EXPECT_EQ(options.error, classic.error);
        EXPECT_EQ(options.message, classic.message);
        EXPECT_TRUE(sameInfo(options.info, classic.info));
        EXPECT_EQ(firstDifference(options.calls, classic.calls), "");
      }
    }
  }
  // The table reaches the paletted route.
  EXPECT_EQ(record(Entry::Memory, files[0].png, nullptr, 0, tavix::ALPHA_NONE).result, 1);
  EXPECT_EQ(recording_gl::count("glColorTableEXT"), 1u);
}

// MIP_GENERATE_GL is no mode of the classic entries; the options entries
// take it (this GL has no glGenerateMipmap: refused as unsupported).
TEST_F(OptionsRecordingTest, GenerateIsAnInvalidModeOnlyForTheClassicEntries) {
  const Bytes png = plainFile(2, 8, 4, 4);
  const Recorded classic = record(Entry::Memory, png, nullptr, tavix::MIP_GENERATE_GL, tavix::ALPHA_NONE);
  EXPECT_EQ(classic.result, 0);
  EXPECT_EQ(classic.error, tavix::LOAD_ERROR_INVALID_MODE);
  EXPECT_EQ(classic.info.width, -7);  // untouched
  EXPECT_EQ(recording_gl::count("glTexImage2D"), 0u);
  tavix::LoadOptions o;
  o.mipmapMode = tavix::MIP_GENERATE_GL;
  const Recorded options = record(Entry::Memory, png, &o, 0, 0);
  EXPECT_EQ(options.result, 0);
  EXPECT_EQ(options.error, tavix::LOAD_ERROR_UNSUPPORTED);
  EXPECT_EQ(options.info.width, 4);  // the header was read
  EXPECT_EQ(recording_gl::count("glTexImage2D"), 0u);
  EXPECT_EQ(recording_gl::count("glTexSubImage2D"), 0u);
}

TEST_F(OptionsRecordingTest, AnyFlagLoadsAPaletteImageAsRgb) {
  const int w = 5, h = 3;
  const Bytes png = paletteFile(8, 256, w, h);
  const Bytes palette = distinctColours(256);
  // The RGB pixels of the image fitted to a x b (nearest picks), flipped or not.
  const auto rgb = [&](int a, int b, bool flip) {
    Bytes out;
    for (int i = 0; i < b; ++i)
      for (int j = 0; j < a; ++j) {
        const int y = (flip ? b - 1 - i : i) * h / b;
        const unsigned index = patternIndex(static_cast<std::uint32_t>(j * w / a),
                                            static_cast<std::uint32_t>(y), 256);
        out.insert(out.end(), palette.begin() + 3 * index, palette.begin() + 3 * index + 3);
      }
    return out;
  };
  struct Case {
    const char* name;
    void (*set)(tavix::LoadOptions&);
    int width, height;
    bool flip;
    long long internalFormat;
  };
  const Case cases[] = {
      {"keepSize", [](tavix::LoadOptions& o) { o.keepSize = true; }, 5, 3, false, 3},
      {"flipVertically", [](tavix::LoadOptions& o) { o.flipVertically = true; }, 8, 4, true, 3},
      {"useTransparency", [](tavix::LoadOptions& o) { o.useTransparency = true; }, 8, 4, false, 3},
      {"premultiplyAlpha", [](tavix::LoadOptions& o) { o.premultiplyAlpha = true; }, 8, 4, false, 3},
      {"srgb", [](tavix::LoadOptions& o) { o.srgb = true; }, 8, 4, false, kSrgb8},
      {"linearMipmaps", [](tavix::LoadOptions& o) { o.linearMipmaps = true; }, 8, 4, false, 3},
      {"keepChannels", [](tavix::LoadOptions& o) { o.keepChannels = true; }, 8, 4, false, 3},
      {"keep16Bit", [](tavix::LoadOptions& o) { o.keep16Bit = true; }, 8, 4, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tavix::LoadOptions o;
    o.alphaMode = tavix::ALPHA_NONE;
    c.set(o);
    const Recorded r = record(Entry::Memory, png, &o, 0, 0);
    ASSERT_EQ(r.result, 1) << "reason " << r.error;
    EXPECT_EQ(recording_gl::count("glColorTableEXT"), 0u);
    const auto uploads = recording_gl::callsNamed("glTexImage2D");
    ASSERT_EQ(uploads.size(), 1u);
    const Call& u = uploads[0];
    EXPECT_EQ(u.args[1], 0);  // level
    EXPECT_EQ(u.args[2], c.internalFormat);
    EXPECT_EQ(u.args[3], c.width);
    EXPECT_EQ(u.args[4], c.height);
    EXPECT_EQ(u.args[6], GL_RGB);
    EXPECT_EQ(u.args[7], GL_UNSIGNED_BYTE);
    EXPECT_EQ(u.bytes, rgb(c.width, c.height, c.flip));
    EXPECT_EQ(r.info.alpha, 0);
    EXPECT_EQ(r.info.internalFormat, c.internalFormat);
    EXPECT_EQ(r.info.textureWidth, c.width);
    EXPECT_EQ(r.info.levels, 1);
  }
  // Without a flag the same file and modes take the paletted route.
  tavix::LoadOptions plain;
  const Recorded r = record(Entry::Memory, png, &plain, 0, 0);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(recording_gl::count("glColorTableEXT"), 1u);
  EXPECT_EQ(recording_gl::callsNamed("glTexImage2D")[0].args[6], GL_COLOR_INDEX);
  EXPECT_EQ(r.info.internalFormat, 0x80E5);  // GL_COLOR_INDEX8_EXT
}

// With ALPHA_FROM_FILE and the transparency flag the palette's tRNS
// values become alpha (255 past the chunk's end).
TEST_F(OptionsRecordingTest, PaletteTransparencyGivesRgba) {
  const Bytes png = insertChunk(paletteFile(8, 256, 4, 4), "tRNS", {0, 10, 20}, At::BeforeIdat);
  const Bytes palette = distinctColours(256);
  tavix::LoadOptions o;
  o.alphaMode = tavix::ALPHA_FROM_FILE;
  o.useTransparency = true;
  const Recorded r = record(Entry::Memory, png, &o, 0, 0);
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(recording_gl::count("glColorTableEXT"), 0u);
  const auto uploads = recording_gl::callsNamed("glTexImage2D");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].args[2], 4);
  EXPECT_EQ(uploads[0].args[6], GL_RGBA);
  Bytes expected;
  const unsigned char trns[] = {0, 10, 20};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const unsigned i =
          patternIndex(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 256);
      expected.insert(expected.end(), palette.begin() + 3 * i, palette.begin() + 3 * i + 3);
      expected.push_back(i < 3 ? trns[i] : 255);
    }
  EXPECT_EQ(uploads[0].bytes, expected);
  EXPECT_EQ(r.info.alpha, 8);
}

// A GL whose maximum is no power of two: fitted sides stay within the
// power of two below it (512 for 1000), kept sides go up to the maximum.
TEST_F(OptionsRecordingTest, KeptSidesAreCutToTheGlsOwnMaximum) {
  struct Case {
    std::uint32_t width, height;
    bool keepSize;
    long long uploadWidth, uploadHeight;
  };
  const Case cases[] = {
      {700, 3, true, 700, 3},   {1500, 2, true, 1000, 2}, {1000, 5, true, 1000, 5},
      {700, 3, false, 512, 4},  {1500, 2, false, 512, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) +
                 (c.keepSize ? " kept" : " fitted"));
    const Bytes png = plainFile(2, 8, c.width, c.height);
    tavix::LoadOptions o;
    o.keepSize = c.keepSize;
    freshGl();
    recording_gl::setInteger(GL_MAX_TEXTURE_SIZE, 1000);
    tavix::ImageInfo info{};
    ASSERT_EQ(tavix::loadPngMemory(png.data(), png.size(), o, &info), 1);
    const auto uploads = recording_gl::callsNamed("glTexImage2D");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].args[3], c.uploadWidth);
    EXPECT_EQ(uploads[0].args[4], c.uploadHeight);
    EXPECT_EQ(info.textureWidth, c.uploadWidth);
    EXPECT_EQ(info.textureHeight, c.uploadHeight);
  }
}

// MIP_GENERATE_GL finds its entry through the lookup layer (the program's
// lookup here): glGenerateMipmap from GL 3.0 on, glGenerateMipmapEXT where
// GL_EXT_framebuffer_object is listed, and calls it once level 0 is up.
std::vector<std::string> generated;  // one entry per glGenerateMipmap call

void APIENTRY recordGenerate(GLenum target) {
  generated.push_back("generate " + std::to_string(target) + " after " +
                      std::to_string(recording_gl::count("glTexImage2D")) + " uploads");
}

// The recording GL's lookup (every name recorded as asked), with the
// generate entries of our own.
void* generateLookup(const char* name) {
  void* found = recording_gl::lookup(name);
  const std::string n = name;
  if (n == "glGenerateMipmap" || n == "glGenerateMipmapEXT")
    return reinterpret_cast<void*>(&recordGenerate);
  return found;
}

TEST_F(OptionsRecordingTest, GenerateFindsItsEntryThroughTheLookupLayer) {
  struct Case {
    const char* version;
    const char* extensions;
    const char* asked;  // null: none, and the load is refused
  };
  const Case cases[] = {
      {"3.0 Recording", "", "glGenerateMipmap"},
      {"2.1 Recording", "GL_EXT_framebuffer_object", "glGenerateMipmapEXT"},
      {"2.1 Recording", "GL_EXT_framebuffer_objects GL_ARB_framebuffer_object", nullptr},
      {"OpenGL ES 2.0 Recording", "", "glGenerateMipmap"},
  };
  const Bytes png = plainFile(2, 8, 8, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " [" + c.extensions + "]");
    freshGl();
    recording_gl::setString(GL_VERSION, c.version);
    recording_gl::setString(GL_EXTENSIONS, c.extensions);
    tavix::setGlProcLookup(generateLookup);
    generated.clear();
    tavix::LoadOptions o;
    o.mipmapMode = tavix::MIP_GENERATE_GL;
    tavix::ImageInfo info{};
    const int result = tavix::loadPngMemory(png.data(), png.size(), o, &info);
    std::vector<std::string> asked;
    for (const Call& call : recording_gl::callsNamed("lookup"))
      if (call.text.rfind("glGenerateMipmap", 0) == 0) asked.push_back(call.text);
    if (!c.asked) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_UNSUPPORTED);
      EXPECT_TRUE(asked.empty());
      EXPECT_EQ(recording_gl::count("glTexImage2D"), 0u);
      continue;
    }
    ASSERT_EQ(result, 1) << "reason " << tavix::lastLoadError();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0], c.asked);
    EXPECT_EQ(generated, std::vector<std::string>{"generate 3553 after 1 uploads"});
    EXPECT_EQ(info.levels, 4);  // 8x4, 4x2, 2x1, 1x1: the GL makes levels 1 to 3
  }
}

}  // namespace
