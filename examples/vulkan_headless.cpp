// A PNG into a Vulkan image with no window: the smallest program of
// tavix::vulkan. It makes a Vulkan 1.1 instance and a device on the first
// physical device, loads the picture with its whole chain built by tavix,
// prints what it loaded, and destroys everything again.
//
//   vulkan_headless PICTURE.png
//
// Prints "Size=W,H Depth=D Alpha=A" (the file's sides and bit depth, the
// image's alpha bits), "Image=W,H Levels=N Format=NAME" and "Device=NAME";
// exit status 0. A file that does not load prints why and ends with
// status 1; no Vulkan device, status 3.
//
// Build it against an installed tavix with examples/CMakeLists.txt (the
// Vulkan loader and headers; Debian: libvulkan-dev, and a driver such as
// mesa-vulkan-drivers). tavix itself links no Vulkan loader: it calls
// through the vkGetInstanceProcAddr it is handed, here the loader's own.
#include <tavix/vulkan.h>

#include <cstdio>

namespace {

const char* formatName(VkFormat format) {
  switch (format) {
    case VK_FORMAT_R8_UNORM: return "VK_FORMAT_R8_UNORM";
    case VK_FORMAT_R8G8_UNORM: return "VK_FORMAT_R8G8_UNORM";
    case VK_FORMAT_R8G8B8_UNORM: return "VK_FORMAT_R8G8B8_UNORM";
    case VK_FORMAT_R8G8B8A8_UNORM: return "VK_FORMAT_R8G8B8A8_UNORM";
    case VK_FORMAT_R8G8B8A8_SRGB: return "VK_FORMAT_R8G8B8A8_SRGB";
    case VK_FORMAT_R16G16B16A16_UNORM: return "VK_FORMAT_R16G16B16A16_UNORM";
    default: return "another format";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vulkan_headless PICTURE.png\n");
    return 2;
  }
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "vulkan_headless";
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo instanceInfo{};
  instanceInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  instanceInfo.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  if (vkCreateInstance(&instanceInfo, nullptr, &instance) != VK_SUCCESS) {
    std::fprintf(stderr, "no Vulkan instance\n");
    return 3;
  }
  std::uint32_t count = 1;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  const VkResult listed = vkEnumeratePhysicalDevices(instance, &count, &physical);
  if ((listed != VK_SUCCESS && listed != VK_INCOMPLETE) || count == 0) {
    std::fprintf(stderr, "no Vulkan device\n");
    vkDestroyInstance(instance, nullptr);
    return 3;
  }
  VkPhysicalDeviceProperties properties{};
  vkGetPhysicalDeviceProperties(physical, &properties);

  // The first family with transfer work (graphics and compute imply it).
  VkQueueFamilyProperties families[16];
  std::uint32_t familyCount = 16;
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &familyCount, families);
  std::uint32_t family = 0;
  while (family < familyCount &&
         (families[family].queueFlags &
          (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT)) == 0)
    ++family;
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queueInfo{};
  queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queueInfo.queueFamilyIndex = family;
  queueInfo.queueCount = 1;
  queueInfo.pQueuePriorities = &priority;
  VkDeviceCreateInfo deviceInfo{};
  deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  deviceInfo.queueCreateInfoCount = 1;
  deviceInfo.pQueueCreateInfos = &queueInfo;
  VkDevice device = VK_NULL_HANDLE;
  if (family == familyCount || vkCreateDevice(physical, &deviceInfo, nullptr, &device) != VK_SUCCESS) {
    std::fprintf(stderr, "no Vulkan device\n");
    vkDestroyInstance(instance, nullptr);
    return 3;
  }

  tavix::VulkanContext vk;
  vk.instance = instance;
  vk.physicalDevice = physical;
  vk.device = device;
  vkGetDeviceQueue(device, family, 0, &vk.queue);
  vk.queueFamily = family;
  vk.getInstanceProcAddr = vkGetInstanceProcAddr;

  tavix::LoadOptions options;
  options.mipmapMode = tavix::MIP_BUILD_AVERAGED;
  options.alphaMode = tavix::ALPHA_FROM_FILE;
  tavix::VulkanTexture texture;
  tavix::ImageInfo info{};
  int status = 0;
  if (tavix::loadPngVulkan(vk, argv[1], options, &texture, &info)) {
    std::printf("Size=%d,%d Depth=%d Alpha=%d\n", info.width, info.height, info.depth, info.alpha);
    std::printf("Image=%u,%u Levels=%u Format=%s\n", texture.width, texture.height, texture.levels,
                formatName(texture.format));
    std::printf("Device=%s\n", properties.deviceName);
    tavix::destroyVulkanTexture(vk, &texture);
  } else {
    std::fprintf(stderr, "%s: %s\n", argv[1], tavix::loadErrorText(tavix::lastLoadError()));
    status = 1;
  }
  vkDestroyDevice(device, nullptr);
  vkDestroyInstance(instance, nullptr);
  return status;
}
