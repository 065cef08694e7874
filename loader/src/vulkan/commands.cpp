// The image, the command buffers and fences, and the commands a load
// records: a barrier into the transfer layout, the copies from staging, the
// blits of a GPU-made chain, and the barrier to the shader-read layout.
#include "vulkan/commands.h"

#include "core/load_error.h"

namespace tavix {
namespace detail {

namespace {

// Creates the image a load fills, keeps the command buffers and fences its submissions use in
// turn, and records the layout changes, copies and blits. Control runs from createImage and
// Commands::open through begin, the record functions and submit to wait or close. The recorded
// commands share one contract: each level's layout is whatever the previous step left, so
// recordStartTransfers comes first, then recordCopy, then recordGenerate if the device makes the
// chain, and recordFinish last. The usage below covers all of it: copies and blits write the
// image, blits also read it, and shaders sample it.
constexpr VkImageUsageFlags kUsage = VK_IMAGE_USAGE_SAMPLED_BIT |
                                     VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                     VK_IMAGE_USAGE_TRANSFER_SRC_BIT;

// Takes in every layer from 0, so callers choose only the levels and the six faces of a cube
// always change layout together.
VkImageSubresourceRange levelRange(const DeviceImage& image, std::uint32_t first,
                                   std::uint32_t count) {
  return VkImageSubresourceRange{VK_IMAGE_ASPECT_COLOR_BIT, first, count, 0, image.layers};
}

// Both queue families are ignored, so the barrier changes layout and access but never moves
// ownership between queue families.
VkImageMemoryBarrier barrier(const DeviceImage& image, VkImageLayout from, VkImageLayout to,
                             VkAccessFlags srcAccess, VkAccessFlags dstAccess,
                             VkImageSubresourceRange range) {
  VkImageMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.srcAccessMask = srcAccess;
  b.dstAccessMask = dstAccess;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image.image;
  b.subresourceRange = range;
  return b;
}

// Vulkan's offsets are signed while the sizes here are unsigned; the value must fit in 31 bits.
std::int32_t side(std::uint32_t n) { return static_cast<std::int32_t>(n); }

}  // namespace

// Overwrites the handles in `image` without destroying what they held, so they must be null on
// entry. Format, sides, levels and layers must already be filled in.
int createImage(const VulkanDevice& device, DeviceImage& image) {
  const VulkanFunctions& fn = device.fn;
  const VkImageCreateFlags flags = image.cube ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0;
  VkImageFormatProperties limits{};
  // The answer holds only for this exact combination of format, tiling, usage and flags, so the
  // creation below must pass the same ones.
  const VkResult asked = fn.vkGetPhysicalDeviceImageFormatProperties(
      device.context.physicalDevice, image.format.format, VK_IMAGE_TYPE_2D,
      VK_IMAGE_TILING_OPTIMAL, kUsage, flags, &limits);
  if (asked == VK_ERROR_FORMAT_NOT_SUPPORTED) return loadFailed(LOAD_ERROR_UNSUPPORTED);
  if (!vkCheck(asked, "vkGetPhysicalDeviceImageFormatProperties")) return 0;
  // Adds up the texels of the whole chain to hold against the device's size limit. For 5 x 3 with
  // three levels: 15 + 2 + 1 = 18 texels, at 4 bytes each 72 bytes, and 432 for the six layers of
  // a cube.
  VkDeviceSize bytes = 0;
  for (std::uint32_t k = 0, w = image.width, h = image.height; k < image.levels; ++k) {
    // Widened to 64 bits before the multiplication, so a large side cannot overflow the 32-bit
    // product.
    bytes += VkDeviceSize{w} * h * static_cast<VkDeviceSize>(image.format.texelBytes);
    // Vulkan rounds a level's sides down, and a side that has reached 1 stays there while the
    // other keeps halving.
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
  }
  bytes *= image.layers;
  if (image.width > limits.maxExtent.width || image.height > limits.maxExtent.height ||
      image.levels > limits.maxMipLevels || image.layers > limits.maxArrayLayers ||
      bytes > limits.maxResourceSize)
    return loadFailed(LOAD_ERROR_UNSUPPORTED);

  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.flags = flags;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = image.format.format;
  info.extent = VkExtent3D{image.width, image.height, 1};
  info.mipLevels = image.levels;
  info.arrayLayers = image.layers;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = kUsage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  // Matches the old layout that recordStartTransfers names in its barrier.
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  const VkDevice dev = device.device();
  if (!vkCheck(fn.vkCreateImage(dev, &info, device.allocator(), &image.image), "vkCreateImage"))
    return 0;

  VkMemoryRequirements needs{};
  fn.vkGetImageMemoryRequirements(dev, image.image, &needs);
  // The image's own memoryTypeBits limit the choice; a negative result means that no type fits,
  // and the image made above has to go again.
  const int type = memoryType(device, needs.memoryTypeBits, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (type < 0) {
    destroyImage(device, image);
    return loadFailed(LOAD_ERROR_DEVICE_REFUSED, "no memory type for the image");
  }
  VkMemoryAllocateInfo allocation{};
  allocation.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  allocation.allocationSize = needs.size;
  allocation.memoryTypeIndex = static_cast<std::uint32_t>(type);
  int ok = vkCheck(fn.vkAllocateMemory(dev, &allocation, device.allocator(), &image.memory),
                   "vkAllocateMemory");
  // Memory must be bound before the view is made, since a view needs an image that has its
  // storage.
  if (ok) ok = vkCheck(fn.vkBindImageMemory(dev, image.image, image.memory, 0), "vkBindImageMemory");
  if (ok) {
    VkImageViewCreateInfo view{};
    view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    view.image = image.image;
    // The cube flag is looked at first, so an image with both flags set gets a cube view.
    view.viewType = image.cube    ? VK_IMAGE_VIEW_TYPE_CUBE
                    : image.array ? VK_IMAGE_VIEW_TYPE_2D_ARRAY
                                  : VK_IMAGE_VIEW_TYPE_2D;
    view.format = image.format.format;
    view.components = image.format.mapping();
    view.subresourceRange = levelRange(image, 0, image.levels);
    ok = vkCheck(fn.vkCreateImageView(dev, &view, device.allocator(), &image.view),
                 "vkCreateImageView");
  }
  // Whichever step failed, the handles that were never made are still null, and destroyImage skips
  // them.
  if (!ok) destroyImage(device, image);
  return ok;
}

void destroyImage(const VulkanDevice& device, DeviceImage& image) {
  const VkDevice dev = device.device();
  // The view goes before the image it looks at, and the memory goes last, once no image is bound
  // to it.
  if (image.view != VK_NULL_HANDLE) device.fn.vkDestroyImageView(dev, image.view, device.allocator());
  if (image.image != VK_NULL_HANDLE) device.fn.vkDestroyImage(dev, image.image, device.allocator());
  if (image.memory != VK_NULL_HANDLE) device.fn.vkFreeMemory(dev, image.memory, device.allocator());
  // Nulled handles make a second call harmless.
  image.view = VK_NULL_HANDLE;
  image.image = VK_NULL_HANDLE;
  image.memory = VK_NULL_HANDLE;
}

// ---- Command buffers and fences ----

int Commands::open(const VulkanDevice& device, int sets) {
  // Releases what an earlier open made, so the object can be opened again. `sets` must not exceed
  // kMaxCommandSets, the size of the arrays.
  close();
  // Stored before anything is created, so that close can clean up after a half-finished open. Only
  // the pointer is kept: the device must outlive this object or its close.
  device_ = &device;
  sets_ = sets;
  const VulkanFunctions& fn = device.fn;
  const VkDevice dev = device.device();
  VkCommandPoolCreateInfo pool{};
  pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // The reset flag lets begin reuse one set's buffer while the other set is still in flight;
  // without it only the whole pool could be reset.
  pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT |
               VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  // Must be the family of the queue that submit uses, because a pool's buffers may go only to
  // queues of its family.
  pool.queueFamilyIndex = device.context.queueFamily;
  if (!vkCheck(fn.vkCreateCommandPool(dev, &pool, device.allocator(), &pool_),
               "vkCreateCommandPool"))
    return 0;
  VkCommandBufferAllocateInfo buffers{};
  buffers.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  buffers.commandPool = pool_;
  buffers.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  buffers.commandBufferCount = static_cast<std::uint32_t>(sets);
  int ok = vkCheck(fn.vkAllocateCommandBuffers(dev, &buffers, buffers_), "vkAllocateCommandBuffers");
  // Fences start unsignaled. Whether there is anything to wait for is told by pending_, not by the
  // fence.
  for (int i = 0; ok && i < sets; ++i) {
    VkFenceCreateInfo fence{};
    fence.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    ok = vkCheck(fn.vkCreateFence(dev, &fence, device.allocator(), &fences_[i]), "vkCreateFence");
  }
  if (!ok) close();
  return ok;
}

void Commands::close() {
  // A null device_ means not opened or already closed, so close may be called repeatedly, as the
  // destructor does after an explicit close.
  if (!device_) return;
  const VulkanFunctions& fn = device_->fn;
  const VkDevice dev = device_->device();
  for (int i = 0; i < sets_; ++i) {
    // Nothing may be destroyed while the device uses it. A failed wait (the
    // device lost) leaves nothing in flight either, and the reason the call
    // already has stays.
    if (pending_[i]) fn.vkWaitForFences(dev, 1, &fences_[i], VK_TRUE, UINT64_MAX);
    pending_[i] = false;
    if (fences_[i] != VK_NULL_HANDLE) fn.vkDestroyFence(dev, fences_[i], device_->allocator());
    fences_[i] = VK_NULL_HANDLE;
    buffers_[i] = VK_NULL_HANDLE;
  }
  // Destroying the pool frees its command buffers.
  if (pool_ != VK_NULL_HANDLE) fn.vkDestroyCommandPool(dev, pool_, device_->allocator());
  pool_ = VK_NULL_HANDLE;
  device_ = nullptr;
  sets_ = 0;
}

int Commands::begin(int set) {
  // A buffer must not be recorded again while the device still executes it. A failed wait
  // therefore stops here, with the reason wait recorded.
  if (!wait(set)) return 0;
  VkCommandBufferBeginInfo info{};
  info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  // Beginning resets the buffer (the pool allows it).
  return vkCheck(device_->fn.vkBeginCommandBuffer(buffers_[set], &info), "vkBeginCommandBuffer");
}

int Commands::submit(int set) {
  const VulkanFunctions& fn = device_->fn;
  if (!vkCheck(fn.vkEndCommandBuffer(buffers_[set]), "vkEndCommandBuffer")) return 0;
  // The fence is still signaled from the set's previous submission. Left so, the next wait would
  // return at once, and the staging memory could be overwritten while the device still reads it.
  if (!vkCheck(fn.vkResetFences(device_->device(), 1, &fences_[set]), "vkResetFences")) return 0;
  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &buffers_[set];
  if (!vkCheck(fn.vkQueueSubmit(device_->context.queue, 1, &submit, fences_[set]), "vkQueueSubmit"))
    return 0;
  // Set only after the queue has accepted the work. After a refused submission nothing would ever
  // signal the reset fence, and a wait without a timeout would hang.
  pending_[set] = true;
  return 1;
}

bool Commands::waitQuietly(int set) {
  if (!pending_[set]) return true;
  // Cleared before the wait, so a failed wait is reported once and close does not repeat it.
  pending_[set] = false;
  return device_->fn.vkWaitForFences(device_->device(), 1, &fences_[set], VK_TRUE, UINT64_MAX) ==
         VK_SUCCESS;
}

// Returns 1 at once when nothing is in flight, which lets begin call it for a set that was never
// submitted.
int Commands::wait(int set) {
  if (!pending_[set]) return 1;
  pending_[set] = false;
  return vkCheck(device_->fn.vkWaitForFences(device_->device(), 1, &fences_[set], VK_TRUE,
                                             UINT64_MAX),
                 "vkWaitForFences");
}

// ---- What is recorded ----

void recordStartTransfers(const VulkanDevice& device, VkCommandBuffer cmd,
                          const DeviceImage& image) {
  // Coming from the undefined layout discards the contents, which is fine for an image nothing has
  // written yet. For the same reason there is no earlier access or stage to wait for.
  const VkImageMemoryBarrier b =
      barrier(image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
              VK_ACCESS_TRANSFER_WRITE_BIT, levelRange(image, 0, image.levels));
  device.fn.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                 VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// The level must still be in the transfer destination layout, so copies belong after
// recordStartTransfers and before recordGenerate or recordFinish.
void recordCopy(const VulkanDevice& device, VkCommandBuffer cmd, VkBuffer buffer,
                VkDeviceSize offset, const DeviceImage& image, std::uint32_t layer,
                std::uint32_t level, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                std::uint32_t height) {
  VkBufferImageCopy region{};
  region.bufferOffset = offset;
  region.bufferRowLength = 0;  // packed
  region.bufferImageHeight = 0;
  region.imageSubresource = VkImageSubresourceLayers{VK_IMAGE_ASPECT_COLOR_BIT, level, layer, 1};
  region.imageOffset = VkOffset3D{side(x), side(y), 0};
  region.imageExtent = VkExtent3D{width, height, 1};
  device.fn.vkCmdCopyBufferToImage(cmd, buffer, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                   1, &region);
}

// For 5 x 3 with three levels, the first blit goes from 5 x 3 to 2 x 1 and the second from 2 x 1
// to 1 x 1. Levels 0 and 1 end as transfer sources and level 2 as a transfer destination, the
// state recordFinish expects when `generated` is true. With one level nothing is recorded.
void recordGenerate(const VulkanDevice& device, VkCommandBuffer cmd, const DeviceImage& image) {
  const VulkanFunctions& fn = device.fn;
  std::uint32_t w = image.width;
  std::uint32_t h = image.height;
  for (std::uint32_t k = 1; k < image.levels; ++k) {
    // Level k - 1 is written: it becomes the blit's source.
    const VkImageMemoryBarrier b = barrier(
        image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
        VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT, levelRange(image, k - 1, 1));
    // Also orders the work: the copy or blit that wrote level k - 1 finishes before the next blit
    // reads it.
    fn.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                            0, nullptr, 0, nullptr, 1, &b);
    // Must round as createImage does, or the blit would not cover the level's real size.
    const std::uint32_t nw = w > 1 ? w / 2 : 1;
    const std::uint32_t nh = h > 1 ? h / 2 : 1;
    VkImageBlit blit{};
    // One blit takes every layer, so a cube's six faces are reduced together.
    blit.srcSubresource = VkImageSubresourceLayers{VK_IMAGE_ASPECT_COLOR_BIT, k - 1, 0, image.layers};
    // The first corner stays at zero from the initializer, so the region spans the whole level.
    blit.srcOffsets[1] = VkOffset3D{side(w), side(h), 1};
    blit.dstSubresource = VkImageSubresourceLayers{VK_IMAGE_ASPECT_COLOR_BIT, k, 0, image.layers};
    blit.dstOffsets[1] = VkOffset3D{side(nw), side(nh), 1};
    fn.vkCmdBlitImage(cmd, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, image.image,
                      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_LINEAR);
    w = nw;
    h = nh;
  }
}

void recordFinish(const VulkanDevice& device, VkCommandBuffer cmd, const DeviceImage& image,
                  bool generated) {
  // Sampling needs a queue with shader stages; a transfer-only queue makes
  // the image available to transfers alone (the program moves it to its
  // graphics queue's family itself).
  const bool shaders = (device.queueFlags & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) != 0;
  // Shader reads are named only where the queue has shader stages, since an access must be
  // supported by a stage of its queue.
  const VkAccessFlags readers =
      VK_ACCESS_TRANSFER_READ_BIT | (shaders ? VK_ACCESS_SHADER_READ_BIT : 0);
  const VkImageLayout shaderRead = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  VkImageMemoryBarrier b[2];
  std::uint32_t count = 0;
  // With a single level recordGenerate recorded no barrier, so that level is still a transfer
  // destination and takes the other branch.
  if (generated && image.levels > 1) {
    // Every level but the last served as a blit source; the last was only written, so it needs its
    // own barrier with a different old layout.
    b[count++] = barrier(image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, shaderRead,
                         VK_ACCESS_TRANSFER_READ_BIT, readers, levelRange(image, 0, image.levels - 1));
    b[count++] = barrier(image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, shaderRead,
                         VK_ACCESS_TRANSFER_WRITE_BIT, readers,
                         levelRange(image, image.levels - 1, 1));
  } else {
    b[count++] = barrier(image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, shaderRead,
                         VK_ACCESS_TRANSFER_WRITE_BIT, readers, levelRange(image, 0, image.levels));
  }
  // The all-commands stage is valid on every queue, whereas naming a shader stage would not be on
  // a transfer-only one.
  device.fn.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                 VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr,
                                 count, b);
}

}  // namespace detail
}  // namespace tavix
