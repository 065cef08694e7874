// The upload room (upload.cpp): one image's way onto the device, shared by
// every entry. The image is made for a plan (one layer, or six faces, or
// an array's layers), rows go through the staging ring into any level and
// layer (a sink's bands as they come, or a prepared image's levels), and
// the chain and the final layout are recorded at the end. Where the rows
// come from is the caller's: a file streamed, files prepared on workers,
// or faces cut from one picture.
#ifndef TAVIX_VULKAN_UPLOAD_H
#define TAVIX_VULKAN_UPLOAD_H

#include <cstdint>

#include "core/plan.h"
#include "vulkan/commands.h"
#include "vulkan/staging.h"

namespace tavix {
namespace detail {

// The levels the image of a plan has: the plan's, or for a chain the GPU
// makes every level down to 1 x 1 (Vulkan's halving, the GL's).
std::uint32_t imageLevels(const Plan& plan);
// Where a copy of the format may start in the buffer: a multiple of 4, of
// the texel size and of the device's optimal copy offset alignment.
VkDeviceSize copyAlignment(const VulkanDevice& device, int texelBytes);

class ImageUpload {
 public:
  ImageUpload(const VulkanDevice& device, StagingRing& ring) : device_(device), ring_(ring) {}
  ImageUpload(const ImageUpload&) = delete;
  ImageUpload& operator=(const ImageUpload&) = delete;
  // An image not handed over is destroyed, once the ring is closed (so
  // that nothing in flight still uses it).
  ~ImageUpload() {
    if (image_.image != VK_NULL_HANDLE) ring_.close();
    destroy();
  }

  // The image for `plan` with `layers` layers (a cube map's six with
  // `cube`, an array's with `array`), every level ready for copies, and
  // the staging reserved for it. MIP_GENERATE_GL on a format or queue that
  // cannot blit: LOAD_ERROR_UNSUPPORTED, nothing made. 0 with the reason
  // recorded (nothing left) on failure.
  int begin(const Plan& plan, std::uint32_t layers, bool cube, bool array);
  // Rows [y, y + count) of a level of a layer, the plan's rowBytes apart.
  int rows(std::uint32_t layer, int level, std::int32_t y, std::int32_t count,
           const unsigned char* data);
  // Every level of a prepared image into a layer.
  int layer(std::uint32_t layer, const Image& image);
  // After the last rows: the GPU's chain (MIP_GENERATE_GL) and the final
  // layout, recorded; the ring submits them.
  int finish();
  // The last submission the image's commands are in: the image is
  // complete once the ring has completed it.
  std::uint64_t serial() const { return serial_; }
  const DeviceImage& image() const { return image_; }
  // The texture takes the image (nothing is destroyed afterwards).
  void handOver(VulkanTexture* texture);
  // Destroys the image; nothing in flight may use it.
  void destroy() { destroyImage(device_, image_); }

 private:
  VkCommandBuffer commands();
  int copyPieces(std::uint32_t layer, int level, std::int32_t y, const unsigned char* row);

  const VulkanDevice& device_;
  StagingRing& ring_;
  Plan plan_;
  DeviceImage image_;
  VkDeviceSize alignment_ = 4;
  std::uint64_t serial_ = 0;
};

}  // namespace detail
}  // namespace tavix

#endif  // TAVIX_VULKAN_UPLOAD_H
