// Cube maps and array textures (bindPngCubeMap, bindPngArray and their
// memory forms) on real GL contexts: every face and layer, level by level,
// is what the 2D load of its file with the same options gives, in legacy,
// core and ES contexts; a file that fails or does not match fails the whole
// call and leaves the new object bound with no image; the cases a context
// cannot hold; which file lastLoadErrorIndex() names; the orientation a
// skybox is drawn with.
//
// The cases run in compat, core45 and es32 contexts side by side
// (kindsOfThisRun); older contexts, made by Mesa's overrides, one kind per
// process: tests/CMakeLists.txt runs this program again in gl21,
// gl21noarray (GL 2.1 without GL_EXT_texture_array), es20 and es30. The
// instantiations for those kinds exist only in such a run.
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gl_test.h"
#include "image_info.h"
#include "load_source.h"
#include "png_fixture.h"
#include "readback.h"

using namespace tavix_test;

namespace {

// ---- Contexts ----

// Whether this process runs cases of `kind` (kindsOfThisRun).
bool inThisRun(ContextKind kind) {
  for (ContextKind k : kindsOfThisRun())
    if (k == kind) return true;
  return false;
}

// The fixture: GlTest's start in a context of the case's kind (the
// loader's state as in a fresh process, a 2D texture of the test's own
// bound, default alignments, no queued GL error).
class LayeredTest : public GlTest {
 protected:
  void enter(ContextKind kind) {
    kind_ = kind;
    enterKind(kind);
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    version_ = version ? version : "";
  }

  bool es() const { return isEsKind(kind_); }
  bool es2() const { return isEs2Kind(kind_); }
  bool levelQuery() const { return hasLevelQuery(kind_); }
  // GL_TEXTURE_SWIZZLE_* can be asked: GL 3.3 and later, ES 3.0 and later.
  bool swizzleQuery() const {
    return es() ? !es2() : version_.rfind("2.", 0) != 0 && version_.rfind("3.0", 0) != 0 &&
                               version_.rfind("3.1", 0) != 0 && version_.rfind("3.2", 0) != 0;
  }

  ContextKind kind_ = ContextKind::Compat;
  std::string version_;
};

// ---- Reading textures back ----

constexpr int kLevelsRead = 13;  // levels 0..12, empty ones too: an image at the wrong level shows

// Every level of `image` of the bound texture: 16-bit samples in desktop
// GLs, 8-bit in ES (readback.h).
std::vector<Level> readLevels(const TextureImage& image) {
  const int bits = isEsKind(testContextKind()) ? 8 : 16;
  std::vector<Level> levels;
  for (GLint level = 0; level < kLevelsRead; ++level)
    levels.push_back(readImage(image, level, bits));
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

// ---- Files ----

struct FileKind {
  std::uint32_t width;
  std::uint32_t height;
  int colorType;  // 0 grey, 2 RGB, 4 grey and alpha, 6 RGBA
  int bitDepth;
};

// A picture of its own for every seed: smooth colour with noise, so that a
// face or layer in the wrong place, a row order or a resampling slip shows.
Bytes picture(const FileKind& kind, std::uint32_t seed) {
  std::uint32_t noise = seed * 2654435761u + 1;
  const auto sample = [&](std::uint32_t x, std::uint32_t y, int c) {
    noise = noise * 1664525u + 1013904223u;
    const unsigned smooth = (x * (3 + c + seed) + y * (7 - c) + seed * 41) % 256;
    const unsigned v = (smooth + (noise >> 28)) & 255;
    return kind.bitDepth == 16 ? v * 257 + (noise >> 16 & 255) : v;
  };
  return encodePng(sampledImage(kind.width, kind.height, kind.colorType, kind.bitDepth, sample));
}

// The files of one call, as paths and as bytes in memory.
struct FileSet {
  std::vector<Bytes> bytes;
  std::vector<std::string> paths;
  std::vector<const char*> pathPointers;  // null where a path is null
  std::vector<const void*> data;          // null where the bytes are missing
  std::vector<std::size_t> sizes;
  void add(const Bytes& b) {
    bytes.push_back(b);
    paths.push_back(writeTempFile(b));
  }
  void addMissing() {
    bytes.emplace_back();
    paths.push_back("/nonexistent/tavix/face.png");
  }
  // The pointers, once every file is added.
  void seal() {
    pathPointers.clear();
    data.clear();
    sizes.clear();
    for (std::size_t i = 0; i < paths.size(); ++i) {
      pathPointers.push_back(paths[i].c_str());
      const bool missing = bytes[i].empty() && paths[i].rfind("/nonexistent/", 0) == 0;
      data.push_back(missing ? nullptr : bytes[i].data());
      sizes.push_back(bytes[i].size());
    }
  }
  int count() const { return static_cast<int>(paths.size()); }
};

FileSet distinctFiles(const FileKind& kind, int count) {
  FileSet set;
  for (int i = 0; i < count; ++i) set.add(picture(kind, static_cast<std::uint32_t>(i + 1)));
  set.seal();
  return set;
}

// ---- The entries, by target and source ----

constexpr GLenum kCube = GL_TEXTURE_CUBE_MAP;
constexpr GLenum kArray = GL_TEXTURE_2D_ARRAY;

GLuint bindLayered(GLenum target, bool memory, const FileSet& set,
                   const tavix::LoadOptions& options, tavix::ImageInfo* infos, GLint wrap,
                   GLint minFilter, GLint magFilter, int threads) {
  if (target == kCube)
    return memory ? tavix::bindPngCubeMapMemory(set.data.data(), set.sizes.data(), options, infos,
                                                wrap, minFilter, magFilter, threads)
                  : tavix::bindPngCubeMap(set.pathPointers.data(), options, infos, wrap,
                                          minFilter, magFilter, threads);
  return memory ? tavix::bindPngArrayMemory(set.data.data(), set.sizes.data(), set.count(),
                                            options, infos, wrap, minFilter, magFilter, threads)
                : tavix::bindPngArray(set.pathPointers.data(), set.count(), options, infos, wrap,
                                      minFilter, magFilter, threads);
}

GLenum bindingOf(GLenum target) {
  return target == kCube ? GL_TEXTURE_BINDING_CUBE_MAP : GL_TEXTURE_BINDING_2D_ARRAY;
}

GLenum imageTarget(GLenum target, int i) {
  return target == kCube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(i) : kArray;
}

// ---- Every face and layer as its 2D load ----

// Where a case runs, besides today's legacy, core and ES contexts.
enum Where : unsigned {
  kDesktopOnly = 1u << 0,  // not in ES (16-bit samples read back, luminance)
  kInEs20 = 1u << 1,       // in the ES 2.0 run too
};

struct SameCase {
  const char* name;
  FileKind cubeFile;   // square
  FileKind arrayFile;  // 16 layers of these
  tavix::MipmapMode mip;
  tavix::AlphaMode alpha;
  unsigned flags;
  int threads;
  bool memory;
  unsigned where;
};

const SameCase kSameCases[] = {
    {"Level0", {37, 37, 2, 8}, {40, 23, 2, 8}, 0, tavix::ALPHA_NONE, 0, 2, false, kInEs20},
    {"AveragedChainFileAlpha", {20, 20, 6, 8}, {21, 12, 6, 8}, tavix::MIP_BUILD_AVERAGED,
     tavix::ALPHA_FROM_FILE, 0, 0, true, kInEs20},
    {"SubsampledChainKeptSizeFlipped", {37, 37, 2, 8}, {29, 17, 2, 8}, tavix::MIP_BUILD_SUBSAMPLED,
     tavix::ALPHA_NONE, kKeepSize | kFlip, 1, false, kInEs20},
    {"GlMipmapsFlipped", {32, 32, 2, 8}, {32, 16, 2, 8}, tavix::MIP_GENERATE_GL, tavix::ALPHA_NONE,
     kFlip, 2, true, kInEs20},
    // (ES 2.0 cannot read back a single level 2.)
    {"Level2SynthesisedAlphaPremultiplied", {20, 20, 2, 8}, {20, 9, 2, 8}, 2, tavix::ALPHA_SUM_HALF,
     kPremultiply, 0, false, 0},
    {"GreyAlphaKeepChannelsLinearChain", {16, 16, 4, 8}, {16, 10, 4, 8}, tavix::MIP_BUILD_AVERAGED,
     tavix::ALPHA_FROM_FILE, kKeepChannels | kLinear | kPremultiply, 2, false, 0},
    {"SrgbChainKeptSize", {19, 19, 6, 8}, {19, 11, 6, 8}, tavix::MIP_BUILD_AVERAGED,
     tavix::ALPHA_FROM_FILE, kSrgb | kKeepSize, 1, true, 0},
    {"SixteenBitChain", {12, 12, 2, 16}, {12, 7, 2, 16}, tavix::MIP_BUILD_AVERAGED,
     tavix::ALPHA_NONE, kKeep16, 2, false, kDesktopOnly},
};

struct SameParam {
  const SameCase* c;
  GLenum target;
  ContextKind kind;
};

// Whether a case runs in `kind`: every case in compat, core45 and gl21;
// in es30 and es32 those that ES can read back; in gl21noarray the first cube map;
// in es20 the cube maps it can read back.
bool sameCaseIn(const SameCase& c, GLenum target, ContextKind kind) {
  switch (kind) {
    case ContextKind::Compat:
    case ContextKind::Core45:
    case ContextKind::Gl21: return true;
    case ContextKind::Es30:
    case ContextKind::Es32: return (c.where & kDesktopOnly) == 0;
    case ContextKind::Gl21NoArray: return target == kCube && &c == &kSameCases[0];
    case ContextKind::Es20: return target == kCube && (c.where & kInEs20) != 0;
    default: return false;
  }
}

std::vector<SameParam> sameParams() {
  std::vector<SameParam> out;
  for (const SameCase& c : kSameCases)
    for (GLenum target : {kCube, kArray})
      for (ContextKind kind : kindsOfThisRun())
        if (sameCaseIn(c, target, kind)) out.push_back({&c, target, kind});
  return out;
}

void PrintTo(const SameParam& p, std::ostream* out) {
  *out << p.c->name << " " << contextKindName(p.kind);
}

std::string sameName(const ::testing::TestParamInfo<SameParam>& info) {
  return std::string(info.param.target == kCube ? "CubeMap" : "Array") + info.param.c->name + "_" +
         contextKindName(info.param.kind);
}

class SameAs2dTest : public LayeredTest, public ::testing::WithParamInterface<SameParam> {
 protected:
  void SetUp() override { enter(GetParam().kind); }
};

// Every face (layer) at every level holds what bindPngTexture (or
// bindPngMemory) puts into a 2D texture from the same file with the same
// options; the ImageInfo records and the object's parameters match too.
TEST_P(SameAs2dTest, EveryFaceAndLayerIsItsFilesTexture) {
  const SameCase& c = *GetParam().c;
  const GLenum target = GetParam().target;
  const bool cube = target == kCube;
  const FileSet set = distinctFiles(cube ? c.cubeFile : c.arrayFile, cube ? 6 : 16);
  const tavix::LoadOptions options = makeOptions(c.mip, c.alpha, c.flags);
  const GLint minFilter = c.mip == 0 ? GL_LINEAR : GL_LINEAR_MIPMAP_NEAREST;

  std::vector<std::vector<Level>> want;
  std::vector<tavix::ImageInfo> wantInfos;
  std::vector<GLint> wantParams;
  const GLenum params[] = {GL_TEXTURE_WRAP_S,     GL_TEXTURE_WRAP_T,     GL_TEXTURE_MIN_FILTER,
                           GL_TEXTURE_MAG_FILTER, GL_TEXTURE_SWIZZLE_R, GL_TEXTURE_SWIZZLE_G,
                           GL_TEXTURE_SWIZZLE_B,  GL_TEXTURE_SWIZZLE_A};
  const std::size_t paramCount = swizzleQuery() ? 8 : 4;
  for (int i = 0; i < set.count(); ++i) {
    tavix::ImageInfo info = kUntouched;
    const GLuint name =
        c.memory ? tavix::bindPngMemory(set.data[i], set.sizes[i], options, &info, GL_CLAMP,
                                        minFilter, GL_NEAREST)
                 : tavix::bindPngTexture(set.pathPointers[i], options, &info, GL_CLAMP, minFilter,
                                         GL_NEAREST);
    ASSERT_NE(name, 0u) << "the 2D load of file " << i << " failed: "
                        << tavix::loadErrorText(tavix::lastLoadError());
    if (i == 0)
      for (std::size_t p = 0; p < paramCount; ++p)
        wantParams.push_back(texParameter(GL_TEXTURE_2D, params[p]));
    glBindTexture(GL_TEXTURE_2D, name);
    want.push_back(readLevels({GL_TEXTURE_2D, 0}));
    ASSERT_GT(want.back()[options.mipmapMode > 0 ? options.mipmapMode : 0].width, 0);
    wantInfos.push_back(info);
    glDeleteTextures(1, &name);
  }
  glBindTexture(GL_TEXTURE_2D, texture_);
  ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  glPixelStorei(GL_PACK_ALIGNMENT, 2);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
  std::vector<tavix::ImageInfo> infos(set.paths.size(), kUntouched);
  const GLuint name = bindLayered(target, c.memory, set, options, infos.data(), GL_CLAMP,
                                  minFilter, GL_NEAREST, c.threads);
  ASSERT_NE(name, 0u) << tavix::loadErrorText(tavix::lastLoadError()) << " "
                      << tavix::lastLoadErrorMessage() << " at " << tavix::lastLoadErrorIndex();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_NONE);
  EXPECT_EQ(tavix::lastLoadErrorIndex(), -1);
  EXPECT_EQ(integerState(GL_PACK_ALIGNMENT), 2);
  EXPECT_EQ(integerState(GL_UNPACK_ALIGNMENT), 8);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  EXPECT_EQ(integerState(GL_TEXTURE_BINDING_2D), static_cast<GLint>(texture_));
  EXPECT_EQ(integerState(bindingOf(target)), static_cast<GLint>(name));
  for (std::size_t p = 0; p < paramCount; ++p)
    EXPECT_EQ(texParameter(target, params[p]), wantParams[p]) << "parameter " << params[p];
  if (cube && !es2()) {
    EXPECT_EQ(texParameter(target, GL_TEXTURE_WRAP_R), wantParams[0]);
  }
  if (!cube && levelQuery()) {
    GLint depth = 0;
    glGetTexLevelParameteriv(kArray, options.mipmapMode > 0 ? options.mipmapMode : 0,
                             GL_TEXTURE_DEPTH, &depth);
    EXPECT_EQ(depth, 16);
  }
  for (int i = 0; i < set.count(); ++i) {
    SCOPED_TRACE((cube ? "face " : "layer ") + std::to_string(i));
    EXPECT_TRUE(sameInfo(infos[i], wantInfos[i]));
    glBindTexture(target, name);
    expectSameLevels(readLevels({imageTarget(target, i), cube ? 0 : i}), want[i]);
  }
  glDeleteTextures(1, &name);
}

INSTANTIATE_TEST_SUITE_P(Layered, SameAs2dTest, ::testing::ValuesIn(sameParams()), sameName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SameAs2dTest);

// ---- A failing file fails the whole call ----

// What file i of a failure case is: the others are 32 x 32 RGB pictures.
enum class Odd {
  Smaller,   // 16 x 16
  Wide,      // 32 x 16: not square
  Rgba,      // 32 x 32 with alpha: another internal format (ALPHA_FROM_FILE)
  Damaged,   // cut short in its image data
  Missing,   // no such file, or null bytes
  NullPath,  // a null path (null bytes)
  NotPng,
};

struct FailureCase {
  const char* name;
  GLenum target;
  std::vector<std::pair<int, Odd>> odd;
  int threads;
  bool memory;
  tavix::LoadError reason;
  int index;
  bool othersUnread = false;  // the first file failed in its header: no other file is read
};

const FailureCase kFailureCases[] = {
    {"CubeSmallerFace", kCube, {{3, Odd::Smaller}}, 2, false, tavix::LOAD_ERROR_SIZE_MISMATCH, 3},
    {"CubeFirstFaceNotSquare", kCube, {{0, Odd::Wide}}, 1, false, tavix::LOAD_ERROR_SIZE_MISMATCH,
     0, true},
    {"CubeFirstFaceDamagedAfterItsHeader", kCube, {{0, Odd::Damaged}}, 2, false,
     tavix::LOAD_ERROR_DAMAGED, 0},
    {"CubeLaterFaceNotSquare", kCube, {{4, Odd::Wide}}, 0, true, tavix::LOAD_ERROR_SIZE_MISMATCH,
     4},
    {"CubeFaceOfOtherFormat", kCube, {{5, Odd::Rgba}}, 2, true, tavix::LOAD_ERROR_SIZE_MISMATCH,
     5},
    {"CubeDamagedFace", kCube, {{2, Odd::Damaged}}, 0, false, tavix::LOAD_ERROR_DAMAGED, 2},
    {"CubeDamagedFaceInMemory", kCube, {{1, Odd::Damaged}}, 1, true, tavix::LOAD_ERROR_DAMAGED, 1},
    {"CubeMissingFaceBeforeADamagedOne", kCube, {{1, Odd::Missing}, {4, Odd::Damaged}}, 2, false,
     tavix::LOAD_ERROR_CANNOT_OPEN, 1},
    {"CubeMismatchBeforeADamagedFace", kCube, {{2, Odd::Smaller}, {4, Odd::Damaged}}, 1, false,
     tavix::LOAD_ERROR_SIZE_MISMATCH, 2},
    {"CubeNullFirstPath", kCube, {{0, Odd::NullPath}}, 0, false, tavix::LOAD_ERROR_CANNOT_OPEN, 0,
     true},
    {"CubeLastFaceNotPng", kCube, {{5, Odd::NotPng}}, 2, true, tavix::LOAD_ERROR_NOT_PNG, 5},
    {"ArrayMissingLayer", kArray, {{9, Odd::Missing}}, 2, false, tavix::LOAD_ERROR_CANNOT_OPEN, 9},
    {"ArrayMissingLayerInMemory", kArray, {{6, Odd::Missing}}, 0, true,
     tavix::LOAD_ERROR_CANNOT_OPEN, 6},
    {"ArrayDamagedLastLayer", kArray, {{15, Odd::Damaged}}, 0, false, tavix::LOAD_ERROR_DAMAGED,
     15},
    {"ArrayDamagedLastLayerOneThread", kArray, {{15, Odd::Damaged}}, 1, true,
     tavix::LOAD_ERROR_DAMAGED, 15},
    {"ArrayLargerLayer", kArray, {{7, Odd::Smaller}}, 1, false, tavix::LOAD_ERROR_SIZE_MISMATCH,
     7},
    {"ArrayFirstLayerDecides", kArray, {{0, Odd::Rgba}}, 2, false, tavix::LOAD_ERROR_SIZE_MISMATCH,
     1},
    {"ArrayNonSquareFirstLayerDecides", kArray, {{0, Odd::Wide}}, 2, true,
     tavix::LOAD_ERROR_SIZE_MISMATCH, 1},
    {"ArrayNotPngBeforeAMissingLayer", kArray, {{3, Odd::NotPng}, {12, Odd::Missing}}, 0, false,
     tavix::LOAD_ERROR_NOT_PNG, 3},
    {"ArrayFirstLayerNotPng", kArray, {{0, Odd::NotPng}, {5, Odd::Damaged}}, 2, true,
     tavix::LOAD_ERROR_NOT_PNG, 0, true},
};

FileSet failureFiles(const FailureCase& c) {
  const int count = c.target == kCube ? 6 : 16;
  FileSet set;
  for (int i = 0; i < count; ++i) {
    Odd odd{};
    bool isOdd = false;
    for (const auto& o : c.odd)
      if (o.first == i) {
        odd = o.second;
        isOdd = true;
      }
    const auto seed = static_cast<std::uint32_t>(i + 1);
    if (!isOdd) {
      set.add(picture({32, 32, 2, 8}, seed));
      continue;
    }
    switch (odd) {
      case Odd::Smaller: set.add(picture({16, 16, 2, 8}, seed)); break;
      case Odd::Wide: set.add(picture({32, 16, 2, 8}, seed)); break;
      case Odd::Rgba: set.add(picture({32, 32, 6, 8}, seed)); break;
      case Odd::Damaged: {
        Bytes cut = picture({32, 32, 2, 8}, seed);
        cut.resize(cut.size() / 2);
        set.add(cut);
        break;
      }
      case Odd::Missing:
      case Odd::NullPath: set.addMissing(); break;
      case Odd::NotPng: set.add(Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}); break;
    }
  }
  set.seal();
  for (const auto& o : c.odd)
    if (o.second == Odd::NullPath) set.pathPointers[o.first] = nullptr;
  return set;
}

struct FailureParam {
  const FailureCase* c;
  ContextKind kind;
};

void PrintTo(const FailureParam& p, std::ostream* out) {
  *out << p.c->name << " " << contextKindName(p.kind);
}

// Every case in compat, core45, es30 and es32.
std::vector<FailureParam> failureParams() {
  std::vector<FailureParam> out;
  for (const FailureCase& c : kFailureCases)
    for (ContextKind kind : kindsOfThisRun())
      if (kind == ContextKind::Compat || kind == ContextKind::Core45 || kind == ContextKind::Es30 ||
          kind == ContextKind::Es32)
        out.push_back({&c, kind});
  return out;
}

class FailureTest : public LayeredTest, public ::testing::WithParamInterface<FailureParam> {
 protected:
  void SetUp() override { enter(GetParam().kind); }
};

// The call returns 0 with the first failing file's reason and index; the
// new object stays bound with its parameters and holds no image at any
// level of any face (layer), whatever went up before the failure; nothing
// else of the GL state changes.
TEST_P(FailureTest, FailsWholeLeavingNoImage) {
  const FailureCase& c = *GetParam().c;
  const FileSet set = failureFiles(c);
  const tavix::LoadOptions options =
      makeOptions(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE, 0);
  const bool cube = c.target == kCube;
  GLuint before = 0;
  glGenTextures(1, &before);
  glBindTexture(c.target, before);
  std::vector<tavix::ImageInfo> infos(set.paths.size(), kUntouched);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
  testing::internal::CaptureStderr();  // libpng's message for damaged files
  const GLuint name = bindLayered(c.target, c.memory, set, options, infos.data(),
                                  GL_CLAMP_TO_EDGE, GL_LINEAR_MIPMAP_LINEAR, GL_NEAREST, c.threads);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(name, 0u);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(tavix::lastLoadError(), c.reason) << tavix::loadErrorText(tavix::lastLoadError());
  EXPECT_EQ(tavix::lastLoadErrorIndex(), c.index);
  if (c.reason == tavix::LOAD_ERROR_DAMAGED) {
    EXPECT_STRNE(tavix::lastLoadErrorMessage(), "");
    EXPECT_NE(err.find("libpng error: "), std::string::npos);
  } else {
    EXPECT_STREQ(tavix::lastLoadErrorMessage(), "");
  }
  EXPECT_EQ(integerState(GL_UNPACK_ALIGNMENT), 2);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  EXPECT_EQ(integerState(GL_TEXTURE_BINDING_2D), static_cast<GLint>(texture_));

  // The failing file's record is written as its 2D load would write it:
  // the header's sides once it was read.
  if (c.othersUnread) {
    for (std::size_t i = 1; i < infos.size(); ++i)
      EXPECT_TRUE(sameInfo(infos[i], kUntouched)) << "file " << i << " was read";
  }
  const tavix::ImageInfo& failed = infos[c.index];
  if (c.reason == tavix::LOAD_ERROR_CANNOT_OPEN || c.reason == tavix::LOAD_ERROR_NOT_PNG) {
    EXPECT_TRUE(sameInfo(failed, kUntouched));
  } else {
    EXPECT_GT(failed.width, 0);
    if (c.reason == tavix::LOAD_ERROR_SIZE_MISMATCH) {
      EXPECT_GT(failed.textureWidth, 0);
    }
  }

  const GLint bound = integerState(bindingOf(c.target));
  EXPECT_NE(bound, 0);
  EXPECT_NE(bound, static_cast<GLint>(before)) << "a new object is made and stays bound";
  EXPECT_EQ(texParameter(c.target, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
  EXPECT_EQ(texParameter(c.target, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
  if (cube) {
    EXPECT_EQ(texParameter(c.target, GL_TEXTURE_WRAP_R), GL_CLAMP_TO_EDGE);
  }
  EXPECT_EQ(texParameter(c.target, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
  EXPECT_EQ(texParameter(c.target, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
  for (int face = 0; face < (cube ? 6 : 1); ++face)
    for (GLint level = 0; level < kLevelsRead; ++level) {
      const TextureImage image{cube ? imageTarget(kCube, face) : kArray, 0};
      EXPECT_EQ(readImage(image, level).width, 0)
          << "face " << face << " level " << level << " holds an image";
    }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  const GLuint made = static_cast<GLuint>(bound);
  glDeleteTextures(1, &made);
  glDeleteTextures(1, &before);
}

INSTANTIATE_TEST_SUITE_P(Layered, FailureTest, ::testing::ValuesIn(failureParams()),
                         [](const ::testing::TestParamInfo<FailureParam>& info) {
                           return std::string(info.param.c->name) + "_" +
                                  contextKindName(info.param.kind);
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FailureTest);

// ---- Calls that fail before any file is read ----

class CurrentGlTest : public LayeredTest {
 protected:
  void SetUp() override {
    if (!inThisRun(ContextKind::Compat)) GTEST_SKIP() << "runs in the compat context";
    enter(ContextKind::Compat);
  }
};

// Leaves lastLoadError() at LOAD_ERROR_NOT_PNG and lastLoadErrorIndex() at 1,
// so that a call that fails early shows it sets both.
void failABatchAtItsSecondFile(const FileSet& set) {
  const Bytes notPng{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  const std::string bad = writeTempFile(notPng);
  const char* paths[] = {set.pathPointers[0], bad.c_str()};
  GLuint names[2] = {};
  tavix::bindPngTextures(paths, 2, tavix::LoadOptions(), nullptr, names, GL_REPEAT, GL_LINEAR,
                         GL_LINEAR, 1);
  glDeleteTextures(2, names);
  glBindTexture(GL_TEXTURE_2D, 0);
}

// A count of 0 or less, or null pointers: 0, no texture object made, no GL
// call, LOAD_ERROR_CANNOT_OPEN and no file's index.
TEST_F(CurrentGlTest, NothingToLoadMakesNoTextureObject) {
  const FileSet set = distinctFiles({8, 8, 2, 8}, 6);
  const char* const* paths = set.pathPointers.data();
  const void* const* data = set.data.data();
  const std::size_t* sizes = set.sizes.data();
  const tavix::LoadOptions o;
  tavix::ImageInfo infos[6] = {kUntouched, kUntouched, kUntouched,
                               kUntouched, kUntouched, kUntouched};
  const std::pair<const char*, std::function<GLuint()>> calls[] = {
      {"cube map, null paths",
       [&] { return tavix::bindPngCubeMap(nullptr, o, infos, GL_REPEAT, GL_LINEAR, GL_LINEAR, 2); }},
      {"cube map, null data",
       [&] {
         return tavix::bindPngCubeMapMemory(nullptr, sizes, o, infos, GL_REPEAT, GL_LINEAR,
                                            GL_LINEAR, 2);
       }},
      {"cube map, null sizes",
       [&] {
         return tavix::bindPngCubeMapMemory(data, nullptr, o, infos, GL_REPEAT, GL_LINEAR,
                                            GL_LINEAR, 2);
       }},
      {"array, count 0",
       [&] { return tavix::bindPngArray(paths, 0, o, infos, GL_REPEAT, GL_LINEAR, GL_LINEAR, 2); }},
      {"array, count -3",
       [&] { return tavix::bindPngArray(paths, -3, o, infos, GL_REPEAT, GL_LINEAR, GL_LINEAR, 0); }},
      {"array, null paths",
       [&] { return tavix::bindPngArray(nullptr, 4, o, infos, GL_REPEAT, GL_LINEAR, GL_LINEAR, 1); }},
      {"array in memory, count 0",
       [&] {
         return tavix::bindPngArrayMemory(data, sizes, 0, o, infos, GL_REPEAT, GL_LINEAR,
                                          GL_LINEAR, 2);
       }},
      {"array in memory, null data",
       [&] {
         return tavix::bindPngArrayMemory(nullptr, sizes, 6, o, infos, GL_REPEAT, GL_LINEAR,
                                          GL_LINEAR, 2);
       }},
      {"array in memory, null sizes",
       [&] {
         return tavix::bindPngArrayMemory(data, nullptr, 6, o, infos, GL_REPEAT, GL_LINEAR,
                                          GL_LINEAR, 2);
       }},
  };
  GLuint sentinels[2] = {};
  glGenTextures(2, sentinels);
  glBindTexture(kCube, sentinels[0]);
  glBindTexture(kArray, sentinels[1]);
  for (const auto& call : calls) {
    SCOPED_TRACE(call.first);
    failABatchAtItsSecondFile(set);
    ASSERT_EQ(tavix::lastLoadErrorIndex(), 1);
    EXPECT_EQ(call.second(), 0u);
    EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_CANNOT_OPEN);
    EXPECT_EQ(tavix::lastLoadErrorIndex(), -1);
    EXPECT_EQ(integerState(GL_TEXTURE_BINDING_CUBE_MAP), static_cast<GLint>(sentinels[0]));
    EXPECT_EQ(integerState(GL_TEXTURE_BINDING_2D_ARRAY), static_cast<GLint>(sentinels[1]));
    for (const tavix::ImageInfo& info : infos) EXPECT_TRUE(sameInfo(info, kUntouched));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
  glDeleteTextures(2, sentinels);
}

// More layers than GL_MAX_ARRAY_TEXTURE_LAYERS: refused before a file is
// read or an object made. Exactly that many load.
TEST_F(CurrentGlTest, ArrayLayersUpToTheGlsMaximum) {
  const GLint most = integerState(GL_MAX_ARRAY_TEXTURE_LAYERS);
  ASSERT_GT(most, 0);
  const std::string one = writeTempFile(picture({1, 1, 2, 8}, 5));
  std::vector<const char*> paths(static_cast<std::size_t>(most) + 1, one.c_str());
  std::vector<tavix::ImageInfo> infos(paths.size(), kUntouched);
  GLuint sentinel = 0;
  glGenTextures(1, &sentinel);
  glBindTexture(kArray, sentinel);
  EXPECT_EQ(tavix::bindPngArray(paths.data(), most + 1, tavix::LoadOptions(), infos.data(),
                                GL_REPEAT, GL_NEAREST, GL_NEAREST, 0),
            0u);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_UNSUPPORTED);
  EXPECT_EQ(tavix::lastLoadErrorIndex(), -1);
  EXPECT_EQ(integerState(GL_TEXTURE_BINDING_2D_ARRAY), static_cast<GLint>(sentinel));
  for (const tavix::ImageInfo& info : infos) ASSERT_TRUE(sameInfo(info, kUntouched));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  const GLuint name = tavix::bindPngArray(paths.data(), most, tavix::LoadOptions(), infos.data(),
                                          GL_REPEAT, GL_NEAREST, GL_NEAREST, 0);
  ASSERT_NE(name, 0u);
  GLint depth = 0;
  glGetTexLevelParameteriv(kArray, 0, GL_TEXTURE_DEPTH, &depth);
  EXPECT_EQ(depth, most);
  EXPECT_EQ(infos[most - 1].textureWidth, 1);
  EXPECT_TRUE(sameInfo(infos[most], kUntouched));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  glDeleteTextures(1, &name);
  glDeleteTextures(1, &sentinel);
}

// ---- Contexts without the target ----

// The kinds without arrays: gl21noarray and es20.
std::vector<ContextKind> kindsWithoutArrays() {
  std::vector<ContextKind> out;
  for (ContextKind kind : kindsOfThisRun())
    if (kind == ContextKind::Gl21NoArray || kind == ContextKind::Es20) out.push_back(kind);
  return out;
}

class MissingArrayTest : public LayeredTest, public ::testing::WithParamInterface<ContextKind> {
 protected:
  void SetUp() override { enter(GetParam()); }
};

// Arrays where the context has none (ES 2.0; GL 2.1 without
// GL_EXT_texture_array): LOAD_ERROR_UNSUPPORTED before any file is read
// (a missing file among them changes nothing), no texture object made.
TEST_P(MissingArrayTest, ArraysAreUnsupported) {
  FileSet set = distinctFiles({8, 8, 2, 8}, 3);
  set.addMissing();
  set.seal();
  std::vector<tavix::ImageInfo> infos(4, kUntouched);
  for (const bool memory : {false, true}) {
    SCOPED_TRACE(memory ? "memory" : "files");
    GLuint first = 0;
    glGenTextures(1, &first);
    EXPECT_EQ(bindLayered(kArray, memory, set, tavix::LoadOptions(), infos.data(), GL_REPEAT,
                          GL_LINEAR, GL_LINEAR, 2),
              0u);
    GLuint next = 0;
    glGenTextures(1, &next);
    EXPECT_EQ(next, first + 1) << "a texture name was taken";  // Mesa hands out names in turn
    EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_UNSUPPORTED);
    EXPECT_EQ(tavix::lastLoadErrorIndex(), -1);
    for (const tavix::ImageInfo& info : infos) EXPECT_TRUE(sameInfo(info, kUntouched));
    EXPECT_EQ(integerState(GL_TEXTURE_BINDING_2D), static_cast<GLint>(texture_));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glDeleteTextures(1, &first);
    glDeleteTextures(1, &next);
  }
}

INSTANTIATE_TEST_SUITE_P(Layered, MissingArrayTest, ::testing::ValuesIn(kindsWithoutArrays()),
                         kindCaseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(MissingArrayTest);

// A format the context cannot hold fails the cube map at its first file:
// sRGB in ES 2.0 without GL_EXT_sRGB. The object is made (the context has
// cube maps) and left with no image.
class Es20CubeTest : public LayeredTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override { enter(ContextKind::Es20); }
};

TEST_P(Es20CubeTest, AFormatTheContextLacksFailsAtTheFirstFace) {
  const FileSet set = distinctFiles({8, 8, 2, 8}, 6);
  tavix::LoadOptions options;
  options.srgb = true;
  const GLuint name =
      tavix::bindPngCubeMap(set.pathPointers.data(), options, nullptr, GL_REPEAT, GL_LINEAR,
                            GL_LINEAR, GetParam());
  EXPECT_EQ(name, 0u);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_UNSUPPORTED);
  EXPECT_EQ(tavix::lastLoadErrorIndex(), 0);
  EXPECT_NE(integerState(GL_TEXTURE_BINDING_CUBE_MAP), 0);
  EXPECT_EQ(texParameter(kCube, GL_TEXTURE_WRAP_S), GL_REPEAT);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

INSTANTIATE_TEST_SUITE_P(Es20, Es20CubeTest,
                         ::testing::ValuesIn(inThisRun(ContextKind::Es20) ? std::vector<int>{1, 0}
                                                                          : std::vector<int>{}));
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Es20CubeTest);

// ---- Which file the reason belongs to ----

// lastLoadErrorIndex() after each kind of entry: -1 after single-file
// loads whatever their result; the failed file whose reason is reported in
// a batch (the last in paths order); -1 once every file loaded.
TEST_F(CurrentGlTest, EveryEntryTellsWhichFile) {
  const FileSet good = distinctFiles({8, 8, 2, 8}, 6);
  const std::string missing = "/nonexistent/tavix/none.png";
  const std::string notPng = writeTempFile(Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0});
  const char* batch[] = {good.pathPointers[0], missing.c_str(), good.pathPointers[1],
                         notPng.c_str(), good.pathPointers[2]};
  GLuint names[5] = {};
  const tavix::LoadOptions o;
  const struct {
    const char* name;
    std::function<void()> call;
    tavix::LoadError reason;
    int index;
  } steps[] = {
      {"a batch failing at 1 and 3",
       [&] { tavix::bindPngTextures(batch, 5, o, nullptr, names, GL_REPEAT, GL_LINEAR, GL_LINEAR, 2); },
       tavix::LOAD_ERROR_NOT_PNG, 3},
      {"a failed bindPngTexture",
       [&] { tavix::bindPngTexture(missing.c_str(), o, nullptr, GL_REPEAT, GL_LINEAR, GL_LINEAR); },
       tavix::LOAD_ERROR_CANNOT_OPEN, -1},
      {"the same batch on one thread",
       [&] { tavix::bindPngTextures(batch, 5, 0, tavix::ALPHA_NONE, nullptr, names, GL_REPEAT,
                                    GL_LINEAR, GL_LINEAR, 1); },
       tavix::LOAD_ERROR_NOT_PNG, 3},
      {"a failed loadPngMemory",
       [&] { tavix::loadPngMemory(good.data[0], 20, o, nullptr); }, tavix::LOAD_ERROR_DAMAGED, -1},
      {"a batch failing at 1 only",
       [&] { tavix::bindPngTextures(batch, 3, o, nullptr, names, GL_REPEAT, GL_LINEAR, GL_LINEAR, 0); },
       tavix::LOAD_ERROR_CANNOT_OPEN, 1},
      {"a batch that loads",
       [&] { tavix::bindPngTextures(good.pathPointers.data(), 3, o, nullptr, names, GL_REPEAT,
                                    GL_LINEAR, GL_LINEAR, 2); },
       tavix::LOAD_ERROR_NONE, -1},
      {"a cube map failing at 4",
       [&] {
         const char* faces[6] = {good.pathPointers[0], good.pathPointers[1], good.pathPointers[2],
                                 good.pathPointers[3], missing.c_str(), good.pathPointers[5]};
         tavix::bindPngCubeMap(faces, o, nullptr, GL_REPEAT, GL_LINEAR, GL_LINEAR, 2);
       },
       tavix::LOAD_ERROR_CANNOT_OPEN, 4},
      {"a cube map that loads",
       [&] { tavix::bindPngCubeMap(good.pathPointers.data(), o, nullptr, GL_REPEAT, GL_LINEAR,
                                   GL_LINEAR, 2); },
       tavix::LOAD_ERROR_NONE, -1},
      {"an array failing at 2",
       [&] { tavix::bindPngArray(batch + 2, 3, o, nullptr, GL_REPEAT, GL_LINEAR, GL_LINEAR, 0); },
       tavix::LOAD_ERROR_NOT_PNG, 1},
      {"a successful single load", [&] { tavix::loadPngFile(good.pathPointers[3], o, nullptr); },
       tavix::LOAD_ERROR_NONE, -1},
  };
  testing::internal::CaptureStderr();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.call();
    EXPECT_EQ(tavix::lastLoadError(), step.reason);
    EXPECT_EQ(tavix::lastLoadErrorIndex(), step.index);
  }
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// ---- Orientation ----

// Pictures of 8 x 8 whose first pixel has a colour of its own, as is the
// last pixel.
Bytes markedFace(int face) {
  PngImage img;
  img.width = 8;
  img.height = 8;
  img.colorType = 2;
  img.rows.assign(8 * 8 * 3, 128);
  const unsigned char first[3] = {static_cast<unsigned char>(30 + 35 * face),
                                  static_cast<unsigned char>(220 - 30 * face),
                                  static_cast<unsigned char>(11 * face)};
  std::memcpy(img.rows.data(), first, 3);
  img.rows[img.rows.size() - 3] = 5;
  img.rows[img.rows.size() - 2] = static_cast<unsigned char>(40 * face);
  img.rows[img.rows.size() - 1] = 250;
  return encodePng(img);
}

// Renders one fragment sampling `cube` in direction `dir` into an 8-bit RGBA
// texel and returns it (GLSL 1.20, a compatibility context).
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
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  EXPECT_EQ(linked, GL_TRUE);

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

// What a skybox needs: each face's top-left texel is the first pixel of its
// file, where the GL's cube map rule puts it. For a face with major axis m,
// s = (sc / |m| + 1) / 2 and t = (tc / |m| + 1) / 2 with (sc, tc) = (-z, -y)
// on +X, (z, -y) on -X, (x, z) on +Y, (x, -z) on -Y, (x, -y) on +Z,
// (-x, -y) on -Z: the directions below give s, t = 0.05, texel (0, 0) of
// 8 x 8; their opposites within the face give the last texel.
TEST_F(CurrentGlTest, EachFacesTopLeftTexelIsItsFilesFirstPixel) {
  FileSet set;
  for (int face = 0; face < 6; ++face) set.add(markedFace(face));
  set.seal();
  const GLuint cube = tavix::bindPngCubeMap(set.pathPointers.data(), tavix::LoadOptions(), nullptr,
                                            GL_CLAMP_TO_EDGE, GL_NEAREST, GL_NEAREST, 2);
  ASSERT_NE(cube, 0u);
  const float topLeft[6][3] = {{1, 0.9f, 0.9f},   {-1, 0.9f, -0.9f}, {-0.9f, 1, -0.9f},
                               {-0.9f, -1, 0.9f}, {-0.9f, 0.9f, 1},  {0.9f, 0.9f, -1}};
  const float bottomRight[6][3] = {{1, -0.9f, -0.9f}, {-1, -0.9f, 0.9f}, {0.9f, 1, 0.9f},
                                   {0.9f, -1, -0.9f}, {0.9f, -0.9f, 1},  {-0.9f, -0.9f, -1}};
  for (int face = 0; face < 6; ++face) {
    SCOPED_TRACE("face " + std::to_string(face));
    const std::vector<unsigned char> first = {static_cast<unsigned char>(30 + 35 * face),
                                              static_cast<unsigned char>(220 - 30 * face),
                                              static_cast<unsigned char>(11 * face), 255};
    const std::vector<unsigned char> last = {5, static_cast<unsigned char>(40 * face), 250, 255};
    // Read back: texel (0, 0) of the face's level 0.
    std::vector<unsigned char> level(8 * 8 * 4);
    glBindTexture(kCube, cube);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(imageTarget(kCube, face), 0, GL_RGBA, GL_UNSIGNED_BYTE, level.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    EXPECT_TRUE(std::vector<unsigned char>(level.begin(), level.begin() + 4) == first);
    EXPECT_TRUE(std::vector<unsigned char>(level.end() - 4, level.end()) == last);
    // Sampled where a skybox looks.
    EXPECT_TRUE(sampleCube(cube, topLeft[face]) == first) << "top-left";
    EXPECT_TRUE(sampleCube(cube, bottomRight[face]) == last) << "bottom-right";
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  glDeleteTextures(1, &cube);
}

}  // namespace
