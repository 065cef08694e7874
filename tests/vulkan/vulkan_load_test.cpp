// Single loads onto the device: every level read back equals decodePngFile
// for the same options.
#include <tavix/vulkan.h>

#include "vulkan/formats.h"
#include "vulkan_test.h"

namespace tavix_test {
namespace {

using tavix::LoadOptions;
using tavix::VulkanTexture;

class VulkanLoadTest : public VulkanTest {};

TEST_F(VulkanLoadTest, Smoke) {
  LoadOptions options;
  options.mipmapMode = tavix::MIP_BUILD_AVERAGED;
  const std::string path = std::string(TAVIX_PNGSUITE_DIR) + "/basn2c08.png";
  VulkanTexture texture;
  tavix::ImageInfo info{};
  ASSERT_TRUE(tavix::loadPngVulkan(shimContext(), path.c_str(), options, &texture, &info))
      << tavix::loadErrorText(tavix::lastLoadError()) << " " << tavix::lastLoadErrorMessage();
  tavix::DecodedImage decoded;
  ASSERT_TRUE(decodeAs(path, options, texture.format, &decoded));
  EXPECT_TRUE(sameTexels(texture, {&decoded}));
  tavix::freeDecodedImage(&decoded);
  tavix::destroyVulkanTexture(shimContext(), &texture);
}

}  // namespace
}  // namespace tavix_test
