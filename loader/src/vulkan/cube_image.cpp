// A cube map from one picture on a Vulkan device: the core decodes the
// picture once and cuts the six faces from its rows (core/faces.h); each
// face's bands go through the staging ring into its layer of one cube
// image, made as soon as the faces' plan is known. Nothing of the whole
// picture is held on the host (a turned face waits for its cell, as in
// every back end). A failure at any point destroys the image, with every
// copy in flight waited for first.
#include <tavix/vulkan.h>

#include <cstdio>
#include <optional>

#include "core/boundary.h"
#include "core/faces.h"
#include "core/load_error.h"
#include "vulkan/load.h"
#include "vulkan/upload.h"

namespace tavix {

using namespace detail;

namespace {

// One face's bands into its layer of the image.
class FaceRows final : public RowSink {
 public:
  FaceRows(std::uint32_t layer, ImageUpload& upload) : layer_(layer), upload_(upload) {}
  int rows(int level, std::int32_t y, std::int32_t count, const unsigned char* data,
           bool) override {
    return upload_.rows(layer_, level, y, count, data);
  }
  int finish() override { return 1; }
  void abandon() override {}  // the image goes as a whole

 private:
  const std::uint32_t layer_;
  ImageUpload& upload_;
};

// The cube image: made for the faces' plan, a sink per face, then the
// chain, the layout and every copy waited for; or destroyed again.
class CubeFaces final : public FaceDestination {
 public:
  CubeFaces(const VulkanDevice& device, StagingRing& ring) : ring_(ring), upload_(device, ring) {}
  CubeFaces(const CubeFaces&) = delete;
  CubeFaces& operator=(const CubeFaces&) = delete;

  int sinkFor(int face, const Plan& plan, RowSink** sink) override {
    if (face == 0 && !upload_.begin(plan, kCubeFaces, true, false)) return 0;
    *sink = &sinks_[face].emplace(static_cast<std::uint32_t>(face), upload_);
    return 1;
  }
  int finish(VulkanTexture* texture) {
    if (!upload_.finish() || !ring_.drain()) return 0;
    upload_.handOver(texture);
    return 1;
  }
  void undo() {
    ring_.close();
    upload_.destroy();
  }

 private:
  StagingRing& ring_;
  ImageUpload upload_;
  std::optional<FaceRows> sinks_[kCubeFaces];
};

int loadCubeImage(const VulkanContext& vk, PngSource& source, CubeLayout layout,
                  const LoadOptions& options, VulkanTexture* texture, ImageInfo* infos) {
  VulkanDevice device;
  if (!openDevice(vk, device)) return 0;
  LoadSettings settings = vulkanSettings(device, true);
  StagingRing ring;
  CubeFaces faces(device, ring);
  Image images[kCubeFaces];  // stay empty: every face streams
  if (!decodeFacesThrough(source, layout, options, infos, settings, faces, images) ||
      !faces.finish(texture)) {
    faces.undo();
    *texture = VulkanTexture{};
    return 0;
  }
  return 1;
}

int fromPath(const VulkanContext& vk, const char* path, CubeLayout layout,
             const LoadOptions& options, VulkanTexture* texture, ImageInfo* infos) {
  if (!texture) return loadFailed(LOAD_ERROR_INVALID_MODE);
  *texture = VulkanTexture{};
  if (!faceCells(layout)) return loadFailed(LOAD_ERROR_INVALID_MODE);
  PngSource source;
  if (!openPath(path, source)) return 0;
  int loaded = loadCubeImage(vk, source, layout, options, texture, infos);
  // As loadPngVulkan: a failed close fails the load, and leaves nothing.
  if (std::fclose(source.file) != 0 && loaded) {
    destroyVulkanTexture(vk, texture);
    loaded = loadFailed(LOAD_ERROR_CLOSE_FAILED);
  }
  if (loaded) loadSucceeded();
  return loaded;
}

int fromMemory(const VulkanContext& vk, const void* data, std::size_t size, CubeLayout layout,
               const LoadOptions& options, VulkanTexture* texture, ImageInfo* infos) {
  if (!texture) return loadFailed(LOAD_ERROR_INVALID_MODE);
  *texture = VulkanTexture{};
  if (!faceCells(layout)) return loadFailed(LOAD_ERROR_INVALID_MODE);
  if (!data) return loadFailed(LOAD_ERROR_CANNOT_OPEN);
  PngSource source{nullptr, static_cast<const unsigned char*>(data), size, 0};
  if (!loadCubeImage(vk, source, layout, options, texture, infos)) return 0;
  loadSucceeded();
  return 1;
}

}  // namespace

int loadPngVulkanCubeMapImage(const VulkanContext& vk, const char* path, CubeLayout layout,
                              const LoadOptions& options, VulkanTexture* texture,
                              ImageInfo* infos) {
  return atBoundary(0, [&] { return fromPath(vk, path, layout, options, texture, infos); });
}

int loadPngVulkanCubeMapImageMemory(const VulkanContext& vk, const void* data, std::size_t size,
                                    CubeLayout layout, const LoadOptions& options,
                                    VulkanTexture* texture, ImageInfo* infos) {
  return atBoundary(0, [&] {
    return fromMemory(vk, data, size, layout, options, texture, infos);
  });
}

}  // namespace tavix
