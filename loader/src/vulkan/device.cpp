// The program's device: its entry points fetched through the program's own
// vkGetInstanceProcAddr (instance level) and vkGetDeviceProcAddr (device
// level), on every call, and what the device tells of itself.
#include "vulkan/device.h"

#include <cstdio>

#include "core/load_error.h"

namespace tavix {
namespace detail {

// Fills a VulkanDevice from the caller's handles and supplies the helpers that read it or report a
// failed call. openDevice comes first: it loads the function table, then uses it to store the
// limits, memory types and queue flags, so memoryType searches stored data without asking the
// driver. Failures return 0 with the reason recorded, and a device whose opening failed may be
// only partly filled.
int openDevice(const VulkanContext& context, VulkanDevice& device) {
  device = VulkanDevice();
  device.context = context;
  if (!context.getInstanceProcAddr || context.instance == VK_NULL_HANDLE ||
      context.physicalDevice == VK_NULL_HANDLE || context.device == VK_NULL_HANDLE ||
      context.queue == VK_NULL_HANDLE)
    return loadFailed(LOAD_ERROR_INVALID_MODE);
  VulkanFunctions& fn = device.fn;
  bool complete = true;
// Each lookup runs even after one has failed; a single null leaves `complete` false for good.
#define TAVIX_VULKAN_INSTANCE(name)                                                         \
  fn.name = reinterpret_cast<PFN_##name>(context.getInstanceProcAddr(context.instance, #name)); \
  complete = complete && fn.name;
  TAVIX_VULKAN_INSTANCE_FUNCTIONS(TAVIX_VULKAN_INSTANCE)
#undef TAVIX_VULKAN_INSTANCE
  if (!complete) return loadFailed(LOAD_ERROR_INVALID_MODE);
// Fetched second because vkGetDeviceProcAddr is itself one of the instance functions; the check
// above ensures it isn't null when called here.
#define TAVIX_VULKAN_DEVICE(name)                                                  \
  fn.name = reinterpret_cast<PFN_##name>(fn.vkGetDeviceProcAddr(context.device, #name)); \
  complete = complete && fn.name;
  TAVIX_VULKAN_DEVICE_FUNCTIONS(TAVIX_VULKAN_DEVICE)
#undef TAVIX_VULKAN_DEVICE
  if (!complete) return loadFailed(LOAD_ERROR_INVALID_MODE);

  fn.vkGetPhysicalDeviceProperties(context.physicalDevice, &device.properties);
  // Packed versions compare as plain integers, major above minor above patch, so 1.0 with a high
  // patch number is still below 1.1.
  if (device.properties.apiVersion < VK_API_VERSION_1_1) return loadFailed(LOAD_ERROR_UNSUPPORTED);
  fn.vkGetPhysicalDeviceMemoryProperties(context.physicalDevice, &device.memory);

  std::uint32_t families = 0;
  fn.vkGetPhysicalDeviceQueueFamilyProperties(context.physicalDevice, &families, nullptr);
  if (context.queueFamily >= families) return loadFailed(LOAD_ERROR_UNSUPPORTED);
  // Families are few (a handful on every device): a fixed table will do.
  VkQueueFamilyProperties properties[64] = {};
  // The table bounds what may be asked for, so an index of 64 or more is refused even if the
  // device has that family.
  std::uint32_t asked = families < 64 ? families : 64;
  if (context.queueFamily >= asked) return loadFailed(LOAD_ERROR_UNSUPPORTED);
  // The driver writes back how many entries it filled, hence the second check of the index before
  // the table is read.
  fn.vkGetPhysicalDeviceQueueFamilyProperties(context.physicalDevice, &asked, properties);
  if (context.queueFamily >= asked) return loadFailed(LOAD_ERROR_UNSUPPORTED);
  device.queueFlags = properties[context.queueFamily].queueFlags;

  // Zero asks for the default of 16 MiB; a smaller request is raised to the floor, so 1000 bytes
  // become 65536.
  VkDeviceSize staging = context.stagingBytes == 0 ? kDefaultStagingBytes : context.stagingBytes;
  device.stagingBytes = staging < kLeastStagingBytes ? kLeastStagingBytes : staging;
  return 1;
}

const char* vkResultName(VkResult result) {
  switch (result) {
    case VK_SUCCESS: return "VK_SUCCESS";
    case VK_NOT_READY: return "VK_NOT_READY";
    case VK_TIMEOUT: return "VK_TIMEOUT";
    case VK_INCOMPLETE: return "VK_INCOMPLETE";
    case VK_ERROR_OUT_OF_HOST_MEMORY: return "VK_ERROR_OUT_OF_HOST_MEMORY";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
    case VK_ERROR_INITIALIZATION_FAILED: return "VK_ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_DEVICE_LOST: return "VK_ERROR_DEVICE_LOST";
    case VK_ERROR_MEMORY_MAP_FAILED: return "VK_ERROR_MEMORY_MAP_FAILED";
    case VK_ERROR_FORMAT_NOT_SUPPORTED: return "VK_ERROR_FORMAT_NOT_SUPPORTED";
    case VK_ERROR_TOO_MANY_OBJECTS: return "VK_ERROR_TOO_MANY_OBJECTS";
    case VK_ERROR_FRAGMENTED_POOL: return "VK_ERROR_FRAGMENTED_POOL";
    case VK_ERROR_OUT_OF_POOL_MEMORY: return "VK_ERROR_OUT_OF_POOL_MEMORY";
    case VK_ERROR_INVALID_EXTERNAL_HANDLE: return "VK_ERROR_INVALID_EXTERNAL_HANDLE";
    case VK_ERROR_FRAGMENTATION: return "VK_ERROR_FRAGMENTATION";
    case VK_ERROR_UNKNOWN: return "VK_ERROR_UNKNOWN";
    default: return "an unknown VkResult";
  }
}

int deviceRefused(VkResult result, const char* call) {
  char message[128];
  // snprintf cuts the text to 127 characters and always terminates it.
  std::snprintf(message, sizeof message, "%s from %s", vkResultName(result), call);
  return loadFailed(LOAD_ERROR_DEVICE_REFUSED, message);
}

int memoryType(const VulkanDevice& device, std::uint32_t typeBits, VkMemoryPropertyFlags wanted,
               VkMemoryPropertyFlags preferred) {
  int found = -1;
  // The bound of 32 keeps the shift within the width of `typeBits`.
  for (std::uint32_t i = 0; i < device.memory.memoryTypeCount && i < 32; ++i) {
    if ((typeBits & (1u << i)) == 0) continue;
    const VkMemoryPropertyFlags flags = device.memory.memoryTypes[i].propertyFlags;
    if ((flags & wanted) != wanted) continue;
    if ((flags & preferred) == preferred) return static_cast<int>(i);
    // Remembers only the first fallback while the search goes on. If type 1 has `wanted` alone and
    // type 2 has `preferred` too, the result is 2, or 1 when `typeBits` leaves out type 2.
    if (found < 0) found = static_cast<int>(i);
  }
  return found;
}

}  // namespace detail
}  // namespace tavix
