// A program that decodes with tavix's core alone, as a renderer other than
// OpenGL would, built against the installed package (CMake's tavix::core or
// pkg-config's tavix-core). It decodes one PNG into memory as RGBA with the
// whole averaged chain, then again into a sink that copies each band into
// a block of its own, and checks that both give the same bytes.
//   core_consumer FILE.png
#include <tavix/image.h>

#include <cstdio>
#include <cstring>
#include <vector>

#ifdef GL_VERSION_1_1
#error "<tavix/image.h> brought a GL header"
#endif

namespace {

struct Copy {
  std::vector<unsigned char> bytes;
  tavix::DecodedImage layout{};
};

int begin(void* user, const tavix::DecodedImage& layout) {
  Copy& copy = *static_cast<Copy*>(user);
  copy.layout = layout;
  copy.bytes.assign(layout.size, 0);
  return 1;
}

int rows(void* user, int level, int y, int count, const unsigned char* data) {
  Copy& copy = *static_cast<Copy*>(user);
  const tavix::ImageLevel& l = copy.layout.levels[level];
  std::memcpy(copy.bytes.data() + l.offset + l.rowBytes * static_cast<std::size_t>(y), data,
              l.rowBytes * static_cast<std::size_t>(count));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  tavix::DecodeOptions options;
  options.load.mipmapMode = tavix::MIP_BUILD_AVERAGED;
  options.load.alphaMode = tavix::ALPHA_FROM_FILE;
  options.minChannels = 4;
  tavix::DecodedImage image;
  if (!tavix::decodePngFile(argv[1], options, &image)) {
    std::printf("failed: %s\n", tavix::loadErrorText(tavix::lastLoadError()));
    return 1;
  }
  Copy copy;
  tavix::DecodeSink sink;
  sink.user = &copy;
  sink.begin = begin;
  sink.rows = rows;
  const int streamed = tavix::decodePngFileToSink(argv[1], options, sink, nullptr);
  const bool same = streamed && copy.bytes.size() == image.size &&
                    std::memcmp(copy.bytes.data(), image.pixels, image.size) == 0;
  std::printf("Size=%d,%d Channels=%d Levels=%d %s\n", image.info.width, image.info.height,
              image.channels, image.levelCount, same ? "same in memory and in bands" : "differ");
  tavix::freeDecodedImage(&image);
  return same ? 0 : 1;
}
