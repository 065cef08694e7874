// The staging ring: one host-visible buffer in one or two segments, each
// with its command buffer, filled and submitted in turn.
#include "vulkan/staging.h"

#include <cstring>

namespace tavix {
namespace detail {

namespace {

// Works for any non-zero `to`, not just powers of two, since a copy alignment can be 12:
// roundUp(25, 12) is 36 / 12 * 12 = 36, and roundUp(24, 12) stays 24.
VkDeviceSize roundUp(VkDeviceSize n, VkDeviceSize to) { return (n + to - 1) / to * to; }

}  // namespace

// The ring keeps the address of `device` and uses it until close(), so the device must outlive the
// ring.
int StagingRing::reserve(const VulkanDevice& device, VkDeviceSize need) {
  // Segments start at multiples of the flush granularity, and of 256 so
  // that every copy alignment (a multiple of 4 and the texel size, and the
  // device's optimal copy offset) is reached within a few bytes.
  VkDeviceSize granule = device.properties.limits.nonCoherentAtomSize;
  if (granule < 256) granule = 256;
  granule = roundUp(granule, 256);
  // Rounded down, so that two halves never exceed stagingBytes. With 1 MiB and a granule of 256,
  // half is 524288: a need of 1000 gets one segment of 1024 bytes, a need of 600000 gets two of
  // 524288.
  const VkDeviceSize half = device.stagingBytes / 2 / granule * granule;
  const int count = roundUp(need, granule) <= half ? 1 : 2;
  const VkDeviceSize segment = count == 1 ? roundUp(need, granule) : half;
  if (broken_) return refuse();
  // Two segments are already the largest this device gives, so they serve any need by taking
  // turns; a single one must be long enough itself.
  if (buffer_ != VK_NULL_HANDLE && device_ == &device &&
      (segmentBytes_ >= segment || count_ == 2))
    return 1;
  // close() waits but submits nothing, so copies still being recorded would be lost without this
  // drain.
  if (buffer_ != VK_NULL_HANDLE && !drain()) return 0;
  close();
  device_ = &device;
  const VulkanFunctions& fn = device.fn;
  const VkDevice dev = device.device();

  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = segment * static_cast<VkDeviceSize>(count);
  info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  // Each handle goes straight into its member, so that close() can release whatever was made when
  // a later step fails.
  int ok = vkCheck(fn.vkCreateBuffer(dev, &info, device.allocator(), &buffer_), "vkCreateBuffer");
  VkMemoryRequirements needs{};
  int type = -1;
  if (ok) {
    fn.vkGetBufferMemoryRequirements(dev, buffer_, &needs);
    type = memoryType(device, needs.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
                      VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (type < 0) ok = loadFailed(LOAD_ERROR_DEVICE_REFUSED, "no host-visible memory type");
  }
  if (ok) {
    // Coherence may be missing from the type found; submitCurrent then has to flush.
    coherent_ = (device.memory.memoryTypes[type].propertyFlags &
                 VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
    VkMemoryAllocateInfo allocation{};
    allocation.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocation.allocationSize = needs.size;
    allocation.memoryTypeIndex = static_cast<std::uint32_t>(type);
    ok = vkCheck(fn.vkAllocateMemory(dev, &allocation, device.allocator(), &memory_),
                 "vkAllocateMemory");
  }
  if (ok) ok = vkCheck(fn.vkBindBufferMemory(dev, buffer_, memory_, 0), "vkBindBufferMemory");
  void* mapped = nullptr;
  // Mapped once for the life of the buffer: take() hands out addresses inside this mapping.
  if (ok) ok = vkCheck(fn.vkMapMemory(dev, memory_, 0, VK_WHOLE_SIZE, 0, &mapped), "vkMapMemory");
  if (ok) {
    mapped_ = static_cast<unsigned char*>(mapped);
    ok = commands_.open(device, count);
  }
  if (!ok) {
    close();
    return 0;
  }
  // Set only once everything exists: a count_ of 0 is how next() and drain() know there is no
  // buffer.
  count_ = count;
  segmentBytes_ = segment;
  for (int i = 0; i < count; ++i) {
    segments_[i] = Segment();
    segments_[i].offset = segment * static_cast<VkDeviceSize>(i);
  }
  current_ = 0;
  return 1;
}

// The submission numbers and a broken state outlive the buffer, so serials keep rising when
// reserve() makes a new one. Calling this twice is harmless, as every handle is reset.
void StagingRing::close() {
  // What is in flight is waited for, oldest first. Submissions that
  // complete count as complete (a batch keeps their images) as long as
  // every one before them did too.
  for (int i = 1; i <= count_; ++i) {
    // With two segments and current_ at 1 the order is 0, then 1: the current segment holds the
    // newest submission.
    const int s = (current_ + i) % count_;
    if (!commands_.pending(s)) continue;
    // The wait comes first in the condition, so a pending segment is waited for even after an
    // earlier wait has failed.
    if (commands_.waitQuietly(s) && !waitFailed_)
      completed_ = segments_[s].serial;
    else
      waitFailed_ = true;
  }
  // Only after the waits, as Vulkan forbids freeing command buffers or memory the device is still
  // using.
  commands_.close();
  if (device_) {
    const VulkanFunctions& fn = device_->fn;
    const VkDevice dev = device_->device();
    if (mapped_) fn.vkUnmapMemory(dev, memory_);
    if (buffer_ != VK_NULL_HANDLE) fn.vkDestroyBuffer(dev, buffer_, device_->allocator());
    if (memory_ != VK_NULL_HANDLE) fn.vkFreeMemory(dev, memory_, device_->allocator());
  }
  mapped_ = nullptr;
  buffer_ = VK_NULL_HANDLE;
  memory_ = VK_NULL_HANDLE;
  device_ = nullptr;
  count_ = 0;
  segmentBytes_ = 0;
}

// The reason is copied because later failures elsewhere replace the last error. Returns 0 so that
// callers can return it directly.
int StagingRing::fail() {
  broken_ = true;
  reason_ = lastLoadError();
  copyMessage(message_, lastLoadErrorMessage());
  return 0;
}

int StagingRing::refuse() { return loadFailed(reason_, message_[0] != '\0' ? message_ : nullptr); }

VkCommandBuffer StagingRing::commands() {
  if (broken_) {
    refuse();
    return VK_NULL_HANDLE;
  }
  Segment& s = segments_[current_];
  // Begun only on demand, so a segment nobody recorded into is never submitted.
  if (!s.recording) {
    if (!commands_.begin(current_)) {
      fail();
      return VK_NULL_HANDLE;
    }
    s.recording = true;
  }
  return commands_.buffer(current_);
}

VkDeviceSize StagingRing::room(VkDeviceSize alignment) const {
  const Segment& s = segments_[current_];
  // Aligned from the buffer's start, then made relative to the segment: offset 256, used 10 and
  // alignment 12 give 266, rounded to 276, so the cursor is 20.
  const VkDeviceSize at = roundUp(s.offset + s.used, alignment) - s.offset;
  // Padding can carry the cursor past the end, where the unsigned subtraction would wrap to a huge
  // room.
  return at >= segmentBytes_ ? 0 : segmentBytes_ - at;
}

// Checks nothing: the caller asks room() first, with the same alignment. The padding counts as
// used, so 24 bytes taken at 276 in a segment starting at 256 leave used at 44.
unsigned char* StagingRing::take(VkDeviceSize size, VkDeviceSize alignment, VkDeviceSize* offset) {
  Segment& s = segments_[current_];
  const VkDeviceSize at = roundUp(s.offset + s.used, alignment);
  s.used = at - s.offset + size;
  *offset = at;
  return mapped_ + at;
}

int StagingRing::submitCurrent() {
  Segment& s = segments_[current_];
  // No submission, and no serial number spent.
  if (!s.recording) return 1;
  s.recording = false;
  // Without coherence the device may not see the host's writes until they are flushed, which must
  // happen before the submit.
  if (!coherent_ && s.used > 0) {
    const VkDeviceSize atom = device_->properties.limits.nonCoherentAtomSize;
    VkMappedMemoryRange range{};
    range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
    range.memory = memory_;
    range.offset = s.offset;  // a multiple of the atom size (reserve)
    // Vulkan wants whole atoms: 100 bytes used with an atom of 64 flush 128. The segment's length
    // is a multiple of the atom, so this stays inside it.
    range.size = roundUp(s.used, atom > 0 ? atom : 1);
    if (!vkCheck(device_->fn.vkFlushMappedMemoryRanges(device_->device(), 1, &range),
                 "vkFlushMappedMemoryRanges"))
      return fail();
  }
  if (!commands_.submit(current_)) return fail();
  // Counted only after a successful submit, which gives it the number serial() announced.
  s.serial = ++submitted_;
  return 1;
}

int StagingRing::waitFor(int segment) {
  if (!commands_.pending(segment)) return 1;
  if (!commands_.wait(segment)) {
    waitFailed_ = true;
    return fail();
  }
  // Right only because callers wait oldest first; after a failed wait the number stays put, since
  // an earlier submission may be unfinished.
  if (!waitFailed_) completed_ = segments_[segment].serial;
  return 1;
}

int StagingRing::next() {
  if (broken_) return refuse();
  if (count_ == 0) return loadFailed(LOAD_ERROR_DEVICE_REFUSED, "no staging buffer");
  if (!submitCurrent()) return 0;
  // With one segment this is the same one again, and the wait below is for the submission just
  // made.
  current_ = (current_ + 1) % count_;
  if (!waitFor(current_)) return 0;
  // Not before the wait: new rows would overwrite bytes the device is still copying.
  segments_[current_].used = 0;
  return 1;
}

int StagingRing::drain() {
  if (broken_) return refuse();
  if (count_ == 0) return 1;
  if (!submitCurrent()) return 0;
  // The oldest submission first: the one after the current segment.
  for (int i = 1; i <= count_; ++i) {
    const int s = (current_ + i) % count_;
    if (!waitFor(s)) return 0;
    segments_[s].used = 0;
  }
  return 1;
}

}  // namespace detail
}  // namespace tavix
