// The command room (commands.cpp): the image a load makes, the command
// buffers and fences of a call, and what is recorded into them: layout
// barriers, buffer-to-image copies, the blits of a GPU-made chain.
#ifndef TAVIX_VULKAN_COMMANDS_H
#define TAVIX_VULKAN_COMMANDS_H

#include <cstdint>

#include "vulkan/device.h"
#include "vulkan/formats.h"

namespace tavix {
namespace detail {

// A load's image: the image, its memory and its view.
struct DeviceImage {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  VulkanFormat format;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t levels = 0;
  std::uint32_t layers = 0;
  bool cube = false;   // six layers, a cube view
  bool array = false;  // a 2D array view (of any number of layers)
};

// Makes the image `image` describes (format, sides, levels, layers, cube):
// first asks whether the device can (LOAD_ERROR_UNSUPPORTED where not),
// then the image, its memory (device-local where there is such) and its
// view. 0 with the reason recorded and nothing left on failure.
int createImage(const VulkanDevice& device, DeviceImage& image);
// Destroys what `image` holds and zeroes it; null handles are skipped.
void destroyImage(const VulkanDevice& device, DeviceImage& image);

// A command pool with a command buffer and a fence for each of up to
// kMaxCommandSets submissions in flight, used in turn.
constexpr int kMaxCommandSets = 2;
class Commands {
 public:
  Commands() = default;
  Commands(const Commands&) = delete;
  Commands& operator=(const Commands&) = delete;
  ~Commands() { close(); }
  // 0 with the reason recorded (and nothing left) when the device refuses.
  int open(const VulkanDevice& device, int sets);
  // Waits for every submission in flight, then destroys everything.
  void close();
  bool isOpen() const { return pool_ != VK_NULL_HANDLE; }
  VkCommandBuffer buffer(int set) const { return buffers_[set]; }
  // Starts recording into the set (after its last submission has completed).
  int begin(int set);
  // Ends the set's recording and submits it with its fence.
  int submit(int set);
  // Waits for the set's submission, if one is in flight. 1 when it completed.
  int wait(int set);
  // The same with no reason recorded (the call's own reason stays): true
  // when it completed.
  bool waitQuietly(int set);
  bool pending(int set) const { return pending_[set]; }

 private:
  const VulkanDevice* device_ = nullptr;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkCommandBuffer buffers_[kMaxCommandSets] = {};
  VkFence fences_[kMaxCommandSets] = {};
  bool pending_[kMaxCommandSets] = {};
  int sets_ = 0;
};

// Every level and layer from undefined to the transfer destination.
void recordStartTransfers(const VulkanDevice& device, VkCommandBuffer cmd, const DeviceImage& image);
// `width` x `height` texels at (x, y) of one level and layer from the
// buffer at `offset`, rows packed.
void recordCopy(const VulkanDevice& device, VkCommandBuffer cmd, VkBuffer buffer,
                VkDeviceSize offset, const DeviceImage& image, std::uint32_t layer,
                std::uint32_t level, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                std::uint32_t height);
// Levels 1 and on, each blitted from the one above with a linear filter
// (level 0 written, every level a transfer destination).
void recordGenerate(const VulkanDevice& device, VkCommandBuffer cmd, const DeviceImage& image);
// Every level to VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, the writes made
// available to shader reads (on a queue with graphics or compute work) and
// transfer reads; `generated`: as recordGenerate left them.
void recordFinish(const VulkanDevice& device, VkCommandBuffer cmd, const DeviceImage& image,
                  bool generated);

}  // namespace detail
}  // namespace tavix

#endif  // TAVIX_VULKAN_COMMANDS_H
