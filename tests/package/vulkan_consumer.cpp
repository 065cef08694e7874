// A Vulkan program on tavix::vulkan, built against the installed package
// (CMake's tavix::vulkan or pkg-config's tavix-vulkan) and the Vulkan
// loader for its own calls. It loads one PNG with its averaged chain from
// the file and from memory into images on the first device and prints
// what both gave.
//   vulkan_consumer FILE.png
#include <tavix/vulkan.h>

#include <cstdio>
#include <vector>

#ifdef GL_VERSION_1_1
#error "<tavix/vulkan.h> brought a GL header"
#endif

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo instanceInfo{};
  instanceInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  instanceInfo.pApplicationInfo = &app;
  tavix::VulkanContext vk;
  if (vkCreateInstance(&instanceInfo, nullptr, &vk.instance) != VK_SUCCESS) return 3;
  std::uint32_t count = 1;
  const VkResult listed = vkEnumeratePhysicalDevices(vk.instance, &count, &vk.physicalDevice);
  if ((listed != VK_SUCCESS && listed != VK_INCOMPLETE) || count == 0) return 3;
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue{};
  queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  VkDeviceCreateInfo deviceInfo{};
  deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  deviceInfo.queueCreateInfoCount = 1;
  deviceInfo.pQueueCreateInfos = &queue;
  if (vkCreateDevice(vk.physicalDevice, &deviceInfo, nullptr, &vk.device) != VK_SUCCESS) return 3;
  vkGetDeviceQueue(vk.device, 0, 0, &vk.queue);
  vk.getInstanceProcAddr = vkGetInstanceProcAddr;

  tavix::LoadOptions options;
  options.mipmapMode = tavix::MIP_BUILD_AVERAGED;
  options.alphaMode = tavix::ALPHA_FROM_FILE;
  tavix::VulkanTexture fromFile, fromMemory;
  tavix::ImageInfo info{};
  int loaded = tavix::loadPngVulkan(vk, argv[1], options, &fromFile, &info);
  std::vector<unsigned char> bytes;
  if (std::FILE* f = std::fopen(argv[1], "rb")) {
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
  }
  loaded += tavix::loadPngVulkanMemory(vk, bytes.data(), bytes.size(), options, &fromMemory, nullptr);
  const bool same = loaded == 2 && fromFile.width == fromMemory.width &&
                    fromFile.levels == fromMemory.levels && fromFile.format == fromMemory.format;
  if (loaded == 2)
    std::printf("Size=%d,%d Alpha=%d Levels=%u %s\n", info.width, info.height, info.alpha,
                fromFile.levels, same ? "from the file and from memory alike" : "differ");
  else
    std::printf("failed: %s\n", tavix::loadErrorText(tavix::lastLoadError()));
  // The reason of a failed load reaches the program (from the library
  // that recorded it).
  tavix::VulkanTexture missing;
  const bool told = !tavix::loadPngVulkan(vk, "no such file.png", options, &missing, nullptr) &&
                    tavix::lastLoadError() == tavix::LOAD_ERROR_CANNOT_OPEN;
  if (!told) std::printf("the failed load's reason did not reach the program\n");
  tavix::destroyVulkanTexture(vk, &fromFile);
  tavix::destroyVulkanTexture(vk, &fromMemory);
  vkDestroyDevice(vk.device, nullptr);
  vkDestroyInstance(vk.instance, nullptr);
  return same && told ? 0 : 1;
}
