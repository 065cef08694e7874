// decode_staging: what a renderer without OpenGL (Vulkan, WebGPU, Direct3D
// 12, Metal, a software rasteriser) does with tavix's core. Every level of
// the averaged chain arrives band by band, rows 256 bytes apart as WebGPU
// and Direct3D 12 copies want them, and goes straight into one staging
// block laid out as the first callback describes it; no whole image is
// held besides. Prints the layout and a checksum of every level.
//   decode_staging PICTURE.png
#include <tavix/image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Staging {
  tavix::DecodedImage layout;  // sides, offsets and row pitches; pixels null
  unsigned char* memory = nullptr;
};

int begin(void* user, const tavix::DecodedImage& layout) {
  Staging& staging = *static_cast<Staging*>(user);
  staging.layout = layout;
  staging.memory = static_cast<unsigned char*>(std::malloc(layout.size));  // a mapped buffer, say
  return staging.memory != nullptr;  // 0 stops the decode
}

int rows(void* user, int level, int y, int count, const unsigned char* data) {
  Staging& staging = *static_cast<Staging*>(user);
  const tavix::ImageLevel& l = staging.layout.levels[level];
  std::memcpy(staging.memory + l.offset + l.rowBytes * static_cast<std::size_t>(y), data,
              l.rowBytes * static_cast<std::size_t>(count));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: decode_staging PICTURE.png\n");
    return 2;
  }
  tavix::DecodeOptions options;
  options.load.mipmapMode = tavix::MIP_BUILD_AVERAGED;
  options.load.alphaMode = tavix::ALPHA_FROM_FILE;
  options.load.linearMipmaps = true;
  options.minChannels = 4;      // no 3-channel formats on most GPUs
  options.rowAlignment = 256;   // WebGPU's and Direct3D 12's row pitch
  Staging staging;
  tavix::DecodeSink sink;
  sink.user = &staging;
  sink.begin = begin;
  sink.rows = rows;
  tavix::ImageInfo info;
  if (!tavix::decodePngFileToSink(argv[1], options, sink, &info)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], tavix::loadErrorText(tavix::lastLoadError()));
    std::free(staging.memory);
    return 1;
  }
  std::printf("%s: %dx%d, %d channels, %d levels, %zu bytes of staging\n", argv[1], info.width,
              info.height, staging.layout.channels, staging.layout.levelCount,
              staging.layout.size);
  for (int k = 0; k < staging.layout.levelCount; ++k) {
    const tavix::ImageLevel& l = staging.layout.levels[k];
    unsigned long sum = 0;
    for (std::size_t i = 0; i < l.rowBytes * static_cast<std::size_t>(l.height); ++i)
      sum = sum * 31 + staging.memory[l.offset + i];
    std::printf("level %d: %dx%d at %zu, pitch %zu, checksum %08lx\n", k, l.width, l.height,
                l.offset, l.rowBytes, sum & 0xffffffffUL);
  }
  std::free(staging.memory);
  return 0;
}
