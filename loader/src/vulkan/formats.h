// The format room (formats.cpp): the one place that knows Vulkan formats.
// It tells the core, as a Target, which format each kind of pixels gets on
// the device (from what the device reports for optimal tiling), and reads
// the choice back from a plan made for it.
#ifndef TAVIX_VULKAN_FORMATS_H
#define TAVIX_VULKAN_FORMATS_H

#include "core/plan.h"
#include "vulkan/device.h"

namespace tavix {
namespace detail {

// What a format must offer for optimal tiling to hold a texture.
constexpr VkFormatFeatureFlags kTextureFeatures = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT |
                                                  VK_FORMAT_FEATURE_TRANSFER_DST_BIT |
                                                  VK_FORMAT_FEATURE_TRANSFER_SRC_BIT;
// And to have its chain made by the GPU (MIP_GENERATE_GL).
constexpr VkFormatFeatureFlags kBlitFeatures = VK_FORMAT_FEATURE_BLIT_SRC_BIT |
                                               VK_FORMAT_FEATURE_BLIT_DST_BIT |
                                               VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;

// The view's swizzle: identity, or the grey ones of kept grey.
enum class VulkanSwizzle : std::uint32_t { None = 0, Grey = 1, GreyAlpha = 2 };

// A format in the device's words, as a plan carries it.
struct VulkanFormat {
  VkFormat format = VK_FORMAT_UNDEFINED;
  int channels = 0;    // samples a texel holds
  int texelBytes = 0;  // bytes of a texel
  VulkanSwizzle swizzle = VulkanSwizzle::None;
  VkComponentMapping mapping() const;
};

// The format the device gives pixels of `request`: the first of the
// request's candidates with kTextureFeatures (see <tavix/vulkan.h>);
// format VK_FORMAT_UNDEFINED where none has them.
VulkanFormat chooseFormat(const VulkanDevice& device, const PixelRequest& request);
// The core's target for the device: fitted sides up to maxImageDimension2D
// rounded down to a power of two (and maxImageDimensionCube for `cube`),
// kept sides up to the maximum itself, any size, rows packed, the formats
// chooseFormat gives, the GPU's chain where the queue has graphics work.
void vulkanTarget(const VulkanDevice& device, bool cube, Target& target);
// The format a plan made for such a target holds.
VulkanFormat planFormat(const Plan& plan);
// Whether the device can blit the format with a linear filter.
bool canGenerate(const VulkanDevice& device, VkFormat format);
// "VK_FORMAT_R8G8B8A8_UNORM" for the formats tavix chooses, else "a VkFormat".
const char* formatName(VkFormat format);

}  // namespace detail
}  // namespace tavix

#endif  // TAVIX_VULKAN_FORMATS_H
