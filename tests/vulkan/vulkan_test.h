// The Vulkan tests' world: one instance and device on Mesa's lavapipe per
// process, with VK_LAYER_KHRONOS_validation and its synchronization
// validation on and a messenger that fails the running test on any warning
// or error; the device as tavix sees it through a table of entry points of
// our own (the Shim), which passes every call on to the real ones and can
// change what the device reports or refuse a call; and read-back of every
// level of an image.
#ifndef TAVIX_TEST_VULKAN_TEST_H
#define TAVIX_TEST_VULKAN_TEST_H

#include <tavix/vulkan.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "png_fixture.h"

namespace tavix_test {

// What the device reports and does, as tavix's calls see it. Reset before
// every test.
struct Shim {
  // Format features for optimal tiling: bits removed, then bits added.
  std::map<VkFormat, VkFormatFeatureFlags> removeFeatures;
  std::map<VkFormat, VkFormatFeatureFlags> addFeatures;
  bool transferOnly = false;           // the queue's family reports transfer work alone
  std::uint32_t maxImageDimension2D = 0;  // 0: the device's own
  std::uint32_t maxImageArrayLayers = 0;
  std::uint32_t apiVersion = 0;
  VkDeviceSize optimalCopyOffsetAlignment = 0;
  bool nonCoherent = false;  // host-visible memory reported without HOST_COHERENT

  // The failAt-th call that can fail (a creation, allocation, bind, map,
  // begin, end, reset, submit, wait or flush; counted from 1) returns
  // failWith instead; a wait fails after it has really waited. 0: none.
  int failAt = 0;
  std::string failOnly;     // not empty: only calls of this name are counted
  VkResult failWith = VK_ERROR_OUT_OF_DEVICE_MEMORY;
  int fallibleCalls = 0;    // counted so far
  std::string failedCall;   // the call that was failed

  // Objects tavix holds now: images, memory, views, buffers, pools, fences.
  int liveObjects = 0;
  // Host-visible memory bound to buffers (the staging; lavapipe's images
  // are in host-visible memory too), now and at most.
  VkDeviceSize hostVisibleBytes = 0;
  VkDeviceSize hostVisiblePeak = 0;
  int submits = 0;
  int flushes = 0;
  std::vector<VkDeviceSize> copyOffsets;  // every vkCmdCopyBufferToImage region's
  std::vector<VkImageCreateInfo> images;  // every image made
};
Shim& shim();

// The process's Vulkan objects (made on first use).
struct VulkanWorld {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  std::uint32_t family = 0;
};
const VulkanWorld& world();

// The context tavix gets: the world's objects, the shim's lookup.
tavix::VulkanContext shimContext(VkDeviceSize stagingBytes = 0);

// Every test starts with the shim reset and the loader's settings at their
// defaults; a validation message or an object left behind fails it.
class VulkanTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Messages the validation layer has sent since SetUp, and takes them.
  static std::vector<std::string> takeMessages();
};

// Level `level` of layer `layer`, its rows packed (as decodePngFile gives them).
Bytes readLevel(const tavix::VulkanTexture& texture, std::uint32_t layer, std::uint32_t level);
// Every field of the texture zero (null handles, no format, no sides).
bool zeroed(const tavix::VulkanTexture& texture);
// Bytes of a texel of the formats tavix chooses.
int texelBytes(VkFormat format);
int formatChannels(VkFormat format);

// decodePngFile with `options`, minChannels the format's channels: the
// image every level of a load must equal.
::testing::AssertionResult decodeAs(const std::string& path, const tavix::LoadOptions& options,
                                    VkFormat format, tavix::DecodedImage* image,
                                    int maxSide = 16384);
// A PNG written to a temporary file for the test.
std::string tempPng(const Bytes& png);
// Every level of every layer of `texture` against the decoded images
// (layer i from images[i]).
::testing::AssertionResult sameTexels(const tavix::VulkanTexture& texture,
                                      const std::vector<const tavix::DecodedImage*>& images);

}  // namespace tavix_test

#endif
