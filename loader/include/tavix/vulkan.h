// tavix for Vulkan: a PNG file to a finished VkImage in one call, with the
// decoding, gamma, fitting, alpha, chains and options of the GL entries
// (<tavix/loader.h>), through bounded staging memory.
//
//   #include <tavix/vulkan.h>
//   tavix::VulkanContext vk;               // the program's own objects
//   vk.instance = instance;
//   vk.physicalDevice = physicalDevice;
//   vk.device = device;
//   vk.queue = queue;
//   vk.queueFamily = family;
//   vk.getInstanceProcAddr = vkGetInstanceProcAddr;   // or volk's
//   tavix::LoadOptions options;
//   options.mipmapMode = tavix::MIP_BUILD_AVERAGED;
//   tavix::VulkanTexture texture;
//   if (!tavix::loadPngVulkan(vk, "wall.png", options, &texture, nullptr))
//     fprintf(stderr, "wall.png: %s\n", tavix::loadErrorText(tavix::lastLoadError()));
//   ... sample texture.view ...
//   tavix::destroyVulkanTexture(vk, &texture);
//
// Contract, in short:
// - The library (tavix::vulkan, tavix-vulkan.pc) links tavix::core and no
//   Vulkan loader: every Vulkan call goes through pointers fetched with
//   VulkanContext::getInstanceProcAddr and vkGetDeviceProcAddr, so a
//   program that loads Vulkan itself (volk) uses it as it is. It needs no
//   GL, no extension and no optional device feature: a Vulkan 1.1 device
//   (the program's instance made for 1.1 or later).
// - Results are integers: 1 (or the count of files loaded) for success, 0
//   for failure with the reason in lastLoadError() (<tavix/image.h>). No
//   exception leaves the library. A failed call leaves nothing behind:
//   every object it created is destroyed and the texture zeroed.
// - A call uses the queue (the program keeps it from other threads for the
//   call's length) and returns once its copies are complete: it waits on a
//   fence of its own, never on the queue or the device. The image is then
//   in VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, its writes made available
//   to shader reads and transfer reads that the program submits after the
//   call.
// - Host-visible memory: at most VulkanContext::stagingBytes in staging
//   buffers at once, however large the image; the decoded rows are copied
//   into mapped staging memory band by band as they are made and go to the
//   image as the staging fills, so no block of the whole image is ever on
//   the host for a single load (the batch, cube map and array entries
//   prepare each file whole on their workers, as the GL ones do).
// - Every rule of LoadOptions holds as for a GL texture, with the device in
//   place of the GL; the texels of every level are those decodePngFile
//   gives for the same options with DecodeOptions::minChannels set to the
//   format's channel count and maxSide to the device's (below).
// - Paths are UTF-8. The settings (screen gamma, colour key, alpha
//   callback) are taken when a call starts, as for a GL load.
#ifndef TAVIX_VULKAN_H
#define TAVIX_VULKAN_H

#include <cstddef>
#include <cstdint>

#include <vulkan/vulkan.h>

#include <tavix/export.h>
#include <tavix/image.h>

namespace tavix {

// The program's objects; tavix creates none of these and keeps none after
// a call.
struct VulkanContext {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  // The uploads go here; the program keeps it from other threads during a
  // call. Any queue with transfer work will do: a transfer-only queue loads
  // everything but MIP_GENERATE_GL, which needs graphics work.
  VkQueue queue = VK_NULL_HANDLE;
  std::uint32_t queueFamily = 0;  // the queue's family: the image is exclusive to it
  // From the program's Vulkan loader (or volk); required.
  PFN_vkGetInstanceProcAddr getInstanceProcAddr = nullptr;
  const VkAllocationCallbacks* allocator = nullptr;  // for every object tavix creates
  // Host-visible memory a call may hold at once in staging buffers; 0:
  // 16 MiB. Values below 64 KiB count as 64 KiB.
  VkDeviceSize stagingBytes = 0;
};

// What a load made. The program owns it: destroyVulkanTexture frees it
// (after the program's last use of it on the device).
struct VulkanTexture {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;  // its own, device-local where the device has such memory
  // 2D (cube for cube maps, 2D array for arrays), every level and layer,
  // with `swizzle`.
  VkImageView view = VK_NULL_HANDLE;
  VkFormat format = VK_FORMAT_UNDEFINED;
  VkComponentMapping swizzle = {};  // the view's
  std::uint32_t width = 0;          // level 0's sides
  std::uint32_t height = 0;
  std::uint32_t levels = 0;  // 1 for a single level (whatever its number), else the chain's
  std::uint32_t layers = 0;  // 1; 6 for a cube map; the file count for an array
};

// The image every entry makes: VK_IMAGE_TYPE_2D, optimal tiling, usage
// SAMPLED, TRANSFER_DST and TRANSFER_SRC (so the program can read it back
// or blit from it), one sample, sharing exclusive to queueFamily, memory of
// its own.
//
// Sides and levels: as the GL entries make them, with the device's
// maxImageDimension2D (rounded down to a power of two for fitted sides;
// keepSize keeps the file's sides up to maxImageDimension2D itself) in
// place of GL_MAX_TEXTURE_SIZE, and maxImageDimensionCube too for cube
// maps. A single level (mipmapMode 0 or more) is a one-level image, its
// number unused. The chain modes give every level down to 1 x 1, made by
// tavix (Vulkan's own halving, max(1, side / 2), is the GL's: kept sides
// halve so; fitted ones are powers of two). ImageInfo as the GL entries
// fill it, with internalFormat 0; `alpha` as for the file and options (0
// for RGB widened to RGBA).
//
// The format, chosen from what the device reports for optimal tiling: a
// format qualifies when it has SAMPLED_IMAGE, TRANSFER_DST and TRANSFER_SRC.
//   RGB (every classic load of a file without alpha; grey files unless
//   keepChannels)        R8G8B8_UNORM, else R8G8B8A8_UNORM with alpha 255
//   RGBA                 R8G8B8A8_UNORM
//   srgb                 the same as R8G8B8_SRGB, else R8G8B8A8_SRGB
//   keepChannels, grey   R8_UNORM, swizzle (R, R, R, ONE); else RGBA
//   keepChannels, grey with alpha (ALPHA_FROM_FILE)
//                        R8G8_UNORM, swizzle (R, R, R, G); else RGBA
//   keepChannels with srgb
//                        R8_SRGB / R8G8_SRGB with the swizzle, else R8G8B8A8_SRGB
//   keep16Bit (16-bit files)
//                        R16G16B16_UNORM, R16G16B16A16_UNORM, R16_UNORM and
//                        R16G16_UNORM (with keepChannels) as above, each
//                        widened to R16G16B16A16_UNORM where missing;
//                        LOAD_ERROR_UNSUPPORTED where that is missing too
// A case whose last choice is missing fails with LOAD_ERROR_UNSUPPORTED
// (every Vulkan device has R8_UNORM, R8G8_UNORM, R8G8B8A8_UNORM and its
// _SRGB form; the RGB and one- and two-channel sRGB forms are often
// missing; 16-bit formats may be). The swizzle is identity but for kept
// grey. Palette images load as RGB(A), as with every option set.
//
// MIP_GENERATE_GL: level 0 as usual, then the GPU makes the chain (blits of
// each level from the one above, with a linear filter) where the format has
// BLIT_SRC, BLIT_DST and SAMPLED_IMAGE_FILTER_LINEAR and the queue's family
// has graphics work; elsewhere LOAD_ERROR_UNSUPPORTED, before anything is
// created.
//
// Failures, beside the reasons of a GL load (a file that cannot be opened,
// not a PNG, damaged, invalid modes, out of host memory, too large):
// - LOAD_ERROR_DEVICE_REFUSED: a Vulkan call failed (out of device or host
//   memory, the device lost); lastLoadErrorMessage() names the result and
//   the call ("VK_ERROR_OUT_OF_DEVICE_MEMORY from vkAllocateMemory"). Also
//   when the device has no memory type for the image or the staging.
// - LOAD_ERROR_UNSUPPORTED: no format for the pixels, the device below
//   Vulkan 1.1, MIP_GENERATE_GL as above, an image the device cannot make
//   (vkGetPhysicalDeviceImageFormatProperties: more layers than it takes, a
//   resource too large), a queueFamily the device does not have.
// - LOAD_ERROR_INVALID_MODE: besides the modes, a context without
//   getInstanceProcAddr, instance, physical device, device or queue, or a
//   null texture pointer; nothing is read.
// A file found damaged after many bands (a cut IDAT, a bad CRC) fails with
// LOAD_ERROR_DAMAGED like any other failure: the copies under way are
// waited for, then everything is destroyed.

// One file (or `size` bytes at `data`, read in place) into a new image.
TAVIX_API int loadPngVulkan(const VulkanContext& vk, const char* path, const LoadOptions& options,
                            VulkanTexture* texture, ImageInfo* info);
TAVIX_API int loadPngVulkanMemory(const VulkanContext& vk, const void* data, std::size_t size,
                                  const LoadOptions& options, VulkanTexture* texture,
                                  ImageInfo* info);

// Many files, each into its own image, decoded on `threads` worker threads
// (0 or less: one per core; never more than there are files) while the
// calling thread uploads each as it is ready, as bindPngTextures does.
// textures[i] is paths[i]'s image, or zeroed where that file failed: a
// damaged file fails alone (so does one whose image the device refuses).
// Returns how many loaded; lastLoadError() and lastLoadErrorIndex() tell of
// the failed file that comes last in paths order (LOAD_ERROR_NONE and -1
// when every file loaded). infos may be null, else holds `count` records.
// count 0 or less: 0 and LOAD_ERROR_NONE; paths null: 0 and
// LOAD_ERROR_CANNOT_OPEN; textures null: LOAD_ERROR_INVALID_MODE; a context
// tavix cannot use fails before any file is read, with index -1. Invalid
// modes fail every file. A submission or wait the device refuses fails the
// files whose copies it held (or may have held) and every file after it:
// files whose copies were complete keep their images.
TAVIX_API int loadPngVulkanFiles(const VulkanContext& vk, const char* const* paths, int count,
                                 const LoadOptions& options, VulkanTexture* textures,
                                 ImageInfo* infos, int threads);

// A cube map from six square files, in the order +X, -X, +Y, -Y, +Z, -Z
// (layers 0 to 5, VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT, a cube view), and
// an array of `count` files (layer i from paths[i], a 2D array view), each
// decoded on `threads` workers. Every file must give the first file's sides
// and format (the first file's header decides; for a cube map its sides
// must be equal): else LOAD_ERROR_SIZE_MISMATCH with lastLoadErrorIndex()
// naming the file. They fail whole, as the GL entries do: one failed file
// fails the call (its reason, its index) and nothing is left. infos may be
// null, else holds six (`count`) records. Arrays of more layers than the
// device takes: LOAD_ERROR_UNSUPPORTED.
TAVIX_API int loadPngVulkanCubeMap(const VulkanContext& vk, const char* const paths[6],
                                   const LoadOptions& options, VulkanTexture* texture,
                                   ImageInfo* infos, int threads);
TAVIX_API int loadPngVulkanArray(const VulkanContext& vk, const char* const* paths, int count,
                                 const LoadOptions& options, VulkanTexture* texture,
                                 ImageInfo* infos, int threads);

// A cube map from one picture holding all six faces (CubeLayout, in
// <tavix/image.h>: the crosses and strips, each face's cell and turn as the
// GL's bindPngCubeMapImage takes them): the picture is decoded once, the
// faces cut from its rows as they arrive and streamed through the staging
// ring into their layers of one cube image, each face treated as a file of
// that face would be (fitting or kept size, alpha, options, chain). The
// picture's sides must be the layout's multiples of one square side: else
// LOAD_ERROR_SIZE_MISMATCH. A layout that is none or a null texture:
// LOAD_ERROR_INVALID_MODE before anything is read. Every other failure (as
// loadPngVulkanCubeMap's, damage found after some faces included) fails the
// whole call and leaves nothing; lastLoadErrorIndex() is -1. infos may be
// null, else holds six records, each as a file of that face would fill it
// (its width and height the face's side).
TAVIX_API int loadPngVulkanCubeMapImage(const VulkanContext& vk, const char* path,
                                        CubeLayout layout, const LoadOptions& options,
                                        VulkanTexture* texture, ImageInfo* infos);
TAVIX_API int loadPngVulkanCubeMapImageMemory(const VulkanContext& vk, const void* data,
                                              std::size_t size, CubeLayout layout,
                                              const LoadOptions& options,
                                              VulkanTexture* texture, ImageInfo* infos);

// Destroys the view, the image and its memory and zeroes the texture; a
// zeroed texture (or null): nothing happens. The program makes sure the
// device no longer uses it.
TAVIX_API void destroyVulkanTexture(const VulkanContext& vk, VulkanTexture* texture);

}  // namespace tavix

#endif  // TAVIX_VULKAN_H
