// tavix::vulkan on Mesa's lavapipe (no validation layer), in the same run:
//  - loadPngVulkan of a photo-like 4096 x 4096 RGB file beside
//    decodePngFile alone (minChannels 4: the RGBA that lavapipe's image
//    gets), and its peak memory above the process's before the call, less
//    the image's own memory (lavapipe keeps images in host memory), beside
//    the staging it may hold;
//  - loadPngVulkanFiles of 16 files of 2048 x 2048 RGB at 4 threads beside
//    16 single calls;
//  - loadPngVulkanCubeMap of six 2048 x 2048 RGB faces at 4 threads beside
//    six single calls.
//
//   bench_vulkan [--reps N] [--images DIR]
//
// Level 0 and ALPHA_NONE, the default staging (16 MiB). Contenders run
// interleaved, rep by rep (the order rotating); the table shows medians of
// the wall time of each call (which returns once its copies are complete).
// The peak is measured in a child process that does the single load alone.
#include <tavix/vulkan.h>
#include <unistd.h>
#include <vulkan/vulkan.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_images.h"
#include "bench_support.h"
#include "memory_probe.h"

namespace {

struct Device {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  tavix::VulkanContext vk;
  VkPhysicalDeviceProperties properties{};
};

bool makeDevice(Device& d) {
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &app;
  if (vkCreateInstance(&info, nullptr, &d.instance) != VK_SUCCESS) return false;
  std::uint32_t count = 1;
  const VkResult listed = vkEnumeratePhysicalDevices(d.instance, &count, &d.physical);
  if ((listed != VK_SUCCESS && listed != VK_INCOMPLETE) || count == 0) return false;
  vkGetPhysicalDeviceProperties(d.physical, &d.properties);
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue{};
  queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue.queueFamilyIndex = 0;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  VkDeviceCreateInfo device{};
  device.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  device.queueCreateInfoCount = 1;
  device.pQueueCreateInfos = &queue;
  if (vkCreateDevice(d.physical, &device, nullptr, &d.device) != VK_SUCCESS) return false;
  d.vk.instance = d.instance;
  d.vk.physicalDevice = d.physical;
  d.vk.device = d.device;
  vkGetDeviceQueue(d.device, 0, 0, &d.vk.queue);
  d.vk.queueFamily = 0;
  d.vk.getInstanceProcAddr = vkGetInstanceProcAddr;
  return true;
}

enum Contender { kDecode, kSingle, kSingles16, kFiles16, kSingles6, kCube };
const char* const kNames[] = {
    "decodePngFile, 4096x4096 RGB (minChannels 4)", "loadPngVulkan, 4096x4096 RGB",
    "16 loadPngVulkan calls, 2048x2048 RGB",        "loadPngVulkanFiles, 16 x 2048x2048 RGB, 4 threads",
    "6 loadPngVulkan calls, 2048x2048 RGB",         "loadPngVulkanCubeMap, 6 x 2048x2048 RGB, 4 threads"};

bool run(const Device& d, int c, const std::string& big, const std::vector<const char*>& files) {
  const tavix::LoadOptions options;
  if (c == kDecode) {
    tavix::DecodeOptions decode;
    decode.minChannels = 4;
    tavix::DecodedImage image;
    if (!tavix::decodePngFile(big.c_str(), decode, &image)) return false;
    tavix::freeDecodedImage(&image);
    return true;
  }
  std::vector<tavix::VulkanTexture> textures(16);
  bool ok = true;
  if (c == kSingle) {
    ok = tavix::loadPngVulkan(d.vk, big.c_str(), options, &textures[0], nullptr) != 0;
  } else if (c == kSingles16 || c == kSingles6) {
    const int n = c == kSingles16 ? 16 : 6;
    for (int i = 0; i < n; ++i)
      ok = tavix::loadPngVulkan(d.vk, files[i], options, &textures[i], nullptr) && ok;
  } else if (c == kFiles16) {
    ok = tavix::loadPngVulkanFiles(d.vk, files.data(), 16, options, textures.data(), nullptr, 4) == 16;
  } else {
    ok = tavix::loadPngVulkanCubeMap(d.vk, files.data(), options, &textures[0], nullptr, 4) != 0;
  }
  for (tavix::VulkanTexture& t : textures) tavix::destroyVulkanTexture(d.vk, &t);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const tavix_bench::Arguments args = tavix_bench::readArguments(argc, argv, 1);
  const std::string& dir = args.images;
  Device d;
  if (!makeDevice(d)) {
    std::fprintf(stderr, "no Vulkan device\n");
    return 2;
  }
  const std::string big = tavix_bench::ensureImage(dir, {"4096x4096 RGB", "rgb4096.png", 4096, 4096, 2});
  std::vector<std::string> names;
  for (int i = 0; i < 16; ++i) {
    char file[32];
    std::snprintf(file, sizeof file, "vulkan2048_%02d.png", i);
    names.push_back(tavix_bench::ensureImage(dir, {"2048x2048 RGB", file, 2048, 2048, 2}));
  }
  std::vector<const char*> files;
  for (const std::string& n : names) files.push_back(n.c_str());

  if (!args.peak.empty()) {
    // The single load alone: its peak above the process before the call,
    // less the image's own memory, in kB.
    tavix::VulkanTexture texture;
    tavix_test::releaseFreedMemory();
    tavix_test::resetPeakResident();
    const std::size_t before = tavix_test::residentBytes();
    if (!tavix::loadPngVulkan(d.vk, big.c_str(), tavix::LoadOptions(), &texture, nullptr)) return 3;
    const std::size_t peak = tavix_test::peakResidentBytes();
    VkMemoryRequirements needs{};
    vkGetImageMemoryRequirements(d.device, texture.image, &needs);
    const long long above = static_cast<long long>(peak) - static_cast<long long>(before) -
                            static_cast<long long>(needs.size);
    std::printf("%lld\n", above / 1024);
    tavix::destroyVulkanTexture(d.vk, &texture);
    return 0;
  }

  for (int c = 0; c <= kCube; ++c) run(d, c, big, files);  // warm the file cache and the driver
  std::vector<std::vector<double>> ms;
  const long failed = tavix_bench::timeInterleaved(
      kCube + 1, args.reps, [&](std::size_t k) { return run(d, static_cast<int>(k), big, files); }, ms);
  if (failed >= 0) {
    std::fprintf(stderr, "%s: the load failed\n", kNames[failed]);
    return 1;
  }
  std::printf("\n%ld cores, %s, %d reps (median)\n\n", sysconf(_SC_NPROCESSORS_ONLN),
              d.properties.deviceName, args.reps);
  std::printf("| contender | median ms | figure | target |\n|---|---:|---:|---|\n");
  double m[kCube + 1];
  for (int c = 0; c <= kCube; ++c) m[c] = tavix_bench::median(ms[c]);
  std::printf("| %s | %.0f | | |\n", kNames[kDecode], m[kDecode]);
  std::printf("| %s | %.0f | %.2f x the decode | at most 1.10 |\n", kNames[kSingle], m[kSingle],
              m[kSingle] / m[kDecode]);
  std::printf("| %s | %.0f | | |\n", kNames[kSingles16], m[kSingles16]);
  std::printf("| %s | %.0f | %.2f times faster | at least 3 |\n", kNames[kFiles16], m[kFiles16],
              m[kSingles16] / m[kFiles16]);
  std::printf("| %s | %.0f | | |\n", kNames[kSingles6], m[kSingles6]);
  std::printf("| %s | %.0f | %.2f times faster | at least 2.5 |\n", kNames[kCube], m[kCube],
              m[kSingles6] / m[kCube]);
  const double above = tavix_bench::contenderPeakMb(argv[0], dir, "single");
  std::printf("\nloadPngVulkan, 4096x4096 RGB: peak %.1f MiB above the process before the call, "
              "besides the image's own memory (allowed: staging 16 MiB + 16 MiB = 32 MiB)\n",
              above);
  vkDestroyDevice(d.device, nullptr);
  vkDestroyInstance(d.instance, nullptr);
  return 0;
}
