// A single load into a new image: the core decodes through a destination
// whose sink is the upload itself. Once the plan is made the image is
// created and every band the pipeline hands over is copied into mapped
// staging memory and recorded as a copy; a full segment is submitted while
// the next one fills. Nothing of the whole image is ever on the host.
#include <tavix/vulkan.h>

#include <cstdio>

#include "core/boundary.h"
#include "core/batch.h"
#include "core/load_error.h"
#include "vulkan/formats.h"
#include "vulkan/load.h"
#include "vulkan/upload.h"

namespace tavix {
namespace detail {

namespace {

class VulkanSink final : public Destination, public RowSink {
 public:
  VulkanSink(const VulkanDevice& device, StagingRing& ring) : ring_(ring), upload_(device, ring) {}
  VulkanSink(const VulkanSink&) = delete;
  VulkanSink& operator=(const VulkanSink&) = delete;

  int sinkFor(const Plan& plan, RowSink** sink) override {
    *sink = nullptr;
    if (!upload_.begin(plan, 1, false, false)) return 0;
    *sink = this;
    return 1;
  }
  int rows(int level, std::int32_t y, std::int32_t count, const unsigned char* data,
           bool) override {
    return upload_.rows(0, level, y, count, data);
  }
  // The chain and the layout, then every copy waited for.
  int finish() override { return upload_.finish() && ring_.drain(); }
  // Whatever is in flight is waited for before the image goes.
  void abandon() override {
    ring_.close();
    upload_.destroy();
  }
  void handOver(VulkanTexture* texture) { upload_.handOver(texture); }

 private:
  StagingRing& ring_;
  ImageUpload upload_;
};

}  // namespace

LoadSettings vulkanSettings(const VulkanDevice& device, bool cube) {
  LoadSettings settings;
  settings.classicModes = false;
  vulkanTarget(device, cube, settings.target);
  takeModuleSettings(settings);
  return settings;
}

bool openPath(const char* path, PngSource& source) {
  const char* paths[1] = {path};
  PrepareJob job;
  job.sources.paths = paths;
  job.count = 1;
  return openSource(job, 0, source);
}

int streamLoad(const VulkanDevice& device, StagingRing& ring, PngSource& source,
               const LoadOptions& options, ImageInfo* info, LoadSettings& settings,
               VulkanTexture* texture) {
  VulkanSink sink(device, ring);
  Image image;  // stays empty: the sink takes every band
  if (!decodeThrough(source, options, info, settings, sink, image)) return 0;
  sink.handOver(texture);
  return 1;
}

namespace {

int loadSource(const VulkanContext& vk, PngSource& source, const LoadOptions& options,
               VulkanTexture* texture, ImageInfo* info) {
  VulkanDevice device;
  if (!openDevice(vk, device)) return 0;
  LoadSettings settings = vulkanSettings(device, false);
  settings.mayOverlap = true;  // a large image decodes on a thread of its own
  StagingRing ring;
  return streamLoad(device, ring, source, options, info, settings, texture);
}

}  // namespace

}  // namespace detail

using namespace detail;

namespace {

int loadFromPath(const VulkanContext& vk, const char* path, const LoadOptions& options,
                 VulkanTexture* texture, ImageInfo* info) {
  if (!texture) return loadFailed(LOAD_ERROR_INVALID_MODE);
  *texture = VulkanTexture{};
  PngSource source;
  if (!openPath(path, source)) return 0;
  int loaded = loadSource(vk, source, options, texture, info);
  // As decodePngFile: a failed close fails the load, and leaves nothing.
  if (std::fclose(source.file) != 0 && loaded) {
    destroyVulkanTexture(vk, texture);
    loaded = loadFailed(LOAD_ERROR_CLOSE_FAILED);
  }
  if (loaded) loadSucceeded();
  return loaded;
}

int loadFromMemory(const VulkanContext& vk, const void* data, std::size_t size,
                   const LoadOptions& options, VulkanTexture* texture, ImageInfo* info) {
  if (!texture) return loadFailed(LOAD_ERROR_INVALID_MODE);
  *texture = VulkanTexture{};
  if (!data) return loadFailed(LOAD_ERROR_CANNOT_OPEN);
  PngSource source{nullptr, static_cast<const unsigned char*>(data), size, 0};
  if (!loadSource(vk, source, options, texture, info)) return 0;
  loadSucceeded();
  return 1;
}

}  // namespace

int loadPngVulkan(const VulkanContext& vk, const char* path, const LoadOptions& options,
                  VulkanTexture* texture, ImageInfo* info) {
  return atBoundary(0, [&] { return loadFromPath(vk, path, options, texture, info); });
}

int loadPngVulkanMemory(const VulkanContext& vk, const void* data, std::size_t size,
                        const LoadOptions& options, VulkanTexture* texture, ImageInfo* info) {
  return atBoundary(0, [&] { return loadFromMemory(vk, data, size, options, texture, info); });
}

void destroyVulkanTexture(const VulkanContext& vk, VulkanTexture* texture) {
  if (!texture) return;
  if (texture->image != VK_NULL_HANDLE || texture->memory != VK_NULL_HANDLE ||
      texture->view != VK_NULL_HANDLE) {
    // Only the three destroy calls are needed: no device check of openDevice's.
    PFN_vkGetDeviceProcAddr getDeviceProcAddr =
        vk.getInstanceProcAddr ? reinterpret_cast<PFN_vkGetDeviceProcAddr>(
                                     vk.getInstanceProcAddr(vk.instance, "vkGetDeviceProcAddr"))
                               : nullptr;
    if (getDeviceProcAddr && vk.device != VK_NULL_HANDLE) {
      auto destroyView = reinterpret_cast<PFN_vkDestroyImageView>(
          getDeviceProcAddr(vk.device, "vkDestroyImageView"));
      auto destroyImage =
          reinterpret_cast<PFN_vkDestroyImage>(getDeviceProcAddr(vk.device, "vkDestroyImage"));
      auto freeMemory =
          reinterpret_cast<PFN_vkFreeMemory>(getDeviceProcAddr(vk.device, "vkFreeMemory"));
      if (destroyView && texture->view != VK_NULL_HANDLE)
        destroyView(vk.device, texture->view, vk.allocator);
      if (destroyImage && texture->image != VK_NULL_HANDLE)
        destroyImage(vk.device, texture->image, vk.allocator);
      if (freeMemory && texture->memory != VK_NULL_HANDLE)
        freeMemory(vk.device, texture->memory, vk.allocator);
    }
  }
  *texture = VulkanTexture{};
}

}  // namespace tavix
