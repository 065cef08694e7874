// Layered images (layered.h): a cube map or an array made for the first
// layer's plan and filled layer by layer from prepared images, whatever
// they come from (a file per face in layered.cpp; faces cut from one
// picture would feed it the same way).
#ifndef TAVIX_VULKAN_LAYERED_H
#define TAVIX_VULKAN_LAYERED_H

#include "core/load_error.h"
#include "vulkan/upload.h"

namespace tavix {
namespace detail {

// One image of several layers made for the first layer's plan, each layer
// filled from a prepared image of the same storage: a cube map's faces or
// an array's layers, from files or any other source of prepared images.
class LayeredImage {
 public:
  LayeredImage(const VulkanDevice& device, const Plan& first, std::uint32_t layers, bool cube)
      : first_(first), layers_(layers), cube_(cube), upload_(device, ring_) {}

  // The image, every layer ready for copies (0 with the reason recorded).
  int begin() { return upload_.begin(first_, layers_, cube_, !cube_); }
  // Sides and format as the first layer's: else LOAD_ERROR_SIZE_MISMATCH.
  int fill(std::uint32_t layer, const Image& image) {
    // Storage made for the first file's plan (which the first file itself
    // differs from only if it changed while being read).
    if (!sameStorage(image.plan, first_)) return loadFailed(LOAD_ERROR_SIZE_MISMATCH);
    return upload_.layer(layer, image);
  }
  // Every layer filled: the chain, the layout, every copy waited for.
  int finish(VulkanTexture* texture) {
    if (!upload_.finish() || !ring_.drain()) return 0;
    upload_.handOver(texture);
    return 1;
  }

 private:
  const Plan& first_;
  const std::uint32_t layers_;
  const bool cube_;
  StagingRing ring_;
  ImageUpload upload_;  // after the ring: an image left is destroyed first (closing the ring)
};

}  // namespace detail
}  // namespace tavix

#endif  // TAVIX_VULKAN_LAYERED_H
