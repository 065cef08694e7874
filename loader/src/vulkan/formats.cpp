// Which Vulkan format each kind of pixels gets: a short list of candidates
// per request, the first the device has for optimal tiling with sampling
// and both transfers. Lists end in a four-channel format every Vulkan
// device has (R8G8B8A8 and its sRGB form), but for 16-bit samples, whose
// formats are optional.
#include "vulkan/formats.h"

namespace tavix {
namespace detail {

namespace {

// Maps a pixel request to a Vulkan format through constant candidate tables and the device's
// reported features. vulkanTarget runs chooseFormat for each combination of channels, depth and
// sRGB, and packs the results into a Target for the core. A plan made for that Target brings the
// choice back, and planFormat unpacks it without asking the device again. The packing and
// unpacking must therefore agree on the meaning of each word.
struct Candidate {
  VkFormat format;
  // Samples stored per texel, which can exceed the channels requested when a four-channel fallback
  // is taken.
  int channels;
  int texelBytes;
  VulkanSwizzle swizzle;
};

// Order is preference: the tightly packed format comes first, and the wider one is used only if
// the device lacks it.
constexpr Candidate kRgb8[] = {{VK_FORMAT_R8G8B8_UNORM, 3, 3, VulkanSwizzle::None},
                               {VK_FORMAT_R8G8B8A8_UNORM, 4, 4, VulkanSwizzle::None}};
constexpr Candidate kRgba8[] = {{VK_FORMAT_R8G8B8A8_UNORM, 4, 4, VulkanSwizzle::None}};
// Grey kept in one channel needs the view's swizzle to look grey; the four-channel fallback is
// read as it stands.
constexpr Candidate kGrey8[] = {{VK_FORMAT_R8_UNORM, 1, 1, VulkanSwizzle::Grey},
                                {VK_FORMAT_R8G8B8A8_UNORM, 4, 4, VulkanSwizzle::None}};
constexpr Candidate kGreyAlpha8[] = {{VK_FORMAT_R8G8_UNORM, 2, 2, VulkanSwizzle::GreyAlpha},
                                     {VK_FORMAT_R8G8B8A8_UNORM, 4, 4, VulkanSwizzle::None}};
constexpr Candidate kRgbSrgb[] = {{VK_FORMAT_R8G8B8_SRGB, 3, 3, VulkanSwizzle::None},
                                  {VK_FORMAT_R8G8B8A8_SRGB, 4, 4, VulkanSwizzle::None}};
constexpr Candidate kRgbaSrgb[] = {{VK_FORMAT_R8G8B8A8_SRGB, 4, 4, VulkanSwizzle::None}};
constexpr Candidate kGreySrgb[] = {{VK_FORMAT_R8_SRGB, 1, 1, VulkanSwizzle::Grey},
                                   {VK_FORMAT_R8G8B8A8_SRGB, 4, 4, VulkanSwizzle::None}};
constexpr Candidate kGreyAlphaSrgb[] = {{VK_FORMAT_R8G8_SRGB, 2, 2, VulkanSwizzle::GreyAlpha},
                                        {VK_FORMAT_R8G8B8A8_SRGB, 4, 4, VulkanSwizzle::None}};
// Two bytes per sample, so three channels take 6 bytes and four take 8.
constexpr Candidate kRgb16[] = {{VK_FORMAT_R16G16B16_UNORM, 3, 6, VulkanSwizzle::None},
                                {VK_FORMAT_R16G16B16A16_UNORM, 4, 8, VulkanSwizzle::None}};
constexpr Candidate kRgba16[] = {{VK_FORMAT_R16G16B16A16_UNORM, 4, 8, VulkanSwizzle::None}};
constexpr Candidate kGrey16[] = {{VK_FORMAT_R16_UNORM, 1, 2, VulkanSwizzle::Grey},
                                 {VK_FORMAT_R16G16B16A16_UNORM, 4, 8, VulkanSwizzle::None}};
constexpr Candidate kGreyAlpha16[] = {{VK_FORMAT_R16G16_UNORM, 2, 4, VulkanSwizzle::GreyAlpha},
                                      {VK_FORMAT_R16G16B16A16_UNORM, 4, 8, VulkanSwizzle::None}};

struct Candidates {
  const Candidate* list;
  int count;
};

// The length is deduced from the array, so adding a candidate to a list needs no count changed by
// hand.
template <int N>
constexpr Candidates of(const Candidate (&list)[N]) {
  return Candidates{list, N};
}

// Candidates per request: [channels - 1][srgb] at 8 bits; 16-bit samples
// are never sRGB (srgb reduces them to 8 bits first).
Candidates candidatesFor(const PixelRequest& r) {
  if (r.sixteen) {
    // An empty list makes chooseFormat return VK_FORMAT_UNDEFINED, which vulkanTarget turns into a
    // default entry.
    if (r.srgb) return Candidates{nullptr, 0};
    static constexpr Candidates k16[4] = {of(kGrey16), of(kGreyAlpha16), of(kRgb16), of(kRgba16)};
    // `channels` must be 1 to 4, as nothing here checks it; vulkanTarget asks for just those.
    return k16[r.channels - 1];
  }
  static constexpr Candidates k8[4][2] = {{of(kGrey8), of(kGreySrgb)},
                                          {of(kGreyAlpha8), of(kGreyAlphaSrgb)},
                                          {of(kRgb8), of(kRgbSrgb)},
                                          {of(kRgba8), of(kRgbaSrgb)}};
  return k8[r.channels - 1][r.srgb ? 1 : 0];
}

bool hasFeatures(const VulkanDevice& device, VkFormat format, VkFormatFeatureFlags features) {
  VkFormatProperties properties{};
  device.fn.vkGetPhysicalDeviceFormatProperties(device.context.physicalDevice, format, &properties);
  // Every requested bit must be present, and only optimal tiling counts: support in linear tiling
  // or for buffers doesn't help.
  return (properties.optimalTilingFeatures & features) == features;
}

std::int32_t powerOfTwoAtMost(std::uint32_t n) {
  // Doubles while the result still fits under `n`: 5000 gives 4096 and 16384 gives itself. The
  // loop's cap stops `p` at 2^30, the largest power of two a signed 32-bit integer holds.
  std::int32_t p = 1;
  while (p <= (1 << 29) && static_cast<std::uint32_t>(p) * 2 <= n) p *= 2;
  return n == 0 ? 0 : p;
}

}  // namespace

VkComponentMapping VulkanFormat::mapping() const {
  constexpr VkComponentSwizzle r = VK_COMPONENT_SWIZZLE_R;
  switch (swizzle) {
    // One stored sample feeds red, green and blue, with alpha fixed at one: a stored 0.25 is
    // sampled as (0.25, 0.25, 0.25, 1).
    case VulkanSwizzle::Grey: return VkComponentMapping{r, r, r, VK_COMPONENT_SWIZZLE_ONE};
    // The second stored sample sits in the green channel and is read as alpha.
    case VulkanSwizzle::GreyAlpha: return VkComponentMapping{r, r, r, VK_COMPONENT_SWIZZLE_G};
    default:
      return VkComponentMapping{VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                                VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};
  }
}

VulkanFormat chooseFormat(const VulkanDevice& device, const PixelRequest& request) {
  const Candidates c = candidatesFor(request);
  for (int i = 0; i < c.count; ++i) {
    const Candidate& k = c.list[i];
    // On a device without three-channel support, an 8-bit RGB request fails here for R8G8B8 and
    // takes R8G8B8A8 on the next turn.
    if (hasFeatures(device, k.format, kTextureFeatures))
      return VulkanFormat{k.format, k.channels, k.texelBytes, k.swizzle};
  }
  return VulkanFormat{};
}

void vulkanTarget(const VulkanDevice& device, bool cube, Target& target) {
  const VkPhysicalDeviceLimits& limits = device.properties.limits;
  std::uint32_t largest = limits.maxImageDimension2D;
  // A cube must satisfy both limits, so the smaller wins. With 16384 for 2D and 10000 for cubes,
  // `largest` is 10000, giving a maxSide of 8192 and a maxKeptSide of 10000.
  if (cube && limits.maxImageDimensionCube < largest) largest = limits.maxImageDimensionCube;
  // Keeps the value within a signed 32-bit integer for the cast to maxKeptSide.
  if (largest > (1u << 30)) largest = 1u << 30;
  target = Target();
  target.maxSide = powerOfTwoAtMost(largest);
  target.maxKeptSide = static_cast<std::int32_t>(largest);
  target.anySize = true;
  // Blits need a graphics queue. This covers the queue alone; whether a given format can be
  // blitted is canGenerate's question.
  target.generate = device.graphics();
  target.paletted = false;
  target.minChannels = 0;
  target.rowAlignment = 1;  // rows packed: a copy's row length is its width
  for (int c = 1; c <= 4; ++c)
    for (int sixteen = 0; sixteen < 2; ++sixteen)
      for (int srgb = 0; srgb < 2; ++srgb) {
        const VulkanFormat f = chooseFormat(device, PixelRequest{c, sixteen != 0, srgb != 0});
        // Indexed by channels less one, then depth, then sRGB, so 8-bit sRGB RGB is
        // formats[2][0][1].
        TargetFormat& t = target.formats[c - 1][sixteen][srgb];
        t = TargetFormat();
        // The entry stays as default-constructed, without a format in its words.
        if (f.format == VK_FORMAT_UNDEFINED) continue;
        t.channels = f.channels;
        t.code = 0;  // ImageInfo::internalFormat names GL formats only
        // Word order is format, swizzle, texel bytes; planFormat reads the same positions, so
        // change both together.
        t.words[0] = static_cast<std::uint32_t>(f.format);
        t.words[1] = static_cast<std::uint32_t>(f.swizzle);
        t.words[2] = static_cast<std::uint32_t>(f.texelBytes);
      }
}

// Meaningful only for a plan whose format came from vulkanTarget, since the words are cast back
// unchecked.
VulkanFormat planFormat(const Plan& plan) {
  VulkanFormat f;
  f.format = static_cast<VkFormat>(plan.format.words[0]);
  f.channels = plan.format.channels;
  f.swizzle = static_cast<VulkanSwizzle>(plan.format.words[1]);
  f.texelBytes = static_cast<int>(plan.format.words[2]);
  return f;
}

bool canGenerate(const VulkanDevice& device, VkFormat format) {
  // The queue is tested first, so without graphics work the driver isn't asked about the format.
  return device.graphics() && hasFeatures(device, format, kBlitFeatures);
}

const char* formatName(VkFormat format) {
  // The cases match the formats in the candidate tables; a new candidate needs its own case or it
  // is reported by the general name.
  switch (format) {
    case VK_FORMAT_R8_UNORM: return "VK_FORMAT_R8_UNORM";
    case VK_FORMAT_R8_SRGB: return "VK_FORMAT_R8_SRGB";
    case VK_FORMAT_R8G8_UNORM: return "VK_FORMAT_R8G8_UNORM";
    case VK_FORMAT_R8G8_SRGB: return "VK_FORMAT_R8G8_SRGB";
    case VK_FORMAT_R8G8B8_UNORM: return "VK_FORMAT_R8G8B8_UNORM";
    case VK_FORMAT_R8G8B8_SRGB: return "VK_FORMAT_R8G8B8_SRGB";
    case VK_FORMAT_R8G8B8A8_UNORM: return "VK_FORMAT_R8G8B8A8_UNORM";
    case VK_FORMAT_R8G8B8A8_SRGB: return "VK_FORMAT_R8G8B8A8_SRGB";
    case VK_FORMAT_R16_UNORM: return "VK_FORMAT_R16_UNORM";
    case VK_FORMAT_R16G16_UNORM: return "VK_FORMAT_R16G16_UNORM";
    case VK_FORMAT_R16G16B16_UNORM: return "VK_FORMAT_R16G16B16_UNORM";
    case VK_FORMAT_R16G16B16A16_UNORM: return "VK_FORMAT_R16G16B16A16_UNORM";
    default: return "a VkFormat";
  }
}

}  // namespace detail
}  // namespace tavix
