// The device room (device.cpp): the program's Vulkan objects with the
// entry points tavix calls, fetched through the program's
// vkGetInstanceProcAddr and vkGetDeviceProcAddr (the library links no
// Vulkan loader), and what the device tells of itself. Every other Vulkan
// room calls through a VulkanDevice.
#ifndef TAVIX_VULKAN_DEVICE_H
#define TAVIX_VULKAN_DEVICE_H

#include <tavix/vulkan.h>

namespace tavix {
namespace detail {

// The entry points tavix calls, by their Vulkan names.
#define TAVIX_VULKAN_INSTANCE_FUNCTIONS(X)  \
  X(vkGetDeviceProcAddr)                    \
  X(vkGetPhysicalDeviceProperties)          \
  X(vkGetPhysicalDeviceFormatProperties)    \
  X(vkGetPhysicalDeviceImageFormatProperties) \
  X(vkGetPhysicalDeviceMemoryProperties)    \
  X(vkGetPhysicalDeviceQueueFamilyProperties)
#define TAVIX_VULKAN_DEVICE_FUNCTIONS(X) \
  X(vkCreateImage)                       \
  X(vkDestroyImage)                      \
  X(vkGetImageMemoryRequirements)        \
  X(vkBindImageMemory)                   \
  X(vkCreateImageView)                   \
  X(vkDestroyImageView)                  \
  X(vkCreateBuffer)                      \
  X(vkDestroyBuffer)                     \
  X(vkGetBufferMemoryRequirements)       \
  X(vkBindBufferMemory)                  \
  X(vkAllocateMemory)                    \
  X(vkFreeMemory)                        \
  X(vkMapMemory)                         \
  X(vkUnmapMemory)                       \
  X(vkFlushMappedMemoryRanges)           \
  X(vkCreateCommandPool)                 \
  X(vkDestroyCommandPool)                \
  X(vkAllocateCommandBuffers)            \
  X(vkBeginCommandBuffer)                \
  X(vkEndCommandBuffer)                  \
  X(vkCmdPipelineBarrier)                \
  X(vkCmdCopyBufferToImage)              \
  X(vkCmdBlitImage)                      \
  X(vkCreateFence)                       \
  X(vkDestroyFence)                      \
  X(vkResetFences)                       \
  X(vkWaitForFences)                     \
  X(vkQueueSubmit)

struct VulkanFunctions {
#define TAVIX_VULKAN_POINTER(name) PFN_##name name = nullptr;
  TAVIX_VULKAN_INSTANCE_FUNCTIONS(TAVIX_VULKAN_POINTER)
  TAVIX_VULKAN_DEVICE_FUNCTIONS(TAVIX_VULKAN_POINTER)
#undef TAVIX_VULKAN_POINTER
};

// The program's device as one call sees it. Plain data once opened: a
// batch's workers read its target, never its functions.
struct VulkanDevice {
  VulkanContext context;
  VulkanFunctions fn;
  VkPhysicalDeviceProperties properties{};
  VkPhysicalDeviceMemoryProperties memory{};
  VkQueueFlags queueFlags = 0;  // of context.queueFamily
  VkDeviceSize stagingBytes = 0;  // the context's, its default and floor applied

  VkDevice device() const { return context.device; }
  const VkAllocationCallbacks* allocator() const { return context.allocator; }
  bool graphics() const { return (queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0; }
};

// Default and least staging memory of a call.
constexpr VkDeviceSize kDefaultStagingBytes = VkDeviceSize{16} << 20;
constexpr VkDeviceSize kLeastStagingBytes = VkDeviceSize{64} << 10;

// The entry points and the device's properties: 0 with the reason
// recorded when the context lacks an object or a function
// (LOAD_ERROR_INVALID_MODE), or the device is below Vulkan 1.1 or has no
// such queue family (LOAD_ERROR_UNSUPPORTED).
int openDevice(const VulkanContext& context, VulkanDevice& device);

// "VK_ERROR_OUT_OF_DEVICE_MEMORY" and so on.
const char* vkResultName(VkResult result);
// LOAD_ERROR_DEVICE_REFUSED with "RESULT from CALL" as the message; returns 0.
int deviceRefused(VkResult result, const char* call);
// `result` is VK_SUCCESS: 1; else deviceRefused.
inline int vkCheck(VkResult result, const char* call) {
  return result == VK_SUCCESS ? 1 : deviceRefused(result, call);
}

// A memory type among `typeBits` with every flag of `wanted`, the first
// with `preferred` too where there is one; -1 when none has `wanted`.
int memoryType(const VulkanDevice& device, std::uint32_t typeBits, VkMemoryPropertyFlags wanted,
               VkMemoryPropertyFlags preferred);

}  // namespace detail
}  // namespace tavix

#endif  // TAVIX_VULKAN_DEVICE_H
