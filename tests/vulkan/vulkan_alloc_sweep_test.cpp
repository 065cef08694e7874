// Every host allocation of the Vulkan entries, failed once (label alloc):
// each entry over a few files and options, its first, second, third ...
// allocation failing (failing_alloc.h: tavix's own, libpng's, zlib's, a
// FILE's, a thread's; never the Vulkan loader's, the validation layer's or
// lavapipe's), until the call no longer allocates. After each failure
// point:
// - the call returned (no exception left it) and each of its images either
//   failed with LOAD_ERROR_OUT_OF_MEMORY, its texture zeroed, or holds the
//   baseline's texels;
// - once the images are destroyed, no block it got is still held and no
//   Vulkan object it made is alive (counted by a table of entry points of
//   the test's own that allocates nothing);
// - the validation layer said nothing;
// - the next call, not armed, makes what the baseline made.
#include <tavix/vulkan.h>

#include <gtest/gtest.h>

#if defined(__linux__) && defined(__GLIBC__)
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/pipeline.h"
#include "cube_pictures.h"
#include "failing_alloc.h"
#include "vulkan_test.h"

namespace tavix_test {
namespace {

namespace failing = tavix_test::failing;

// ---- Objects counted with no allocation ----

std::atomic<int> liveObjects{0};
PFN_vkGetInstanceProcAddr realInstanceProcAddr = nullptr;
PFN_vkGetDeviceProcAddr realDeviceProcAddr = nullptr;

// A pair of entry points that make and destroy one kind of object, the
// real ones kept, ours counting.
#define TAVIX_COUNTED(Create, Destroy, Handle, CreateInfo)                                        \
  PFN_vk##Create real##Create = nullptr;                                                          \
  PFN_vk##Destroy real##Destroy = nullptr;                                                        \
  VKAPI_ATTR VkResult VKAPI_CALL counted##Create(VkDevice device, const CreateInfo* info,         \
                                                 const VkAllocationCallbacks* allocator,          \
                                                 Handle* out) {                                   \
    const VkResult r = real##Create(device, info, allocator, out);                                \
    if (r == VK_SUCCESS) ++liveObjects;                                                           \
    return r;                                                                                     \
  }                                                                                               \
  VKAPI_ATTR void VKAPI_CALL counted##Destroy(VkDevice device, Handle object,                     \
                                              const VkAllocationCallbacks* allocator) {           \
    if (object != VK_NULL_HANDLE) --liveObjects;                                                  \
    real##Destroy(device, object, allocator);                                                     \
  }

TAVIX_COUNTED(CreateImage, DestroyImage, VkImage, VkImageCreateInfo)
TAVIX_COUNTED(CreateImageView, DestroyImageView, VkImageView, VkImageViewCreateInfo)
TAVIX_COUNTED(CreateBuffer, DestroyBuffer, VkBuffer, VkBufferCreateInfo)
TAVIX_COUNTED(CreateCommandPool, DestroyCommandPool, VkCommandPool, VkCommandPoolCreateInfo)
TAVIX_COUNTED(CreateFence, DestroyFence, VkFence, VkFenceCreateInfo)
TAVIX_COUNTED(AllocateMemory, FreeMemory, VkDeviceMemory, VkMemoryAllocateInfo)
#undef TAVIX_COUNTED

#define TAVIX_INTERCEPT(Name)                                    \
  if (std::strcmp(name, "vk" #Name) == 0) {                      \
    real##Name = reinterpret_cast<PFN_vk##Name>(real);           \
    return reinterpret_cast<PFN_vkVoidFunction>(counted##Name);  \
  }

PFN_vkVoidFunction intercept(const char* name, PFN_vkVoidFunction real) {
  if (!real) return real;
  TAVIX_INTERCEPT(CreateImage)
  TAVIX_INTERCEPT(DestroyImage)
  TAVIX_INTERCEPT(CreateImageView)
  TAVIX_INTERCEPT(DestroyImageView)
  TAVIX_INTERCEPT(CreateBuffer)
  TAVIX_INTERCEPT(DestroyBuffer)
  TAVIX_INTERCEPT(CreateCommandPool)
  TAVIX_INTERCEPT(DestroyCommandPool)
  TAVIX_INTERCEPT(CreateFence)
  TAVIX_INTERCEPT(DestroyFence)
  TAVIX_INTERCEPT(AllocateMemory)
  TAVIX_INTERCEPT(FreeMemory)
  return real;
}
#undef TAVIX_INTERCEPT

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL countingDeviceProcAddr(VkDevice device, const char* name) {
  return intercept(name, realDeviceProcAddr(device, name));
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL countingInstanceProcAddr(VkInstance instance,
                                                                  const char* name) {
  if (std::strcmp(name, "vkGetDeviceProcAddr") == 0)
    return reinterpret_cast<PFN_vkVoidFunction>(countingDeviceProcAddr);
  return intercept(name, realInstanceProcAddr(instance, name));
}

tavix::VulkanContext countingContext() {
  const VulkanWorld& w = world();
  realInstanceProcAddr = vkGetInstanceProcAddr;
  realDeviceProcAddr = reinterpret_cast<PFN_vkGetDeviceProcAddr>(
      vkGetInstanceProcAddr(w.instance, "vkGetDeviceProcAddr"));
  tavix::VulkanContext vk;
  vk.instance = w.instance;
  vk.physicalDevice = w.physicalDevice;
  vk.device = w.device;
  vk.queue = w.queue;
  vk.queueFamily = w.family;
  vk.getInstanceProcAddr = countingInstanceProcAddr;
  vk.stagingBytes = 64 << 10;  // the ring goes round
  return vk;
}

// ---- The entries ----

// What a call made of each of its images: ok with the bytes of every level
// of every layer, or its reason.
struct Part {
  bool ok = false;
  tavix::LoadError reason = tavix::LOAD_ERROR_NONE;
  std::vector<Bytes> levels;
};

struct Made {
  std::vector<Part> parts;
  std::vector<std::string> problems;
};

struct Files {
  std::string rgba, rgb, grey16, square, cross;
  Bytes crossPng;
};

const Files& files() {
  static const Files f = [] {
    Files made;
    made.rgba = tempPng(distinctPicture(37, 23, 6));
    made.rgb = tempPng(photoLike(150, 90, 2, 3));
    made.grey16 = tempPng(encodePng(
        sampledImage(19, 12, 0, 16, [](std::uint32_t x, std::uint32_t y, int) {
          return (x * 3001u + y * 911u) & 0xFFFFu;
        })));
    made.square = tempPng(distinctPicture(16, 16, 4));
    made.crossPng = picture(FaceKind{8, 6, 8}, drawingOf(tavix::CUBE_CROSS_HORIZONTAL));
    made.cross = tempPng(made.crossPng);
    return made;
  }();
  return f;
}

// A texture read back (outside the armed window), then destroyed.
Part partOf(const tavix::VulkanContext& vk, int loaded, tavix::VulkanTexture& t) {
  Part p;
  p.ok = loaded != 0 && t.image != VK_NULL_HANDLE;
  p.reason = p.ok ? tavix::LOAD_ERROR_NONE : tavix::lastLoadError();
  if (p.ok)
    for (std::uint32_t layer = 0; layer < t.layers; ++layer)
      for (std::uint32_t level = 0; level < t.levels; ++level)
        p.levels.push_back(readLevel(t, layer, level));
  tavix::destroyVulkanTexture(vk, &t);
  return p;
}

using Run = Made (*)(const tavix::VulkanContext&, long failAt);

// The library's call alone is armed (failAt 0: counting only; -1: not at
// all); what the allocator saw is kept here.
failing::Tally lastTally;

template <typename Body>
auto armed(long failAt, Body&& body) {
  if (failAt >= 0) failing::arm(failAt);
  auto result = body();
  if (failAt >= 0) lastTally = failing::disarm();
  return result;
}

tavix::LoadOptions chain(bool linear = false) {
  tavix::LoadOptions o;
  o.mipmapMode = tavix::MIP_BUILD_AVERAGED;
  o.alphaMode = tavix::ALPHA_FROM_FILE;
  o.linearMipmaps = linear;
  o.keepChannels = true;
  o.keep16Bit = true;
  return o;
}

template <bool Memory>
Made single(const tavix::VulkanContext& vk, long failAt) {
  Made m;
  tavix::VulkanTexture t;
  const Bytes png = readFile(files().rgba);
  const int loaded = armed(failAt, [&] {
    return Memory ? tavix::loadPngVulkanMemory(vk, png.data(), png.size(), chain(true), &t, nullptr)
                  : tavix::loadPngVulkan(vk, files().rgba.c_str(), chain(), &t, nullptr);
  });
  if (!loaded && !zeroed(t)) m.problems.push_back("a failed load left its texture");
  m.parts.push_back(partOf(vk, loaded, t));
  return m;
}

Made large(const tavix::VulkanContext& vk, long failAt) {
  Made m;
  tavix::VulkanTexture t;
  const int loaded = armed(failAt, [&] {
    return tavix::loadPngVulkan(vk, files().rgb.c_str(), chain(), &t, nullptr);
  });
  m.parts.push_back(partOf(vk, loaded, t));
  return m;
}

template <int Threads>
Made batch(const tavix::VulkanContext& vk, long failAt) {
  Made m;
  const char* paths[2] = {files().grey16.c_str(), files().rgba.c_str()};
  tavix::VulkanTexture t[2];
  const int loaded = armed(failAt, [&] {
    return tavix::loadPngVulkanFiles(vk, paths, 2, chain(), t, nullptr, Threads);
  });
  const tavix::LoadError reason = tavix::lastLoadError();
  const int index = tavix::lastLoadErrorIndex();
  int counted = 0;
  for (int i = 0; i < 2; ++i) {
    Part p = partOf(vk, 1, t[i]);
    if (!p.ok) p.reason = index == i || index == -1 ? reason : tavix::LOAD_ERROR_NONE;
    counted += p.ok ? 1 : 0;
    m.parts.push_back(p);
  }
  if (loaded != counted) m.problems.push_back("the count differs from the images given");
  return m;
}

template <bool Cube>
Made layered(const tavix::VulkanContext& vk, long failAt) {
  Made m;
  const char* paths[6];
  for (const char*& p : paths) p = files().square.c_str();
  tavix::VulkanTexture t;
  const int loaded = armed(failAt, [&] {
    return Cube ? tavix::loadPngVulkanCubeMap(vk, paths, chain(), &t, nullptr, 2)
                : tavix::loadPngVulkanArray(vk, paths, 3, chain(), &t, nullptr, 1);
  });
  m.parts.push_back(partOf(vk, loaded, t));
  return m;
}

template <bool Memory>
Made cubeImage(const tavix::VulkanContext& vk, long failAt) {
  Made m;
  tavix::VulkanTexture t;
  const Bytes& png = files().crossPng;
  const int loaded = armed(failAt, [&] {
    return Memory ? tavix::loadPngVulkanCubeMapImageMemory(vk, png.data(), png.size(),
                                                          tavix::CUBE_CROSS_HORIZONTAL, chain(true),
                                                          &t, nullptr)
                  : tavix::loadPngVulkanCubeMapImage(vk, files().cross.c_str(),
                                                    tavix::CUBE_CROSS_HORIZONTAL, chain(), &t,
                                                    nullptr);
  });
  m.parts.push_back(partOf(vk, loaded, t));
  return m;
}

struct Case {
  const char* name;
  Run run;
  bool threads;          // allocations in an order that may change from run to run
  std::size_t bandBytes;  // 0: the library's own
  bool overlap;          // a decoding thread beside the calling one
};

const Case kCases[] = {
    {"loadPngVulkan", single<false>, false, 1024, false},
    {"loadPngVulkanMemory", single<true>, false, 0, false},
    {"loadPngVulkanDecodingThread", large, true, 8192, true},
    {"loadPngVulkanFiles", batch<1>, false, 0, false},
    {"loadPngVulkanFilesThreads", batch<2>, true, 0, false},
    {"loadPngVulkanCubeMap", layered<true>, true, 0, false},
    {"loadPngVulkanArray", layered<false>, false, 0, false},
    {"loadPngVulkanCubeMapImage", cubeImage<false>, false, 256, false},
    {"loadPngVulkanCubeMapImageMemory", cubeImage<true>, false, 0, false},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
std::string caseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

class VulkanSweep : public VulkanTest, public ::testing::WithParamInterface<Case> {
 protected:
  static std::vector<std::string> messages() { return takeMessages(); }
  void TearDown() override {
    tavix::detail::streamBandBytes = band_;
    tavix::detail::overlapBytes = overlap_;
    VulkanTest::TearDown();
  }
  std::size_t band_ = tavix::detail::streamBandBytes;
  std::size_t overlap_ = tavix::detail::overlapBytes;
};

// What a point's call must hold to: the baseline's images, or out of memory.
std::vector<std::string> compare(const Made& got, const Made& base,
                                 const std::vector<std::string>& messages) {
  std::vector<std::string> problems = got.problems;
  if (got.parts.size() != base.parts.size()) return {"not as many images as the baseline"};
  for (std::size_t i = 0; i < got.parts.size(); ++i) {
    const Part& p = got.parts[i];
    if (p.ok && p.levels != base.parts[i].levels)
      problems.push_back("image " + std::to_string(i) + " differs from the baseline's");
    if (!p.ok && p.reason != tavix::LOAD_ERROR_OUT_OF_MEMORY)
      problems.push_back("image " + std::to_string(i) + " failed with " +
                         tavix::loadErrorText(p.reason));
  }
  if (failing::blocksHeld() != 0) {
    std::string sizes;
    for (std::size_t size : failing::heldSizes()) sizes += " " + std::to_string(size);
    problems.push_back(std::to_string(failing::blocksHeld()) + " blocks still held:" + sizes);
  }
  if (liveObjects.load() != 0)
    problems.push_back(std::to_string(liveObjects.load()) + " Vulkan objects still alive");
  for (const std::string& m : messages) problems.push_back("validation: " + m);
  return problems;
}

std::string describe(const std::vector<std::string>& problems) {
  std::string out;
  for (const std::string& p : problems) out += "\n  " + p;
  return out;
}

TEST_P(VulkanSweep, EveryFailedAllocationFailsTheCallCleanly) {
  const char* why = nullptr;
  if (!failing::available(&why)) GTEST_SKIP() << why;
  const Case& c = GetParam();
  files();
  if (c.bandBytes) tavix::detail::streamBandBytes = c.bandBytes;
  tavix::detail::overlapBytes = c.overlap ? 1 : 0;
  const tavix::VulkanContext vk = countingContext();

  // What the process keeps is made, every library loaded, and the worker
  // threads' stacks (with what glibc keeps of their thread-local storage)
  // cached: twice, since the second call's threads take the stacks the
  // first left.
  c.run(vk, -1);
  c.run(vk, -1);
  failing::excludeDrivers();
  const Made base = c.run(vk, 0);
  const long counted = lastTally.counted;
  const std::vector<std::string> baseProblems = compare(base, base, messages());
  ASSERT_TRUE(baseProblems.empty()) << "the baseline:" << describe(baseProblems);
  for (const Part& p : base.parts) ASSERT_TRUE(p.ok) << tavix::loadErrorText(p.reason);
  ASSERT_GT(counted, 0) << "the call made no allocation the sweep counts";
  long points = 0;
  for (long n = 1; n < 100000; ++n) {
    const Made m = c.run(vk, n);
    const failing::Tally t = lastTally;
    std::vector<std::string> problems = compare(m, base, messages());
    const Made next = c.run(vk, -1);
    for (const std::string& q : compare(next, base, messages()))
      problems.push_back("next call: " + q);
    ASSERT_TRUE(problems.empty()) << "allocation " << n << " of " << counted
                                  << " failed:" << describe(problems);
    if (!t.failed) break;
    ++points;
  }
  // On one thread the same allocations come in the same order every time.
  if (!c.threads) {
    EXPECT_EQ(points, counted);
  }
  std::printf("%s: %ld failure points\n", c.name, points);
}

INSTANTIATE_TEST_SUITE_P(Entries, VulkanSweep, ::testing::ValuesIn(kCases), caseName);

}  // namespace
}  // namespace tavix_test

#else
TEST(VulkanSweep, SkippedOutsideLinuxWithGlibc) {
  GTEST_SKIP() << "the counting allocator replaces glibc's malloc";
}
#endif
