// Palette images on the real GL, which has no paletted textures: they load
// as RGB with their gamma-corrected colours, and the decision settles off.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "gl_test.h"
#include "core/settings.h"
#include "gl/caps.h"
#include "palette_files.h"
#include "load_source.h"
#include "png_fixture.h"
#include "readback.h"

using namespace tavix_test;

namespace {

// Starts each test with the library's process-wide palette and gamma state cleared, and clears it
// again before the base fixture's teardown, so the paletted-texture decision made by one test's
// load can't reach the next.
class PaletteGlTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    reset();
  }
  void TearDown() override {
    reset();
    GlTest::TearDown();
  }
  // As at the start of a process.
  static void reset() {
    // The string is heap memory that the library keeps for the process. The pointer must be nulled
    // after the free, since reset runs again in the next setup or loop pass.
    std::free(const_cast<char*>(tavix::detail::extensionString));
    tavix::detail::extensionString = nullptr;
    // -1 means undecided; a load settles it to 0 here.
    tavix::detail::palettedTextures = -1;
    tavix::detail::colorTableProc = nullptr;
    tavix::detail::screenGamma = 2.2;
    tavix::detail::screenGammaLocked = false;
    unsetenv("VIEWING_GAMMA");
  }
};


TEST_F(PaletteGlTest, PaletteImagesLoadAsRgbAndThePathSettlesOff) {
  struct Case {
    int depth;
    unsigned entries;
  };
  bool first = true;
  for (const Case c : {Case{8, 256}, Case{4, 16}, Case{2, 4}, Case{1, 2}}) {
    SCOPED_TRACE(std::to_string(c.depth) + " bits");
    PngImage png;
    png.width = 5;  // fitted to 8 x 4
    png.height = 3;
    png.bitDepth = c.depth;
    png.colorType = 3;
    png.palette = gammaPalette(c.entries);
    std::vector<unsigned> indices;
    // 15 is 5 x 3 pixels; the modulo keeps each index inside the palette, so 16 entries give 0, 7,
    // 14, 5, 12 in the first row.
    for (unsigned i = 0; i < 15; ++i) indices.push_back((i * 7) % c.entries);
    for (unsigned y = 0; y < 3; ++y) {
      // Packed row by row because a PNG scanline starts on a byte boundary: 5 pixels of 2 bits are
      // 10 bits and take 2 bytes.
      const Bytes row = packSamples(
          std::vector<unsigned>(indices.begin() + y * 5, indices.begin() + y * 5 + 5), c.depth);
      png.rows.insert(png.rows.end(), row.begin(), row.end());
    }
    tavix::ImageInfo info{-1, -1, -1, -1};
    ASSERT_EQ(loadBytes(encodePng(png), 0, tavix::ALPHA_NONE, &info), 1);
    // The state isn't reset between depths, so only the first load makes the decision and the
    // later ones run with it settled.
    if (first) {
      first = false;
      EXPECT_EQ(tavix::detail::palettedTextures, 0);
      EXPECT_EQ(tavix::detail::colorTableProc, nullptr) << "no lookup without the extension";
      ASSERT_NE(tavix::detail::extensionString, nullptr);
      EXPECT_GT(std::strlen(tavix::detail::extensionString), 0u);
      EXPECT_EQ(tavix::detail::hasGlExtension("GL_EXT_paletted_texture"), 0);
    }
    EXPECT_EQ(info.alpha, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const Level got = readLevel(0);
    EXPECT_EQ(got.width, 8);
    EXPECT_EQ(got.height, 4);
    EXPECT_EQ(got.internalFormat, 3);
    ASSERT_EQ(got.rgba.size(), 8u * 4u * 4u);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 8; ++x) {
        // Nearest source pixel, rounded down: columns 0 to 7 read source columns 0,0,1,1,2,3,3,4
        // and rows 0 to 3 read 0,0,1,2.
        const unsigned index = indices[static_cast<std::size_t>((y * 3 / 4) * 5 + x * 5 / 8)];
        const unsigned char* texel = &got.rgba[static_cast<std::size_t>((y * 8 + x) * 4)];
        EXPECT_EQ(Bytes(texel, texel + 3),
                  Bytes(&png.palette[index * 3], &png.palette[index * 3 + 3]))
            << "texel " << x << "," << y;
      }
    }
  }
}

TEST_F(PaletteGlTest, PaletteColoursAreGammaCorrectedOnTheRgbRoute) {
  for (int depth : {8, 4}) {
    // Both widths are powers of two, so nothing is rescaled and texel x still shows palette entry
    // x.
    const unsigned entries = depth == 8 ? 256 : 16;
    for (Gamma g : {Gamma::None, Gamma::ViewingGamma22, Gamma::GamaChunkLinear}) {
      SCOPED_TRACE(std::to_string(depth) + " bits, gamma case " +
                   std::to_string(static_cast<int>(g)));
      reset();
      // Must come after reset, which removes the variable.
      if (g == Gamma::ViewingGamma22) setenv("VIEWING_GAMMA", "2.2", 1);
      ASSERT_EQ(loadBytes(everyIndexOnce(depth, entries, false, g), 0, tavix::ALPHA_NONE), 1);
      const Level got = readLevel(0);
      ASSERT_EQ(got.width, static_cast<GLint>(entries));
      const std::vector<unsigned> reds = correctedReds(g);
      // Texel 1 comes from a red of 64 and must read 64, 12 or 136 in the three cases.
      for (std::size_t i = 0; i < reds.size(); ++i) EXPECT_EQ(got.rgba[i * 4], reds[i]);
    }
  }
}

}  // namespace
