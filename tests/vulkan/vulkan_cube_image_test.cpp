// A cube map from one picture on a Vulkan device (loadPngVulkanCubeMapImage
// and its memory form): in every layout each layer, level by level, and each
// ImageInfo are those of loadPngVulkanCubeMap loading six files that each
// hold one face (the faces differ in every corner, so a face in the wrong
// cell or turned the wrong way shows); wrong sides, a layout that is none
// and a picture damaged after some faces went up leave nothing.
#include <tavix/vulkan.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "core/pipeline.h"
#include "cube_pictures.h"
#include "vulkan_test.h"

namespace tavix_test {
namespace {

using tavix::LoadOptions;
using tavix::VulkanTexture;

// One row is one test. `memory` chooses between the memory and the file entry, and a `bandBytes`
// of 0 leaves the band size as it is.
struct Case {
  const char* name;
  tavix::CubeLayout layout;
  FaceKind face;
  tavix::MipmapMode mip;
  tavix::AlphaMode alpha;
  bool keepSize;
  bool flip;
  bool memory;
  std::size_t bandBytes;  // small: every face streams band by band
};

// Each layout appears at least once. The three rows with one-byte bands are also the three that
// load from a file; the others load from memory with the usual bands. Side 13 is kept as it is, so
// its levels halve from an odd number.
const Case kCases[] = {
    {"CrossHorizontalLevel0", tavix::CUBE_CROSS_HORIZONTAL, {16, 2, 8}, 0, tavix::ALPHA_NONE,
     false, false, true, 0},
    {"CrossHorizontalChainBands", tavix::CUBE_CROSS_HORIZONTAL, {24, 6, 8},
     tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE, false, false, false, 1},
    {"CrossVerticalKeptOddFlipped", tavix::CUBE_CROSS_VERTICAL, {13, 2, 8},
     tavix::MIP_BUILD_SUBSAMPLED, tavix::ALPHA_NONE, true, true, false, 1},
    {"CrossVerticalInterlacedGpuChain", tavix::CUBE_CROSS_VERTICAL, {16, 2, 8, true},
     tavix::MIP_GENERATE_GL, tavix::ALPHA_NONE, false, false, true, 0},
    {"StripHorizontalSixteenBit", tavix::CUBE_STRIP_HORIZONTAL, {12, 2, 16},
     tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_NONE, false, false, true, 0},
    {"StripVerticalGreyAlpha", tavix::CUBE_STRIP_VERTICAL, {20, 4, 8}, tavix::MIP_BUILD_AVERAGED,
     tavix::ALPHA_FROM_FILE, false, true, false, 1},
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Both loads of a case get these same options. Channels are always kept, so grey with alpha is
// tested as such, and 16 bits are kept only where the face has them.
LoadOptions optionsOf(const Case& c) {
  LoadOptions o;
  o.mipmapMode = c.mip;
  o.alphaMode = c.alpha;
  o.keepSize = c.keepSize;
  o.flipVertically = c.flip;
  o.keep16Bit = c.face.bitDepth == 16;
  o.keepChannels = true;
  return o;
}

class VulkanCubeImage : public VulkanTest, public ::testing::WithParamInterface<Case> {
 protected:
  // The band size is a global that later tests would inherit. TearDown also runs after a failed
  // ASSERT has left the test body early, so the reset belongs here.
  void TearDown() override {
    tavix::detail::streamBandBytes = kBand;
    VulkanTest::TearDown();
  }
  // Read when the fixture is constructed, which GoogleTest does anew for each test, before the
  // body can change the value.
  const std::size_t kBand = tavix::detail::streamBandBytes;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

TEST_P(VulkanCubeImage, EveryFaceAsTheSixFilesLoad) {
  const Case& c = GetParam();
  // Set ahead of both loads, so the six files and the single picture stream with the same bands.
  if (c.bandBytes) tavix::detail::streamBandBytes = c.bandBytes;
  const LoadOptions options = optionsOf(c);
  const tavix::VulkanContext vk = shimContext(64 << 10);
  std::vector<std::string> files;
  for (int f = 0; f < 6; ++f) files.push_back(tempPng(encodePng(faceImage(c.face, f))));
  std::vector<const char*> paths;
  // Collected only once `files` is complete: growing the vector moves its strings, and the pointer
  // to a short one would not survive that.
  for (const std::string& f : files) paths.push_back(f.c_str());
  VulkanTexture six;
  tavix::ImageInfo sixInfos[6] = {};
  // The reference, on one thread. It stays alive until the end because every level is read back
  // from both textures.
  ASSERT_TRUE(tavix::loadPngVulkanCubeMap(vk, paths.data(), options, &six, sixInfos, 1))
      << tavix::loadErrorText(tavix::lastLoadError());

  const Bytes png = picture(c.face, drawingOf(c.layout));
  const std::string path = tempPng(png);
  VulkanTexture one;
  tavix::ImageInfo infos[6] = {};
  // The file holds the same bytes as `png`, so either entry must give the same cube map.
  ASSERT_TRUE(c.memory ? tavix::loadPngVulkanCubeMapImageMemory(vk, png.data(), png.size(),
                                                                c.layout, options, &one, infos)
                       : tavix::loadPngVulkanCubeMapImage(vk, path.c_str(), c.layout, options,
                                                          &one, infos))
      << tavix::loadErrorText(tavix::lastLoadError()) << " " << tavix::lastLoadErrorMessage();
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_NONE);
  EXPECT_EQ(one.format, six.format);
  EXPECT_EQ(one.width, six.width);
  EXPECT_EQ(one.levels, six.levels);
  EXPECT_EQ(one.layers, 6u);
  // Equal texels are not enough: with a different swizzle the two textures would sample
  // differently.
  EXPECT_EQ(std::memcmp(&one.swizzle, &six.swizzle, sizeof one.swizzle), 0);
  // Allows eight bytes a texel, enough for four 16-bit channels: for a 16 x 16 face 65536 + 6 * 16
  // * 16 * 8 = 77824. The shim is not reset between the loads, so the peak covers both.
  EXPECT_LE(shim().hostVisiblePeak, (VkDeviceSize{64} << 10) + 6 * one.width * one.height * 8)
      << "the staging and the images alone";
  for (int f = 0; f < 6; ++f) {
    EXPECT_EQ(infos[f].width, sixInfos[f].width);
    EXPECT_EQ(infos[f].textureWidth, sixInfos[f].textureWidth);
    EXPECT_EQ(infos[f].levels, sixInfos[f].levels);
    EXPECT_EQ(infos[f].alpha, sixInfos[f].alpha);
    for (std::uint32_t level = 0; level < one.levels; ++level)
      EXPECT_EQ(readLevel(one, static_cast<std::uint32_t>(f), level),
                readLevel(six, static_cast<std::uint32_t>(f), level))
          << "face " << f << " level " << level;
  }
  tavix::destroyVulkanTexture(vk, &one);
  tavix::destroyVulkanTexture(vk, &six);
}

// The names in kCases become part of the test names, so they must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, VulkanCubeImage, ::testing::ValuesIn(kCases), caseName);

// What fails leaves nothing: the texture zeroed, no object on the device.
TEST_F(VulkanTest, CubeImageFailuresLeaveNothing) {
  const FaceKind kind{16, 2, 8};
  const LayoutDrawing& cross = drawingOf(tavix::CUBE_CROSS_HORIZONTAL);
  struct Failure {
    const char* name;
    Bytes png;
    tavix::CubeLayout layout;
    tavix::LoadError reason;
  };
  // In small chunks, damage to the last one leaves those before it whole, so rows of earlier faces
  // can go up before it is met.
  const Bytes good = inSmallIdats(picture(kind, cross));
  // Each row has one thing wrong: the third pairs the good picture with a layout of 7, the last
  // two a valid layout with damaged bytes.
  const Failure failures[] = {
      {"one column too many", picture(kind, cross, 1, 0), tavix::CUBE_CROSS_HORIZONTAL,
       tavix::LOAD_ERROR_SIZE_MISMATCH},
      {"the vertical cross's sides", picture(kind, cross), tavix::CUBE_CROSS_VERTICAL,
       tavix::LOAD_ERROR_SIZE_MISMATCH},
      {"a layout that is none", good, 7, tavix::LOAD_ERROR_INVALID_MODE},
      {"cut after some faces", cutInTheLastIdat(good), tavix::CUBE_CROSS_HORIZONTAL,
       tavix::LOAD_ERROR_DAMAGED},
      {"a bad CRC after some faces", badCrcOfTheLastIdat(good), tavix::CUBE_CROSS_HORIZONTAL,
       tavix::LOAD_ERROR_DAMAGED},
  };
  tavix::detail::streamBandBytes = 1;  // the faces stream as the rows come
  const tavix::VulkanContext vk = shimContext(64 << 10);
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    VulkanTexture texture;
    // Not zero beforehand, so the check below proves that the failed load cleared the texture.
    texture.width = 7;
    EXPECT_FALSE(tavix::loadPngVulkanCubeMapImageMemory(vk, f.png.data(), f.png.size(), f.layout,
                                                        LoadOptions{}, &texture, nullptr));
    EXPECT_EQ(tavix::lastLoadError(), f.reason);
    EXPECT_TRUE(zeroed(texture));
    EXPECT_EQ(shim().liveObjects, 0);
  }
  // Both the texture and the file are missing; the null texture is what gets told, and the same
  // path with a texture gives LOAD_ERROR_CANNOT_OPEN.
  EXPECT_FALSE(tavix::loadPngVulkanCubeMapImage(vk, "/no/such/cross.png",
                                                tavix::CUBE_CROSS_HORIZONTAL, LoadOptions{},
                                                nullptr, nullptr));
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_INVALID_MODE);
  VulkanTexture texture;
  EXPECT_FALSE(tavix::loadPngVulkanCubeMapImage(vk, "/no/such/cross.png",
                                                tavix::CUBE_CROSS_HORIZONTAL, LoadOptions{},
                                                &texture, nullptr));
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_CANNOT_OPEN);
  // This test does not use VulkanCubeImage, whose TearDown restores the band size, so it sets
  // 786432 bytes itself. All checks above are EXPECTs, which don't return, so this line is reached
  // even when one fails; an ASSERT could skip it.
  tavix::detail::streamBandBytes = std::size_t{768} << 10;
}

}  // namespace
}  // namespace tavix_test
