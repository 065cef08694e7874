// A cube map from one picture (bindPngCubeMapImage and its memory form):
// in every layout each face, level by level, and each ImageInfo are those
// of bindPngCubeMap loading six files that each hold one face (a fixture
// whose faces differ in every corner, so that a face in the wrong cell or
// turned the wrong way shows); the crosses are seamless where a skybox
// is seen; wrong sides, a layout that is none, a damaged picture after
// some faces have gone up; no buffer of the whole picture.
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "allocation_watch.h"
#include "cube_pictures.h"
#include "core/pipeline.h"
#include "gl_test.h"
#include "image_info.h"
#include "load_source.h"
#include "png_fixture.h"
#include "portable.h"
#include "readback.h"

using namespace tavix_test;

namespace {

constexpr GLenum kCube = GL_TEXTURE_CUBE_MAP;

// ---- Reading back ----

std::vector<Level> readFace(int face) {
  const int bits = isEsKind(testContextKind()) ? 8 : 16;
  std::vector<Level> levels;
  for (GLint level = 0; level < 13; ++level)
    levels.push_back(readImage({GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(face), 0},
                               level, bits));
  return levels;
}

void expectSameLevels(const std::vector<Level>& got, const std::vector<Level>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t l = 0; l < want.size(); ++l) {
    SCOPED_TRACE("level " + std::to_string(l));
    EXPECT_EQ(got[l].width, want[l].width);
    EXPECT_EQ(got[l].height, want[l].height);
    EXPECT_EQ(got[l].internalFormat, want[l].internalFormat);
    EXPECT_TRUE(got[l].rgba == want[l].rgba && got[l].rgba16 == want[l].rgba16)
        << "the texels differ";
  }
}

// Every face of the bound cube map holds no image at any level.
void expectNoImage() {
  for (int face = 0; face < 6; ++face)
    for (GLint level = 0; level < 13; ++level)
      EXPECT_EQ(readImage({GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(face), 0}, level)
                    .width,
                0)
          << "face " << face << " level " << level;
}

class CubeImageTest : public GlTest {
 protected:
  void TearDown() override {
    tavix::detail::streamBandBytes = kBand;
    GlTest::TearDown();
  }
  static const std::size_t kBand;
};
const std::size_t CubeImageTest::kBand = tavix::detail::streamBandBytes;

// ---- Every layout against the six files ----

struct SameCase {
  const char* name;
  tavix::CubeLayout layout;
  FaceKind face;
  tavix::MipmapMode mip;
  tavix::AlphaMode alpha;
  unsigned flags;
  bool memory;
  bool smallBands;   // bands of two rows: every face streams band by band
  bool desktopOnly;  // 16-bit samples read back, luminance
};

const SameCase kSameCases[] = {
    {"CrossHorizontalLevel0", tavix::CUBE_CROSS_HORIZONTAL, {16, 2, 8}, 0, tavix::ALPHA_NONE, 0,
     true, false, false},
    {"CrossHorizontalSynthesisedAlphaChainBands", tavix::CUBE_CROSS_HORIZONTAL, {24, 2, 8},
     tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_SQUARES_HALF, kPremultiply, false, true, false},
    {"CrossVerticalFileAlphaChainFlipped", tavix::CUBE_CROSS_VERTICAL, {20, 6, 8},
     tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE, kFlip | kPremultiply, false, false, false},
    {"CrossVerticalKeptOddSideSubsampledBands", tavix::CUBE_CROSS_VERTICAL, {13, 2, 8},
     tavix::MIP_BUILD_SUBSAMPLED, tavix::ALPHA_NONE, kKeepSize, true, true, false},
    {"CrossVerticalInterlacedFitted", tavix::CUBE_CROSS_VERTICAL, {21, 2, 8, true}, 0,
     tavix::ALPHA_NONE, 0, true, false, false},
    {"CrossVerticalGreyAlphaKeptChannelsLinear", tavix::CUBE_CROSS_VERTICAL, {16, 4, 8},
     tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE, kKeepChannels | kLinear, false, false,
     true},
    {"StripHorizontalSixteenBitKept", tavix::CUBE_STRIP_HORIZONTAL, {12, 2, 16},
     tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_NONE, kKeep16, true, false, true},
    {"StripHorizontalGlMipmapsSrgb", tavix::CUBE_STRIP_HORIZONTAL, {32, 6, 8},
     tavix::MIP_GENERATE_GL, tavix::ALPHA_FROM_FILE, kSrgb, false, false, false},
    {"StripVerticalFittedLevel1", tavix::CUBE_STRIP_VERTICAL, {37, 2, 8}, 1, tavix::ALPHA_NONE, 0,
     false, true, false},
    {"StripVerticalGreySixteenToEight", tavix::CUBE_STRIP_VERTICAL, {10, 0, 16},
     tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_NONE, kKeepSize, true, false, false},
};

void PrintTo(const SameCase& c, std::ostream* out) { *out << c.name; }

class SameAsSixFiles : public CubeImageTest, public ::testing::WithParamInterface<SameCase> {};

TEST_P(SameAsSixFiles, EveryFaceIsItsFilesFace) {
  const SameCase& c = GetParam();
  if (c.desktopOnly && isEsKind(testContextKind())) GTEST_SKIP() << "read back in desktop GL only";
  if (c.mip == 1 && isEs2Kind(testContextKind())) GTEST_SKIP() << "ES 2.0 reads no lone level 1";
  const tavix::LoadOptions options = makeOptions(c.mip, c.alpha, c.flags);
  const GLint minFilter = c.mip == 0 ? GL_LINEAR : GL_LINEAR_MIPMAP_NEAREST;
  const LayoutDrawing& d = drawingOf(c.layout);

  // The six files of the faces, through bindPngCubeMap.
  std::vector<Bytes> faces;
  std::vector<const void*> data;
  std::vector<std::size_t> sizes;
  for (int f = 0; f < 6; ++f) faces.push_back(encodePng(faceImage(c.face, f)));
  for (const Bytes& b : faces) {
    data.push_back(b.data());
    sizes.push_back(b.size());
  }
  tavix::ImageInfo wantInfos[6];
  const GLuint six = tavix::bindPngCubeMapMemory(data.data(), sizes.data(), options, wantInfos,
                                                 GL_CLAMP_TO_EDGE, minFilter, GL_NEAREST, 2);
  const tavix::LoadError sixError = tavix::lastLoadError();
  std::vector<std::vector<Level>> want;
  for (int f = 0; f < 6 && six != 0; ++f) want.push_back(readFace(f));

  if (c.smallBands) tavix::detail::streamBandBytes = 1;
  const Bytes png = picture(c.face, d);
  tavix::ImageInfo infos[6];
  for (tavix::ImageInfo& info : infos) info = kUntouched;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
  const GLuint cube =
      c.memory ? tavix::bindPngCubeMapImageMemory(png.data(), png.size(), c.layout, options,
                                                  infos, GL_CLAMP_TO_EDGE, minFilter, GL_NEAREST)
               : tavix::bindPngCubeMapImage(writeTempFile(png).c_str(), c.layout, options, infos,
                                            GL_CLAMP_TO_EDGE, minFilter, GL_NEAREST);
  EXPECT_EQ(integerState(GL_UNPACK_ALIGNMENT), 8);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  if (six == 0) {  // a context that cannot hold it: the same failure
    ASSERT_EQ(sixError, tavix::LOAD_ERROR_UNSUPPORTED);
    EXPECT_EQ(cube, 0u);
    EXPECT_EQ(tavix::lastLoadError(), sixError);
    return;
  }
  ASSERT_NE(cube, 0u) << tavix::loadErrorText(tavix::lastLoadError()) << " "
                      << tavix::lastLoadErrorMessage();
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_NONE);
  EXPECT_EQ(tavix::lastLoadErrorIndex(), -1);
  EXPECT_EQ(integerState(GL_TEXTURE_BINDING_CUBE_MAP), static_cast<GLint>(cube));
  EXPECT_EQ(integerState(GL_TEXTURE_BINDING_2D), static_cast<GLint>(texture_));
  EXPECT_EQ(texParameter(kCube, GL_TEXTURE_MIN_FILTER), minFilter);
  EXPECT_EQ(texParameter(kCube, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
  for (int f = 0; f < 6; ++f) {
    SCOPED_TRACE("face " + std::to_string(f));
    EXPECT_TRUE(sameInfo(infos[f], wantInfos[f]))
        << infoText(infos[f]) << " against " << infoText(wantInfos[f]);
    expectSameLevels(readFace(f), want[f]);
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

INSTANTIATE_TEST_SUITE_P(Layouts, SameAsSixFiles, ::testing::ValuesIn(kSameCases),
                         [](const ::testing::TestParamInfo<SameCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- Seamless where a skybox is seen ----

// Renders one fragment sampling `cube` in direction `dir` (GLSL 1.20, a
// compatibility context) and returns the texel as RGBA bytes.
std::vector<unsigned char> sampleCube(GLuint cube, const float dir[3]) {
  const char* vertex = "#version 120\nvoid main() { gl_Position = gl_Vertex; }\n";
  const char* fragment =
      "#version 120\nuniform samplerCube cube;\nuniform vec3 dir;\n"
      "void main() { gl_FragColor = textureCube(cube, dir); }\n";
  const GLuint vs = glCreateShader(GL_VERTEX_SHADER);
  const GLuint fs = glCreateShader(GL_FRAGMENT_SHADER);
  glShaderSource(vs, 1, &vertex, nullptr);
  glShaderSource(fs, 1, &fragment, nullptr);
  glCompileShader(vs);
  glCompileShader(fs);
  const GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  GLuint target = 0;
  glGenTextures(1, &target);
  glBindTexture(GL_TEXTURE_2D, target);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  glViewport(0, 0, 1, 1);
  glBindTexture(kCube, cube);
  glUseProgram(program);
  glUniform1i(glGetUniformLocation(program, "cube"), 0);
  glUniform3f(glGetUniformLocation(program, "dir"), dir[0], dir[1], dir[2]);
  glBegin(GL_QUADS);
  glVertex2f(-1, -1);
  glVertex2f(1, -1);
  glVertex2f(1, 1);
  glVertex2f(-1, 1);
  glEnd();
  std::vector<unsigned char> texel(4, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, texel.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &target);
  glDeleteProgram(program);
  glDeleteShader(vs);
  glDeleteShader(fs);
  return texel;
}

// The direction that samples face f at (s, t), by the GL's cube map rule:
// (sc, tc) = (-z, -y) on +X, (z, -y) on -X, (x, z) on +Y, (x, -z) on -Y,
// (x, -y) on +Z, (-x, -y) on -Z, with s = (sc + 1) / 2, t = (tc + 1) / 2.
void directionOf(int face, float s, float t, float dir[3]) {
  const float sc = 2 * s - 1;
  const float tc = 2 * t - 1;
  const float d[6][3] = {{1, -tc, -sc}, {-1, -tc, sc}, {sc, 1, tc},
                         {sc, -1, -tc}, {sc, -tc, 1}, {-sc, -tc, -1}};
  std::memcpy(dir, d[face], sizeof d[face]);
}

// A picture painted across its cells as one (red along x, green along y)
// is, loaded in a cross, seamless where two cells meet: a skybox samples
// the same colours on both sides of every edge the cross draws. So each
// face is where the GL's cube map rule wants it, turned as it must be.
TEST_F(CubeImageTest, CrossesAreSeamlessWhereTheirCellsMeet) {
  if (testContextKind() != ContextKind::Compat) GTEST_SKIP() << "GLSL 1.20 sampling";
  for (const LayoutDrawing& d : {kDrawings[0], kDrawings[1]}) {
    SCOPED_TRACE(d.name);
    const std::uint32_t side = 32;
    const std::uint32_t width = side * static_cast<std::uint32_t>(d.cells[0].size());
    const std::uint32_t height = side * static_cast<std::uint32_t>(d.cells.size());
    const Bytes png = encodePng(sampledImage(width, height, 2, 8,
                                             [&](std::uint32_t x, std::uint32_t y, int c) {
                                               return c == 0 ? x * 255 / (width - 1)
                                                      : c == 1 ? y * 255 / (height - 1)
                                                               : 128u;
                                             }));
    const GLuint cube = tavix::bindPngCubeMapImageMemory(png.data(), png.size(), d.layout,
                                                         tavix::LoadOptions(), nullptr,
                                                         GL_CLAMP_TO_EDGE, GL_NEAREST, GL_NEAREST);
    ASSERT_NE(cube, 0u);
    // The texel at the middle of a cell's edge, (u, v) within the cell
    // (u rightwards, v downwards), sampled through its face.
    const auto sampleCell = [&](std::size_t column, std::size_t row, float u, float v) {
      const int face = faceOfCell(d.cells[row][column]);
      if (face == d.turned) {
        u = 1 - u;
        v = 1 - v;
      }
      float dir[3];
      directionOf(face, u, v, dir);
      return sampleCube(cube, dir);
    };
    const float in = 0.5f / side;  // the middle of the edge's texel
    int edges = 0;
    for (std::size_t row = 0; row < d.cells.size(); ++row)
      for (std::size_t column = 0; column < d.cells[row].size(); ++column) {
        if (d.cells[row][column] == '.') continue;
        const bool right = column + 1 < d.cells[row].size() && d.cells[row][column + 1] != '.';
        const bool below = row + 1 < d.cells.size() && d.cells[row + 1][column] != '.';
        for (int k = 0; k < 2; ++k) {
          if (!(k == 0 ? right : below)) continue;
          SCOPED_TRACE(std::string("between ") + d.cells[row][column] + " and " +
                       (k == 0 ? d.cells[row][column + 1] : d.cells[row + 1][column]));
          const std::vector<unsigned char> a = k == 0 ? sampleCell(column, row, 1 - in, 0.5f)
                                                      : sampleCell(column, row, 0.5f, 1 - in);
          const std::vector<unsigned char> b = k == 0 ? sampleCell(column + 1, row, in, 0.5f)
                                                      : sampleCell(column, row + 1, 0.5f, in);
          // Neighbouring pixels of the picture: red and green a step apart at most.
          EXPECT_NEAR(a[0], b[0], 9);
          EXPECT_NEAR(a[1], b[1], 9);
          ++edges;
        }
      }
    EXPECT_EQ(edges, 5);
    glDeleteTextures(1, &cube);
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// ---- Failures ----

struct WrongSides {
  const char* name;
  tavix::CubeLayout layout;
  std::uint32_t side;
  int extraWidth;
  int extraHeight;
};

const WrongSides kWrongSides[] = {
    {"CrossHorizontalOneRowShort", tavix::CUBE_CROSS_HORIZONTAL, 16, 0, -1},
    {"CrossHorizontalSquare", tavix::CUBE_CROSS_HORIZONTAL, 16, 0, 16},
    {"CrossHorizontalWidthNotAMultiple", tavix::CUBE_CROSS_HORIZONTAL, 16, 2, 0},
    {"CrossVerticalOneColumnMore", tavix::CUBE_CROSS_VERTICAL, 16, 1, 0},
    {"CrossVerticalAsHorizontal", tavix::CUBE_CROSS_VERTICAL, 16, 16, -16},
    {"StripHorizontalTwoFacesHigh", tavix::CUBE_STRIP_HORIZONTAL, 8, 0, 8},
    {"StripVerticalOneRowMore", tavix::CUBE_STRIP_VERTICAL, 8, 0, 1},
    {"StripVerticalTooNarrowForOnePixel", tavix::CUBE_STRIP_VERTICAL, 1, 0, 1},
};

void PrintTo(const WrongSides& c, std::ostream* out) { *out << c.name; }

class WrongSidesTest : public CubeImageTest, public ::testing::WithParamInterface<WrongSides> {};

// Sides that are not the layout's multiples of one square face: a size
// mismatch, the new object bound with no image, the records untouched.
TEST_P(WrongSidesTest, AreASizeMismatchLeavingNoImage) {
  const WrongSides& c = GetParam();
  const Bytes png = picture({c.side, 2, 8}, drawingOf(c.layout), c.extraWidth, c.extraHeight);
  tavix::ImageInfo infos[6];
  for (tavix::ImageInfo& info : infos) info = kUntouched;
  const GLuint cube = tavix::bindPngCubeMapImageMemory(png.data(), png.size(), c.layout,
                                                       tavix::LoadOptions(), infos,
                                                       GL_CLAMP_TO_EDGE, GL_LINEAR, GL_NEAREST);
  EXPECT_EQ(cube, 0u);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_SIZE_MISMATCH);
  EXPECT_EQ(tavix::lastLoadErrorIndex(), -1);
  const GLint bound = integerState(GL_TEXTURE_BINDING_CUBE_MAP);
  EXPECT_NE(bound, 0) << "the new object stays bound";
  EXPECT_EQ(texParameter(kCube, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
  expectNoImage();
  for (const tavix::ImageInfo& info : infos) EXPECT_TRUE(sameInfo(info, kUntouched));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

INSTANTIATE_TEST_SUITE_P(Pictures, WrongSidesTest, ::testing::ValuesIn(kWrongSides),
                         [](const ::testing::TestParamInfo<WrongSides>& info) {
                           return std::string(info.param.name);
                         });

// A layout that is none is refused before anything: no texture object, no
// GL call, nothing read.
TEST_F(CubeImageTest, ALayoutThatIsNoneMakesNoTextureObject) {
  const Bytes png = picture({8, 2, 8}, kDrawings[0]);
  for (tavix::CubeLayout layout : {-1, 4, 1000}) {
    SCOPED_TRACE("layout " + std::to_string(layout));
    GLuint before = 0;
    glGenTextures(1, &before);
    EXPECT_EQ(tavix::bindPngCubeMapImageMemory(png.data(), png.size(), layout,
                                               tavix::LoadOptions(), nullptr, GL_REPEAT,
                                               GL_LINEAR, GL_LINEAR),
              0u);
    EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_INVALID_MODE);
    EXPECT_EQ(integerState(GL_TEXTURE_BINDING_CUBE_MAP), 0);
    GLuint after = 0;
    glGenTextures(1, &after);
    EXPECT_EQ(after, before + 1) << "a texture name was taken";
    glDeleteTextures(1, &before);
    glDeleteTextures(1, &after);
  }
}

// The alpha callback counts the pixels made: the faces made before the
// damage show that some of them had gone up.
int pixelsMade = 0;
std::uint8_t countingCallback(std::uint8_t, std::uint8_t, std::uint8_t) {
  ++pixelsMade;
  return 255;
}

// A picture found damaged after some faces went up fails whole: nothing is
// left in any face at any level; so do a missing file and one that is no
// PNG, which read nothing.
TEST_F(CubeImageTest, ADamagedPictureAfterSomeFacesLeavesNoImage) {
  const FaceKind kind{64, 2, 8};
  const Bytes whole = picture(kind, kDrawings[1]);  // vertical cross, -Z turned at the bottom
  const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() * 3 / 4));
  tavix::detail::streamBandBytes = 1;  // every band goes up as soon as it is made
  tavix::setAlphaCallback(countingCallback);
  tavix::LoadOptions options;
  options.alphaMode = tavix::ALPHA_FROM_CALLBACK;
  options.mipmapMode = tavix::MIP_BUILD_AVERAGED;
  tavix::ImageInfo infos[6];
  for (tavix::ImageInfo& info : infos) info = kUntouched;
  pixelsMade = 0;
  EXPECT_EQ(tavix::bindPngCubeMapImageMemory(cut.data(), cut.size(), tavix::CUBE_CROSS_VERTICAL,
                                             options, infos, GL_CLAMP_TO_EDGE,
                                             GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR),
            0u);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_DAMAGED);
  EXPECT_EQ(tavix::lastLoadErrorIndex(), -1);
  EXPECT_GE(pixelsMade, 4 * 64 * 64) << "the damage came before four faces were made: "
                                     << tavix::lastLoadErrorMessage();
  EXPECT_NE(integerState(GL_TEXTURE_BINDING_CUBE_MAP), 0);
  expectNoImage();
  for (const tavix::ImageInfo& info : infos) {
    EXPECT_EQ(info.width, 64);  // the header was read
    EXPECT_EQ(info.textureWidth, 64);
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  for (tavix::ImageInfo& info : infos) info = kUntouched;
  EXPECT_EQ(tavix::bindPngCubeMapImage("/nonexistent/tavix/sky.png", tavix::CUBE_CROSS_VERTICAL,
                                       options, infos, GL_CLAMP_TO_EDGE, GL_LINEAR, GL_LINEAR),
            0u);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_CANNOT_OPEN);
  expectNoImage();
  const Bytes notPng(100, 7);
  EXPECT_EQ(tavix::bindPngCubeMapImageMemory(notPng.data(), notPng.size(),
                                             tavix::CUBE_CROSS_VERTICAL, options, infos,
                                             GL_CLAMP_TO_EDGE, GL_LINEAR, GL_LINEAR),
            0u);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_NOT_PNG);
  expectNoImage();
  for (const tavix::ImageInfo& info : infos) EXPECT_TRUE(sameInfo(info, kUntouched));
}

// No buffer of the whole picture, nor of a whole face where none is
// turned: with bands of 64 KiB, no block of either size is taken while a
// picture of 256 x 256 faces loads (blocks of those exact sizes are
// counted: the sanitizers' hooks also see the GL's own storage, which
// differs, RGB going up as RGBX). The six-file load, which prepares each
// face whole, shows that such blocks are seen.
TEST_F(CubeImageTest, NoBufferHoldsThePictureOrAFaceThatStreams) {
  TAVIX_TEST_SKIP_ON_WINDOWS("an interposed malloc");
  ASSERT_NE(allocationHooksInstalled, 0) << "allocation hook";
  const FaceKind kind{256, 2, 8};
  const std::size_t face = std::size_t{256} * 256 * 3;
  tavix::detail::streamBandBytes = std::size_t{64} << 10;
  for (const LayoutDrawing& d : kDrawings) {
    SCOPED_TRACE(d.name);
    const Bytes png = picture(kind, d);
    const std::size_t whole = face * d.cells.size() * d.cells[0].size();
    for (const std::size_t watched : {whole, face}) {
      allocations.reset(watched);
      const GLuint cube = tavix::bindPngCubeMapImageMemory(
          png.data(), png.size(), d.layout, tavix::LoadOptions(), nullptr, GL_CLAMP_TO_EDGE,
          GL_LINEAR, GL_LINEAR);
      const int blocks = allocations.watchedCount;
      allocations.reset();
      ASSERT_NE(cube, 0u);
      EXPECT_EQ(blocks, 0) << "blocks of " << watched << " bytes";
      glDeleteTextures(1, &cube);
    }
  }

  std::vector<Bytes> files;
  std::vector<const void*> data;
  std::vector<std::size_t> sizes;
  for (int f = 0; f < 6; ++f) files.push_back(encodePng(faceImage(kind, f)));
  for (const Bytes& b : files) {
    data.push_back(b.data());
    sizes.push_back(b.size());
  }
  allocations.reset(face);
  const GLuint six = tavix::bindPngCubeMapMemory(data.data(), sizes.data(), tavix::LoadOptions(),
                                                 nullptr, GL_CLAMP_TO_EDGE, GL_LINEAR,
                                                 GL_LINEAR, 1);
  const int prepared = allocations.watchedCount;
  allocations.reset();
  ASSERT_NE(six, 0u);
  EXPECT_GE(prepared, 6);
  glDeleteTextures(1, &six);
}

}  // namespace
