// The drivers of Vulkan loads (load.cpp): the settings a call takes from
// the device, and a single load streamed band by band through the staging
// ring into a new image.
#ifndef TAVIX_VULKAN_LOAD_H
#define TAVIX_VULKAN_LOAD_H

#include "core/decode.h"
#include "vulkan/device.h"
#include "vulkan/staging.h"

namespace tavix {
namespace detail {

// The settings of a call on the device: its target (a cube map's with
// `cube`), the options entries' modes, the module's settings now.
LoadSettings vulkanSettings(const VulkanDevice& device, bool cube);
// The file at `path` opened by the core's own opener (LOAD_ERROR_CANNOT_OPEN
// recorded where it cannot be).
bool openPath(const char* path, PngSource& source);
// One image decoded from `source` with `settings`, its rows streamed through
// `ring` into a new image as they are made, the call's copies complete
// when it returns 1 (the texture then holds the image). 0 with the reason
// recorded and nothing left (the ring closed if anything was in flight).
int streamLoad(const VulkanDevice& device, StagingRing& ring, PngSource& source,
               const LoadOptions& options, ImageInfo* info, LoadSettings& settings,
               VulkanTexture* texture);

}  // namespace detail
}  // namespace tavix

#endif  // TAVIX_VULKAN_LOAD_H
