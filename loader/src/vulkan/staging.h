// The staging room (staging.cpp): the host-visible memory a call copies
// rows through, never more than the device's stagingBytes. One buffer,
// mapped once, in one or two segments used in turn: each segment has a
// command buffer of its own that records the copies from it, and is
// submitted when full, so that the device copies from one segment while
// the host fills the other. A segment is filled again only after its last
// submission has completed.
#ifndef TAVIX_VULKAN_STAGING_H
#define TAVIX_VULKAN_STAGING_H

#include <cstdint>

#include "core/load_error.h"
#include "vulkan/commands.h"
#include "vulkan/device.h"

namespace tavix {
namespace detail {

class StagingRing {
 public:
  StagingRing() = default;
  StagingRing(const StagingRing&) = delete;
  StagingRing& operator=(const StagingRing&) = delete;
  ~StagingRing() { close(); }

  // Room for copies of `need` bytes (an image's, alignment included): one
  // segment of that size where it fits in half the device's stagingBytes,
  // else two halves. A ring already as large is kept (a smaller one is
  // drained and made anew). 0 with the reason recorded when the device
  // refuses; the ring is then closed.
  int reserve(const VulkanDevice& device, VkDeviceSize need);
  // Waits for every submission in flight, then destroys everything.
  void close();

  VkBuffer buffer() const { return buffer_; }
  // The current segment's command buffer, recording (begun on first use);
  // VK_NULL_HANDLE with the reason recorded when that fails.
  VkCommandBuffer commands();
  // Bytes the current segment has left once its cursor is aligned to
  // `alignment` (a multiple of 4, from the buffer's start).
  VkDeviceSize room(VkDeviceSize alignment) const;
  bool segmentEmpty() const { return segments_[current_].used == 0; }
  VkDeviceSize segmentBytes() const { return segmentBytes_; }
  // `size` bytes (at most room(alignment)) of the current segment, at
  // `alignment`: their mapped address, and their offset in the buffer.
  unsigned char* take(VkDeviceSize size, VkDeviceSize alignment, VkDeviceSize* offset);
  // Submits the current segment (when it recorded anything) and makes the
  // next one current, once its own last submission has completed.
  int next();
  // Submits the current segment and waits for every submission.
  int drain();

  // The number the current segment's submission will have; every
  // submission numbered up to completed() has completed.
  std::uint64_t serial() const { return submitted_ + 1; }
  std::uint64_t completed() const { return completed_; }
  // A submission or a wait failed: nothing more is recorded or submitted,
  // every call fails with that reason.
  bool broken() const { return broken_; }

 private:
  struct Segment {
    VkDeviceSize offset = 0;
    VkDeviceSize used = 0;
    bool recording = false;
    std::uint64_t serial = 0;  // of its last submission
  };
  int fail();    // the recorded reason, kept: the ring is broken
  int refuse();  // a broken ring's reason again
  int submitCurrent();
  int waitFor(int segment);

  const VulkanDevice* device_ = nullptr;
  VkBuffer buffer_ = VK_NULL_HANDLE;
  VkDeviceMemory memory_ = VK_NULL_HANDLE;
  unsigned char* mapped_ = nullptr;
  bool coherent_ = true;
  Commands commands_;
  Segment segments_[kMaxCommandSets];
  int count_ = 0;
  int current_ = 0;
  VkDeviceSize segmentBytes_ = 0;
  std::uint64_t submitted_ = 0;
  std::uint64_t completed_ = 0;
  bool broken_ = false;
  bool waitFailed_ = false;  // a submission may not have completed: completed_ stays
  LoadError reason_ = LOAD_ERROR_NONE;
  char message_[kMessageBytes] = {};
};

}  // namespace detail
}  // namespace tavix

#endif  // TAVIX_VULKAN_STAGING_H
