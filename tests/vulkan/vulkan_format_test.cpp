// The format table, driven by a device whose reported features are cut
// down or added to: lavapipe has no three-channel formats, so the R8G8B8
// route is checked on the table alone (a load into a format the device
// only claims would fail for real); cut-down reports are checked by loads
// too.
#include <tavix/vulkan.h>

#include "vulkan/device.h"
#include "vulkan/formats.h"
#include "vulkan/upload.h"
#include "vulkan_test.h"

namespace tavix_test {
namespace {

using tavix::detail::PixelRequest;
using tavix::detail::VulkanDevice;

constexpr VkFormatFeatureFlags kAll = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT |
                                      VK_FORMAT_FEATURE_TRANSFER_DST_BIT |
                                      VK_FORMAT_FEATURE_TRANSFER_SRC_BIT;

struct TableCase {
  const char* name;
  std::vector<std::pair<VkFormat, VkFormatFeatureFlags>> add, remove;
  PixelRequest request;
  VkFormat format;  // VK_FORMAT_UNDEFINED: no format (LOAD_ERROR_UNSUPPORTED)
  int channels;
};

const TableCase kTable[] = {
    {"RgbWhereReported", {{VK_FORMAT_R8G8B8_UNORM, kAll}}, {}, {3, false, false}, VK_FORMAT_R8G8B8_UNORM, 3},
    {"RgbOnlyWithEveryFeature", {{VK_FORMAT_R8G8B8_UNORM, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT}}, {},
     {3, false, false}, VK_FORMAT_R8G8B8A8_UNORM, 4},
    {"RgbWidened", {}, {}, {3, false, false}, VK_FORMAT_R8G8B8A8_UNORM, 4},
    {"SrgbRgbWhereReported", {{VK_FORMAT_R8G8B8_SRGB, kAll}}, {}, {3, false, true}, VK_FORMAT_R8G8B8_SRGB, 3},
    {"SrgbRgbWidened", {}, {}, {3, false, true}, VK_FORMAT_R8G8B8A8_SRGB, 4},
    {"SrgbRgba", {{VK_FORMAT_R8G8B8_SRGB, kAll}}, {}, {4, false, true}, VK_FORMAT_R8G8B8A8_SRGB, 4},
    {"GreyKept", {}, {}, {1, false, false}, VK_FORMAT_R8_UNORM, 1},
    {"GreyWithoutR8", {}, {{VK_FORMAT_R8_UNORM, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT}}, {1, false, false}, VK_FORMAT_R8G8B8A8_UNORM, 4},
    {"GreyAlphaWithoutTransferSource", {}, {{VK_FORMAT_R8G8_UNORM, VK_FORMAT_FEATURE_TRANSFER_SRC_BIT}}, {2, false, false}, VK_FORMAT_R8G8B8A8_UNORM, 4},
    {"SrgbGreyWhereReported", {{VK_FORMAT_R8_SRGB, kAll}}, {}, {1, false, true}, VK_FORMAT_R8_SRGB, 1},
    {"SrgbGreyAlphaWhereReported", {{VK_FORMAT_R8G8_SRGB, kAll}}, {}, {2, false, true}, VK_FORMAT_R8G8_SRGB, 2},
    {"SrgbGreyWidened", {}, {}, {2, false, true}, VK_FORMAT_R8G8B8A8_SRGB, 4},
    {"Rgb16WhereReported", {{VK_FORMAT_R16G16B16_UNORM, kAll}}, {}, {3, true, false}, VK_FORMAT_R16G16B16_UNORM, 3},
    {"Rgb16Widened", {}, {}, {3, true, false}, VK_FORMAT_R16G16B16A16_UNORM, 4},
    {"Rgb16Missing", {}, {{VK_FORMAT_R16G16B16A16_UNORM, VK_FORMAT_FEATURE_TRANSFER_DST_BIT}}, {3, true, false}, VK_FORMAT_UNDEFINED, 0},
    {"Grey16KeptWithoutRgba16", {}, {{VK_FORMAT_R16G16B16A16_UNORM, kAll}}, {1, true, false}, VK_FORMAT_R16_UNORM, 1},
    {"Grey16WidenedWithoutR16", {}, {{VK_FORMAT_R16_UNORM, kAll}}, {1, true, false}, VK_FORMAT_R16G16B16A16_UNORM, 4},
    {"GreyAlpha16Missing", {}, {{VK_FORMAT_R16G16_UNORM, kAll}, {VK_FORMAT_R16G16B16A16_UNORM, kAll}}, {2, true, false}, VK_FORMAT_UNDEFINED, 0},
};

class FormatTable : public VulkanTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(FormatTable, ChoosesAsTheHeaderSays) {
  const TableCase& c = GetParam();
  for (const auto& a : c.add) shim().addFeatures[a.first] = a.second;
  for (const auto& r : c.remove) shim().removeFeatures[r.first] = r.second;
  VulkanDevice device;
  ASSERT_TRUE(tavix::detail::openDevice(shimContext(), device));
  const tavix::detail::VulkanFormat f = tavix::detail::chooseFormat(device, c.request);
  EXPECT_EQ(f.format, c.format) << tavix::detail::formatName(f.format);
  EXPECT_EQ(f.channels, c.channels);
  if (f.format != VK_FORMAT_UNDEFINED) {
    EXPECT_EQ(f.texelBytes, texelBytes(c.format));
  }
  // The core's target carries the same choice.
  tavix::detail::Target target;
  tavix::detail::vulkanTarget(device, false, target);
  const tavix::detail::TargetFormat& t = target.format(c.request);
  EXPECT_EQ(t.channels, c.channels);
  EXPECT_EQ(static_cast<VkFormat>(t.words[0]), c.format);
  EXPECT_EQ(t.code, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatTable, ::testing::ValuesIn(kTable),
                         [](const ::testing::TestParamInfo<TableCase>& i) { return i.param.name; });

// Loads on the formats a cut-down report leaves: kept grey widened to RGBA
// where R8 is missing, 16-bit RGB refused where no 16-bit RGB(A) is left,
// before anything is made.
TEST_F(VulkanTest, LoadsFollowACutDownReport) {
  shim().removeFeatures[VK_FORMAT_R8_UNORM] = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
  tavix::LoadOptions options;
  options.keepChannels = true;
  options.mipmapMode = tavix::MIP_BUILD_AVERAGED;
  const std::string grey = std::string(TAVIX_PNGSUITE_DIR) + "/basn0g08.png";
  tavix::VulkanTexture texture;
  ASSERT_TRUE(tavix::loadPngVulkan(shimContext(), grey.c_str(), options, &texture, nullptr));
  EXPECT_EQ(texture.format, VK_FORMAT_R8G8B8A8_UNORM);
  tavix::DecodedImage decoded;
  ASSERT_TRUE(decodeAs(grey, options, texture.format, &decoded));
  EXPECT_EQ(decoded.channels, 4);
  EXPECT_TRUE(sameTexels(texture, {&decoded}));
  tavix::freeDecodedImage(&decoded);
  tavix::destroyVulkanTexture(shimContext(), &texture);

  shim().images.clear();
  shim().removeFeatures[VK_FORMAT_R16G16B16A16_UNORM] = VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
  options = tavix::LoadOptions();
  options.keep16Bit = true;
  const std::string rgb16 = std::string(TAVIX_PNGSUITE_DIR) + "/basn2c16.png";
  tavix::ImageInfo info{};
  EXPECT_FALSE(tavix::loadPngVulkan(shimContext(), rgb16.c_str(), options, &texture, &info));
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_UNSUPPORTED);
  EXPECT_EQ(info.width, 32);  // the header was read
  EXPECT_TRUE(shim().images.empty());
  // Its 8-bit form still loads.
  options.keep16Bit = false;
  ASSERT_TRUE(tavix::loadPngVulkan(shimContext(), rgb16.c_str(), options, &texture, nullptr));
  tavix::destroyVulkanTexture(shimContext(), &texture);
}

// Copies of a format start at multiples of 4, of its texel and of the
// device's optimal offset alignment: 12-byte steps for three-byte texels.
TEST_F(VulkanTest, CopyAlignmentOfEveryTexelSize) {
  struct Case {
    VkDeviceSize optimal;
    int texel;
    VkDeviceSize alignment;
  };
  const Case cases[] = {{1, 1, 4}, {1, 3, 12}, {1, 6, 12}, {1, 8, 8}, {64, 3, 192}, {256, 4, 256}, {16, 6, 48}};
  for (const Case& c : cases) {
    shim().optimalCopyOffsetAlignment = c.optimal;
    VulkanDevice device;
    ASSERT_TRUE(tavix::detail::openDevice(shimContext(), device));
    EXPECT_EQ(tavix::detail::copyAlignment(device, c.texel), c.alignment)
        << c.optimal << ", " << c.texel;
  }
}

}  // namespace
}  // namespace tavix_test
