// Single loads onto the device: for every PngSuite file and a table of
// options, every level read back equals decodePngFile's for the same
// options (minChannels the chosen format's), ImageInfo as the decode fills
// it; the formats lavapipe gets; bands through a small staging ring, rows
// in pieces; the GPU's chain; the device's size limit.
#include <tavix/vulkan.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "vulkan/formats.h"
#include "vulkan_test.h"

namespace tavix_test {
namespace {

using tavix::LoadOptions;
using tavix::VulkanTexture;

struct OptionSet {
  const char* name;
  LoadOptions options;
};

LoadOptions make(tavix::MipmapMode mipmap, tavix::AlphaMode alpha,
                 void (*set)(LoadOptions&) = nullptr) {
  LoadOptions o;
  o.mipmapMode = mipmap;
  o.alphaMode = alpha;
  if (set) set(o);
  return o;
}

const OptionSet kOptionSets[] = {
    {"Classic", make(0, tavix::ALPHA_NONE)},
    {"AveragedFromFile", make(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE)},
    {"KeptSubsampledFlipped", make(tavix::MIP_BUILD_SUBSAMPLED, tavix::ALPHA_FROM_FILE,
                                   [](LoadOptions& o) { o.keepSize = o.flipVertically = true; })},
    {"SrgbLinearChain", make(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE,
                             [](LoadOptions& o) { o.srgb = o.linearMipmaps = true; })},
    {"KeptGreyTransparency", make(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE,
                                  [](LoadOptions& o) { o.keepChannels = o.useTransparency = true; })},
    {"Kept16BitGrey", make(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE, [](LoadOptions& o) {
       o.keep16Bit = o.keepChannels = o.keepSize = true;
     })},
    {"Premultiplied", make(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE, [](LoadOptions& o) {
       o.premultiplyAlpha = o.useTransparency = true;
     })},
    {"SynthesisedLevel3", make(3, tavix::ALPHA_SUM_HALF)},
};

class PngSuiteVulkan : public VulkanTest, public ::testing::WithParamInterface<OptionSet> {};

TEST_P(PngSuiteVulkan, EveryLevelAsDecoded) {
  const LoadOptions& options = GetParam().options;
  const tavix::VulkanContext vk = shimContext();
  int loaded = 0;
  for (const std::string& path : pngSuitePaths()) {
    SCOPED_TRACE(path);
    VulkanTexture texture;
    tavix::ImageInfo info{};
    const int ok = tavix::loadPngVulkan(vk, path.c_str(), options, &texture, &info);
    const tavix::LoadError reason = tavix::lastLoadError();
    tavix::DecodedImage decoded;
    const bool expected = decodeAs(path, options, ok ? texture.format : VK_FORMAT_R8G8B8A8_UNORM,
                                   &decoded);
    ASSERT_EQ(ok != 0, expected) << tavix::loadErrorText(reason);
    if (!ok) {
      EXPECT_EQ(reason, tavix::lastLoadError()) << "the decode fails for another reason";
      EXPECT_EQ(texture.image, VK_NULL_HANDLE);
      continue;
    }
    ++loaded;
    EXPECT_EQ(texture.layers, 1u);
    EXPECT_EQ(texture.levels, static_cast<std::uint32_t>(decoded.levelCount));
    EXPECT_EQ(formatChannels(texture.format), decoded.channels);
    EXPECT_EQ(texelBytes(texture.format), decoded.channels * decoded.bytesPerSample);
    EXPECT_EQ(std::memcmp(&info, &decoded.info, sizeof info), 0)
        << "alpha " << info.alpha << " / " << decoded.info.alpha << ", levels " << info.levels
        << " / " << decoded.info.levels << ", sides " << info.textureWidth << " x "
        << info.textureHeight << " / " << decoded.info.textureWidth << " x "
        << decoded.info.textureHeight;
    EXPECT_TRUE(sameTexels(texture, {&decoded}));
    tavix::freeDecodedImage(&decoded);
    tavix::destroyVulkanTexture(vk, &texture);
    EXPECT_EQ(texture.image, VK_NULL_HANDLE);
  }
  EXPECT_GT(loaded, 150);
}

INSTANTIATE_TEST_SUITE_P(Options, PngSuiteVulkan, ::testing::ValuesIn(kOptionSets),
                         [](const ::testing::TestParamInfo<OptionSet>& i) { return i.param.name; });

// The format and swizzle lavapipe gives each kind of pixels: it has no
// RGB and no one- or two-channel sRGB formats.
struct FormatCase {
  const char* file;
  void (*set)(LoadOptions&);
  VkFormat format;
  int swizzle;  // 0 identity, 1 grey (R, R, R, ONE), 2 grey with alpha (R, R, R, G)
  int alpha;    // ImageInfo::alpha
};

void fromFile(LoadOptions& o) { o.alphaMode = tavix::ALPHA_FROM_FILE; }
void keptGrey(LoadOptions& o) { o.keepChannels = true, o.alphaMode = tavix::ALPHA_FROM_FILE; }
void keptSrgbGrey(LoadOptions& o) { keptGrey(o), o.srgb = true; }
void srgb(LoadOptions& o) { o.srgb = true; }
void sixteen(LoadOptions& o) { o.keep16Bit = true, o.alphaMode = tavix::ALPHA_FROM_FILE; }
void keptSixteen(LoadOptions& o) { sixteen(o), o.keepChannels = true; }

const FormatCase kFormatCases[] = {
    {"basn2c08", nullptr, VK_FORMAT_R8G8B8A8_UNORM, 0, 0},    // RGB widened
    {"basn3p08", nullptr, VK_FORMAT_R8G8B8A8_UNORM, 0, 0},    // palette as RGB
    {"basn0g08", nullptr, VK_FORMAT_R8G8B8A8_UNORM, 0, 0},    // grey as RGB
    {"basn6a08", fromFile, VK_FORMAT_R8G8B8A8_UNORM, 0, 8},
    {"basn0g08", keptGrey, VK_FORMAT_R8_UNORM, 1, 0},
    {"basn4a08", keptGrey, VK_FORMAT_R8G8_UNORM, 2, 8},
    {"basn0g08", keptSrgbGrey, VK_FORMAT_R8G8B8A8_SRGB, 0, 0},  // no R8_SRGB here
    {"basn2c08", srgb, VK_FORMAT_R8G8B8A8_SRGB, 0, 0},
    {"basn2c16", sixteen, VK_FORMAT_R16G16B16A16_UNORM, 0, 0},
    {"basn6a16", sixteen, VK_FORMAT_R16G16B16A16_UNORM, 0, 16},
    {"basn0g16", keptSixteen, VK_FORMAT_R16_UNORM, 1, 0},
    {"basn4a16", keptSixteen, VK_FORMAT_R16G16_UNORM, 2, 16},
};

TEST_F(VulkanTest, FormatsOfLavapipe) {
  for (const FormatCase& c : kFormatCases) {
    SCOPED_TRACE(c.file);
    LoadOptions options;
    if (c.set) c.set(options);
    const std::string path = std::string(TAVIX_PNGSUITE_DIR) + "/" + c.file + ".png";
    VulkanTexture texture;
    tavix::ImageInfo info{};
    ASSERT_TRUE(tavix::loadPngVulkan(shimContext(), path.c_str(), options, &texture, &info));
    EXPECT_EQ(texture.format, c.format) << tavix::detail::formatName(texture.format);
    const VkComponentSwizzle r = VK_COMPONENT_SWIZZLE_R, id = VK_COMPONENT_SWIZZLE_IDENTITY;
    const VkComponentMapping want[3] = {{id, id, id, id},
                                        {r, r, r, VK_COMPONENT_SWIZZLE_ONE},
                                        {r, r, r, VK_COMPONENT_SWIZZLE_G}};
    EXPECT_EQ(std::memcmp(&texture.swizzle, &want[c.swizzle], sizeof texture.swizzle), 0);
    EXPECT_EQ(info.alpha, c.alpha);
    EXPECT_EQ(info.internalFormat, 0);
    ASSERT_FALSE(shim().images.empty());
    const VkImageCreateInfo& made = shim().images.back();
    EXPECT_EQ(made.tiling, VK_IMAGE_TILING_OPTIMAL);
    EXPECT_EQ(made.usage, VkImageUsageFlags{VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                            VK_IMAGE_USAGE_TRANSFER_SRC_BIT});
    EXPECT_EQ(made.sharingMode, VK_SHARING_MODE_EXCLUSIVE);
    tavix::destroyVulkanTexture(shimContext(), &texture);
  }
}

// A load's texels against the decode's, and what the staging held.
void expectLoadsAsDecoded(const std::string& path, const LoadOptions& options,
                          VkDeviceSize stagingBytes, int maxSide = 16384) {
  const tavix::VulkanContext vk = shimContext(stagingBytes);
  VulkanTexture texture;
  ASSERT_TRUE(tavix::loadPngVulkan(vk, path.c_str(), options, &texture, nullptr))
      << tavix::loadErrorText(tavix::lastLoadError()) << ": " << tavix::lastLoadErrorMessage();
  tavix::DecodedImage decoded;
  ASSERT_TRUE(decodeAs(path, options, texture.format, &decoded, maxSide));
  EXPECT_TRUE(sameTexels(texture, {&decoded}));
  tavix::freeDecodedImage(&decoded);
  tavix::destroyVulkanTexture(vk, &texture);
}

// Bands through a ring of two 32 KiB segments: many submissions, never
// more host-visible memory than asked, every level exact (the chain's
// levels interleave with level 0's bands; the flip sends bands bottom up).
TEST_F(VulkanTest, BandsThroughASmallStagingRing) {
  const std::string path = tempPng(distinctPicture(300, 500, 6));
  LoadOptions options = make(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE);
  options.keepSize = options.flipVertically = true;
  expectLoadsAsDecoded(path, options, 64 << 10);
  EXPECT_GT(shim().submits, 10);
  EXPECT_LE(shim().hostVisiblePeak, VkDeviceSize{64} << 10);
  EXPECT_GT(shim().hostVisiblePeak, 0u);
}

// Staging below the floor counts as 64 KiB; the default is 16 MiB, and a
// small image takes only what it needs.
TEST_F(VulkanTest, StagingHeldIsBounded) {
  const std::string big = tempPng(distinctPicture(1024, 1024, 2));
  expectLoadsAsDecoded(big, LoadOptions(), 1000);
  EXPECT_LE(shim().hostVisiblePeak, VkDeviceSize{64} << 10);
  shim().hostVisiblePeak = 0;
  expectLoadsAsDecoded(big, LoadOptions(), 1 << 20);
  EXPECT_LE(shim().hostVisiblePeak, VkDeviceSize{1} << 20);
  EXPECT_GT(shim().hostVisiblePeak, VkDeviceSize{1} << 19);
  shim().hostVisiblePeak = 0;
  const std::string small = tempPng(distinctPicture(32, 32, 2));
  expectLoadsAsDecoded(small, LoadOptions(), 0);
  EXPECT_LE(shim().hostVisiblePeak, VkDeviceSize{16} << 10);
}

// A row wider than a segment (16384 RGBA texels, 64 KiB, in segments of
// 32 KiB) goes in pieces; so does every row of the chain's wide levels.
TEST_F(VulkanTest, RowsWiderThanASegmentGoInPieces) {
  const std::string path = tempPng(distinctPicture(16384, 6, 6));
  expectLoadsAsDecoded(path, make(tavix::MIP_BUILD_SUBSAMPLED, tavix::ALPHA_FROM_FILE), 64 << 10);
  EXPECT_LE(shim().hostVisiblePeak, VkDeviceSize{64} << 10);
}

// Every copy starts at a multiple of the device's optimal offset
// alignment (and of 4 and the texel); memory without HOST_COHERENT is
// flushed before each submission.
TEST_F(VulkanTest, CopyOffsetsMeetTheDevicesAlignment) {
  shim().optimalCopyOffsetAlignment = 64;
  const std::string path = tempPng(distinctPicture(37, 91, 2));  // rows of 148 bytes
  expectLoadsAsDecoded(path, make(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_NONE), 64 << 10);
  ASSERT_GT(shim().copyOffsets.size(), 1u);
  for (VkDeviceSize offset : shim().copyOffsets) EXPECT_EQ(offset % 64, 0u) << offset;
  EXPECT_EQ(shim().flushes, 0);
  shim().nonCoherent = true;
  expectLoadsAsDecoded(path, make(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_NONE), 64 << 10);
  EXPECT_GE(shim().flushes, 1);
}

// Every object is made and destroyed with the program's allocation
// callbacks (the validation layer reports a destruction without the
// callbacks an object was made with).
struct CountingAllocator {
  std::map<void*, std::size_t> live;
  int made = 0;
};

VKAPI_ATTR void* VKAPI_CALL countedAllocation(void* user, std::size_t size, std::size_t alignment,
                                              VkSystemAllocationScope) {
  void* p = nullptr;
  if (posix_memalign(&p, std::max(alignment, sizeof(void*)), size != 0 ? size : 1) != 0) return nullptr;
  auto* c = static_cast<CountingAllocator*>(user);
  c->live[p] = size;
  ++c->made;
  return p;
}
VKAPI_ATTR void VKAPI_CALL countedFree(void* user, void* p) {
  if (!p) return;
  static_cast<CountingAllocator*>(user)->live.erase(p);
  std::free(p);
}
VKAPI_ATTR void* VKAPI_CALL countedReallocation(void* user, void* old, std::size_t size,
                                                std::size_t alignment, VkSystemAllocationScope scope) {
  void* p = countedAllocation(user, size, alignment, scope);
  if (p && old) {
    auto* c = static_cast<CountingAllocator*>(user);
    std::memcpy(p, old, std::min(size, c->live[old]));
    countedFree(user, old);
  }
  return p;
}

TEST_F(VulkanTest, TheProgramsAllocatorIsUsed) {
  CountingAllocator counts;
  VkAllocationCallbacks callbacks{};
  callbacks.pUserData = &counts;
  callbacks.pfnAllocation = countedAllocation;
  callbacks.pfnReallocation = countedReallocation;
  callbacks.pfnFree = countedFree;
  tavix::VulkanContext vk = shimContext(64 << 10);
  vk.allocator = &callbacks;
  const std::string path = tempPng(distinctPicture(200, 300, 6));
  VulkanTexture texture;
  ASSERT_TRUE(tavix::loadPngVulkan(vk, path.c_str(), make(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE),
                                   &texture, nullptr));
  tavix::destroyVulkanTexture(vk, &texture);
  EXPECT_GT(counts.made, 0);
  EXPECT_TRUE(counts.live.empty()) << counts.live.size() << " allocations left";
  // A failure part-way gives everything back too.
  const int calls = shim().fallibleCalls / 2;  // the load's, half-way
  shim().fallibleCalls = 0;
  shim().failAt = calls;
  EXPECT_FALSE(tavix::loadPngVulkan(vk, path.c_str(), make(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE),
                                    &texture, nullptr));
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_DEVICE_REFUSED);
  EXPECT_TRUE(counts.live.empty());
}

// MIP_GENERATE_GL: level 0 as the decode's, the GPU's blits below it (a
// uniform picture stays uniform at every level).
TEST_F(VulkanTest, TheGpuMakesTheChain) {
  const std::string path = tempPng(encodePng(sampledImage(
      64, 48, 6, 8, [](std::uint32_t, std::uint32_t, int c) { return 40u + 50u * unsigned(c); })));
  const LoadOptions options = make(tavix::MIP_GENERATE_GL, tavix::ALPHA_FROM_FILE);
  VulkanTexture texture;
  tavix::ImageInfo info{};
  ASSERT_TRUE(tavix::loadPngVulkan(shimContext(), path.c_str(), options, &texture, &info));
  EXPECT_EQ(texture.levels, 7u);  // 64 x 48 down to 1 x 1, sides halving to max(1, side / 2)
  EXPECT_EQ(info.levels, 7);
  tavix::DecodedImage decoded;
  LoadOptions level0 = options;
  level0.mipmapMode = 0;
  ASSERT_TRUE(decodeAs(path, level0, texture.format, &decoded));
  EXPECT_TRUE(sameTexels(texture, {&decoded}));
  for (std::uint32_t k = 1; k < texture.levels; ++k) {
    const Bytes level = readLevel(texture, 0, k);
    for (std::size_t i = 0; i < level.size(); ++i) ASSERT_EQ(level[i], 40 + 50 * (i % 4)) << k;
  }
  tavix::freeDecodedImage(&decoded);
  tavix::destroyVulkanTexture(shimContext(), &texture);
  // Kept sides halve to max(1, side / 2), for the blits as for Vulkan's levels.
  const std::string odd = tempPng(distinctPicture(37, 23, 6));
  LoadOptions kept = options;
  kept.keepSize = true;
  ASSERT_TRUE(tavix::loadPngVulkan(shimContext(), odd.c_str(), kept, &texture, &info));
  EXPECT_EQ(texture.levels, 6u);  // 37 x 23, 18 x 11, 9 x 5, 4 x 2, 2 x 1, 1 x 1
  EXPECT_EQ(info.levels, 6);
  tavix::destroyVulkanTexture(shimContext(), &texture);
}

// Without blits (a transfer-only queue, or a format without them) the
// GPU's chain is refused before anything is made; tavix's own chains need
// transfers alone.
TEST_F(VulkanTest, WithoutBlitsTheGpuChainIsRefused) {
  const std::string path = tempPng(distinctPicture(40, 30, 2));
  for (int without = 0; without < 2; ++without) {
    shim() = Shim();
    if (without == 0)
      shim().transferOnly = true;
    else
      shim().removeFeatures[VK_FORMAT_R8G8B8A8_UNORM] = VK_FORMAT_FEATURE_BLIT_DST_BIT;
    VulkanTexture texture;
    EXPECT_FALSE(tavix::loadPngVulkan(shimContext(), path.c_str(),
                                      make(tavix::MIP_GENERATE_GL, tavix::ALPHA_NONE), &texture,
                                      nullptr));
    EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_UNSUPPORTED);
    EXPECT_EQ(texture.image, VK_NULL_HANDLE);
    EXPECT_TRUE(shim().images.empty());
    expectLoadsAsDecoded(path, make(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_NONE), 0);
  }
}

// The device's maxImageDimension2D takes GL_MAX_TEXTURE_SIZE's part: fitted
// sides are powers of two up to it rounded down, kept sides are cut to it.
TEST_F(VulkanTest, SidesWithinTheDevicesLimit) {
  shim().maxImageDimension2D = 100;
  const std::string path = tempPng(distinctPicture(300, 90, 2));
  expectLoadsAsDecoded(path, make(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_NONE), 0, 64);
  ASSERT_FALSE(shim().images.empty());
  EXPECT_EQ(shim().images.back().extent.width, 64u);
  EXPECT_EQ(shim().images.back().extent.height, 64u);
  LoadOptions kept;
  kept.keepSize = true;
  VulkanTexture texture;
  tavix::ImageInfo info{};
  ASSERT_TRUE(tavix::loadPngVulkan(shimContext(), path.c_str(), kept, &texture, &info));
  EXPECT_EQ(texture.width, 100u);
  EXPECT_EQ(texture.height, 90u);
  EXPECT_EQ(info.textureWidth, 100);
  tavix::destroyVulkanTexture(shimContext(), &texture);
}

// From memory, read in place: the same image as from the file.
TEST_F(VulkanTest, FromMemoryAsFromTheFile) {
  const Bytes png = distinctPicture(70, 50, 6, true);
  const std::string path = tempPng(png);
  const LoadOptions options = make(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE);
  VulkanTexture texture;
  ASSERT_TRUE(tavix::loadPngVulkanMemory(shimContext(), png.data(), png.size(), options, &texture,
                                         nullptr));
  tavix::DecodedImage decoded;
  ASSERT_TRUE(decodeAs(path, options, texture.format, &decoded));
  EXPECT_TRUE(sameTexels(texture, {&decoded}));
  tavix::freeDecodedImage(&decoded);
  tavix::destroyVulkanTexture(shimContext(), &texture);
  tavix::destroyVulkanTexture(shimContext(), &texture);  // zeroed: nothing happens
  tavix::destroyVulkanTexture(shimContext(), nullptr);
}

}  // namespace
}  // namespace tavix_test
