// Saving PNG files from the real GL. Every saved file is decoded here with
// libpng and compared sample for sample with what the test put into the GL:
// - round trips for every kind of 2D texture the upload room makes in the
//   context (and a few formats programs make themselves), at level 0 and at
//   chain levels, with and without withAlpha, loaded back with tavix;
// - classic loads (RGB, RGBA, MIP_BUILD_AVERAGED chains) saved and loaded
//   back;
// - screenshots: upright, at an offset, RGB and RGBA;
// - the GL state a save touches is as it was, with no error left;
// - files: written whole or not at all (a failure leaves neither a partial
//   nor a temporary file, and an older file stays byte for byte), the
//   reasons, memory both ways, the compression setting.
// The GL tests run in the fixture's context and, as ctest runs them, in a
// process of every other kind (TAVIX_TEST_CONTEXT, tests/support).
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>
#include <png.h>
#include <tavix/save.h>
#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "gl_test.h"
#include "core/decode.h"
#include "core/plan.h"
#include "core/stages.h"
#include "gl/caps.h"
#include "gl/upload.h"
#include "loader_state.h"
#include "png_fixture.h"

using namespace tavix_test;
using tavix::detail::GlCaps;
using tavix::detail::GlKind;
using tavix::detail::TextureFormat;

namespace {

// ---- Decoding what was saved ----

struct Decoded {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bitDepth = 0;
  int colorType = -1;
  int interlace = -1;
  bool hasGamma = false;
  png_fixed_point gamma = 0;
  std::vector<std::string> chunks;  // chunk types in file order
  std::vector<unsigned> samples;    // every sample, rows top first (16-bit as values)
};

void readFromBytes(png_structp png, png_bytep out, png_size_t length) {
  auto* cursor = static_cast<std::pair<const Bytes*, std::size_t>*>(png_get_io_ptr(png));
  if (cursor->second + length > cursor->first->size()) png_error(png, "short");
  std::memcpy(out, cursor->first->data() + cursor->second, length);
  cursor->second += length;
}

// The file as stored: no transformation asked of libpng. Fails the test
// (and gives an empty record) when libpng cannot read it.
Decoded decodePng(const Bytes& file) {
  Decoded d;
  for (std::size_t at = 8; at + 8 <= file.size();) {
    const std::size_t length = (std::size_t{file[at]} << 24) | (std::size_t{file[at + 1]} << 16) |
                               (std::size_t{file[at + 2]} << 8) | file[at + 3];
    d.chunks.emplace_back(reinterpret_cast<const char*>(&file[at + 4]), 4);
    at += 12 + length;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::pair<const Bytes*, std::size_t> cursor{&file, 0};
  std::vector<unsigned char> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    ADD_FAILURE() << "libpng cannot read the saved file";
    return Decoded{};
  }
  png_set_read_fn(png, &cursor, readFromBytes);
  png_read_info(png, info);
  png_get_IHDR(png, info, &d.width, &d.height, &d.bitDepth, &d.colorType, &d.interlace, nullptr,
               nullptr);
  d.hasGamma = png_get_gAMA_fixed(png, info, &d.gamma) != 0;
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  rows.resize(rowBytes * d.height);
  for (png_uint_32 y = 0; y < d.height; ++y) png_read_row(png, rows.data() + rowBytes * y, nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  if (d.bitDepth == 16) {
    for (std::size_t i = 0; i + 1 < rows.size(); i += 2)
      d.samples.push_back(rows[i] << 8 | rows[i + 1]);
  } else {
    d.samples.assign(rows.begin(), rows.end());
  }
  return d;
}

int colorTypeFor(int channels) {
  static const int kTypes[5] = {-1, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  return kTypes[channels];
}

// The picture a file should hold: sides, samples per pixel, bits, samples.
struct Picture {
  int width = 0;
  int height = 0;
  int channels = 0;
  int bits = 8;
  std::vector<unsigned> samples;
};

void expectFileHolds(const Bytes& file, const Picture& want) {
  const Decoded d = decodePng(file);
  EXPECT_EQ(d.width, static_cast<png_uint_32>(want.width));
  EXPECT_EQ(d.height, static_cast<png_uint_32>(want.height));
  EXPECT_EQ(d.colorType, colorTypeFor(want.channels));
  EXPECT_EQ(d.bitDepth, want.bits);
  EXPECT_EQ(d.interlace, PNG_INTERLACE_NONE);
  EXPECT_TRUE(d.hasGamma);
  EXPECT_EQ(d.gamma, 45455);
  ASSERT_GE(d.chunks.size(), 4u);
  EXPECT_EQ(d.chunks[0], "IHDR");
  EXPECT_EQ(d.chunks[1], "gAMA");
  EXPECT_EQ(d.chunks.back(), "IEND");
  for (std::size_t i = 2; i + 1 < d.chunks.size(); ++i) EXPECT_EQ(d.chunks[i], "IDAT");
  EXPECT_EQ(d.samples, want.samples);
}

// ---- Saving to memory, for the GL tests ----

Bytes saveTexture(GLuint texture, int level, int withAlpha) {
  tavix::PngMemory png;
  const int saved = tavix::savePngMemory(&png, texture, level, withAlpha);
  EXPECT_EQ(saved, 1) << "reason " << tavix::lastLoadError() << " "
                      << tavix::lastLoadErrorMessage();
  Bytes bytes;
  if (saved) bytes.assign(png.data, png.data + png.size);
  tavix::freePngMemory(png.data);
  return bytes;
}

Bytes saveScreen(int x, int y, int width, int height, int withAlpha) {
  tavix::PngMemory png;
  const int saved = tavix::savePngMemory(&png, x, y, width, height, withAlpha);
  EXPECT_EQ(saved, 1) << "reason " << tavix::lastLoadError();
  Bytes bytes;
  if (saved) bytes.assign(png.data, png.data + png.size);
  tavix::freePngMemory(png.data);
  return bytes;
}

GlCaps currentCaps() {
  using namespace tavix::detail;
  return queryGlCaps(kFeatureAnySize | kFeatureSrgb | kFeatureSwizzle | kFeatureNorm16 |
                     kFeatureLevelQuery);
}

// ---- Textures made as the upload room makes them ----

struct Noise {
  unsigned seed;
  unsigned next(unsigned max) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % (max + 1);
  }
};

// One level's content: `channels` samples a pixel as uploaded, and their
// values.
struct LevelContent {
  int width = 0;
  int height = 0;
  std::vector<unsigned> samples;
  std::vector<unsigned char> bytes;  // as the GL takes them (16-bit in the machine's order)
};

LevelContent noiseLevel(int width, int height, const TextureFormat& f, unsigned seed) {
  LevelContent c{width, height, {}, {}};
  Noise noise{seed};
  const unsigned max = f.sampleBytes == 2 ? 65535u : 255u;
  for (int i = 0; i < width * height * f.channels; ++i) {
    const unsigned v = noise.next(max);
    c.samples.push_back(v);
    if (f.sampleBytes == 2) {
      const std::uint16_t s = static_cast<std::uint16_t>(v);
      unsigned char two[2];
      std::memcpy(two, &s, 2);
      c.bytes.insert(c.bytes.end(), two, two + 2);
    } else {
      c.bytes.push_back(static_cast<unsigned char>(v));
    }
  }
  return c;
}

// Uploads `content` as level `level` of the bound texture through the
// upload room, as a load would (and, in ES 2.0 and 3.0, records it).
void uploadLevel(const TextureFormat& f, const LevelContent& content, int level) {
  tavix::detail::Image image;
  image.pixels.reset(static_cast<unsigned char*>(std::malloc(content.bytes.size())));
  std::memcpy(image.pixels.get(), content.bytes.data(), content.bytes.size());
  tavix::detail::Plan& plan = image.plan;
  plan.levels[0] = tavix::detail::LevelSides{content.width, content.height};
  plan.firstLevel = level;
  plan.channels = f.channels;
  plan.stageChannels = f.channels;
  plan.storedChannels = f.channels;
  plan.sampleBytes = f.sampleBytes;
  plan.format = tavix::detail::targetFormat(f);
  ASSERT_EQ(tavix::detail::uploadPrepared(image, tavix::detail::queryGlCaps(tavix::detail::kFeatureLevelQuery)), 1)
      << "reason " << tavix::lastLoadError() << " " << tavix::lastLoadErrorMessage();
}

// What the file of a level holding `content` (stored with `stored`
// channels) should be.
Picture expectedFile(const LevelContent& content, int stored, int bits, int withAlpha) {
  Picture p{content.width, content.height, 0, bits, {}};
  const unsigned max = bits == 16 ? 65535u : 255u;
  const bool colour = stored >= 3;
  p.channels = colour ? (withAlpha ? 4 : 3) : (withAlpha || stored == 2 ? 2 : 1);
  const int colourSamples = colour ? 3 : 1;
  for (std::size_t i = 0; i < content.samples.size(); i += static_cast<std::size_t>(stored)) {
    for (int k = 0; k < colourSamples; ++k) p.samples.push_back(content.samples[i + k]);
    if (p.channels == colourSamples + 1)
      p.samples.push_back(stored == colourSamples + 1 ? content.samples[i + colourSamples] : max);
  }
  return p;
}

// A grey picture as a classic load makes it: RGB, or RGBA with its alpha.
Picture asColour(const Picture& grey) {
  if (grey.channels >= 3) return grey;
  Picture p = grey;
  p.channels = grey.channels + 2;
  p.samples.clear();
  for (std::size_t i = 0; i < grey.samples.size(); i += static_cast<std::size_t>(grey.channels)) {
    p.samples.insert(p.samples.end(), 3, grey.samples[i]);
    if (grey.channels == 2) p.samples.push_back(grey.samples[i + 1]);
  }
  return p;
}

struct TextureKind {
  std::string name;
  TextureFormat format;
};

std::string formatName(const TextureFormat& f) {
  char text[64];
  std::snprintf(text, sizeof text, "0x%04X/%d channels/%d bits%s",
                static_cast<unsigned>(f.internalFormat), f.channels, f.sampleBytes * 8,
                f.swizzle == tavix::detail::Swizzle::None ? "" : "/swizzled");
  return text;
}

// Every format the upload room gives in this context (each request of 1 to
// 4 channels, 8 or 16 bits, linear or sRGB), and formats programs make
// themselves that the context takes.
std::vector<TextureKind> textureKinds(const GlCaps& caps) {
  using namespace tavix::detail;
  std::vector<TextureKind> kinds;
  auto add = [&](const TextureFormat& f) {
    for (const TextureKind& k : kinds)
      if (k.format.internalFormat == f.internalFormat && k.format.swizzle == f.swizzle) return;
    kinds.push_back({formatName(f), f});
  };
  for (int channels = 1; channels <= 4; ++channels) {
    for (int variant = 0; variant < 3; ++variant) {
      PixelRequest request;
      request.channels = channels;
      request.sixteen = variant == 1;
      request.srgb = variant == 2;
      const TextureFormat f = textureFormat(caps, request);
      if (f.internalFormat != 0) add(f);
    }
  }
  auto plain = [](int channels, int sampleBytes, GLint internalFormat, GLenum format) {
    TextureFormat f;
    f.channels = channels;
    f.sampleBytes = sampleBytes;
    f.internalFormat = internalFormat;
    f.format = format;
    f.type = sampleBytes == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
    return f;
  };
  if (caps.kind == GlKind::Legacy) {
    add(plain(3, 1, GL_RGB8, GL_RGB));
    add(plain(4, 1, GL_RGBA8, GL_RGBA));
    add(plain(1, 1, GL_LUMINANCE8, GL_LUMINANCE));
    add(plain(2, 1, GL_LUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA));
    if (caps.major >= 3) {
      add(plain(1, 1, GL_R8, GL_RED));  // red without swizzle is grey all the same
      add(plain(2, 1, GL_RG8, GL_RG));
      add(plain(1, 2, GL_R16, GL_RED));
    }
  }
  if (caps.kind == GlKind::Es3) {  // unsized luminance: no framebuffer takes it
    add(plain(1, 1, GL_LUMINANCE, GL_LUMINANCE));
    add(plain(2, 1, GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA));
  }
  return kinds;
}

// A texture object of the test's own, deleted with the test.
struct TextureObject {
  GLuint name = 0;
  TextureObject() {
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
  }
  ~TextureObject() { glDeleteTextures(1, &name); }
  TextureObject(const TextureObject&) = delete;
  TextureObject& operator=(const TextureObject&) = delete;
};

// Loads `file` with a classic entry into a new texture and saves its level 0.
Bytes reloadAndSave(const Bytes& file, int withAlpha) {
  TextureObject reloaded;
  EXPECT_EQ(tavix::loadPngMemory(file.data(), file.size(), 0, tavix::ALPHA_FROM_FILE, nullptr), 1);
  return saveTexture(reloaded.name, 0, withAlpha);
}

// Every kind of texture, level 0 and each chain level, each saved with and
// without withAlpha: the file holds the level's samples, and an 8-bit file
// loaded back with tavix's classic entry gives a texture that saves to the
// same samples again.
void expectEveryKindRoundTrips() {
  const GlCaps caps = currentCaps();
  tavix::detail::LoadSettings settings;
  GlCaps settled;
  tavix::detail::settleGlSettings(settings, settled);  // what a load settles before it uploads
  const std::vector<TextureKind> kinds = textureKinds(caps);
  ASSERT_FALSE(kinds.empty());
  unsigned seed = 1;
  for (const TextureKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const TextureFormat& f = kind.format;
    TextureObject texture;
    // 8 x 4 down to 1 x 1; level 2 (2 x 1) has rows of an odd byte count.
    std::vector<LevelContent> levels;
    for (int level = 0, w = 8, h = 4;; ++level, w = std::max(1, w / 2), h = std::max(1, h / 2)) {
      levels.push_back(noiseLevel(w, h, f, seed++));
      uploadLevel(f, levels.back(), level);
      if (w == 1 && h == 1) break;
    }
    for (std::size_t level = 0; level < levels.size(); ++level) {
      for (int withAlpha = 0; withAlpha <= 1; ++withAlpha) {
        SCOPED_TRACE("level " + std::to_string(level) + (withAlpha ? " with alpha" : ""));
        const Picture want = expectedFile(levels[level], f.channels, f.sampleBytes * 8, withAlpha);
        const Bytes file = saveTexture(texture.name, static_cast<int>(level), withAlpha);
        expectFileHolds(file, want);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        // Loaded back, grey becomes RGB(A); saved with alpha where the file has it.
        const Picture colour = asColour(want);
        if (f.sampleBytes == 1) expectFileHolds(reloadAndSave(file, colour.channels == 4), colour);
      }
    }
  }
  // Sides that are not powers of two, where the context takes them: a
  // chain of 5 x 3, 2 x 1 and 1 x 1, the sides halved as the GL halves them.
  if (caps.has(tavix::detail::kFeatureAnySize)) {
    for (const TextureKind& kind : kinds) {
      SCOPED_TRACE(kind.name + ", 5 x 3");
      const TextureFormat& f = kind.format;
      TextureObject texture;
      std::vector<LevelContent> levels{noiseLevel(5, 3, f, seed++), noiseLevel(2, 1, f, seed++),
                                       noiseLevel(1, 1, f, seed++)};
      for (std::size_t level = 0; level < levels.size(); ++level)
        uploadLevel(f, levels[level], static_cast<int>(level));
      for (std::size_t level = 0; level < levels.size(); ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        expectFileHolds(saveTexture(texture.name, static_cast<int>(level), 1),
                        expectedFile(levels[level], f.channels, f.sampleBytes * 8, 1));
      }
    }
  }
}

// ---- Classic loads ----

// The averaged level below (w x h, c bytes a pixel): 2 x 2 means, pairs once
// a side is 1, truncated.
std::vector<unsigned> halve(const std::vector<unsigned>& p, int w, int h, int c) {
  const int ow = w > 1 ? w / 2 : 1, oh = h > 1 ? h / 2 : 1;
  std::vector<unsigned> out;
  auto at = [&](int x, int y, int k) { return p[(static_cast<std::size_t>(y) * w + x) * c + k]; };
  for (int y = 0; y < oh; ++y)
    for (int x = 0; x < ow; ++x)
      for (int k = 0; k < c; ++k) {
        const int x1 = std::min(2 * x + 1, w - 1), y1 = std::min(2 * y + 1, h - 1);
        if (w > 1 && h > 1)
          out.push_back(
              (at(2 * x, 2 * y, k) + at(x1, 2 * y, k) + at(2 * x, y1, k) + at(x1, y1, k)) / 4);
        else
          out.push_back((at(2 * x, 2 * y, k) + at(x1, y1, k)) / 2);
      }
  return out;
}

// RGB and RGBA files loaded with the classic entries, at level 0 and as
// averaged chains: each level saves to its texels, and the file loads back
// to them.
void expectClassicLoadsRoundTrip() {
  for (int colorType : {2, 6}) {
    for (tavix::MipmapMode mode : {0, tavix::MIP_BUILD_AVERAGED}) {
      SCOPED_TRACE(std::string(colorType == 6 ? "RGBA" : "RGB") + (mode ? " chain" : ""));
      const int c = colorType == 6 ? 4 : 3;
      PngImage img;
      img.width = 16;
      img.height = 4;
      img.colorType = colorType;
      Noise noise{static_cast<unsigned>(colorType * 7 + mode)};
      std::vector<unsigned> samples;
      for (int i = 0; i < 16 * 4 * c; ++i) samples.push_back(noise.next(255));
      img.rows.assign(samples.begin(), samples.end());
      const Bytes png = encodePng(img);
      TextureObject texture;
      ASSERT_EQ(tavix::loadPngMemory(png.data(), png.size(), mode, tavix::ALPHA_FROM_FILE, nullptr),
                1);
      int w = 16, h = 4;
      for (int level = 0;; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const Picture want{w, h, c, 8, samples};
        const Bytes file = saveTexture(texture.name, level, c == 4);
        expectFileHolds(file, want);
        expectFileHolds(reloadAndSave(file, c == 4), want);
        if (mode == 0 || (w == 1 && h == 1)) break;
        samples = halve(samples, w, h, c);
        w = std::max(1, w / 2);
        h = std::max(1, h / 2);
      }
    }
  }
}

// ---- Screenshots ----

// A framebuffer of the test's own with an RGBA texture as its colour,
// bound for reading and drawing; the previous bindings come back after.
struct Framebuffer {
  GLuint name = 0;
  TextureObject colour;
  GLint previous = 0;
  Framebuffer(int width, int height) {
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glGenFramebuffers(1, &name);
    glBindFramebuffer(GL_FRAMEBUFFER, name);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour.name, 0);
  }
  ~Framebuffer() {
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    glDeleteFramebuffers(1, &name);
  }
  Framebuffer(const Framebuffer&) = delete;
  Framebuffer& operator=(const Framebuffer&) = delete;
};

// Pixel (x, y) of the screenshot framebuffer, y counted from the bottom.
unsigned char shade(int x, int y, int k) {
  const int values[4] = {x * 30 + 5, y * 40 + 3, (x + y * 7) * 5, 255 - x * 9 - y};
  return static_cast<unsigned char>(values[k]);
}

// Every pixel of a 7 x 5 framebuffer its own colour, cleared one by one.
void paintFramebuffer() {
  glEnable(GL_SCISSOR_TEST);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      glScissor(x, y, 1, 1);
      glClearColor(shade(x, y, 0) / 255.0f, shade(x, y, 1) / 255.0f, shade(x, y, 2) / 255.0f,
                   shade(x, y, 3) / 255.0f);
      glClear(GL_COLOR_BUFFER_BIT);
    }
  glDisable(GL_SCISSOR_TEST);
}

// The file's first row is the rectangle's top row; x and y place it.
void expectScreenshotsStandUpright() {
  Framebuffer framebuffer(7, 5);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  paintFramebuffer();
  struct Rect {
    int x, y, w, h;
  };
  for (const Rect r : {Rect{0, 0, 7, 5}, Rect{1, 2, 5, 3}, Rect{6, 0, 1, 5}, Rect{0, 4, 7, 1}}) {
    for (int withAlpha = 0; withAlpha <= 1; ++withAlpha) {
      SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) +
                   "x" + std::to_string(r.h) + (withAlpha ? " RGBA" : " RGB"));
      Picture want{r.w, r.h, withAlpha ? 4 : 3, 8, {}};
      for (int row = 0; row < r.h; ++row)
        for (int x = r.x; x < r.x + r.w; ++x)
          for (int k = 0; k < want.channels; ++k)
            want.samples.push_back(shade(x, r.y + r.h - 1 - row, k));
      expectFileHolds(saveScreen(r.x, r.y, r.w, r.h, withAlpha), want);
    }
  }
}

// ---- The GL state around a save ----

// What a save could change: pack state and buffer, bindings, the draw
// state, and the saved texture's own parameters.
std::vector<GLint> glState(const GlCaps& caps, GLuint saved) {
  const bool es2 = caps.kind == GlKind::Es2;
  const bool modern = caps.kind == GlKind::Core || caps.kind == GlKind::Es3 || caps.major >= 3;
  std::vector<GLint> state;
  auto get = [&](GLenum name) {
    GLint values[4] = {};
    glGetIntegerv(name, values);
    state.insert(state.end(), values,
                 values + (name == GL_VIEWPORT || name == GL_COLOR_WRITEMASK ? 4 : 1));
  };
  for (GLenum name : {GL_PACK_ALIGNMENT, GL_TEXTURE_BINDING_2D, GL_FRAMEBUFFER_BINDING,
                      GL_RENDERBUFFER_BINDING, GL_CURRENT_PROGRAM, GL_ACTIVE_TEXTURE, GL_VIEWPORT,
                      GL_COLOR_WRITEMASK, GL_ARRAY_BUFFER_BINDING})
    get(name);
  for (GLenum name : {GL_BLEND, GL_SCISSOR_TEST, GL_DITHER, GL_CULL_FACE})
    state.push_back(glIsEnabled(name));
  if (!es2) {
    for (GLenum name : {GL_PACK_ROW_LENGTH, GL_PACK_SKIP_PIXELS, GL_READ_FRAMEBUFFER_BINDING,
                        GL_PIXEL_PACK_BUFFER_BINDING})
      get(name);
  }
  if (modern) {
    get(GL_VERTEX_ARRAY_BINDING);
    get(GL_SAMPLER_BINDING);
  }
  if (es2) {
    GLint enabled = 0;
    void* pointer = nullptr;
    glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    glGetVertexAttribPointerv(0, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
    state.push_back(enabled);
    state.push_back(static_cast<GLint>(reinterpret_cast<std::uintptr_t>(pointer) & 0x7fffffff));
  }
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glBindTexture(GL_TEXTURE_2D, saved);
  std::vector<GLenum> parameters = {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER,
                                    GL_TEXTURE_WRAP_S};
  if (!es2) parameters.insert(parameters.end(), {GL_TEXTURE_BASE_LEVEL, GL_TEXTURE_MAX_LEVEL});
  if (caps.has(tavix::detail::kFeatureSwizzle)) parameters.push_back(GL_TEXTURE_SWIZZLE_R);
  for (GLenum name : parameters) {
    GLint value = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
    state.push_back(value);
  }
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
  return state;
}

// Saves of a level ES can attach, of one it must draw (luminance), and a
// screenshot, with unusual state set on unit 1: all of it is as it was
// after, and no GL error is left.
void expectGlStateKept() {
  using namespace tavix::detail;
  const GlCaps caps = currentCaps();
  const bool es2 = caps.kind == GlKind::Es2;
  const bool modern = caps.kind == GlKind::Core || caps.kind == GlKind::Es3 || caps.major >= 3;
  LoadSettings settings;
  GlCaps settled;
  settleGlSettings(settings, settled);
  TextureFormat grey = textureFormat(caps, PixelRequest{1, false, false});
  if (caps.kind != GlKind::Core) {  // luminance: ES cannot attach it
    grey.internalFormat = GL_LUMINANCE;
    grey.format = GL_LUMINANCE;
    grey.swizzle = Swizzle::None;
  }
  TextureObject colour, luminance;
  std::vector<Picture> want;  // level 0 and 1 of each, saved with alpha
  for (GLuint texture : {colour.name, luminance.name}) {
    const TextureFormat f = texture == colour.name ? textureFormat(caps, PixelRequest{}) : grey;
    glBindTexture(GL_TEXTURE_2D, texture);
    for (int level = 0, side = 4; side >= 1; ++level, side /= 2) {
      const LevelContent content = noiseLevel(side, side, f, 9 + level);
      uploadLevel(f, content, level);
      if (level < 2) want.push_back(expectedFile(content, f.channels, 8, 1));
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    if (!es2) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 7);
  }

  Framebuffer framebuffer(7, 5);
  TextureObject other;
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, other.name);
  glPixelStorei(GL_PACK_ALIGNMENT, 8);
  glViewport(1, 2, 3, 4);
  // Each of these would spoil a draw left to it.
  glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ZERO, GL_ONE);
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, 1, 1);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_FRONT_AND_BACK);
  GLuint buffers[2] = {}, vertexArray = 0, sampler = 0, renderbuffer = 0;
  glGenRenderbuffers(1, &renderbuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  glGenBuffers(2, buffers);
  glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  if (!es2) {  // reads must not land in a pack buffer
    glPixelStorei(GL_PACK_ROW_LENGTH, 3);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 1);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers[1]);
    glBufferData(GL_PIXEL_PACK_BUFFER, 64, nullptr, GL_STREAM_READ);
  }
  if (modern) {
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    glGenSamplers(1, &sampler);
    glBindSampler(1, sampler);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  }
  static const GLfloat kAttribute[8] = {};
  if (es2) {
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, kAttribute);
    glEnableVertexAttribArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  }
  const Picture* wanted = want.data();
  for (GLuint saved : {colour.name, luminance.name}) {
    for (int level : {0, 1}) {
      SCOPED_TRACE("texture " + std::to_string(saved) + " level " + std::to_string(level));
      const std::vector<GLint> before = glState(caps, saved);
      expectFileHolds(saveTexture(saved, level, 1), *wanted++);
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
      EXPECT_EQ(glState(caps, saved), before);
    }
  }
  const std::vector<GLint> before = glState(caps, colour.name);
  EXPECT_FALSE(saveScreen(0, 0, 7, 5, 0).empty());
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(glState(caps, colour.name), before);

  if (es2) glDisableVertexAttribArray(0);
  if (modern) {
    glBindSampler(1, 0);
    glDeleteSamplers(1, &sampler);
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vertexArray);
  }
  if (!es2) {
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glDeleteBuffers(2, buffers);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glDeleteRenderbuffers(1, &renderbuffer);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDisable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ZERO);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glActiveTexture(GL_TEXTURE0);
}

// In ES 2.0 and 3.0 only the levels tavix uploaded can be saved; deleted
// textures leave the record as more are loaded.
void expectOnlyTavixLevelsInContextsWithoutLevelQueries() {
  if (tavix::detail::readBackFor(currentCaps()).levelQuery)
    GTEST_SKIP() << "this context tells a level's sides: tavix keeps no record of its own";
  TextureObject texture;
  tavix::detail::forgetUploadedLevels(texture.name);  // a name an earlier context gave out
  const unsigned char pixels[4 * 4 * 4] = {};
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  tavix::PngMemory png;
  EXPECT_EQ(tavix::savePngMemory(&png, texture.name, 0, 0), 0);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_UNSUPPORTED);
  PngImage img;
  img.width = 4;
  img.height = 4;
  img.rows.assign(4 * 4 * 3, 77);
  const Bytes file = encodePng(img);
  ASSERT_EQ(tavix::loadPngMemory(file.data(), file.size(), 0, tavix::ALPHA_NONE, nullptr), 1);
  expectFileHolds(saveTexture(texture.name, 0, 0),
                  Picture{4, 4, 3, 8, std::vector<unsigned>(48, 77)});
  EXPECT_EQ(tavix::savePngMemory(&png, texture.name, 1, 0), 0) << "level 1 was not uploaded";
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_UNSUPPORTED);
  EXPECT_EQ(png.data, nullptr);

  std::vector<GLuint> deleted;
  for (int i = 0; i < 200; ++i) {
    TextureObject loaded;
    ASSERT_EQ(tavix::loadPngMemory(file.data(), file.size(), 0, tavix::ALPHA_NONE, nullptr), 1);
    deleted.push_back(loaded.name);
  }
  tavix::detail::UploadedLevel level;
  const auto known = std::count_if(deleted.begin(), deleted.end(), [&](GLuint name) {
    return tavix::detail::uploadedLevel(name, 0, &level);
  });
  EXPECT_LT(known, 100) << "of 200 deleted textures";
  EXPECT_TRUE(tavix::detail::uploadedLevel(texture.name, 0, &level)) << "the live one stays";
}

// ---- The fixture's context ----

using SaveTest = GlTest;

// Textures the load options make, saved at every level and loaded back with
// the same options: the same texels. Two saves of the same texels are the
// same file, so comparing the saved files compares 16-bit samples too.
void expectOptionLoadsRoundTrip() {
  struct Case {
    const char* name;
    int colorType;
    int depth;
    bool keepChannels, keep16Bit, srgb, premultiply;
    tavix::AlphaMode alpha;
  };
  const Case cases[] = {
      {"grey kept", 0, 8, true, false, false, false, tavix::ALPHA_NONE},
      {"grey with alpha kept", 4, 8, true, false, false, false, tavix::ALPHA_FROM_FILE},
      {"RGB 16-bit", 2, 16, false, true, false, false, tavix::ALPHA_NONE},
      {"RGBA 16-bit", 6, 16, false, true, false, false, tavix::ALPHA_FROM_FILE},
      {"grey 16-bit kept", 0, 16, true, true, false, false, tavix::ALPHA_NONE},
      {"sRGB with alpha", 6, 8, false, false, true, false, tavix::ALPHA_FROM_FILE},
      {"sRGB grey kept", 0, 8, true, false, true, false, tavix::ALPHA_NONE},
      {"premultiplied", 6, 8, false, false, false, true, tavix::ALPHA_FROM_FILE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PngImage img;
    img.width = 5;  // kept sides, halved by the GL's rule
    img.height = 3;
    img.colorType = c.colorType;
    img.bitDepth = c.depth;
    const int channels = c.colorType == 0 ? 1 : c.colorType == 4 ? 2 : c.colorType == 2 ? 3 : 4;
    Noise noise{static_cast<unsigned>(c.colorType * 31 + c.depth)};
    std::vector<unsigned> samples;
    for (int i = 0; i < 5 * 3 * channels; ++i) samples.push_back(noise.next(c.depth == 16 ? 65535 : 255));
    img.rows = packSamples(samples, c.depth);
    const Bytes file = encodePng(img);

    tavix::LoadOptions o;
    o.mipmapMode = tavix::MIP_BUILD_AVERAGED;
    o.alphaMode = c.alpha;
    o.keepSize = true;
    o.keepChannels = c.keepChannels;
    o.keep16Bit = c.keep16Bit;
    o.srgb = c.srgb;
    o.premultiplyAlpha = c.premultiply;
    const GLuint original = tavix::bindPngMemory(file.data(), file.size(), o, nullptr, GL_REPEAT,
                                                 GL_NEAREST, GL_NEAREST);
    if (original == 0 && tavix::lastLoadError() == tavix::LOAD_ERROR_UNSUPPORTED) continue;
    ASSERT_NE(original, 0u) << tavix::loadErrorText(tavix::lastLoadError());
    const std::vector<Level> levels = readAllLevels();
    ASSERT_EQ(levels.size(), 3u);  // 5 x 3, 2 x 1, 1 x 1
    for (GLint k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      const Bytes saved = saveTexture(original, k, 1);
      // Loaded back as it was made: premultiplied colour is colour as stored.
      tavix::LoadOptions back = o;
      back.mipmapMode = 0;
      back.premultiplyAlpha = false;
      const GLuint reloaded = tavix::bindPngMemory(saved.data(), saved.size(), back, nullptr,
                                                   GL_REPEAT, GL_NEAREST, GL_NEAREST);
      ASSERT_NE(reloaded, 0u) << tavix::loadErrorText(tavix::lastLoadError());
      const Level again = readLevel(0);
      EXPECT_EQ(again.width, levels[k].width);
      EXPECT_EQ(again.height, levels[k].height);
      EXPECT_EQ(again.internalFormat, levels[k].internalFormat);
      EXPECT_EQ(again.rgba, levels[k].rgba);
      EXPECT_EQ(saveTexture(reloaded, 0, 1), saved) << "the same samples, every bit of them";
      glDeleteTextures(1, &reloaded);
      glBindTexture(GL_TEXTURE_2D, original);
    }
    glDeleteTextures(1, &original);
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(SaveTest, EveryKindOfTextureRoundTrips) { expectEveryKindRoundTrips(); }
TEST_F(SaveTest, OptionLoadsRoundTrip) { expectOptionLoadsRoundTrip(); }
TEST_F(SaveTest, ClassicLoadsRoundTrip) { expectClassicLoadsRoundTrip(); }
TEST_F(SaveTest, ScreenshotsStandUpright) { expectScreenshotsStandUpright(); }
TEST_F(SaveTest, GlStateIsKept) { expectGlStateKept(); }
TEST_F(SaveTest, OnlyTavixLevelsWhereTheGlCannotTellSides) {
  expectOnlyTavixLevelsInContextsWithoutLevelQueries();
}

// ---- Files, reasons, memory, the setting ----

// A directory of the test's own, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::error_code error;
    for (unsigned attempt = 0; attempt < 1000 && path_.empty(); ++attempt) {
      const std::string path =
          testTempDir() + "/tavix-save-" + std::to_string(std::random_device{}()) + "-" +
          std::to_string(attempt);
      if (std::filesystem::create_directory(path, error)) path_ = path;
    }
  }
  ~ScratchDir() {
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // The names in the directory, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator(path_, error))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

void writeBytes(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Fills the bound texture's level 0 with w x h RGB noise through a classic
// load (every kind of context takes it) and returns the samples.
std::vector<unsigned> loadNoise(int w, int h, unsigned seed) {
  PngImage img;
  img.width = static_cast<std::uint32_t>(w);
  img.height = static_cast<std::uint32_t>(h);
  Noise noise{seed};
  std::vector<unsigned> samples;
  for (int i = 0; i < w * h * 3; ++i) samples.push_back(noise.next(255));
  img.rows.assign(samples.begin(), samples.end());
  const Bytes file = encodePng(img);
  EXPECT_EQ(tavix::loadPngMemory(file.data(), file.size(), 0, tavix::ALPHA_NONE, nullptr), 1);
  return samples;
}

#if !defined(_WIN32)
// A save of `texture` with the file size limited to `limit` bytes and
// SIGXFSZ ignored, both put back after.
int saveWithFileSizeLimit(const char* path, GLuint texture, rlim_t limit) {
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit low = old;
  low.rlim_cur = limit;
  void (*handler)(int) = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &low);
  const int saved = tavix::saveTexturePng(path, texture, 0, 0);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, handler);
  EXPECT_STREQ(tavix::lastLoadErrorMessage(), std::strerror(EFBIG));
  return saved;
}
#endif

class SaveFileTest : public GlTest {
 protected:
  void TearDown() override {
    tavix::setSaveCompression(tavix::SAVE_FAST);
    GlTest::TearDown();
  }
};

// The file entries write what the memory entries give, into a new file of
// the usual permissions, replacing an older one; no other file is left.
TEST_F(SaveFileTest, FilesHoldWhatMemoryGetsAndReplaceOlderOnes) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::vector<unsigned> samples = loadNoise(8, 8, 3);
  const std::string texturePath = dir / "texture.png", screenPath = dir / "screen.png";
  writeBytes(texturePath, Bytes(5000, 'x'));  // an older, larger file
  ASSERT_EQ(tavix::saveTexturePng(texturePath.c_str(), texture_, 0, 0), 1);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_NONE);
  EXPECT_EQ(readFile(texturePath), saveTexture(texture_, 0, 0));
  expectFileHolds(readFile(texturePath), Picture{8, 8, 3, 8, samples});

  Framebuffer framebuffer(7, 5);
  paintFramebuffer();
  ASSERT_EQ(tavix::savePngScreenshot(screenPath.c_str(), 0, 0, 7, 5, 1), 1);
  EXPECT_EQ(readFile(screenPath), saveScreen(0, 0, 7, 5, 1));

  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"screen.png", "texture.png"}));
#if !defined(_WIN32)  // Windows files have no mode bits
  const mode_t mask = umask(0);
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat(texturePath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
#endif
}

// Each failure returns 0 with its reason, leaves the older file at the path
// byte for byte, no other file beside it, and no GL error.
TEST_F(SaveFileTest, FailuresKeepTheOlderFileAndLeaveNoOther) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  const GlCaps caps = currentCaps();
  const bool levelQuery = tavix::detail::readBackFor(caps).levelQuery;
  loadNoise(64, 64, 5);  // 12 kB of noise: more than the file-size limit below
  const GLuint loaded = texture_;
  // A name never bound, a cube map, a deleted texture, floating-point texels,
  // and a 2 x 2 texture.
  GLuint names[5] = {};
  glGenTextures(5, names);
  const GLuint unbound = names[0], cubeMap = names[1], deleted = names[2], floats = names[3],
               small = names[4];
  glBindTexture(GL_TEXTURE_2D, small);
  loadNoise(2, 2, 6);
  glBindTexture(GL_TEXTURE_CUBE_MAP, cubeMap);
  glBindTexture(GL_TEXTURE_2D, deleted);
  glDeleteTextures(1, &deleted);
  glBindTexture(GL_TEXTURE_2D, floats);
  const float floatPixels[4 * 4] = {};
  if (caps.kind != GlKind::Es2)
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 2, 2, 0, GL_RGBA, GL_FLOAT, floatPixels);
  glBindTexture(GL_TEXTURE_2D, texture_);
  ASSERT_TRUE(std::filesystem::create_directory(dir / "sub"));
  GLuint incomplete = 0;  // a framebuffer without attachments
  glGenFramebuffers(1, &incomplete);
  ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  using tavix::LoadError;
  struct Case {
    const char* name;
    std::function<int(const char* path)> save;
    LoadError reason;
    bool esOnly = false;
  };
  const std::string missing = dir / "missing/file.png", directory = dir / "sub";
  std::vector<Case> cases = {
      {"no such directory",
       [&](const char*) { return tavix::saveTexturePng(missing.c_str(), loaded, 0, 0); },
       tavix::LOAD_ERROR_CANNOT_OPEN},
      {"null path", [&](const char*) { return tavix::saveTexturePng(nullptr, loaded, 0, 0); },
       tavix::LOAD_ERROR_CANNOT_OPEN},
      {"empty path", [&](const char*) { return tavix::savePngScreenshot("", 0, 0, 1, 1, 0); },
       tavix::LOAD_ERROR_CANNOT_OPEN},
      {"a directory",
       [&](const char*) { return tavix::saveTexturePng(directory.c_str(), loaded, 0, 0); },
       tavix::LOAD_ERROR_CANNOT_OPEN},
      {"texture 0", [&](const char* p) { return tavix::saveTexturePng(p, 0, 0, 0); },
       tavix::LOAD_ERROR_NO_TEXTURE},
      {"a name never bound", [&](const char* p) { return tavix::saveTexturePng(p, unbound, 0, 0); },
       tavix::LOAD_ERROR_NO_TEXTURE},
      {"a deleted texture", [&](const char* p) { return tavix::saveTexturePng(p, deleted, 0, 0); },
       tavix::LOAD_ERROR_NO_TEXTURE},
      {"a cube map", [&](const char* p) { return tavix::saveTexturePng(p, cubeMap, 0, 0); },
       tavix::LOAD_ERROR_NO_TEXTURE},
      {"level -1", [&](const char* p) { return tavix::saveTexturePng(p, loaded, -1, 0); },
       tavix::LOAD_ERROR_NO_TEXTURE},
      {"level 40", [&](const char* p) { return tavix::saveTexturePng(p, loaded, 40, 0); },
       tavix::LOAD_ERROR_NO_TEXTURE},
      // Without level queries a level tavix did not upload cannot be told from one without image.
      {"a level without image",
       [&](const char* p) { return tavix::saveTexturePng(p, loaded, 1, 0); },
       levelQuery ? tavix::LOAD_ERROR_NO_TEXTURE : tavix::LOAD_ERROR_UNSUPPORTED},
      {"width 0", [&](const char* p) { return tavix::savePngScreenshot(p, 0, 0, 0, 5, 0); },
       tavix::LOAD_ERROR_NO_TEXTURE},
      {"height -3", [&](const char* p) { return tavix::savePngScreenshot(p, 0, 0, 5, -3, 1); },
       tavix::LOAD_ERROR_NO_TEXTURE},
      {"floating-point texels",
       [&](const char* p) { return tavix::saveTexturePng(p, floats, 0, 0); },
       tavix::LOAD_ERROR_UNSUPPORTED},
      {"an incomplete read framebuffer",
       [&](const char* p) {
         GLint previous = 0;
         glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
         glBindFramebuffer(GL_FRAMEBUFFER, incomplete);
         const int saved = tavix::savePngScreenshot(p, 0, 0, 4, 4, 0);
         EXPECT_STREQ(tavix::lastLoadErrorMessage(), "GL_INVALID_FRAMEBUFFER_OPERATION");
         glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
         return saved;
       },
       tavix::LOAD_ERROR_GL_REFUSED},
  };
#if defined(_WIN32)
  std::printf("[  SKIPPED ] the file-size limit cases: they need RLIMIT_FSIZE, which Windows has not\n");
#else
  // The limit reached while writing, and (a file small enough to stay in
  // stdio's buffer until then) on closing.
  cases.push_back({"a file-size limit",
                   [&](const char* p) { return saveWithFileSizeLimit(p, loaded, 2048); },
                   tavix::LOAD_ERROR_WRITE_FAILED});
  cases.push_back({"a file-size limit on closing",
                   [&](const char* p) { return saveWithFileSizeLimit(p, small, 50); },
                   tavix::LOAD_ERROR_WRITE_FAILED});
#endif
  const std::string path = dir / "picture.png";
  const Bytes older = {'o', 'l', 'd', 'e', 'r', ' ', 'f', 'i', 'l', 'e'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "floating-point texels" && caps.kind == GlKind::Es2) continue;
    writeBytes(path, older);
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.save(path.c_str()), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(tavix::lastLoadError(), c.reason);
    EXPECT_EQ(readFile(path), older);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"picture.png", "sub"}));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
  glDeleteFramebuffers(1, &incomplete);
  glDeleteTextures(5, names);
}

// Into memory: a buffer tavix grows, or the caller's, which must be large
// enough; the result and reason say which, and the needed size is told.
TEST_F(SaveFileTest, MemoryGrowsOrFitsTheCallersBuffer) {
  const std::vector<unsigned> samples = loadNoise(16, 16, 7);
  tavix::PngMemory grown;
  ASSERT_EQ(tavix::savePngMemory(&grown, texture_, 0, 1), 1);
  ASSERT_NE(grown.data, nullptr);
  EXPECT_GE(grown.capacity, grown.size);
  const Bytes png(grown.data, grown.data + grown.size);
  tavix::freePngMemory(grown.data);
  std::vector<unsigned> rgba;
  for (std::size_t i = 0; i < samples.size(); i += 3) {
    rgba.insert(rgba.end(), samples.begin() + i, samples.begin() + i + 3);
    rgba.push_back(255);
  }
  expectFileHolds(png, Picture{16, 16, 4, 8, rgba});

  // The caller's buffer, with a guard byte after it.
  for (std::size_t capacity : {png.size() + 100, png.size(), png.size() - 1, std::size_t{0}}) {
    SCOPED_TRACE(capacity);
    std::vector<unsigned char> buffer(capacity + 1, 0xA5);
    tavix::PngMemory into{buffer.data(), capacity, 12345};
    const int fits = capacity >= png.size();
    EXPECT_EQ(tavix::savePngMemory(&into, texture_, 0, 1), fits);
    EXPECT_EQ(into.data, buffer.data());
    EXPECT_EQ(into.capacity, capacity);
    EXPECT_EQ(into.size, png.size()) << "the size written, or needed";
    EXPECT_EQ(buffer[capacity], 0xA5) << "nothing written past the capacity";
    if (fits) {
      EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_NONE);
      EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(png.size())), png);
    } else {
      EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_WRITE_FAILED);
      EXPECT_STREQ(tavix::lastLoadErrorMessage(), "the buffer is too small");
    }
  }

  tavix::PngMemory failed;
  EXPECT_EQ(tavix::savePngMemory(&failed, 0, 0, 1), 0);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_NO_TEXTURE);
  EXPECT_EQ(failed.data, nullptr);
  EXPECT_EQ(failed.size, 0u);
  EXPECT_EQ(tavix::savePngMemory(nullptr, texture_, 0, 1), 0);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_CANNOT_OPEN);
  EXPECT_EQ(tavix::savePngMemory(nullptr, 0, 0, 4, 4, 1), 0);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_CANNOT_OPEN);
  tavix::freePngMemory(nullptr);
}

// SAVE_SMALL gives the same samples in a smaller file where the picture
// repeats itself; a value that is no setting changes nothing.
TEST_F(SaveFileTest, CompressionSettingTradesSpeedForSize) {
  PngImage img;  // stripes of 1 to 7 pixels, as text and edges have
  img.width = 64;
  img.height = 64;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      for (int k = 0; k < 3; ++k)
        img.rows.push_back(static_cast<unsigned char>(((x + y * 3) % 7 < 3) * 200 + k));
  const Bytes file = encodePng(img);
  ASSERT_EQ(tavix::loadPngMemory(file.data(), file.size(), 0, tavix::ALPHA_NONE, nullptr), 1);
  const Picture want{64, 64, 3, 8, std::vector<unsigned>(img.rows.begin(), img.rows.end())};

  const Bytes fast = saveTexture(texture_, 0, 0);
  EXPECT_EQ(tavix::setSaveCompression(tavix::SAVE_SMALL), 1);
  const Bytes small = saveTexture(texture_, 0, 0);
  expectFileHolds(fast, want);
  expectFileHolds(small, want);
  EXPECT_LT(small.size(), fast.size());
  for (tavix::SaveCompression bad : {-1, 2}) {
    EXPECT_EQ(tavix::setSaveCompression(bad), 0);
    EXPECT_EQ(saveTexture(texture_, 0, 0), small);
  }
  EXPECT_EQ(tavix::setSaveCompression(tavix::SAVE_FAST), 1);
  EXPECT_EQ(saveTexture(texture_, 0, 0), fast);
}

}  // namespace
