/*
 * Gives the Vulkan tests one real device under the validation layer and a set of wrapper functions
 * standing between tavix and that device. The world is made on first use and shared by every test;
 * shimContext hands tavix its real handles with a replaced getInstanceProcAddr, so the calls tavix
 * looks up can be counted, altered or made to fail through the one global Shim. VulkanTest resets
 * that Shim before a test, then afterwards turns the collected validation messages and any
 * leftover objects into failures. The read-back half copies texture levels to host memory with
 * direct Vulkan calls, outside the Shim's counts, and compares them with tavix's own decode.
 */
#include "vulkan_test.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

// What the sanitizers are not to report of the validation layer of Debian
// 12 (1.3.239), which the tests load but tavix never calls into on its
// own: LeakSanitizer, the state its synchronization validation keeps of
// destroyed images (the world lives to the end of the process, so nothing
// else of the layer's is unreachable); ThreadSanitizer, the layer's own
// locks between the thread that calls and the thread it validates
// submissions on. What tavix leaves is counted by the tests themselves
// (every object it makes is destroyed: Shim::liveObjects) and by the
// sanitizers on its own memory.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  // The runtime finds this function by its name, which is why it has C linkage and default
  // visibility. The pattern matches the library's name, so leaks in other modules are still
  // reported.
  return "leak:libVkLayer_khronos_validation.so\n";
}
// One suppression to a line: race covers data races, mutex the reports about locks. Both are
// limited to the layer's library by name.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "race:libVkLayer_khronos_validation.so\nmutex:libVkLayer_khronos_validation.so\n";
}

namespace tavix_test {

namespace {

// Guards messages, which the validation callback may fill from a thread other than the test's.
std::mutex messagesMutex;
// Kept for the life of the process, like the instance it belongs to.
VkDebugUtilsMessengerEXT theMessenger = VK_NULL_HANDLE;
std::vector<std::string> messages;

// Called by the validation layer for each warning or error. It only stores the text; TearDown
// turns it into test failures, since a callback can arrive in the middle of any Vulkan call or on
// another thread.
VKAPI_ATTR VkBool32 VKAPI_CALL onMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                         VkDebugUtilsMessageTypeFlagsEXT,
                                         const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  // The messenger subscribes to warnings and errors alone, and the error bit is the larger value,
  // so whatever is below it is a warning.
  const char* kind = severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT ? "error" : "warning";
  std::lock_guard<std::mutex> lock(messagesMutex);
  messages.push_back(std::string(kind) + ": " + (data && data->pMessage ? data->pMessage : ""));
  // VK_TRUE would make the layer abort the call that caused the message, and the test would then
  // see a different result from the one the driver gives.
  return VK_FALSE;
}

// For the tests' own Vulkan calls, which have to work before anything can be judged. A failure
// ends the whole test program, not just the running test; calls made by tavix do not come here but
// return their result to it.
void check(VkResult result, const char* what) {
  if (result != VK_SUCCESS) {
    std::fprintf(stderr, "%s failed: %d\n", what, static_cast<int>(result));
    std::abort();
  }
}

// Fills a VulkanWorld step by step: instance with validation, messenger, first physical device,
// then a device with one queue. It must use its local w throughout, because calling world() from
// here would re-enter the static initialisation that is running it.
VulkanWorld makeWorld() {
  VulkanWorld w;
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "tavix tests";
  app.apiVersion = VK_API_VERSION_1_1;
  const char* layers[] = {"VK_LAYER_KHRONOS_validation"};
  const char* extensions[] = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME,
                              VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME};
  const VkValidationFeatureEnableEXT enables[] = {
      VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT};
  VkValidationFeaturesEXT features{};
  features.sType = VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT;
  features.enabledValidationFeatureCount = 1;
  features.pEnabledValidationFeatures = enables;
  VkDebugUtilsMessengerCreateInfoEXT messenger{};
  messenger.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
  // The chain runs from the instance info to the messenger to the validation features, so
  // synchronization validation is switched on together with the instance.
  messenger.pNext = &features;
  messenger.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                              VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                          VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                          VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
  messenger.pfnUserCallback = onMessage;
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pNext = &messenger;  // messages of instance creation too
  info.pApplicationInfo = &app;
  info.enabledLayerCount = 1;
  info.ppEnabledLayerNames = layers;
  info.enabledExtensionCount = 2;
  info.ppEnabledExtensionNames = extensions;
  check(vkCreateInstance(&info, nullptr, &w.instance), "vkCreateInstance (with the validation layer)");
  // An extension's function is not sure to be exported by the loader, so its address is asked of
  // the instance.
  auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
      vkGetInstanceProcAddr(w.instance, "vkCreateDebugUtilsMessengerEXT"));
  // The features structure belongs to instance creation only; the messenger's own creation
  // requires an empty pNext.
  messenger.pNext = nullptr;
  check(create(w.instance, &messenger, nullptr, &theMessenger), "vkCreateDebugUtilsMessengerEXT");

  // Room for one device only, so the first one listed is taken. With two devices present the call
  // returns VK_INCOMPLETE, which is a success here, and only other results abort.
  std::uint32_t count = 1;
  VkResult listed = vkEnumeratePhysicalDevices(w.instance, &count, &w.physicalDevice);
  if (listed != VK_SUCCESS && listed != VK_INCOMPLETE) check(listed, "vkEnumeratePhysicalDevices");
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue{};
  queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  // Takes one queue from family 0, the same family and index that vkGetDeviceQueue reads below.
  queue.queueFamilyIndex = 0;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  VkDeviceCreateInfo device{};
  device.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  device.queueCreateInfoCount = 1;
  device.pQueueCreateInfos = &queue;
  check(vkCreateDevice(w.physicalDevice, &device, nullptr, &w.device), "vkCreateDevice");
  vkGetDeviceQueue(w.device, 0, 0, &w.queue);
  return w;
}

// ---- The shim: tavix's view of the device ----

Shim theShim;

// Declares a pointer for the real function behind a shim. Only the device lookup needs one at file
// level; the other real functions are fetched where they are used, through REAL.
#define TAVIX_REAL(name) static PFN_##name real_##name = nullptr;
TAVIX_REAL(vkGetDeviceProcAddr)

// The failAt-th fallible call fails.
bool failNow(const char* call) {
  // When failOnly names a call, all others pass without being counted, so failAt then means the
  // n-th call of that one function.
  Shim& s = theShim;
  if (!s.failOnly.empty() && s.failOnly != call) return false;
  ++s.fallibleCalls;
  // With failAt 3 the first two counted calls go through, the third fails and its name is kept,
  // and the fourth goes through again: one failure per run, because the count moves past failAt.
  // With failAt 0 the calls are only counted, which gives a test the range to choose failAt from.
  if (s.failAt != 0 && s.fallibleCalls == s.failAt) {
    s.failedCall = call;
    return true;
  }
  return false;
}

// Looks a device function up past the shim. F has to be the PFN type that matches the name, since
// the cast checks nothing.
template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(real_vkGetDeviceProcAddr(world().device, name));
}
// Defines a local r holding the real function, looked up at the first call and kept. That holds
// because there is a single device for the whole process.
#define REAL(name) static const auto r = real<PFN_##name>(#name)

// Asks the real device first, then replaces the fields a test has set. A zero in the Shim leaves
// the device's own value, and the replacement may be higher as well as lower.
VKAPI_ATTR void VKAPI_CALL shimProperties(VkPhysicalDevice pd, VkPhysicalDeviceProperties* p) {
  vkGetPhysicalDeviceProperties(pd, p);
  if (theShim.maxImageDimension2D) p->limits.maxImageDimension2D = theShim.maxImageDimension2D;
  if (theShim.maxImageArrayLayers) p->limits.maxImageArrayLayers = theShim.maxImageArrayLayers;
  if (theShim.apiVersion) p->apiVersion = theShim.apiVersion;
  if (theShim.optimalCopyOffsetAlignment)
    p->limits.optimalBufferCopyOffsetAlignment = theShim.optimalCopyOffsetAlignment;
}

VKAPI_ATTR void VKAPI_CALL shimFormat(VkPhysicalDevice pd, VkFormat format, VkFormatProperties* p) {
  vkGetPhysicalDeviceFormatProperties(pd, format, p);
  auto cut = theShim.removeFeatures.find(format);
  // Bits are cut before others are added, so a bit named in both maps ends up set. Only optimal
  // tiling is changed. The device itself stays as it was: an added feature is a claim that real
  // image creation may not honour.
  if (cut != theShim.removeFeatures.end()) p->optimalTilingFeatures &= ~cut->second;
  auto add = theShim.addFeatures.find(format);
  if (add != theShim.addFeatures.end()) p->optimalTilingFeatures |= add->second;
}

VKAPI_ATTR VkResult VKAPI_CALL shimImageFormat(VkPhysicalDevice pd, VkFormat format, VkImageType type,
                                               VkImageTiling tiling, VkImageUsageFlags usage,
                                               VkImageCreateFlags flags, VkImageFormatProperties* p) {
  // A query, but one that returns a VkResult, so it takes part in the count of fallible calls.
  if (failNow("vkGetPhysicalDeviceImageFormatProperties")) return theShim.failWith;
  const VkResult r = vkGetPhysicalDeviceImageFormatProperties(pd, format, type, tiling, usage, flags, p);
  // The layer limit is only ever lowered here: with a Shim limit of 8, a reported 2048 becomes 8
  // while a reported 1 stays 1.
  if (r == VK_SUCCESS && theShim.maxImageArrayLayers && p->maxArrayLayers > theShim.maxImageArrayLayers)
    p->maxArrayLayers = theShim.maxImageArrayLayers;
  return r;
}

// Hides HOST_COHERENT from tavix on every memory type. The memory really used keeps its
// properties, so texels arrive with or without a flush, and a test has to look at the flush count
// instead.
VKAPI_ATTR void VKAPI_CALL shimMemory(VkPhysicalDevice pd, VkPhysicalDeviceMemoryProperties* p) {
  vkGetPhysicalDeviceMemoryProperties(pd, p);
  if (theShim.nonCoherent)
    for (std::uint32_t i = 0; i < p->memoryTypeCount; ++i)
      p->memoryTypes[i].propertyFlags &= ~VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
}

VKAPI_ATTR void VKAPI_CALL shimFamilies(VkPhysicalDevice pd, std::uint32_t* count,
                                        VkQueueFamilyProperties* p) {
  // Callers ask twice, first with a null p for the count alone; flags can be rewritten only in the
  // second call. The queue behind them keeps all its abilities.
  vkGetPhysicalDeviceQueueFamilyProperties(pd, count, p);
  if (p && theShim.transferOnly)
    for (std::uint32_t i = 0; i < *count; ++i) p[i].queueFlags = VK_QUEUE_TRANSFER_BIT;
}

// Asks the real device, not shimMemory. The type index must be one the device reports.
bool hostVisible(std::uint32_t type) {
  VkPhysicalDeviceMemoryProperties p{};
  vkGetPhysicalDeviceMemoryProperties(world().physicalDevice, &p);
  return (p.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0;
}

// Host-visible allocations and their sizes, the top bit set once bound to a buffer.
constexpr VkDeviceSize kBoundToBuffer = VkDeviceSize{1} << 63;
// Entries are added at allocation and removed at vkFreeMemory. The map is not part of Shim, so
// assigning a fresh Shim does not empty it; do that only while nothing tavix made is alive, or the
// later frees take the new counters below zero.
std::map<VkDeviceMemory, VkDeviceSize>& hostAllocations() {
  static std::map<VkDeviceMemory, VkDeviceSize> m;
  return m;
}

// Creations and destructions, counted.
#define SHIM_CREATE(name, Info, Handle)                                                        \
  VKAPI_ATTR VkResult VKAPI_CALL shim_##name(VkDevice d, const Info* info,                     \
                                             const VkAllocationCallbacks* a, Handle* out) {    \
    if (failNow(#name)) return theShim.failWith;                                               \
    REAL(name);                                                                                \
    const VkResult result = r(d, info, a, out);                                                \
    if (result == VK_SUCCESS) ++theShim.liveObjects;                                           \
    return result;                                                                             \
  }
// Destructions return nothing and so are never made to fail. A null handle is legal in Vulkan and
// is not counted, as it was never counted at creation.
#define SHIM_DESTROY(name, Handle)                                                                \
  VKAPI_ATTR void VKAPI_CALL shim_##name(VkDevice d, Handle h, const VkAllocationCallbacks* a) { \
    REAL(name);                                                                                   \
    if (h != VK_NULL_HANDLE) --theShim.liveObjects;                                               \
    r(d, h, a);                                                                                   \
  }
// These need counting and failing only, so the macros serve. Image creation and the memory calls
// record more and are written out below.
SHIM_CREATE(vkCreateImageView, VkImageViewCreateInfo, VkImageView)
SHIM_CREATE(vkCreateBuffer, VkBufferCreateInfo, VkBuffer)
SHIM_CREATE(vkCreateCommandPool, VkCommandPoolCreateInfo, VkCommandPool)
SHIM_CREATE(vkCreateFence, VkFenceCreateInfo, VkFence)
SHIM_DESTROY(vkDestroyImage, VkImage)
SHIM_DESTROY(vkDestroyImageView, VkImageView)
SHIM_DESTROY(vkDestroyBuffer, VkBuffer)
SHIM_DESTROY(vkDestroyCommandPool, VkCommandPool)
SHIM_DESTROY(vkDestroyFence, VkFence)

VKAPI_ATTR VkResult VKAPI_CALL shim_vkCreateImage(VkDevice d, const VkImageCreateInfo* info,
                                                  const VkAllocationCallbacks* a, VkImage* out) {
  if (failNow("vkCreateImage")) return theShim.failWith;
  REAL(vkCreateImage);
  const VkResult result = r(d, info, a, out);
  if (result == VK_SUCCESS) {
    ++theShim.liveObjects;
    // A shallow copy: its plain fields can be read later, but pointers such as pNext belong to the
    // caller and may be gone by then.
    theShim.images.push_back(*info);
  }
  return result;
}

VKAPI_ATTR VkResult VKAPI_CALL shim_vkAllocateMemory(VkDevice d, const VkMemoryAllocateInfo* info,
                                                     const VkAllocationCallbacks* a,
                                                     VkDeviceMemory* out) {
  if (failNow("vkAllocateMemory")) return theShim.failWith;
  REAL(vkAllocateMemory);
  const VkResult result = r(d, info, a, out);
  if (result == VK_SUCCESS) {
    ++theShim.liveObjects;
    // Remembered but not yet added to hostVisibleBytes. On a device where one memory type serves
    // both images and staging, counting here would charge the textures to the staging too; binding
    // to a buffer decides.
    if (hostVisible(info->memoryTypeIndex)) hostAllocations()[*out] = info->allocationSize;
  }
  return result;
}

VKAPI_ATTR void VKAPI_CALL shim_vkFreeMemory(VkDevice d, VkDeviceMemory m,
                                             const VkAllocationCallbacks* a) {
  REAL(vkFreeMemory);
  if (m != VK_NULL_HANDLE) {
    --theShim.liveObjects;
    auto found = hostAllocations().find(m);
    if (found != hostAllocations().end()) {
      // Only what a buffer bind added is taken off again. For a 65536-byte staging block the entry
      // is 2^63 + 65536, and masking the flag gives back 65536; an image's block has no flag and
      // is just forgotten.
      if (found->second & kBoundToBuffer) theShim.hostVisibleBytes -= found->second & ~kBoundToBuffer;
      hostAllocations().erase(found);
    }
  }
  r(d, m, a);
}

VKAPI_ATTR VkResult VKAPI_CALL shim_vkBindImageMemory(VkDevice d, VkImage i, VkDeviceMemory m,
                                                      VkDeviceSize o) {
  if (failNow("vkBindImageMemory")) return theShim.failWith;
  REAL(vkBindImageMemory);
  return r(d, i, m, o);
}
VKAPI_ATTR VkResult VKAPI_CALL shim_vkBindBufferMemory(VkDevice d, VkBuffer b, VkDeviceMemory m,
                                                       VkDeviceSize o) {
  if (failNow("vkBindBufferMemory")) return theShim.failWith;
  REAL(vkBindBufferMemory);
  const VkResult result = r(d, b, m, o);
  auto found = hostAllocations().find(m);
  // The full allocation size is added, not the buffer's, before the flag goes into the same
  // number. This expects one buffer per allocation.
  if (result == VK_SUCCESS && found != hostAllocations().end()) {
    theShim.hostVisibleBytes += found->second;
    found->second |= kBoundToBuffer;
    // The peak outlives the frees, so a test can read it after the load has given its staging
    // back.
    if (theShim.hostVisibleBytes > theShim.hostVisiblePeak)
      theShim.hostVisiblePeak = theShim.hostVisibleBytes;
  }
  return result;
}
VKAPI_ATTR VkResult VKAPI_CALL shim_vkMapMemory(VkDevice d, VkDeviceMemory m, VkDeviceSize o,
                                                VkDeviceSize s, VkMemoryMapFlags f, void** p) {
  if (failNow("vkMapMemory")) return theShim.failWith;
  REAL(vkMapMemory);
  return r(d, m, o, s, f, p);
}
VKAPI_ATTR VkResult VKAPI_CALL shim_vkAllocateCommandBuffers(VkDevice d,
                                                             const VkCommandBufferAllocateInfo* i,
                                                             VkCommandBuffer* out) {
  if (failNow("vkAllocateCommandBuffers")) return theShim.failWith;
  REAL(vkAllocateCommandBuffers);
  return r(d, i, out);
}
VKAPI_ATTR VkResult VKAPI_CALL shim_vkBeginCommandBuffer(VkCommandBuffer c,
                                                         const VkCommandBufferBeginInfo* i) {
  if (failNow("vkBeginCommandBuffer")) return theShim.failWith;
  REAL(vkBeginCommandBuffer);
  return r(c, i);
}
VKAPI_ATTR VkResult VKAPI_CALL shim_vkEndCommandBuffer(VkCommandBuffer c) {
  if (failNow("vkEndCommandBuffer")) return theShim.failWith;
  REAL(vkEndCommandBuffer);
  return r(c);
}
VKAPI_ATTR VkResult VKAPI_CALL shim_vkResetFences(VkDevice d, std::uint32_t n, const VkFence* f) {
  if (failNow("vkResetFences")) return theShim.failWith;
  REAL(vkResetFences);
  return r(d, n, f);
}
VKAPI_ATTR VkResult VKAPI_CALL shim_vkQueueSubmit(VkQueue q, std::uint32_t n, const VkSubmitInfo* s,
                                                  VkFence f) {
  if (failNow("vkQueueSubmit")) return theShim.failWith;
  REAL(vkQueueSubmit);
  // Only submissions the driver accepted are counted; a failure made by failNow never reaches the
  // queue.
  const VkResult result = r(q, n, s, f);
  if (result == VK_SUCCESS) ++theShim.submits;
  return result;
}
VKAPI_ATTR VkResult VKAPI_CALL shim_vkWaitForFences(VkDevice d, std::uint32_t n, const VkFence* f,
                                                    VkBool32 all, std::uint64_t timeout) {
  REAL(vkWaitForFences);
  const VkResult result = r(d, n, f, all, timeout);  // waits in any case: the failure is honest
  // Failing after the wait means the work is finished when tavix cleans up. Without it, objects
  // still in use could be destroyed and the validation layer would report that as an error.
  if (failNow("vkWaitForFences")) return theShim.failWith;
  return result;
}
VKAPI_ATTR VkResult VKAPI_CALL shim_vkFlushMappedMemoryRanges(VkDevice d, std::uint32_t n,
                                                              const VkMappedMemoryRange* ranges) {
  if (failNow("vkFlushMappedMemoryRanges")) return theShim.failWith;
  REAL(vkFlushMappedMemoryRanges);
  // Counts the call whatever its result, but not one that failNow stopped.
  ++theShim.flushes;
  return r(d, n, ranges);
}
VKAPI_ATTR void VKAPI_CALL shim_vkCmdCopyBufferToImage(VkCommandBuffer c, VkBuffer b, VkImage i,
                                                       VkImageLayout l, std::uint32_t n,
                                                       const VkBufferImageCopy* regions) {
  REAL(vkCmdCopyBufferToImage);
  // One entry for each region, as a single command can carry several copies. Offsets are noted
  // when the command is recorded, before any submission.
  for (std::uint32_t k = 0; k < n; ++k) theShim.copyOffsets.push_back(regions[k].bufferOffset);
  r(c, b, i, l, n, regions);
}

// The lookup tavix gets for device functions. A listed name yields its shim, any other the
// driver's own function, so a new shim has no effect until it has an entry here.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL shimDeviceProcAddr(VkDevice d, const char* name) {
#define SHIM_ENTRY(fn) \
  if (std::strcmp(name, #fn) == 0) return reinterpret_cast<PFN_vkVoidFunction>(shim_##fn);
  SHIM_ENTRY(vkCreateImage)
  SHIM_ENTRY(vkCreateImageView)
  SHIM_ENTRY(vkCreateBuffer)
  SHIM_ENTRY(vkCreateCommandPool)
  SHIM_ENTRY(vkCreateFence)
  SHIM_ENTRY(vkDestroyImage)
  SHIM_ENTRY(vkDestroyImageView)
  SHIM_ENTRY(vkDestroyBuffer)
  SHIM_ENTRY(vkDestroyCommandPool)
  SHIM_ENTRY(vkDestroyFence)
  SHIM_ENTRY(vkAllocateMemory)
  SHIM_ENTRY(vkFreeMemory)
  SHIM_ENTRY(vkBindImageMemory)
  SHIM_ENTRY(vkBindBufferMemory)
  SHIM_ENTRY(vkMapMemory)
  SHIM_ENTRY(vkAllocateCommandBuffers)
  SHIM_ENTRY(vkBeginCommandBuffer)
  SHIM_ENTRY(vkEndCommandBuffer)
  SHIM_ENTRY(vkResetFences)
  SHIM_ENTRY(vkQueueSubmit)
  SHIM_ENTRY(vkWaitForFences)
  SHIM_ENTRY(vkFlushMappedMemoryRanges)
  SHIM_ENTRY(vkCmdCopyBufferToImage)
#undef SHIM_ENTRY
  return real_vkGetDeviceProcAddr(d, name);
}

// The entry point handed to tavix. It replaces the device lookup and the physical-device queries;
// other names go to the real loader. A device function asked for here directly, without
// vkGetDeviceProcAddr, would bypass the shims and their counts.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL shimInstanceProcAddr(VkInstance instance, const char* name) {
  if (std::strcmp(name, "vkGetDeviceProcAddr") == 0)
    return reinterpret_cast<PFN_vkVoidFunction>(shimDeviceProcAddr);
  if (std::strcmp(name, "vkGetPhysicalDeviceProperties") == 0)
    return reinterpret_cast<PFN_vkVoidFunction>(shimProperties);
  if (std::strcmp(name, "vkGetPhysicalDeviceFormatProperties") == 0)
    return reinterpret_cast<PFN_vkVoidFunction>(shimFormat);
  if (std::strcmp(name, "vkGetPhysicalDeviceImageFormatProperties") == 0)
    return reinterpret_cast<PFN_vkVoidFunction>(shimImageFormat);
  if (std::strcmp(name, "vkGetPhysicalDeviceMemoryProperties") == 0)
    return reinterpret_cast<PFN_vkVoidFunction>(shimMemory);
  if (std::strcmp(name, "vkGetPhysicalDeviceQueueFamilyProperties") == 0)
    return reinterpret_cast<PFN_vkVoidFunction>(shimFamilies);
  return vkGetInstanceProcAddr(instance, name);
}

// ---- Read-back ----

std::uint32_t memoryTypeFor(std::uint32_t bits, VkMemoryPropertyFlags flags) {
  VkPhysicalDeviceMemoryProperties p{};
  vkGetPhysicalDeviceMemoryProperties(world().physicalDevice, &p);
  // Bit i of bits says whether type i is allowed: 0b101 permits types 0 and 2. The first allowed
  // type having all the wanted flags is taken, and if there is none the program aborts.
  for (std::uint32_t i = 0; i < p.memoryTypeCount; ++i)
    if ((bits & (1u << i)) && (p.memoryTypes[i].propertyFlags & flags) == flags) return i;
  std::abort();
}

}  // namespace

// The global itself, not a copy: tests change it before a load and read its counters afterwards.
Shim& shim() { return theShim; }

const VulkanWorld& world() {
  // Made once, at the first call, and reused by all later ones.
  static const VulkanWorld w = makeWorld();
  real_vkGetDeviceProcAddr = vkGetDeviceProcAddr;
  return w;
}



// Everything but the lookup function is real, so tavix works on the actual device and queue.
// Settings in the Shim can be changed after this call, since the shims read them each time they
// run.
tavix::VulkanContext shimContext(VkDeviceSize stagingBytes) {
  const VulkanWorld& w = world();
  tavix::VulkanContext vk;
  vk.instance = w.instance;
  vk.physicalDevice = w.physicalDevice;
  vk.device = w.device;
  vk.queue = w.queue;
  vk.queueFamily = w.family;
  vk.getInstanceProcAddr = shimInstanceProcAddr;
  vk.stagingBytes = stagingBytes;
  return vk;
}

void VulkanTest::SetUp() {
  world();
  // Failures, limits and counts of the previous test must not carry over. The messages are emptied
  // too, so that a test answers only for its own.
  theShim = Shim();
  takeMessages();
  // These settings are not part of LoadOptions, so they are put back to fixed values for every
  // test; otherwise results would depend on the order in which tests run.
  tavix::unlockViewingGamma();
  tavix::setViewingGamma(1.0);  // screen gamma 2.2: files without gAMA load unchanged
  tavix::unlockViewingGamma();
  tavix::setColorKey(0, 0, 0);
  tavix::setAlphaCallback(nullptr);
}

void VulkanTest::TearDown() {
  // Lets all submitted work finish first, so that messages about it are in the list before it is
  // read.
  vkDeviceWaitIdle(world().device);
  for (const std::string& m : takeMessages()) ADD_FAILURE() << "validation: " << m;
  // Each successful creation adds one and each destruction of a real handle takes one off, so a
  // test must destroy its textures before it ends.
  EXPECT_EQ(theShim.liveObjects, 0) << "objects tavix made are still alive";
}

std::vector<std::string> VulkanTest::takeMessages() {
  std::lock_guard<std::mutex> lock(messagesMutex);
  std::vector<std::string> out;
  // The swap empties the shared list and hands its content over under one lock, so no message is
  // lost or seen twice.
  out.swap(messages);
  return out;
}

std::string tempPng(const Bytes& png) { return writeTempFile(png); }

// Compares field by field, which leaves padding bytes out of it. A swizzle of 0 is
// VK_COMPONENT_SWIZZLE_IDENTITY.
bool zeroed(const tavix::VulkanTexture& t) {
  const VkComponentMapping& s = t.swizzle;
  return t.image == VK_NULL_HANDLE && t.memory == VK_NULL_HANDLE && t.view == VK_NULL_HANDLE &&
         t.format == VK_FORMAT_UNDEFINED && s.r == 0 && s.g == 0 && s.b == 0 && s.a == 0 &&
         t.width == 0 && t.height == 0 && t.levels == 0 && t.layers == 0;
}

// Written out separately from tavix's own format table, which the tests check against it. An
// unlisted format gives 0, so readLevel can be used only with the formats named here.
int texelBytes(VkFormat format) {
  switch (format) {
    case VK_FORMAT_R8_UNORM:
    case VK_FORMAT_R8_SRGB: return 1;
    case VK_FORMAT_R8G8_UNORM:
    case VK_FORMAT_R8G8_SRGB:
    case VK_FORMAT_R16_UNORM: return 2;
    case VK_FORMAT_R8G8B8_UNORM:
    case VK_FORMAT_R8G8B8_SRGB: return 3;
    case VK_FORMAT_R8G8B8A8_UNORM:
    case VK_FORMAT_R8G8B8A8_SRGB:
    case VK_FORMAT_R16G16_UNORM: return 4;
    case VK_FORMAT_R16G16B16_UNORM: return 6;
    case VK_FORMAT_R16G16B16A16_UNORM: return 8;
    default: return 0;
  }
}

// Whatever is not listed counts as four channels: the RGBA formats, and VK_FORMAT_UNDEFINED as
// well.
int formatChannels(VkFormat format) {
  switch (format) {
    case VK_FORMAT_R8_UNORM:
    case VK_FORMAT_R8_SRGB:
    case VK_FORMAT_R16_UNORM: return 1;
    case VK_FORMAT_R8G8_UNORM:
    case VK_FORMAT_R8G8_SRGB:
    case VK_FORMAT_R16G16_UNORM: return 2;
    case VK_FORMAT_R8G8B8_UNORM:
    case VK_FORMAT_R8G8B8_SRGB:
    case VK_FORMAT_R16G16B16_UNORM: return 3;
    default: return 4;
  }
}

// Copies one level of one layer into a temporary host-visible buffer and returns its rows without
// padding. The texture must be in SHADER_READ_ONLY_OPTIMAL and made with transfer-source usage; it
// is put back into that layout, so it can be read again.
Bytes readLevel(const tavix::VulkanTexture& texture, std::uint32_t layer, std::uint32_t level) {
  const VulkanWorld& w = world();
  // Sides halve rounding down but never below 1: level 2 of 37 x 23 is 9 x 5, or 180 bytes in
  // RGBA8, and level 6 of 64 x 48 is 1 x 1 although 48 >> 6 is 0.
  const std::uint32_t width = std::max(1u, texture.width >> level);
  const std::uint32_t height = std::max(1u, texture.height >> level);
  const VkDeviceSize size = VkDeviceSize{width} * height * texelBytes(texture.format);
  VkBufferCreateInfo bi{};
  bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  bi.size = size;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  VkBuffer buffer = VK_NULL_HANDLE;
  check(vkCreateBuffer(w.device, &bi, nullptr, &buffer), "vkCreateBuffer");
  VkMemoryRequirements req{};
  vkGetBufferMemoryRequirements(w.device, buffer, &req);
  VkMemoryAllocateInfo ai{};
  ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  ai.allocationSize = req.size;
  // Coherent memory spares an invalidate call before the mapped bytes are read.
  ai.memoryTypeIndex = memoryTypeFor(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                             VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  VkDeviceMemory memory = VK_NULL_HANDLE;
  check(vkAllocateMemory(w.device, &ai, nullptr, &memory), "vkAllocateMemory");
  check(vkBindBufferMemory(w.device, buffer, memory, 0), "vkBindBufferMemory");

  VkCommandPoolCreateInfo pi{};
  pi.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  pi.queueFamilyIndex = w.family;
  VkCommandPool pool = VK_NULL_HANDLE;
  check(vkCreateCommandPool(w.device, &pi, nullptr, &pool), "vkCreateCommandPool");
  VkCommandBufferAllocateInfo ci{};
  ci.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  ci.commandPool = pool;
  ci.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ci.commandBufferCount = 1;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  check(vkAllocateCommandBuffers(w.device, &ci, &cmd), "vkAllocateCommandBuffers");
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  check(vkBeginCommandBuffer(cmd, &begin), "vkBeginCommandBuffer");
  // Makes the copy wait for earlier commands on the queue and moves just this level and layer to
  // the layout a copy reads from.
  VkImageMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.srcAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_TRANSFER_READ_BIT;
  b.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  b.oldLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = texture.image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, level, 1, layer, 1};
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                       0, nullptr, 0, nullptr, 1, &b);
  // Row length and image height stay 0, which means tightly packed rows in the buffer.
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, layer, 1};
  region.imageExtent = {width, height, 1};
  vkCmdCopyImageToBuffer(cmd, texture.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1,
                         &region);
  // The same barrier turned round; image and subresource are kept from above.
  b.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_TRANSFER_READ_BIT;
  b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  b.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  // Waiting on the fence does not by itself make the copied bytes visible to the CPU; this barrier
  // to the host stage does.
  VkBufferMemoryBarrier host{};
  host.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
  host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  host.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  host.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  host.buffer = buffer;
  host.size = VK_WHOLE_SIZE;
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT,
                       VK_PIPELINE_STAGE_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_HOST_BIT, 0, 0,
                       nullptr, 1, &host, 1, &b);
  check(vkEndCommandBuffer(cmd), "vkEndCommandBuffer");
  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &cmd;
  VkFenceCreateInfo fi{};
  fi.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  VkFence fence = VK_NULL_HANDLE;
  check(vkCreateFence(w.device, &fi, nullptr, &fence), "vkCreateFence");
  check(vkQueueSubmit(w.queue, 1, &submit, fence), "vkQueueSubmit");
  check(vkWaitForFences(w.device, 1, &fence, VK_TRUE, UINT64_MAX), "vkWaitForFences");
  void* mapped = nullptr;
  check(vkMapMemory(w.device, memory, 0, VK_WHOLE_SIZE, 0, &mapped), "vkMapMemory");
  // The allocation may be larger than the level, so only size bytes are taken. They are copied out
  // before the unmapping makes the pointer invalid.
  Bytes out(static_cast<const unsigned char*>(mapped), static_cast<const unsigned char*>(mapped) + size);
  vkUnmapMemory(w.device, memory);
  vkDestroyFence(w.device, fence, nullptr);
  // Destroying the pool frees its command buffer too, which is allowed only because the fence has
  // shown the work to be done.
  vkDestroyCommandPool(w.device, pool, nullptr);
  vkDestroyBuffer(w.device, buffer, nullptr);
  vkFreeMemory(w.device, memory, nullptr);
  return out;
}

::testing::AssertionResult decodeAs(const std::string& path, const tavix::LoadOptions& options,
                                    VkFormat format, tavix::DecodedImage* image, int maxSide) {
  tavix::DecodeOptions decode;
  decode.load = options;
  decode.maxSide = maxSide;
  // Makes the decode widen as the texture did: a grey file that went into an RGBA format is
  // decoded to four channels, while one in R8 may stay at one. On success the caller frees the
  // image with freeDecodedImage.
  decode.minChannels = formatChannels(format);
  if (!tavix::decodePngFile(path.c_str(), decode, image))
    return ::testing::AssertionFailure()
           << path << ": decodePngFile failed: " << tavix::loadErrorText(tavix::lastLoadError());
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameTexels(const tavix::VulkanTexture& texture,
                                      const std::vector<const tavix::DecodedImage*>& images) {
  // Image n is compared with layer n, so the order of the list matters.
  if (images.size() != texture.layers)
    return ::testing::AssertionFailure() << texture.layers << " layers, " << images.size() << " images";
  for (std::uint32_t layer = 0; layer < texture.layers; ++layer) {
    const tavix::DecodedImage& d = *images[layer];
    // Only levels present on both sides are compared. A seven-level texture against a decode with
    // one level checks level 0 alone; callers that care about the number of levels test it
    // themselves.
    const std::uint32_t levels = std::min<std::uint32_t>(texture.levels, static_cast<std::uint32_t>(d.levelCount));
    for (std::uint32_t k = 0; k < levels; ++k) {
      // Sides are compared before the texels are read, so a wrong size is reported as such and not
      // as a differing byte.
      const tavix::ImageLevel& l = d.levels[k];
      if (static_cast<std::uint32_t>(l.width) != std::max(1u, texture.width >> k) ||
          static_cast<std::uint32_t>(l.height) != std::max(1u, texture.height >> k))
        return ::testing::AssertionFailure() << "level " << k << " is " << (texture.width >> k)
                                             << " x " << (texture.height >> k) << ", decoded "
                                             << l.width << " x " << l.height;
      const Bytes got = readLevel(texture, layer, k);
      // The read-back has no padding, so decoded rows must be tight as well or the sizes differ
      // here.
      const std::size_t bytes = l.rowBytes * static_cast<std::size_t>(l.height);
      if (got.size() != bytes)
        return ::testing::AssertionFailure() << "level " << k << ": " << got.size()
                                             << " bytes read, " << bytes << " decoded";
      // Stops at the first difference. With 148-byte rows, byte 300 is reported as row 2, which
      // shows whether a whole band or a single texel went wrong.
      for (std::size_t i = 0; i < bytes; ++i)
        if (got[i] != d.pixels[l.offset + i])
          return ::testing::AssertionFailure()
                 << "layer " << layer << " level " << k << " byte " << i << " (row "
                 << i / l.rowBytes << "): " << int(got[i]) << ", decoded "
                 << int(d.pixels[l.offset + i]);
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tavix_test
