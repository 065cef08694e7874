// Failures of single loads: every refused Vulkan call undone, files found
// damaged after many bands, contexts tavix cannot use. A failed load
// leaves nothing: the texture zeroed, every object destroyed (the shim
// counts them; TearDown checks), the validation layer silent.
#include <tavix/vulkan.h>

#include <cstring>
#include <string>

#include "core/pipeline.h"
#include "vulkan_test.h"

namespace tavix_test {
namespace {

using tavix::LoadOptions;
using tavix::VulkanTexture;

class VulkanFailureTest : public VulkanTest {
 protected:
  void TearDown() override {
    tavix::detail::streamBandBytes = std::size_t{768} << 10;
    VulkanTest::TearDown();
  }
};

// A texture holding something that is no image, for the entries to zero.
VulkanTexture garbage() {
  VulkanTexture t;
  t.image = reinterpret_cast<VkImage>(std::uintptr_t{0x5a5a});
  t.view = reinterpret_cast<VkImageView>(std::uintptr_t{0x5a5a});
  t.width = t.height = t.levels = t.layers = 7;
  return t;
}

LoadOptions chain() {
  LoadOptions options;
  options.mipmapMode = tavix::MIP_BUILD_AVERAGED;
  options.alphaMode = tavix::ALPHA_FROM_FILE;
  return options;
}

// Every call that can fail, failed in turn (out of device memory, or the
// device lost): the load fails with LOAD_ERROR_DEVICE_REFUSED naming the
// result and the call, and leaves nothing, wherever the call came (the
// image, the staging, a submission with copies in flight, a wait).
TEST_F(VulkanFailureTest, EveryRefusedCallIsUndone) {
  const std::string path = tempPng(distinctPicture(300, 500, 6));
  const tavix::VulkanContext vk = shimContext(64 << 10);
  VulkanTexture texture;
  ASSERT_TRUE(tavix::loadPngVulkan(vk, path.c_str(), chain(), &texture, nullptr));
  tavix::destroyVulkanTexture(vk, &texture);
  const int calls = shim().fallibleCalls;
  ASSERT_GT(shim().submits, 4);
  ASSERT_GT(calls, 20);
  for (int n = 1; n <= calls; ++n) {
    shim() = Shim();
    shim().failAt = n;
    shim().failWith = n % 2 ? VK_ERROR_OUT_OF_DEVICE_MEMORY : VK_ERROR_DEVICE_LOST;
    texture = garbage();
    tavix::ImageInfo info{};
    EXPECT_FALSE(tavix::loadPngVulkan(vk, path.c_str(), chain(), &texture, &info)) << n;
    SCOPED_TRACE(shim().failedCall);
    EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_DEVICE_REFUSED);
    const std::string want = std::string(n % 2 ? "VK_ERROR_OUT_OF_DEVICE_MEMORY" : "VK_ERROR_DEVICE_LOST") +
                             " from " + shim().failedCall;
    EXPECT_EQ(tavix::lastLoadErrorMessage(), want);
    EXPECT_TRUE(zeroed(texture));
    EXPECT_EQ(shim().liveObjects, 0);
    EXPECT_EQ(info.width, 300);
  }
  // And the device is as good as before.
  shim() = Shim();
  ASSERT_TRUE(tavix::loadPngVulkan(vk, path.c_str(), chain(), &texture, nullptr));
  tavix::destroyVulkanTexture(vk, &texture);
}

// Where the last IDAT chunk's data is.
std::size_t lastIdatData(const Bytes& png, std::size_t* length) {
  std::size_t at = 8, found = 0;
  while (at + 12 <= png.size()) {
    const std::size_t n = (std::size_t{png[at]} << 24) | (std::size_t{png[at + 1]} << 16) |
                          (std::size_t{png[at + 2]} << 8) | png[at + 3];
    if (std::memcmp(&png[at + 4], "IDAT", 4) == 0 && n > 0) {
      found = at + 8;
      *length = n;
    }
    at += n + 12;
  }
  return found;
}

struct Damage {
  const char* name;
  Bytes (*make)(const Bytes&);
};

const Damage kDamage[] = {
    {"CutInTheImageData", [](const Bytes& png) {
       std::size_t length = 0;
       const std::size_t at = lastIdatData(png, &length);
       return Bytes(png.begin(), png.begin() + static_cast<long>(at + length / 2));
     }},
    {"BadCrcInTheLastChunk", [](const Bytes& png) {
       Bytes out = png;
       std::size_t length = 0;
       out[lastIdatData(png, &length) + length / 2] ^= 0x40;
       return out;
     }},
};

// Found damaged after many bands went up (bands of 16 KiB; and a large
// image that decodes on a thread of its own beside the copies): the
// copies in flight are waited for, then everything goes.
TEST_F(VulkanFailureTest, DamagedAfterManyBands) {
  tavix::detail::streamBandBytes = 16 << 10;
  struct Picture {
    std::uint32_t width, height;
  };
  for (const Picture p : {Picture{256, 1024}, Picture{2048, 1100}}) {
    const Bytes png = distinctPicture(p.width, p.height, 2);
    for (const Damage& d : kDamage) {
      SCOPED_TRACE(std::string(d.name) + " " + std::to_string(p.width));
      const Bytes damaged = d.make(png);
      for (int fromMemory = 0; fromMemory < 2; ++fromMemory) {
        shim() = Shim();
        VulkanTexture texture;
        const tavix::VulkanContext vk = shimContext(256 << 10);
        const int ok = fromMemory ? tavix::loadPngVulkanMemory(vk, damaged.data(), damaged.size(),
                                                               chain(), &texture, nullptr)
                                  : tavix::loadPngVulkan(vk, tempPng(damaged).c_str(), chain(),
                                                         &texture, nullptr);
        EXPECT_FALSE(ok);
        EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_DAMAGED);
        EXPECT_GT(shim().submits, 2) << "the damage was found before copies went up";
        EXPECT_TRUE(zeroed(texture));
        EXPECT_EQ(shim().liveObjects, 0);
      }
    }
  }
}

// Contexts and arguments tavix cannot use fail before anything is read or
// made, the texture zeroed.
TEST_F(VulkanFailureTest, UnusableContexts) {
  const std::string path = std::string(TAVIX_PNGSUITE_DIR) + "/basn2c08.png";
  struct Case {
    const char* name;
    void (*change)(tavix::VulkanContext&);
    tavix::LoadError reason;
  };
  const Case cases[] = {
      {"no lookup", [](tavix::VulkanContext& vk) { vk.getInstanceProcAddr = nullptr; }, tavix::LOAD_ERROR_INVALID_MODE},
      {"no device", [](tavix::VulkanContext& vk) { vk.device = VK_NULL_HANDLE; }, tavix::LOAD_ERROR_INVALID_MODE},
      {"no queue", [](tavix::VulkanContext& vk) { vk.queue = VK_NULL_HANDLE; }, tavix::LOAD_ERROR_INVALID_MODE},
      {"no such family", [](tavix::VulkanContext& vk) { vk.queueFamily = 7; }, tavix::LOAD_ERROR_UNSUPPORTED},
      {"Vulkan 1.0", [](tavix::VulkanContext&) { shim().apiVersion = VK_API_VERSION_1_0; }, tavix::LOAD_ERROR_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shim() = Shim();
    tavix::VulkanContext vk = shimContext();
    c.change(vk);
    VulkanTexture texture;
    texture = garbage();
    tavix::ImageInfo info{};
    EXPECT_FALSE(tavix::loadPngVulkan(vk, path.c_str(), LoadOptions(), &texture, &info));
    EXPECT_EQ(tavix::lastLoadError(), c.reason);
    EXPECT_TRUE(zeroed(texture));
    EXPECT_EQ(info.width, 0) << "the file was read";
  }
  shim() = Shim();
  const tavix::VulkanContext vk = shimContext();
  EXPECT_FALSE(tavix::loadPngVulkan(vk, path.c_str(), LoadOptions(), nullptr, nullptr));
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_INVALID_MODE);
  VulkanTexture texture;
  EXPECT_FALSE(tavix::loadPngVulkan(vk, "no such file.png", LoadOptions(), &texture, nullptr));
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_CANNOT_OPEN);
  EXPECT_FALSE(tavix::loadPngVulkan(vk, nullptr, LoadOptions(), &texture, nullptr));
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_CANNOT_OPEN);
  EXPECT_FALSE(tavix::loadPngVulkanMemory(vk, nullptr, 10, LoadOptions(), &texture, nullptr));
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_CANNOT_OPEN);
  const char text[] = "not a PNG file at all";
  EXPECT_FALSE(tavix::loadPngVulkanMemory(vk, text, sizeof text, LoadOptions(), &texture, nullptr));
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_NOT_PNG);
  LoadOptions invalid;
  invalid.mipmapMode = -4;
  EXPECT_FALSE(tavix::loadPngVulkan(vk, path.c_str(), invalid, &texture, nullptr));
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_INVALID_MODE);
  invalid = LoadOptions();
  invalid.alphaMode = 8;
  EXPECT_FALSE(tavix::loadPngVulkan(vk, path.c_str(), invalid, &texture, nullptr));
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_INVALID_MODE);
  EXPECT_TRUE(zeroed(texture));
  EXPECT_TRUE(shim().images.empty());
}

// A success after a failure clears the reason.
TEST_F(VulkanFailureTest, SuccessClearsTheReason) {
  const tavix::VulkanContext vk = shimContext();
  VulkanTexture texture;
  EXPECT_FALSE(tavix::loadPngVulkan(vk, "no such file.png", LoadOptions(), &texture, nullptr));
  const std::string path = std::string(TAVIX_PNGSUITE_DIR) + "/basn2c08.png";
  ASSERT_TRUE(tavix::loadPngVulkan(vk, path.c_str(), LoadOptions(), &texture, nullptr));
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_NONE);
  EXPECT_EQ(tavix::lastLoadErrorIndex(), -1);
  tavix::destroyVulkanTexture(vk, &texture);
}

}  // namespace
}  // namespace tavix_test
