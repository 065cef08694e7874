// A program that uses tavix the way its users do, built against the
// installed package (CMake or pkg-config) or with tavix as a subproject. It
// loads one PNG from its file and from memory on a headless GL context and
// checks that both give the same texture, that the texture saved as a PNG
// loads back to it, then that a failed load says why.
//   consumer FILE.png
#include <tavix/loader.h>
#include <tavix/save.h>

#include <cstdio>
#include <vector>

#include "gl_context.h"

namespace {

std::vector<unsigned char> readFile(const char* path) {
  std::vector<unsigned char> bytes;
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return bytes;
  unsigned char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(file);
  return bytes;
}

std::vector<unsigned char> texturePixels(const tavix::ImageInfo& info) {
  std::vector<unsigned char> rgba(static_cast<std::size_t>(info.width) * info.height * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  return rgba;
}

int fail(const char* what) {
  std::fprintf(stderr, "consumer: %s: %s %s\n", what, tavix::loadErrorText(tavix::lastLoadError()),
               tavix::lastLoadErrorMessage());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer FILE.png\n");
    return 2;
  }
  if (!tavix_test::ensureGlContext()) {
    std::fprintf(stderr, "consumer: no headless GL context\n");
    return 1;
  }

  tavix::ImageInfo fromFile{};
  const GLuint fileTexture = tavix::bindPngTexture(argv[1], 0, tavix::ALPHA_FROM_FILE, &fromFile,
                                                   GL_CLAMP, GL_NEAREST, GL_NEAREST);
  if (!fileTexture) return fail("from the file");
  const std::vector<unsigned char> filePixels = texturePixels(fromFile);

  const std::vector<unsigned char> bytes = readFile(argv[1]);
  tavix::ImageInfo fromMemory{};
  if (!tavix::bindPngMemory(bytes.data(), bytes.size(), 0, tavix::ALPHA_FROM_FILE, &fromMemory,
                            GL_CLAMP, GL_NEAREST, GL_NEAREST))
    return fail("from memory");

  if (fromMemory.width != fromFile.width || fromMemory.height != fromFile.height ||
      fromMemory.depth != fromFile.depth || fromMemory.alpha != fromFile.alpha ||
      texturePixels(fromMemory) != filePixels) {
    std::fprintf(stderr, "consumer: the file and memory loads differ\n");
    return 1;
  }
  tavix::PngMemory saved;
  if (!tavix::savePngMemory(&saved, fileTexture, 0, fromFile.alpha != 0)) return fail("saving");
  tavix::ImageInfo fromSaved{};
  const GLuint savedTexture = tavix::bindPngMemory(saved.data, saved.size, 0, tavix::ALPHA_FROM_FILE,
                                                   &fromSaved, GL_CLAMP, GL_NEAREST, GL_NEAREST);
  tavix::freePngMemory(saved.data);
  if (!savedTexture) return fail("from the saved PNG");
  if (texturePixels(fromSaved) != filePixels) {
    std::fprintf(stderr, "consumer: the saved PNG loads to other pixels\n");
    return 1;
  }
  if (tavix::loadPngMemory(bytes.data(), 4, 0, tavix::ALPHA_NONE, nullptr) != 0 ||
      tavix::lastLoadError() != tavix::LOAD_ERROR_NOT_PNG) {
    std::fprintf(stderr, "consumer: four bytes did not fail as \"not a PNG file\"\n");
    return 1;
  }
  std::printf("Size=%i,%i Depth=%i Alpha=%i, from the file, from memory and saved alike\n",
              fromFile.width, fromFile.height, fromFile.depth, fromFile.alpha);
  return 0;
}
