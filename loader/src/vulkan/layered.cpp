// Cube maps and arrays: one file per face or layer, prepared on the batch
// engine's worker threads and copied into one image on the calling thread
// as each is ready. The first file decides the sides and the format: its
// header is read before anything else, and the image is made from its plan
// once the workers have started, so that each file only fills its layer.
// A file that fails or does not match ends the call and nothing is left.
// What fills the image is a LayeredImage (layered.h), fed a prepared image
// per layer: the faces could come from elsewhere too.
#include <tavix/vulkan.h>

#include "core/boundary.h"
#include "core/batch.h"
#include "vulkan/layered.h"
#include "vulkan/load.h"

namespace tavix {

using namespace detail;

namespace {

// The files as the layers, in paths order.
class LayeredFiles final : public FileDelivery {
 public:
  LayeredFiles(LayeredImage& image, FileFailure& failure) : image_(image), failure_(failure) {}

  bool begin(const PrepareJob&) override { return image_.begin() || failure_.noteNow(0); }
  // Files are taken in order: once one fails, every file before it has
  // been taken and still comes here, and the files after it are not
  // wanted. Nothing more goes up after a failure.
  bool deliver(Slot& slot) override {
    const int i = slot.file;
    if (!slot.prepared) return failure_.note(i, slot.reason, slot.message);
    if (slot.closeFailed) return failure_.note(i, LOAD_ERROR_CLOSE_FAILED, nullptr);
    if (failure_.any()) return false;
    if (!image_.fill(static_cast<std::uint32_t>(i), slot.image)) return failure_.noteNow(i);
    // Freed now rather than when a worker takes the slot again: a cube map
    // has too few files for every slot to be taken again.
    slot.image = Image();
    return true;
  }

 private:
  LayeredImage& image_;
  FileFailure& failure_;
};

int loadLayered(const VulkanContext& vk, const char* const* paths, int count,
                const LoadOptions& options, VulkanTexture* texture, ImageInfo* infos, int threads,
                bool cube) {
  if (!texture) return loadFailed(LOAD_ERROR_INVALID_MODE);
  *texture = VulkanTexture{};
  if (count <= 0 || !paths) return loadFailed(LOAD_ERROR_CANNOT_OPEN);
  VulkanDevice device;
  if (!openDevice(vk, device)) return 0;
  if (!cube && static_cast<std::uint32_t>(count) > device.properties.limits.maxImageArrayLayers)
    return loadFailed(LOAD_ERROR_UNSUPPORTED);
  Preparer preparer;
  if (!preparer.reserve(count, threads)) return 0;

  PrepareJob job;
  job.sources.paths = paths;
  job.count = count;
  job.options = options;
  job.infos = infos;
  job.settings = vulkanSettings(device, cube);

  // The first file's header: the plan every file must match. A failure
  // here is the first file's, as its whole load would fail.
  FileFailure failure(FileFailure::First);
  Plan first;
  if (!planFirstLayer(job, cube, first, failure)) return failure.tell();

  LayeredImage image(device, first, static_cast<std::uint32_t>(count), cube);
  LayeredFiles files(image, failure);
  preparer.run(job, files);
  if (!failure.any() && !image.finish(texture)) failure.noteNow(0);
  if (failure.any()) return failure.tell();
  loadSucceeded();
  return 1;
}

}  // namespace

int loadPngVulkanCubeMap(const VulkanContext& vk, const char* const paths[6],
                         const LoadOptions& options, VulkanTexture* texture, ImageInfo* infos,
                         int threads) {
  return atBoundary(0, [&] {
    return loadLayered(vk, paths, 6, options, texture, infos, threads, true);
  });
}

int loadPngVulkanArray(const VulkanContext& vk, const char* const* paths, int count,
                       const LoadOptions& options, VulkanTexture* texture, ImageInfo* infos,
                       int threads) {
  return atBoundary(0, [&] {
    return loadLayered(vk, paths, count, options, texture, infos, threads, false);
  });
}

}  // namespace tavix
