// One image onto the device: rows copied into the staging ring's mapped
// memory as they come, a copy recorded for each run of rows that fits in
// the current segment (pieces of a row where a whole row cannot), the
// segment submitted when full while the next one fills.
#include "vulkan/upload.h"

#include <cstring>

#include "core/load_error.h"
#include "core/stages.h"

namespace tavix {
namespace detail {

namespace {

// Euclid's algorithm: (12, 16) goes to (16, 12), (12, 4), (4, 0) and gives 4.
VkDeviceSize gcd(VkDeviceSize a, VkDeviceSize b) {
  while (b != 0) {
    const VkDeviceSize t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Divides before multiplying to keep the intermediate small. Neither argument may be 0;
// copyAlignment replaces zeros by 1.
VkDeviceSize lcm(VkDeviceSize a, VkDeviceSize b) { return a / gcd(a, b) * b; }

std::uint32_t unsigned32(std::int32_t n) { return static_cast<std::uint32_t>(n); }

}  // namespace

std::uint32_t imageLevels(const Plan& plan) {
  return unsigned32(plan.generate ? chainLength(plan.levels[0], true) : plan.levelCount);
}

VkDeviceSize copyAlignment(const VulkanDevice& device, int texelBytes) {
  VkDeviceSize optimal = device.properties.limits.optimalBufferCopyOffsetAlignment;
  if (optimal == 0) optimal = 1;
  // For 3-byte texels and an optimal alignment of 16: lcm(4, 3) is 12, and lcm(12, 16) is 48.
  return lcm(lcm(4, static_cast<VkDeviceSize>(texelBytes > 0 ? texelBytes : 1)), optimal);
}

// The format is checked and the staging reserved before the image is created, so a failure in
// either leaves no image to undo.
int ImageUpload::begin(const Plan& plan, std::uint32_t layers, bool cube, bool array) {
  plan_ = plan;
  const VulkanFormat format = planFormat(plan);
  if (plan.generate && !canGenerate(device_, format.format))
    return loadFailed(LOAD_ERROR_UNSUPPORTED);
  alignment_ = copyAlignment(device_, format.texelBytes);
  // The staging a whole image needs, each copy's alignment included.
  VkDeviceSize need = 0;
  // Levels of 1024 and 256 bytes with an alignment of 16 need 1040 + 272 = 1312, and six layers
  // 7872. This only sizes the ring: rows() moves to the next segment whenever one is full.
  for (int k = 0; k < plan.levelCount; ++k) need += plan.levelBytes(k) + alignment_;
  need *= layers;
  if (!ring_.reserve(device_, need)) return 0;

  image_ = DeviceImage();
  image_.format = format;
  image_.width = unsigned32(plan.levels[0].width);
  image_.height = unsigned32(plan.levels[0].height);
  image_.levels = imageLevels(plan);
  image_.layers = layers;
  image_.cube = cube;
  image_.array = array;
  if (!createImage(device_, image_)) return 0;
  const VkCommandBuffer cmd = commands();
  if (cmd == VK_NULL_HANDLE) {
    // Nothing has been recorded for the image yet, so it can go without waiting for the ring.
    destroy();
    return 0;
  }
  // Must precede every copy, since an image has to be in a layout that accepts transfers first.
  recordStartTransfers(device_, cmd, image_);
  return 1;
}

// Recording goes through here rather than the ring directly, so that serial_ follows the image
// from segment to segment and ends at its last submission.
VkCommandBuffer ImageUpload::commands() {
  const VkCommandBuffer cmd = ring_.commands();
  serial_ = ring_.serial();
  return cmd;
}

// Each turn does one of three things: copies the whole rows that fit, moves to a fresh segment,
// or, when even an empty segment is too short for a row, cuts that row up.
int ImageUpload::rows(std::uint32_t layer, int level, std::int32_t y, std::int32_t count,
                      const unsigned char* data) {
  const std::size_t rowBytes = plan_.rowBytes(level);
  const std::uint32_t width = unsigned32(plan_.levels[level].width);
  while (count > 0) {
    const VkDeviceSize room = ring_.room(alignment_);
    if (room >= rowBytes) {
      std::int32_t n = count;
      // With rows of 100 bytes, room for 350 and 10 rows to go, n is 3; the other 7 are taken in
      // later turns.
      if (VkDeviceSize{rowBytes} * unsigned32(n) > room) n = static_cast<std::int32_t>(room / rowBytes);
      const std::size_t bytes = rowBytes * static_cast<std::size_t>(n);
      const VkCommandBuffer cmd = commands();
      if (cmd == VK_NULL_HANDLE) return 0;
      VkDeviceSize offset = 0;
      std::memcpy(ring_.take(bytes, alignment_, &offset), data, bytes);
      recordCopy(device_, cmd, ring_.buffer(), offset, image_, layer, unsigned32(level), 0,
                 unsigned32(y), width, unsigned32(n));
      y += n;
      count -= n;
      data += bytes;
    } else if (!ring_.segmentEmpty()) {
      // No rows are consumed here: the loop asks for the room again in the new segment. Testing
      // for an empty segment first keeps an oversized row from going round forever.
      if (!ring_.next()) return 0;
    } else {
      // Not one whole row fits in a segment: the row in pieces.
      if (!copyPieces(layer, level, y, data)) return 0;
      ++y;
      --count;
      data += rowBytes;
    }
  }
  return 1;
}

// Each piece is a copy one row high, starting at its own x.
int ImageUpload::copyPieces(std::uint32_t layer, int level, std::int32_t y,
                            const unsigned char* row) {
  const std::uint32_t width = unsigned32(plan_.levels[level].width);
  const std::size_t texel = static_cast<std::size_t>(image_.format.texelBytes);
  std::uint32_t x = 0;
  while (x < width) {
    const VkDeviceSize room = ring_.room(alignment_);
    if (room < texel) {
      if (!ring_.next()) return 0;
      continue;
    }
    std::uint32_t n = width - x;
    // Cut at a whole texel: a row of 1000 texels of 4 bytes through 1024-byte segments goes as
    // 256, 256, 256 and 232.
    if (VkDeviceSize{n} * texel > room) n = static_cast<std::uint32_t>(room / texel);
    const VkCommandBuffer cmd = commands();
    if (cmd == VK_NULL_HANDLE) return 0;
    VkDeviceSize offset = 0;
    std::memcpy(ring_.take(n * texel, alignment_, &offset), row + x * texel, n * texel);
    recordCopy(device_, cmd, ring_.buffer(), offset, image_, layer, unsigned32(level), x,
               unsigned32(y), n, 1);
    x += n;
  }
  return 1;
}

// Needs begin() first, with the plan the image was prepared for. Only the plan's own levels are
// copied; a GPU chain is left to finish().
int ImageUpload::layer(std::uint32_t layer, const Image& image) {
  for (int k = 0; k < plan_.levelCount; ++k)
    if (!rows(layer, k, 0, plan_.levels[k].height, image.level(k))) return 0;
  return 1;
}

// Only records: the image is complete once the ring has submitted and finished this segment, for
// instance through drain().
int ImageUpload::finish() {
  const VkCommandBuffer cmd = commands();
  if (cmd == VK_NULL_HANDLE) return 0;
  // The chain reads the levels uploaded before it, and must be recorded before the final layout.
  if (plan_.generate) recordGenerate(device_, cmd, image_);
  recordFinish(device_, cmd, image_, plan_.generate);
  return 1;
}

void ImageUpload::handOver(VulkanTexture* texture) {
  texture->image = image_.image;
  texture->memory = image_.memory;
  texture->view = image_.view;
  texture->format = image_.format.format;
  texture->swizzle = image_.format.mapping();
  texture->width = image_.width;
  texture->height = image_.height;
  texture->levels = image_.levels;
  texture->layers = image_.layers;
  // Forgets the handles, so that the destructor neither closes the ring nor destroys an image the
  // texture now owns.
  image_ = DeviceImage();
}

}  // namespace detail
}  // namespace tavix
