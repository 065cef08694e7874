// Loads of many files: the batch (each file its own image, failing alone),
// cube maps and arrays (one image, failing whole), on one thread and on
// worker threads, with refused calls swept through and a transfer-only
// queue.
#include <tavix/vulkan.h>

#include <cstring>
#include <string>
#include <vector>

#include "vulkan_test.h"

namespace tavix_test {
namespace {

using tavix::LoadOptions;
using tavix::VulkanTexture;

// Alpha comes from the file, and the mip chain is built by averaging unless the caller names
// another mode; chain(0) asks for level 0 alone.
LoadOptions chain(tavix::MipmapMode mode = tavix::MIP_BUILD_AVERAGED) {
  LoadOptions options;
  options.mipmapMode = mode;
  options.alphaMode = tavix::ALPHA_FROM_FILE;
  return options;
}

// Texels of `texture` (layer by layer) against each path decoded alone.
::testing::AssertionResult asDecoded(const VulkanTexture& texture,
                                     const std::vector<std::string>& paths,
                                     const LoadOptions& options) {
  // Sized once and never grown: `layers` keeps pointers into it, which a reallocation would leave
  // dangling.
  std::vector<tavix::DecodedImage> decoded(paths.size());
  std::vector<const tavix::DecodedImage*> layers;
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  // Each file is decoded to the format the texture really has; the first that fails ends the loop,
  // and its message is the one returned.
  for (std::size_t i = 0; i < paths.size() && result; ++i) {
    result = decodeAs(paths[i], options, texture.format, &decoded[i]);
    layers.push_back(&decoded[i]);
  }
  if (result) result = sameTexels(texture, layers);
  // Runs after success and failure alike, also over entries the loop never reached, which are
  // still as the vector made them.
  for (tavix::DecodedImage& d : decoded) tavix::freeDecodedImage(&d);
  return result;
}

// Files of several sizes and kinds, a damaged one at 3 and a missing one
// at 8.
std::vector<std::string> batchFiles() {
  std::vector<std::string> paths;
  // The {0, 0} pairs at 3 and 8 are never used as sizes; they keep the table in step with the
  // index, since those two entries take branches of their own.
  const std::uint32_t sides[][2] = {{17, 9}, {300, 200}, {64, 64}, {0, 0}, {1, 1},
                                    {513, 40}, {128, 700}, {33, 33}, {0, 0}, {90, 91}};
  for (int i = 0; i < 10; ++i) {
    if (i == 3) {
      // The 40 bytes taken off are the 12 of the IEND chunk and 28 before it, so the file still
      // opens and begins as a PNG, and the damage shows only at its end.
      const Bytes png = distinctPicture(100, 100, 2);
      paths.push_back(tempPng(Bytes(png.begin(), png.end() - 40)));  // cut before IEND
    } else if (i == 8) {
      paths.push_back("no such file.png");
    } else {
      // Neighbours differ in kind as well as in size: entry 1 is 300 x 200 of kind 6, entry 2 is
      // 64 x 64 of kind 2.
      paths.push_back(tempPng(distinctPicture(sides[i][0], sides[i][1], i % 2 ? 6 : 2)));
    }
  }
  return paths;
}

// The pointers are borrowed from the strings: `paths` must outlive the result and stay unchanged
// while it is in use.
std::vector<const char*> pointers(const std::vector<std::string>& paths) {
  std::vector<const char*> out;
  for (const std::string& p : paths) out.push_back(p.c_str());
  return out;
}

// The parameter is the thread count, handed to the loader as its last argument, so each test must
// hold on one thread and on several.
class VulkanBatch : public VulkanTest, public ::testing::WithParamInterface<int> {};

// Each file as its single load would make it; the damaged and the missing
// file fail alone, the last of them (in paths order) told.
TEST_P(VulkanBatch, EachFileAsItsSingleLoad) {
  const std::vector<std::string> paths = batchFiles();
  const std::vector<const char*> p = pointers(paths);
  const int n = static_cast<int>(p.size());
  std::vector<VulkanTexture> textures(n);
  std::vector<tavix::ImageInfo> infos(n);
  // A limit of 65536 bytes, checked against the peak below. The 300 x 200 picture alone is 180000
  // bytes at three bytes a texel, so it has to pass through in pieces.
  const tavix::VulkanContext vk = shimContext(64 << 10);
  const LoadOptions options = chain();
  // The return value counts the files loaded: ten less the two at 3 and 8. That it equals the
  // index expected below is chance.
  EXPECT_EQ(tavix::loadPngVulkanFiles(vk, p.data(), n, options, textures.data(), infos.data(),
                                      GetParam()),
            8);
  // The damaged file at 3 has another reason, so this also shows which failure is told. On four
  // threads file 3 may well finish after file 8, yet the order of the paths decides.
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_CANNOT_OPEN);
  EXPECT_EQ(tavix::lastLoadErrorIndex(), 8);
  EXPECT_LE(shim().hostVisiblePeak, VkDeviceSize{64} << 10);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    // A failed file leaves nothing to compare or destroy, only a texture that must be all zero.
    if (i == 3 || i == 8) {
      EXPECT_TRUE(zeroed(textures[i]));
      continue;
    }
    EXPECT_TRUE(asDecoded(textures[i], {paths[i]}, options));
    EXPECT_EQ(infos[i].textureWidth, static_cast<int>(textures[i].width));
    EXPECT_EQ(infos[i].levels, static_cast<int>(textures[i].levels));
    tavix::destroyVulkanTexture(vk, &textures[i]);
  }
}

// Every refusable call refused in turn: the file it belongs to fails alone
// (a refused submission or wait fails the files whose copies it held),
// every other file loads, and nothing of a failed file is left.
TEST_P(VulkanBatch, RefusedCallsFailTheirFiles) {
  std::vector<std::string> paths;
  // Widths of 120, 140, 160, 180 and 200: no two files share a size, so a texture put in another
  // file's place would show.
  for (int i = 0; i < 5; ++i) paths.push_back(tempPng(distinctPicture(120 + 20 * i, 90, 6)));
  const std::vector<const char*> p = pointers(paths);
  const int n = static_cast<int>(p.size());
  const tavix::VulkanContext vk = shimContext(64 << 10);
  std::vector<VulkanTexture> textures(n);
  // A run with nothing refused comes first: it proves the files load and counts the calls that can
  // fail, which sets the length of the sweep.
  ASSERT_EQ(tavix::loadPngVulkanFiles(vk, p.data(), n, chain(), textures.data(), nullptr, GetParam()), n);
  for (VulkanTexture& t : textures) tavix::destroyVulkanTexture(vk, &t);
  // Read before the loop, which replaces the shim and its counters on every pass.
  const int calls = shim().fallibleCalls;
  for (int k = 1; k <= calls; ++k) {
    // Starts the count of calls afresh; without it `failAt` would be measured against the calls of
    // earlier passes.
    shim() = Shim();
    shim().failAt = k;
    const int loaded =
        tavix::loadPngVulkanFiles(vk, p.data(), n, chain(), textures.data(), nullptr, GetParam());
    // Named only after the load, when the shim knows which call it refused. On several threads the
    // k-th call need not be the same one each time, so the checks go by its name, not by k.
    SCOPED_TRACE(shim().failedCall);
    EXPECT_LT(loaded, n);
    EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_DEVICE_REFUSED);
    int kept = 0;
    for (int i = 0; i < n; ++i) {
      if (textures[i].image == VK_NULL_HANDLE) {
        EXPECT_TRUE(zeroed(textures[i]));
        continue;
      }
      ++kept;
      // Comparing decodes the file again, so only every seventh pass does it (k = 7, 14, ...); the
      // other passes check counts and zeroed textures.
      if (k % 7 == 0) {
        EXPECT_TRUE(asDecoded(textures[i], {paths[i]}, chain()));
      }
      tavix::destroyVulkanTexture(vk, &textures[i]);
    }
    EXPECT_EQ(kept, loaded);
    // These five calls concern command buffers and fences, which can carry copies of several
    // files, so more than one may fail with them. After the refusal of some other call exactly
    // four of the five files must load.
    if (shim().failedCall != "vkQueueSubmit" && shim().failedCall != "vkWaitForFences" &&
        shim().failedCall != "vkEndCommandBuffer" && shim().failedCall != "vkResetFences" &&
        shim().failedCall != "vkBeginCommandBuffer") {
      EXPECT_EQ(loaded, n - 1) << "only the file of the refused call fails";
    }
    // Holds only after the loop above has destroyed the textures that did load; what is still
    // alive here belongs to a failed file.
    EXPECT_EQ(shim().liveObjects, 0);
  }
}

// The suffix makes the names end in 1Threads and 4Threads, so a failure tells at once whether it
// needs worker threads.
INSTANTIATE_TEST_SUITE_P(Threads, VulkanBatch, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::to_string(i.param) + "Threads";
                         });

TEST_F(VulkanTest, BatchArguments) {
  const tavix::VulkanContext vk = shimContext();
  const char* paths[1] = {"x.png"};
  VulkanTexture texture;
  // No files is no failure: the result is 0 with LOAD_ERROR_NONE. A caller therefore can't tell
  // failure from a return of 0 alone.
  EXPECT_EQ(tavix::loadPngVulkanFiles(vk, paths, 0, LoadOptions(), &texture, nullptr, 0), 0);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_NONE);
  EXPECT_EQ(tavix::loadPngVulkanFiles(vk, nullptr, 1, LoadOptions(), &texture, nullptr, 0), 0);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_CANNOT_OPEN);
  // A missing output array is told as an invalid argument, whatever the path holds.
  EXPECT_EQ(tavix::loadPngVulkanFiles(vk, paths, 1, LoadOptions(), nullptr, nullptr, 0), 0);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_INVALID_MODE);
  LoadOptions invalid;
  invalid.alphaMode = 9;
  // A file that can be read, so the invalid alpha mode is the only reason left for the load to
  // fail.
  const std::string good = std::string(TAVIX_PNGSUITE_DIR) + "/basn2c08.png";
  const char* one[1] = {good.c_str()};
  EXPECT_EQ(tavix::loadPngVulkanFiles(vk, one, 1, invalid, &texture, nullptr, 0), 0);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_INVALID_MODE);
  EXPECT_TRUE(zeroed(texture));
}

// ---- Cube maps and arrays ----

// Six faces of one size, each its own picture.
std::vector<std::string> faces(std::uint32_t side = 64) {
  // At a given texel and channel the faces are 41 apart: at (0, 0), channel 0, they hold 0, 41,
  // 82, 123, 164 and 205. No two agree anywhere, so swapped layers can't pass; x * y keeps the
  // pattern from being a plain slope.
  std::vector<std::string> out;
  for (std::uint32_t f = 0; f < 6; ++f)
    out.push_back(tempPng(encodePng(sampledImage(side, side, 6, 8, [f](std::uint32_t x, std::uint32_t y, int c) {
      return (x * 7 + y * 13 + f * 41 + unsigned(c) * 67 + x * y) % 256;
    }))));
  return out;
}

class VulkanLayered : public VulkanTest, public ::testing::WithParamInterface<int> {};

TEST_P(VulkanLayered, CubeMapFaceByFace) {
  const std::vector<std::string> paths = faces();
  const std::vector<const char*> p = pointers(paths);
  // At four bytes a texel the six level 0 faces come to 98304 bytes, more than the 65536 allowed
  // here, so they can't all be staged at once.
  const tavix::VulkanContext vk = shimContext(64 << 10);
  VulkanTexture cube;
  tavix::ImageInfo infos[6] = {};
  ASSERT_TRUE(tavix::loadPngVulkanCubeMap(vk, p.data(), chain(), &cube, infos, GetParam()))
      << tavix::loadErrorText(tavix::lastLoadError());
  EXPECT_EQ(cube.layers, 6u);
  // 64, 32, 16, 8, 4, 2 and 1.
  EXPECT_EQ(cube.levels, 7u);
  ASSERT_EQ(shim().images.size(), 1u);
  // Vulkan demands this flag at image creation before a cube view can be made of the layers.
  EXPECT_TRUE(shim().images[0].flags & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT);
  EXPECT_EQ(shim().images[0].arrayLayers, 6u);
  for (const tavix::ImageInfo& info : infos) EXPECT_EQ(info.textureWidth, 64);
  EXPECT_LE(shim().hostVisiblePeak, VkDeviceSize{64} << 10);
  EXPECT_TRUE(asDecoded(cube, paths, chain()));
  tavix::destroyVulkanTexture(vk, &cube);
}

TEST_P(VulkanLayered, ArrayLayerByLayer) {
  std::vector<std::string> paths = faces(48);
  // The first four faces serve as layers; unlike a cube map, an array takes its count from the
  // caller.
  paths.resize(4);
  const std::vector<const char*> p = pointers(paths);
  const tavix::VulkanContext vk = shimContext();
  LoadOptions options = chain(tavix::MIP_BUILD_SUBSAMPLED);
  // The same options go to the load and to the reference decode, so both are flipped before they
  // are compared.
  options.flipVertically = true;
  VulkanTexture array;
  ASSERT_TRUE(tavix::loadPngVulkanArray(vk, p.data(), 4, options, &array, nullptr, GetParam()));
  EXPECT_EQ(array.layers, 4u);
  EXPECT_TRUE(asDecoded(array, paths, options));
  tavix::destroyVulkanTexture(vk, &array);
  // One layer is an array all the same; the GPU's chain covers every layer.
  ASSERT_TRUE(tavix::loadPngVulkanArray(vk, p.data(), 1, chain(tavix::MIP_GENERATE_GL), &array,
                                        nullptr, GetParam()));
  EXPECT_EQ(array.layers, 1u);
  // Unfitted, 48 would give only six levels: 48, 24, 12, 6, 3 and 1.
  EXPECT_EQ(array.levels, 7u);  // 48 x 48 fitted to 64 x 64
  // The reference is decoded without a chain: the levels below 0 come from the GPU here, and
  // tavix's own decode has no counterpart for them.
  LoadOptions level0 = chain(0);
  EXPECT_TRUE(asDecoded(array, {paths[0]}, level0));
  tavix::destroyVulkanTexture(vk, &array);
}

// A face that does not match the first, is not square, or is damaged
// fails the whole call with its index; nothing is left.
TEST_P(VulkanLayered, OneBadFileFailsTheWhole) {
  // `index` does two jobs: it picks the file to replace and is the index the loader must report.
  // `cube` picks the entry point.
  struct Case {
    const char* name;
    int index;
    tavix::LoadError reason;
    bool cube;
  };
  const Bytes small = distinctPicture(32, 32, 6);
  const Bytes grey = distinctPicture(64, 64, 0);
  const Bytes wide = distinctPicture(64, 32, 6);
  const Bytes good = distinctPicture(64, 64, 6);
  const Case cases[] = {{"smaller face", 3, tavix::LOAD_ERROR_SIZE_MISMATCH, true},
                        {"kept grey face", 2, tavix::LOAD_ERROR_SIZE_MISMATCH, true},
                        {"not square", 0, tavix::LOAD_ERROR_SIZE_MISMATCH, true},
                        {"damaged face", 4, tavix::LOAD_ERROR_DAMAGED, true},
                        {"missing layer", 1, tavix::LOAD_ERROR_CANNOT_OPEN, false}};
  LoadOptions options = chain();
  // The grey face has the right size; it can only mismatch because its channels are kept as the
  // file has them.
  options.keepChannels = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One good file on disk, named six times; a case then swaps a single entry.
    std::vector<std::string> paths(6, tempPng(good));
    // The index alone selects the replacement, so a new case needs an index no other case has, and
    // a line here.
    if (c.index == 3) paths[3] = tempPng(small);
    if (c.index == 2) paths[2] = tempPng(grey);
    if (c.index == 0) paths[0] = tempPng(wide);
    if (c.index == 4) paths[4] = tempPng(Bytes(good.begin(), good.end() - 30));
    if (c.index == 1) paths[1] = "no such file.png";
    const std::vector<const char*> p = pointers(paths);
    VulkanTexture texture;
    const tavix::VulkanContext vk = shimContext();
    EXPECT_FALSE(c.cube ? tavix::loadPngVulkanCubeMap(vk, p.data(), options, &texture, nullptr, GetParam())
                        : tavix::loadPngVulkanArray(vk, p.data(), 6, options, &texture, nullptr, GetParam()));
    EXPECT_EQ(tavix::lastLoadError(), c.reason);
    EXPECT_EQ(tavix::lastLoadErrorIndex(), c.index);
    EXPECT_TRUE(zeroed(texture));
    EXPECT_EQ(shim().liveObjects, 0);
  }
  // More layers than the device takes.
  shim().maxImageArrayLayers = 2;
  // The files are good and alike, so three layers against a limit of two is all that can be
  // refused.
  std::vector<std::string> paths(3, tempPng(good));
  const std::vector<const char*> p = pointers(paths);
  VulkanTexture texture;
  EXPECT_FALSE(tavix::loadPngVulkanArray(shimContext(), p.data(), 3, options, &texture, nullptr, GetParam()));
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_UNSUPPORTED);
}

// Every refusable call refused in turn: the cube map fails whole.
TEST_P(VulkanLayered, RefusedCallsFailTheWhole) {
  const std::vector<std::string> paths = faces(40);
  const std::vector<const char*> p = pointers(paths);
  const tavix::VulkanContext vk = shimContext(64 << 10);
  VulkanTexture cube;
  // As in the batch, a clean run counts the calls to sweep through.
  ASSERT_TRUE(tavix::loadPngVulkanCubeMap(vk, p.data(), chain(), &cube, nullptr, GetParam()));
  tavix::destroyVulkanTexture(vk, &cube);
  const int calls = shim().fallibleCalls;
  for (int k = 1; k <= calls; ++k) {
    shim() = Shim();
    shim().failAt = k;
    // A fixed result makes the whole message predictable, for example "VK_ERROR_DEVICE_LOST from
    // vkQueueSubmit".
    shim().failWith = VK_ERROR_DEVICE_LOST;
    EXPECT_FALSE(tavix::loadPngVulkanCubeMap(vk, p.data(), chain(), &cube, nullptr, GetParam()));
    SCOPED_TRACE(shim().failedCall);
    EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_DEVICE_REFUSED);
    EXPECT_EQ(tavix::lastLoadErrorMessage(), "VK_ERROR_DEVICE_LOST from " + shim().failedCall);
    // Zeroed even when the refusal comes after some faces were copied: a cube map is never handed
    // out in part.
    EXPECT_TRUE(zeroed(cube));
    EXPECT_EQ(shim().liveObjects, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, VulkanLayered, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::to_string(i.param) + "Threads";
                         });

// Through a queue of a transfer-only family: tavix's chains, a batch and a
// cube map load; only the GPU's chain is refused.
TEST_F(VulkanTest, BatchAndLayeredThroughATransferOnlyQueue) {
  // Vulkan allows image blits only on graphics queues, whereas plain copies from a buffer also
  // work on a transfer queue.
  shim().transferOnly = true;
  const std::vector<std::string> paths = faces(32);
  const std::vector<const char*> p = pointers(paths);
  const tavix::VulkanContext vk = shimContext();
  std::vector<VulkanTexture> textures(6);
  ASSERT_EQ(tavix::loadPngVulkanFiles(vk, p.data(), 6, chain(), textures.data(), nullptr, 3), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(asDecoded(textures[i], {paths[i]}, chain()));
    tavix::destroyVulkanTexture(vk, &textures[i]);
  }
  VulkanTexture cube;
  ASSERT_TRUE(tavix::loadPngVulkanCubeMap(vk, p.data(), chain(), &cube, nullptr, 3));
  EXPECT_TRUE(asDecoded(cube, paths, chain()));
  tavix::destroyVulkanTexture(vk, &cube);
  // The same six files loaded a moment ago, so the mode alone brings the refusal.
  EXPECT_FALSE(tavix::loadPngVulkanCubeMap(vk, p.data(), chain(tavix::MIP_GENERATE_GL), &cube, nullptr, 3));
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_UNSUPPORTED);
}

}  // namespace
}  // namespace tavix_test
