// Many files, each into its own image: the files are prepared on the batch
// engine's worker threads and each is copied up through one staging ring on
// the calling thread as soon as it is ready; the ring is waited for once,
// at the end. With one thread each file streams as a single load does.
#include <tavix/vulkan.h>

#include <memory>
#include <new>

#include "core/boundary.h"
#include "core/batch.h"
#include "vulkan/load.h"
#include "vulkan/upload.h"

namespace tavix {

using namespace detail;

namespace {

class VulkanBatch final : public FileDelivery {
 public:
  VulkanBatch(const VulkanDevice& device, VulkanTexture* textures, std::uint64_t* serials,
              FileFailure& last)
      : device_(device), textures_(textures), serials_(serials), last_(last) {}
  StagingRing ring;

  bool deliver(Slot& slot) override {
    const int i = slot.file;
    if (!slot.prepared) {
      last_.note(i, slot.reason, slot.message);
    } else if (slot.closeFailed) {
      last_.note(i, LOAD_ERROR_CLOSE_FAILED, nullptr);
    } else {
      ImageUpload upload(device_, ring);
      // A failure once the image is begun is the ring's (the device
      // refused a submission): the upload's end closes it.
      if (upload.begin(slot.image.plan, 1, false, false) && upload.layer(0, slot.image) &&
          upload.finish()) {
        serials_[i] = upload.serial();
        upload.handOver(&textures_[i]);
      } else {
        last_.noteNow(i);
      }
    }
    slot.image = Image();  // freed here: its copy is in the staging or on the device
    return true;
  }

  // One thread: each file streamed, as a single load.
  bool inTurn(const PrepareJob& job, Slot& slot) override {
    const int i = slot.file;
    PngSource source;
    if (!openSource(job, i, source)) {
      last_.noteNow(i);
      return true;
    }
    LoadSettings settings = job.settings;
    int loaded = streamLoad(device_, ring, source, job.options, job.infos ? &job.infos[i] : nullptr,
                            settings, &textures_[i]);
    if (!loaded) last_.noteNow(i);
    if (std::fclose(source.file) != 0 && loaded) {
      destroyVulkanTexture(device_.context, &textures_[i]);
      last_.note(i, LOAD_ERROR_CLOSE_FAILED, nullptr);
    }
    return true;
  }

 private:
  const VulkanDevice& device_;
  VulkanTexture* textures_;
  std::uint64_t* serials_;
  FileFailure& last_;
};

// Every file into its own image, as loadPngVulkan would make it.
int loadFiles(const VulkanContext& vk, const char* const* paths, int count,
              const LoadOptions& options, VulkanTexture* textures, ImageInfo* infos, int threads) {
  if (count <= 0) {
    loadSucceeded();
    return 0;
  }
  if (!paths) return loadFailed(LOAD_ERROR_CANNOT_OPEN);
  if (!textures) return loadFailed(LOAD_ERROR_INVALID_MODE);
  for (int i = 0; i < count; ++i) textures[i] = VulkanTexture{};

  VulkanDevice device;
  if (!openDevice(vk, device)) return 0;
  std::unique_ptr<std::uint64_t[]> serials(new (std::nothrow)
                                               std::uint64_t[static_cast<std::size_t>(count)]());
  if (!serials) return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
  Preparer preparer;
  if (!preparer.reserve(count, threads)) return 0;

  PrepareJob job;
  job.sources.paths = paths;
  job.count = count;
  job.options = options;
  job.infos = infos;
  job.settings = vulkanSettings(device, false);
  FileFailure last(FileFailure::Last);
  VulkanBatch batch(device, textures, serials.get(), last);
  preparer.run(job, batch);

  // Every copy waited for once. Where the device refused a submission, the
  // images whose copies it held fail too.
  const int drained = batch.ring.drain();
  if (!drained) {
    const LoadError reason = lastLoadError();
    char message[kMessageBytes];
    copyMessage(message, lastLoadErrorMessage());
    batch.ring.close();  // nothing of theirs in flight any more
    for (int i = 0; i < count; ++i)
      if (textures[i].image != VK_NULL_HANDLE && serials[static_cast<std::size_t>(i)] > batch.ring.completed()) {
        destroyVulkanTexture(vk, &textures[i]);
        last.note(i, reason, message);
      }
  }
  batch.ring.close();
  int loaded = 0;
  for (int i = 0; i < count; ++i) loaded += textures[i].image != VK_NULL_HANDLE ? 1 : 0;
  last.tell();
  return loaded;
}

}  // namespace

int loadPngVulkanFiles(const VulkanContext& vk, const char* const* paths, int count,
                       const LoadOptions& options, VulkanTexture* textures, ImageInfo* infos,
                       int threads) {
  return atBoundary(0, [&] {
    return loadFiles(vk, paths, count, options, textures, infos, threads);
  });
}

}  // namespace tavix
