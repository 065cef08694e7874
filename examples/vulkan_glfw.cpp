// A PNG on screen with Vulkan: a GLFW window, the picture loaded with
// tavix::vulkan (its whole chain built by tavix) and drawn with one
// triangle over the window, sampled through a combined image sampler.
//
//   vulkan_glfw PICTURE.png
//
// The window takes the picture's sides (halved until it fits in 1024 x 768).
// The program prints "Size=W,H Depth=D Alpha=A" (the file's sides and bit
// depth, the image's alpha bits) and shows the picture until Esc is pressed
// or the window is closed: exit status 0. A file that does not load prints
// why and ends with status 1; no Vulkan device that presents, status 3.
//
// Build it against an installed tavix with examples/CMakeLists.txt (GLFW 3.3
// and the Vulkan loader; Debian: libglfw3-dev, libvulkan-dev). The shaders'
// SPIR-V is in vulkan_glfw_shaders.h, made from shaders/ by
// shaders/generate.sh.
#include <tavix/vulkan.h>

#define GLFW_INCLUDE_VULKAN
#include <GLFW/glfw3.h>

#include <cstdio>
#include <vector>

#include "vulkan_glfw_shaders.h"

namespace {

// The Vulkan handles that live as long as the program. main fills them in dependency order:
// instance, surface, then physical and family through pickDevice, then device and queue. There is
// no destructor, so main destroys the device, surface and instance itself, in that order.
struct Gpu {
  VkInstance instance = VK_NULL_HANDLE;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  // Index of the one family used for drawing and presenting. The device's queue, the command pool
  // and the context given to tavix must all use this same index.
  std::uint32_t family = 0;
};

// The swapchain and what is made for its images.
struct Chain {
  // Every handle starts null and both vectors start empty. destroyChain relies on this to tell
  // what a half-finished makeChain has created.
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  VkFormat format = VK_FORMAT_UNDEFINED;
  // Size in pixels of the swapchain images. The viewport, framebuffers and render area use it, and
  // main compares it with the window's framebuffer to notice a resize.
  VkExtent2D extent{};
  VkRenderPass pass = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  // One view and one framebuffer per swapchain image, in the order of the images, so the index
  // from vkAcquireNextImageKHR selects the right framebuffer.
  std::vector<VkImageView> views;
  std::vector<VkFramebuffer> framebuffers;
};

// Only VK_SUCCESS counts as success; positive status codes such as VK_SUBOPTIMAL_KHR would be
// reported as failures. That is why main examines the acquire and present results itself instead
// of passing them here.
bool ok(VkResult result, const char* what) {
  if (result == VK_SUCCESS) return true;
  std::fprintf(stderr, "%s failed (%d)\n", what, static_cast<int>(result));
  return false;
}

// A device with a queue family that draws and presents to the surface.
bool pickDevice(Gpu& gpu) {
  std::uint32_t count = 0;
  // The first call asks for the count alone, the second fills the vector sized from it. The
  // instance and surface must both exist before this function runs.
  vkEnumeratePhysicalDevices(gpu.instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  vkEnumeratePhysicalDevices(gpu.instance, &count, devices.data());
  for (VkPhysicalDevice d : devices) {
    std::uint32_t n = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(d, &n, nullptr);
    std::vector<VkQueueFamilyProperties> families(n);
    vkGetPhysicalDeviceQueueFamilyProperties(d, &n, families.data());
    for (std::uint32_t f = 0; f < n; ++f) {
      VkBool32 present = VK_FALSE;
      vkGetPhysicalDeviceSurfaceSupportKHR(d, f, gpu.surface, &present);
      // Both abilities must be in the same family, since the program creates a single queue. The
      // first match in enumeration order wins, with no preference between kinds of device.
      if ((families[f].queueFlags & VK_QUEUE_GRAPHICS_BIT) && present) {
        gpu.physical = d;
        gpu.family = f;
        return true;
      }
    }
  }
  return false;
}

// Wraps SPIR-V words in a module that the caller must destroy. The size is in bytes, not words,
// which is why makeChain passes sizeof of the whole arrays.
VkShaderModule shaderModule(VkDevice device, const std::uint32_t* code, std::size_t bytes) {
  VkShaderModuleCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  info.codeSize = bytes;
  info.pCode = code;
  VkShaderModule module = VK_NULL_HANDLE;
  vkCreateShaderModule(device, &info, nullptr, &module);
  return module;
}

// Frees whatever part of a chain exists, users before the things they use: framebuffers refer to
// the views and the pass, and views refer to images owned by the swapchain. The device must have
// finished with all of it first. Resetting the struct at the end lets a second call on the same
// chain do nothing, as happens when the program ends after a failed rebuild.
void destroyChain(const Gpu& gpu, Chain& chain) {
  for (VkFramebuffer f : chain.framebuffers) vkDestroyFramebuffer(gpu.device, f, nullptr);
  for (VkImageView v : chain.views) vkDestroyImageView(gpu.device, v, nullptr);
  if (chain.pipeline) vkDestroyPipeline(gpu.device, chain.pipeline, nullptr);
  if (chain.pass) vkDestroyRenderPass(gpu.device, chain.pass, nullptr);
  if (chain.swapchain) vkDestroySwapchainKHR(gpu.device, chain.swapchain, nullptr);
  chain = Chain();
}

// Builds the swapchain, render pass, pipeline, views and framebuffers, in that order, into a chain
// that must be empty on entry. On failure it returns false and leaves what it has made in the
// chain, so the caller must run destroyChain. The layout belongs to main and outlives each
// rebuild.
bool makeChain(const Gpu& gpu, GLFWwindow* window, VkPipelineLayout layout, Chain& chain) {
  VkSurfaceCapabilitiesKHR caps{};
  vkGetPhysicalDeviceSurfaceCapabilitiesKHR(gpu.physical, gpu.surface, &caps);
  std::uint32_t n = 0;
  vkGetPhysicalDeviceSurfaceFormatsKHR(gpu.physical, gpu.surface, &n, nullptr);
  std::vector<VkSurfaceFormatKHR> formats(n);
  vkGetPhysicalDeviceSurfaceFormatsKHR(gpu.physical, gpu.surface, &n, formats.data());
  if (formats.empty()) return false;
  // The picture's samples as they are (tavix has corrected them for the
  // display): a UNORM swapchain.
  VkSurfaceFormatKHR format = formats[0];
  // There is no break, so the last matching format in the list is taken. If none matches, the
  // surface's first format stays in use.
  for (const VkSurfaceFormatKHR& f : formats)
    if (f.format == VK_FORMAT_B8G8R8A8_UNORM || f.format == VK_FORMAT_R8G8B8A8_UNORM) format = f;
  int width = 0, height = 0;
  // The framebuffer size is in pixels, whereas the window size is in screen coordinates and can
  // differ on scaled displays.
  glfwGetFramebufferSize(window, &width, &height);
  chain.extent = caps.currentExtent;
  // This special width means the surface has no size of its own and takes the swapchain's, so the
  // window's framebuffer size is used instead.
  if (chain.extent.width == 0xFFFFFFFFu)
    chain.extent = VkExtent2D{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  // A swapchain may not have a zero side. Returning here, before anything is created, lets main
  // try again on a later pass of its loop.
  if (chain.extent.width == 0 || chain.extent.height == 0) return false;
  chain.format = format.format;

  VkSwapchainCreateInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
  info.surface = gpu.surface;
  // One image more than the minimum, so that acquiring is less likely to wait for the driver. A
  // maxImageCount of 0 means no limit: min 2 and max 0 gives 3, min 2 and max 3 gives 3, but min 3
  // and max 3 stays at 3.
  info.minImageCount = caps.maxImageCount == 0 || caps.minImageCount + 1 <= caps.maxImageCount
                           ? caps.minImageCount + 1
                           : caps.minImageCount;
  info.imageFormat = format.format;
  info.imageColorSpace = format.colorSpace;
  info.imageExtent = chain.extent;
  info.imageArrayLayers = 1;
  info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  // Exclusive sharing is enough because a single queue family both draws and presents.
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.preTransform = caps.currentTransform;
  // The window system ignores the alpha in the image, so a transparent picture shows the clear
  // colour and not the desktop behind the window.
  info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  // FIFO is the mode that every Vulkan surface has to support, so it needs no query. It also ties
  // presenting to the display's refresh.
  info.presentMode = VK_PRESENT_MODE_FIFO_KHR;
  info.clipped = VK_TRUE;
  if (!ok(vkCreateSwapchainKHR(gpu.device, &info, nullptr, &chain.swapchain), "vkCreateSwapchainKHR"))
    return false;

  VkAttachmentDescription colour{};
  colour.format = format.format;
  colour.samples = VK_SAMPLE_COUNT_1_BIT;
  colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  colour.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  colour.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // The old contents are cleared anyway, so the pass may start from an undefined layout. This also
  // fits a new swapchain image, which has no contents yet.
  colour.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  // The pass itself moves the image to the layout that presenting requires, so no separate barrier
  // is recorded after the draw.
  colour.finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &reference;
  VkSubpassDependency dependency{};
  // Makes the layout change at the start of the pass wait for the colour output stage. The submit
  // in main waits for the acquired semaphore at that same stage, so the image is not touched
  // before it is handed over. The two stage masks must stay in step.
  dependency.srcSubpass = VK_SUBPASS_EXTERNAL;
  dependency.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dependency.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dependency.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  VkRenderPassCreateInfo passInfo{};
  passInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  passInfo.attachmentCount = 1;
  passInfo.pAttachments = &colour;
  passInfo.subpassCount = 1;
  passInfo.pSubpasses = &subpass;
  passInfo.dependencyCount = 1;
  passInfo.pDependencies = &dependency;
  if (!ok(vkCreateRenderPass(gpu.device, &passInfo, nullptr, &chain.pass), "vkCreateRenderPass"))
    return false;

  VkShaderModule vertex = shaderModule(gpu.device, kVertexShader, sizeof kVertexShader);
  VkShaderModule fragment = shaderModule(gpu.device, kFragmentShader, sizeof kFragmentShader);
  VkPipelineShaderStageCreateInfo stages[2]{};
  stages[0].sType = stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vertex;
  stages[0].pName = "main";
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = fragment;
  stages[1].pName = "main";
  // Left without bindings or attributes: no vertex buffer exists, so the vertex shader has to
  // produce its three positions without any input data.
  VkPipelineVertexInputStateCreateInfo input{};
  input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  VkPipelineInputAssemblyStateCreateInfo assembly{};
  assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  // The viewport and scissor are fixed into the pipeline, as no dynamic state is declared. A new
  // window size therefore needs a new pipeline, which is why it belongs to Chain.
  VkViewport viewport{0, 0, float(chain.extent.width), float(chain.extent.height), 0, 1};
  VkRect2D scissor{{0, 0}, chain.extent};
  VkPipelineViewportStateCreateInfo viewports{};
  viewports.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  viewports.viewportCount = 1;
  viewports.pViewports = &viewport;
  viewports.scissorCount = 1;
  viewports.pScissors = &scissor;
  VkPipelineRasterizationStateCreateInfo raster{};
  raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  // Without culling, the winding order of the triangle does not matter.
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample{};
  multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  // A picture with alpha over the dark background.
  VkPipelineColorBlendAttachmentState blend{};
  // Colour is source times alpha plus background times the rest. A white sample with alpha 0.5
  // over the 0.1 background gives 0.5 * 1 + 0.5 * 0.1 = 0.55. The factors expect colour that has
  // not been multiplied by alpha beforehand.
  blend.blendEnable = VK_TRUE;
  blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
  blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.colorBlendOp = VK_BLEND_OP_ADD;
  blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
  blend.alphaBlendOp = VK_BLEND_OP_ADD;
  blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                         VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  VkPipelineColorBlendStateCreateInfo blending{};
  blending.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  blending.attachmentCount = 1;
  blending.pAttachments = &blend;
  VkGraphicsPipelineCreateInfo pipelineInfo{};
  pipelineInfo.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  pipelineInfo.stageCount = 2;
  pipelineInfo.pStages = stages;
  pipelineInfo.pVertexInputState = &input;
  pipelineInfo.pInputAssemblyState = &assembly;
  pipelineInfo.pViewportState = &viewports;
  pipelineInfo.pRasterizationState = &raster;
  pipelineInfo.pMultisampleState = &multisample;
  pipelineInfo.pColorBlendState = &blending;
  pipelineInfo.layout = layout;
  pipelineInfo.renderPass = chain.pass;
  const VkResult made =
      vkCreateGraphicsPipelines(gpu.device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &chain.pipeline);
  // The modules are needed only while the pipeline is being created. Destroying them before the
  // result is checked frees them on the failing path too.
  vkDestroyShaderModule(gpu.device, vertex, nullptr);
  vkDestroyShaderModule(gpu.device, fragment, nullptr);
  if (!ok(made, "vkCreateGraphicsPipelines")) return false;

  // The driver may create more images than minImageCount asked for, so the real number is queried,
  // reusing n.
  vkGetSwapchainImagesKHR(gpu.device, chain.swapchain, &n, nullptr);
  std::vector<VkImage> images(n);
  vkGetSwapchainImagesKHR(gpu.device, chain.swapchain, &n, images.data());
  for (VkImage image : images) {
    VkImageViewCreateInfo view{};
    view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    view.image = image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = format.format;
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageView v = VK_NULL_HANDLE;
    if (!ok(vkCreateImageView(gpu.device, &view, nullptr, &v), "vkCreateImageView")) return false;
    // Stored before the framebuffer is attempted, so that destroyChain finds the view even if the
    // next creation fails.
    chain.views.push_back(v);
    VkFramebufferCreateInfo fb{};
    fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fb.renderPass = chain.pass;
    fb.attachmentCount = 1;
    fb.pAttachments = &v;
    fb.width = chain.extent.width;
    fb.height = chain.extent.height;
    fb.layers = 1;
    VkFramebuffer f = VK_NULL_HANDLE;
    if (!ok(vkCreateFramebuffer(gpu.device, &fb, nullptr, &f), "vkCreateFramebuffer")) return false;
    chain.framebuffers.push_back(f);
  }
  return true;
}

// Runs inside glfwWaitEventsTimeout and only sets the close flag; main's loop sees it at its next
// test and then cleans up.
void onKey(GLFWwindow* window, int key, int, int action, int) {
  if (key == GLFW_KEY_ESCAPE && action == GLFW_PRESS) glfwSetWindowShouldClose(window, GLFW_TRUE);
}

void onError(int, const char* description) { std::fprintf(stderr, "GLFW: %s\n", description); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vulkan_glfw PICTURE.png\n");
    return 2;
  }
  // Installed before glfwInit so that a failing initialisation is also reported; GLFW allows this
  // one to be set early.
  glfwSetErrorCallback(onError);
  if (!glfwInit()) return 1;
  if (!glfwVulkanSupported()) {
    std::fprintf(stderr, "GLFW finds no Vulkan\n");
    glfwTerminate();
    return 3;
  }
  // Without this hint GLFW would create an OpenGL context for the window, and a Vulkan surface
  // could not be made for it.
  glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);  // shown once it has the picture's sides
  GLFWwindow* window = glfwCreateWindow(640, 480, "tavix Vulkan example", nullptr, nullptr);
  if (!window) {
    glfwTerminate();
    return 1;
  }

  Gpu gpu;
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "vulkan_glfw";
  app.apiVersion = VK_API_VERSION_1_1;
  std::uint32_t extensionCount = 0;
  // The array belongs to GLFW and must not be freed. It names the extensions that
  // glfwCreateWindowSurface depends on, so they have to be enabled here.
  const char** extensions = glfwGetRequiredInstanceExtensions(&extensionCount);
  VkInstanceCreateInfo instanceInfo{};
  instanceInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  instanceInfo.pApplicationInfo = &app;
  instanceInfo.enabledExtensionCount = extensionCount;
  instanceInfo.ppEnabledExtensionNames = extensions;
  // The order matters, as each step uses the one before: the surface needs the instance, and
  // pickDevice needs both. The chain stops at the first failure.
  if (!ok(vkCreateInstance(&instanceInfo, nullptr, &gpu.instance), "vkCreateInstance") ||
      !ok(glfwCreateWindowSurface(gpu.instance, window, nullptr, &gpu.surface), "glfwCreateWindowSurface") ||
      !pickDevice(gpu)) {
    std::fprintf(stderr, "no Vulkan device that presents to the window\n");
    glfwTerminate();
    return 3;
  }
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queueInfo{};
  queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queueInfo.queueFamilyIndex = gpu.family;
  queueInfo.queueCount = 1;
  queueInfo.pQueuePriorities = &priority;
  // The swapchain is a device extension, separate from the instance extensions above. On a device
  // that lacks it, vkCreateDevice fails and the program ends with status 3.
  const char* deviceExtensions[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
  VkDeviceCreateInfo deviceInfo{};
  deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  deviceInfo.queueCreateInfoCount = 1;
  deviceInfo.pQueueCreateInfos = &queueInfo;
  deviceInfo.enabledExtensionCount = 1;
  deviceInfo.ppEnabledExtensionNames = deviceExtensions;
  if (!ok(vkCreateDevice(gpu.physical, &deviceInfo, nullptr, &gpu.device), "vkCreateDevice")) {
    glfwTerminate();
    return 3;
  }
  vkGetDeviceQueue(gpu.device, gpu.family, 0, &gpu.queue);

  // The picture: any size and any kind of PNG, the chain built by tavix.
  tavix::VulkanContext vk;
  vk.instance = gpu.instance;
  vk.physicalDevice = gpu.physical;
  vk.device = gpu.device;
  vk.queue = gpu.queue;
  vk.queueFamily = gpu.family;
  vk.getInstanceProcAddr = vkGetInstanceProcAddr;
  tavix::LoadOptions options;
  options.mipmapMode = tavix::MIP_BUILD_AVERAGED;
  options.alphaMode = tavix::ALPHA_FROM_FILE;
  tavix::VulkanTexture texture;
  tavix::ImageInfo info{};
  // Loading comes before the window is shown, so a bad file ends the program without a window
  // appearing. Nothing else has been made on the device by this program yet, so only the device,
  // surface and instance are undone.
  if (!tavix::loadPngVulkan(vk, argv[1], options, &texture, &info)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], tavix::loadErrorText(tavix::lastLoadError()));
    vkDestroyDevice(gpu.device, nullptr);
    vkDestroySurfaceKHR(gpu.instance, gpu.surface, nullptr);
    vkDestroyInstance(gpu.instance, nullptr);
    glfwTerminate();
    return 1;
  }
  std::printf("Size=%d,%d Depth=%d Alpha=%d\n", info.width, info.height, info.depth, info.alpha);
  // Lets a reader at the other end of a pipe get the line at once, while the window is still open.
  std::fflush(stdout);
  int width = info.width, height = info.height;
  while (width > 1024 || height > 768) width /= 2, height /= 2;
  // Halving can bring the short side of a long picture to zero: 4096 x 1 becomes 2048 x 0 and then
  // 1024 x 0, so the window is made 1024 x 1.
  glfwSetWindowSize(window, width > 0 ? width : 1, height > 0 ? height : 1);
  glfwSetKeyCallback(window, onKey);
  glfwShowWindow(window);

  // The sampler, the descriptor set that binds the image, the layout.
  VkSamplerCreateInfo samplerInfo{};
  samplerInfo.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  samplerInfo.magFilter = samplerInfo.minFilter = VK_FILTER_LINEAR;
  samplerInfo.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
  samplerInfo.addressModeU = samplerInfo.addressModeV = samplerInfo.addressModeW =
      VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  // A maxLod left at zero would hold sampling to the largest level. With no clamp, the smaller
  // levels built by tavix are used when the picture is shrunk.
  samplerInfo.maxLod = VK_LOD_CLAMP_NONE;
  VkSampler sampler = VK_NULL_HANDLE;
  vkCreateSampler(gpu.device, &samplerInfo, nullptr, &sampler);
  VkDescriptorSetLayoutBinding binding{};
  binding.binding = 0;
  binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  binding.descriptorCount = 1;
  binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
  VkDescriptorSetLayoutCreateInfo setLayoutInfo{};
  setLayoutInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  setLayoutInfo.bindingCount = 1;
  setLayoutInfo.pBindings = &binding;
  VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
  vkCreateDescriptorSetLayout(gpu.device, &setLayoutInfo, nullptr, &setLayout);
  VkPipelineLayoutCreateInfo layoutInfo{};
  layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  layoutInfo.setLayoutCount = 1;
  layoutInfo.pSetLayouts = &setLayout;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  vkCreatePipelineLayout(gpu.device, &layoutInfo, nullptr, &layout);
  VkDescriptorPoolSize poolSize{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1};
  VkDescriptorPoolCreateInfo poolInfo{};
  poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  // Room for exactly one set with one combined image sampler. A second set or picture needs larger
  // numbers here.
  poolInfo.maxSets = 1;
  poolInfo.poolSizeCount = 1;
  poolInfo.pPoolSizes = &poolSize;
  VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
  vkCreateDescriptorPool(gpu.device, &poolInfo, nullptr, &descriptorPool);
  VkDescriptorSetAllocateInfo setInfo{};
  setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  setInfo.descriptorPool = descriptorPool;
  setInfo.descriptorSetCount = 1;
  setInfo.pSetLayouts = &setLayout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  vkAllocateDescriptorSets(gpu.device, &setInfo, &set);
  // The image is declared to be in the shader-read layout whenever it is sampled. The set is
  // written once and stays valid across swapchain rebuilds, because it refers to nothing in Chain.
  VkDescriptorImageInfo imageInfo{sampler, texture.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet write{};
  write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  write.dstSet = set;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  write.pImageInfo = &imageInfo;
  vkUpdateDescriptorSets(gpu.device, 1, &write, 0, nullptr);

  // One frame in flight: its command buffer, fence and semaphores.
  VkCommandPoolCreateInfo commandPoolInfo{};
  commandPoolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // Permits the single command buffer to be reset on its own and recorded anew for each frame.
  commandPoolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  commandPoolInfo.queueFamilyIndex = gpu.family;
  VkCommandPool commandPool = VK_NULL_HANDLE;
  vkCreateCommandPool(gpu.device, &commandPoolInfo, nullptr, &commandPool);
  VkCommandBufferAllocateInfo commandInfo{};
  commandInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  commandInfo.commandPool = commandPool;
  commandInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  commandInfo.commandBufferCount = 1;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  vkAllocateCommandBuffers(gpu.device, &commandInfo, &cmd);
  VkFenceCreateInfo fenceInfo{};
  fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  // Created signalled because the loop waits for the fence before it has submitted anything;
  // otherwise the first wait would never end.
  fenceInfo.flags = VK_FENCE_CREATE_SIGNALED_BIT;
  VkFence frameDone = VK_NULL_HANDLE;
  vkCreateFence(gpu.device, &fenceInfo, nullptr, &frameDone);
  VkSemaphoreCreateInfo semaphoreInfo{};
  semaphoreInfo.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
  // acquired passes from the acquire to the submit, and rendered from the submit to the present.
  // These order the work on the GPU, while the fence is what the CPU waits for.
  VkSemaphore acquired = VK_NULL_HANDLE, rendered = VK_NULL_HANDLE;
  vkCreateSemaphore(gpu.device, &semaphoreInfo, nullptr, &acquired);
  vkCreateSemaphore(gpu.device, &semaphoreInfo, nullptr, &rendered);

  Chain chain;
  bool stale = true;  // the swapchain is made (again) before the next frame
  while (!glfwWindowShouldClose(window)) {
    // The timeout lets the loop draw again after about a tenth of a second without events. It also
    // keeps the loop from spinning while no swapchain can be made.
    glfwWaitEventsTimeout(0.1);
    if (stale) {
      // The last frame may still be using the old pipeline and framebuffers, so the device must be
      // idle before they are destroyed.
      vkDeviceWaitIdle(gpu.device);
      destroyChain(gpu, chain);
      if (!makeChain(gpu, window, layout, chain)) {
        // Removes whatever a failed attempt left behind. stale remains true, so the next pass
        // starts again from an empty chain.
        destroyChain(gpu, chain);
        continue;  // minimised: nothing to draw into
      }
      stale = false;
    }
    // Only after this wait may the command buffer be reset, as the previous frame has then
    // finished executing it.
    vkWaitForFences(gpu.device, 1, &frameDone, VK_TRUE, UINT64_MAX);
    std::uint32_t index = 0;
    VkResult got = vkAcquireNextImageKHR(gpu.device, chain.swapchain, UINT64_MAX, acquired,
                                         VK_NULL_HANDLE, &index);
    // No image was acquired, so nothing is submitted. The fence has not been reset yet and is
    // still signalled, so the wait in the next pass returns at once.
    if (got == VK_ERROR_OUT_OF_DATE_KHR) {
      stale = true;
      continue;
    }
    // Reset only when a submit is certain to follow in this pass. Done before the acquire, an
    // out-of-date result would leave the fence unsignalled and the next wait would hang.
    vkResetFences(gpu.device, 1, &frameDone);
    vkResetCommandBuffer(cmd, 0);
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    vkBeginCommandBuffer(cmd, &begin);
    VkClearValue clear{};
    clear.color = {{0.1f, 0.1f, 0.1f, 1.0f}};
    VkRenderPassBeginInfo pass{};
    pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    pass.renderPass = chain.pass;
    pass.framebuffer = chain.framebuffers[index];
    pass.renderArea = {{0, 0}, chain.extent};
    pass.clearValueCount = 1;
    pass.pClearValues = &clear;
    vkCmdBeginRenderPass(cmd, &pass, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, chain.pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0, nullptr);
    // Three vertices and one instance make the single triangle that covers the window; the parts
    // outside the viewport are clipped.
    vkCmdDraw(cmd, 3, 1, 0, 0);
    vkCmdEndRenderPass(cmd);
    vkEndCommandBuffer(cmd);
    // Only colour output waits for the image; earlier stages may start before it is available.
    const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &acquired;
    submit.pWaitDstStageMask = &waitStage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmd;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &rendered;
    // Signals the fence when the commands are done, which lets a later pass reuse the command
    // buffer.
    vkQueueSubmit(gpu.queue, 1, &submit, frameDone);
    VkPresentInfoKHR present{};
    present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &rendered;
    present.swapchainCount = 1;
    present.pSwapchains = &chain.swapchain;
    present.pImageIndices = &index;
    const VkResult shown = vkQueuePresentKHR(gpu.queue, &present);
    int fbWidth = 0, fbHeight = 0;
    // Comparing sizes as well catches a resize that the present result did not report. The frame
    // just shown is kept, and the rebuild happens in the next pass.
    glfwGetFramebufferSize(window, &fbWidth, &fbHeight);
    if (shown == VK_ERROR_OUT_OF_DATE_KHR || shown == VK_SUBOPTIMAL_KHR ||
        static_cast<std::uint32_t>(fbWidth) != chain.extent.width ||
        static_cast<std::uint32_t>(fbHeight) != chain.extent.height)
      stale = true;
  }

  // Leaving the loop does not mean the last frame is finished, so everything waits here before the
  // first handle is destroyed.
  vkDeviceWaitIdle(gpu.device);
  destroyChain(gpu, chain);
  vkDestroySemaphore(gpu.device, rendered, nullptr);
  vkDestroySemaphore(gpu.device, acquired, nullptr);
  vkDestroyFence(gpu.device, frameDone, nullptr);
  // Destroying a pool frees what was allocated from it, so the command buffer here and the
  // descriptor set below need no calls of their own.
  vkDestroyCommandPool(gpu.device, commandPool, nullptr);
  vkDestroyDescriptorPool(gpu.device, descriptorPool, nullptr);
  vkDestroyPipelineLayout(gpu.device, layout, nullptr);
  vkDestroyDescriptorSetLayout(gpu.device, setLayout, nullptr);
  vkDestroySampler(gpu.device, sampler, nullptr);
  // The texture was made on this device, so it has to go while the device still exists; vk still
  // holds the handles needed for that.
  tavix::destroyVulkanTexture(vk, &texture);
  vkDestroyDevice(gpu.device, nullptr);
  // The surface goes after the swapchains made for it, but before the instance that owns it and
  // the window it was created from.
  vkDestroySurfaceKHR(gpu.instance, gpu.surface, nullptr);
  vkDestroyInstance(gpu.instance, nullptr);
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
