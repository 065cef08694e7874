// End-to-end loads on the real headless GL: tavix beside the floor (the same
// file decoded with plain libpng calls into one buffer and uploaded with one
// glTexImage2D) and beside the peer loaders found at configure time.
//
//   bench_load [--reps N] [--images DIR] [--only IMAGE-NAME-PART]
//
// Contenders run interleaved, rep by rep; the table shows medians. Peak
// memory is measured with each contender alone in a child process.
#include <GL/gl.h>
#include <GL/glu.h>
#include <png.h>
#include <tavix/loader.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_images.h"
#include "gl_context.h"
#include "core/pipeline.h"
#include "core/stages.h"
#include "memory_probe.h"

#ifdef TAVIX_BENCH_SOIL
#include <SOIL/SOIL.h>
#endif
#ifdef TAVIX_BENCH_STB
#include <stb/stb_image.h>
#endif

namespace {

using tavix_bench::BenchImage;

double nowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// ---- The floor: plain libpng into one buffer through a row table. ----

struct Decoded {
  unsigned char* pixels = nullptr;
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int channels = 0;
};

bool decodePlain(const char* path, bool keepAlpha, Decoded& out) {
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_bytep* rows = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::free(rows);
    std::free(out.pixels);
    out.pixels = nullptr;
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  const int colorType = png_get_color_type(png, info);
  png_set_expand(png);
  if ((colorType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  if (!keepAlpha && (colorType & PNG_COLOR_MASK_ALPHA) != 0) png_set_strip_alpha(png);
  png_read_update_info(png, info);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.channels = png_get_channels(png, info);
  const std::size_t rowbytes = png_get_rowbytes(png, info);
  out.pixels = static_cast<unsigned char*>(std::malloc(rowbytes * out.height));
  rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * out.height));
  for (png_uint_32 y = 0; y < out.height; ++y) rows[y] = out.pixels + rowbytes * y;
  png_read_image(png, rows);
  std::free(rows);
  rows = nullptr;
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return true;
}

// Chains are loaded with a mipmapping filter, as programs that want them do
// (with a plain filter Mesa allocates level 0 alone and moves the texture
// when level 1 arrives, which costs both chain builders alike).
GLuint newTexture(bool mipmaps) {
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                  mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  return name;
}

GLenum formatFor(int channels) { return channels == 4 ? GL_RGBA : GL_RGB; }

bool floorLoad(const char* path, bool keepAlpha, bool mipmaps) {
  Decoded d;
  if (!decodePlain(path, keepAlpha, d)) return false;
  GLuint name = newTexture(mipmaps);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (mipmaps)
    gluBuild2DMipmaps(GL_TEXTURE_2D, d.channels, static_cast<GLint>(d.width),
                      static_cast<GLint>(d.height), formatFor(d.channels), GL_UNSIGNED_BYTE,
                      d.pixels);
  else
    glTexImage2D(GL_TEXTURE_2D, 0, d.channels, static_cast<GLsizei>(d.width),
                 static_cast<GLsizei>(d.height), 0, formatFor(d.channels), GL_UNSIGNED_BYTE,
                 d.pixels);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glFinish();
  std::free(d.pixels);
  glDeleteTextures(1, &name);
  return true;
}

bool tavixLoad(const char* path, tavix::MipmapMode mip, tavix::AlphaMode alpha) {
  const GLint minFilter = mip < 0 ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST;
  const GLuint name =
      tavix::bindPngTexture(path, mip, alpha, nullptr, GL_CLAMP, minFilter, GL_NEAREST);
  glFinish();
  if (name == 0) return false;
  glDeleteTextures(1, &name);
  return true;
}

bool tavixOptionsLoad(const char* path, const tavix::LoadOptions& options) {
  const GLint minFilter = options.mipmapMode < 0 ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST;
  const GLuint name =
      tavix::bindPngTexture(path, options, nullptr, GL_CLAMP, minFilter, GL_NEAREST);
  glFinish();
  if (name == 0) return false;
  glDeleteTextures(1, &name);
  return true;
}

// The same load into a texture that already holds an image: the whole
// image is prepared first, then uploaded in one call per level.
bool tavixWholeImageLoad(const char* path, tavix::MipmapMode mip) {
  const GLuint name = newTexture(mip < 0);
  const unsigned char pixel[3] = {0, 0, 0};
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 1, 1, 0, GL_RGB, GL_UNSIGNED_BYTE, pixel);
  const int loaded = tavix::loadPngFile(path, mip, tavix::ALPHA_NONE, nullptr);
  glFinish();
  glDeleteTextures(1, &name);
  return loaded != 0;
}

tavix::LoadOptions options(tavix::MipmapMode mip, tavix::AlphaMode alpha) {
  tavix::LoadOptions o;
  o.mipmapMode = mip;
  o.alphaMode = alpha;
  return o;
}

#ifdef TAVIX_BENCH_SOIL
bool soilLoad(const char* path) {
  const GLuint name = SOIL_load_OGL_texture(path, SOIL_LOAD_AUTO, SOIL_CREATE_NEW_ID, 0);
  glFinish();
  if (name == 0) return false;
  glDeleteTextures(1, &name);
  return true;
}
#endif

#ifdef TAVIX_BENCH_STB
bool stbLoad(const char* path) {
  int w = 0, h = 0, n = 0;
  unsigned char* pixels = stbi_load(path, &w, &h, &n, 0);
  if (!pixels) return false;
  // stb gives grey as 1 channel: ask for RGB then, as the others upload.
  if (n < 3) {
    stbi_image_free(pixels);
    pixels = stbi_load(path, &w, &h, &n, 3);
    n = 3;
  }
  GLuint name = newTexture(false);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, n, w, h, 0, formatFor(n), GL_UNSIGNED_BYTE, pixels);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glFinish();
  stbi_image_free(pixels);
  glDeleteTextures(1, &name);
  return true;
}
#endif

// ---- Contenders ----

enum Kind {
  kFloor,          // plain libpng + glTexImage2D, alpha stripped
  kFloorAlpha,     // the same keeping the file's alpha
  kFloorGluMips,   // plain libpng + gluBuild2DMipmaps
  kTavix,          // bindPngTexture, ALPHA_NONE, level 0
  kTavixFromFile,  // ALPHA_FROM_FILE
  kTavixAveraged,  // MIP_BUILD_AVERAGED, ALPHA_NONE
  kTavixSum,       // ALPHA_SUM
  kSoil,
  kStb,
  kTavixWhole,          // into a texture with an image: whole image first
  kTavixWholeAveraged,  // the same with MIP_BUILD_AVERAGED
  kTavixFlip,           // flipVertically
  kTavixPremultiply,    // ALPHA_FROM_FILE + premultiplyAlpha
  kTavixLinear,         // MIP_BUILD_AVERAGED + linearMipmaps
  kTavixKeepSize,       // keepSize
  kTavixKeepChannels,   // keepChannels (grey files)
  kTavixNoOverlap,      // streamed, but decoded on the calling thread
  kTavixCore,           // ALPHA_NONE in a 4.5 core profile context
  kTavixEs,             // ALPHA_NONE in an OpenGL ES 3.2 context
  kTavixAveragedCore,   // MIP_BUILD_AVERAGED in a core context
  kTavixAveragedEs,     // MIP_BUILD_AVERAGED in an ES context
};

const char* kindName(Kind k) {
  switch (k) {
    case kFloor: return "floor (libpng + glTexImage2D)";
    case kFloorAlpha: return "floor, alpha kept";
    case kFloorGluMips: return "floor + gluBuild2DMipmaps";
    case kTavix: return "tavix ALPHA_NONE";
    case kTavixFromFile: return "tavix ALPHA_FROM_FILE";
    case kTavixAveraged: return "tavix MIP_BUILD_AVERAGED";
    case kTavixSum: return "tavix ALPHA_SUM";
    case kSoil: return "SOIL_load_OGL_texture";
    case kStb: return "stb_image + glTexImage2D";
    case kTavixWhole: return "tavix, whole image first";
    case kTavixWholeAveraged: return "tavix MIP_BUILD_AVERAGED, whole image first";
    case kTavixFlip: return "tavix flipVertically";
    case kTavixPremultiply: return "tavix ALPHA_FROM_FILE premultiplyAlpha";
    case kTavixLinear: return "tavix MIP_BUILD_AVERAGED linearMipmaps";
    case kTavixKeepSize: return "tavix keepSize";
    case kTavixKeepChannels: return "tavix keepChannels";
    case kTavixNoOverlap: return "tavix, streamed without a decoding thread";
    case kTavixCore: return "tavix ALPHA_NONE, core 4.5 context";
    case kTavixEs: return "tavix ALPHA_NONE, ES 3.2 context";
    case kTavixAveragedCore: return "tavix MIP_BUILD_AVERAGED, core 4.5 context";
    case kTavixAveragedEs: return "tavix MIP_BUILD_AVERAGED, ES 3.2 context";
  }
  return "?";
}

// A load in a context of another kind, made current for it (the others are
// made once, beside the process's compatibility context).
bool inContext(tavix_test::ContextKind kind, const char* path, tavix::MipmapMode mip) {
  if (!tavix_test::useContext(kind)) return false;
  const bool loaded = tavixLoad(path, mip, tavix::ALPHA_NONE);
  tavix_test::ensureGlContext();
  return loaded;
}

bool run(Kind k, const char* path) {
  switch (k) {
    case kTavixCore: return inContext(tavix_test::ContextKind::Core45, path, 0);
    case kTavixEs: return inContext(tavix_test::ContextKind::Es32, path, 0);
    case kTavixAveragedCore:
      return inContext(tavix_test::ContextKind::Core45, path, tavix::MIP_BUILD_AVERAGED);
    case kTavixAveragedEs:
      return inContext(tavix_test::ContextKind::Es32, path, tavix::MIP_BUILD_AVERAGED);
    case kFloor: return floorLoad(path, false, false);
    case kFloorAlpha: return floorLoad(path, true, false);
    case kFloorGluMips: return floorLoad(path, false, true);
    case kTavix: return tavixLoad(path, 0, tavix::ALPHA_NONE);
    case kTavixFromFile: return tavixLoad(path, 0, tavix::ALPHA_FROM_FILE);
    case kTavixAveraged: return tavixLoad(path, tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_NONE);
    case kTavixSum: return tavixLoad(path, 0, tavix::ALPHA_SUM);
    case kTavixWhole: return tavixWholeImageLoad(path, 0);
    case kTavixNoOverlap: {
      const std::size_t saved = tavix::detail::overlapBytes;
      tavix::detail::overlapBytes = 0;
      const bool loaded = tavixLoad(path, 0, tavix::ALPHA_NONE);
      tavix::detail::overlapBytes = saved;
      return loaded;
    }
    case kTavixWholeAveraged: return tavixWholeImageLoad(path, tavix::MIP_BUILD_AVERAGED);
    case kTavixFlip: {
      tavix::LoadOptions o = options(0, tavix::ALPHA_NONE);
      o.flipVertically = true;
      return tavixOptionsLoad(path, o);
    }
    case kTavixPremultiply: {
      tavix::LoadOptions o = options(0, tavix::ALPHA_FROM_FILE);
      o.premultiplyAlpha = true;
      return tavixOptionsLoad(path, o);
    }
    case kTavixLinear: {
      tavix::LoadOptions o = options(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_NONE);
      o.linearMipmaps = true;
      return tavixOptionsLoad(path, o);
    }
    case kTavixKeepSize: {
      tavix::LoadOptions o = options(0, tavix::ALPHA_NONE);
      o.keepSize = true;
      return tavixOptionsLoad(path, o);
    }
    case kTavixKeepChannels: {
      tavix::LoadOptions o = options(0, tavix::ALPHA_NONE);
      o.keepChannels = true;
      return tavixOptionsLoad(path, o);
    }
#ifdef TAVIX_BENCH_SOIL
    case kSoil: return soilLoad(path);
#endif
#ifdef TAVIX_BENCH_STB
    case kStb: return stbLoad(path);
#endif
    default: return false;
  }
}

bool available(Kind k) {
#ifndef TAVIX_BENCH_SOIL
  if (k == kSoil) return false;
#endif
#ifndef TAVIX_BENCH_STB
  if (k == kStb) return false;
#endif
  (void)k;
  return true;
}

// A group: contenders compared with the group's first one (its floor).
struct Group {
  const BenchImage* image;
  std::vector<Kind> kinds;
  int outChannels;  // channels of the uploaded pixels, for MB/s
};

struct Result {
  std::vector<double> ms;
  double median() const {
    std::vector<double> v = ms;
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
};


// Peak resident memory of one load alone in a child process, in MB.
double peakMb(const char* self, Kind k, const std::string& path) {
  return tavix_test::childPeakMb(std::string(self) + " --peak " +
                                 std::to_string(static_cast<int>(k)) + " '" + path + "'");
}

// Called through a volatile pointer so that the compiler keeps the stores.
void* (*volatile fill)(void*, int, std::size_t) = std::memset;

// One pass writing 4 bytes per pixel into a fresh buffer: what ALPHA_SUM adds.
double fourBytePassMs(std::size_t pixels, int reps) {
  Result r;
  for (int i = 0; i < reps; ++i) {
    const double t0 = nowMs();
    auto* out = static_cast<unsigned char*>(std::malloc(pixels * 4));
    fill(out, 0x5a, pixels * 4);
    const double t1 = nowMs();
    volatile unsigned char sink = out[pixels * 2];
    (void)sink;
    std::free(out);
    r.ms.push_back(t1 - t0);
  }
  return r.median();
}

// The fitting's own cost for a 1000 x 700 RGB image: the resampling alone.
double fittingMs(const std::string& path, int reps) {
  Decoded d;
  if (!decodePlain(path.c_str(), false, d)) return -1;
  Result r;
  for (int i = 0; i < reps; ++i) {
    const double t0 = nowMs();
    auto* out = static_cast<unsigned char*>(std::malloc(1024 * 1024 * 3));
    tavix::detail::resampleNearest(3, d.pixels, static_cast<std::int32_t>(d.width),
                                   static_cast<std::int32_t>(d.height), out, 1024, 1024);
    const double t1 = nowMs();
    std::free(out);
    r.ms.push_back(t1 - t0);
  }
  std::free(d.pixels);
  return r.median();
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 7;
  std::string dir = "bench-images";
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--peak" && i + 2 < argc) {
      if (!tavix_test::ensureGlContext()) return 2;
      if (!run(static_cast<Kind>(std::atoi(argv[i + 1])), argv[i + 2])) return 3;
      // VmHWM: fresh after exec, unlike the rusage of a spawned child,
      // which starts from its parent's.
      std::printf("%zu\n", tavix_test::peakResidentBytes() / 1024);
      return 0;
    }
    if (a == "--reps" && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
    else if (a == "--only" && i + 1 < argc) only = argv[++i];
    else if (a == "--images" && i + 1 < argc) dir = argv[++i];
  }
  if (!tavix_test::ensureGlContext()) {
    std::fprintf(stderr, "no headless GL context\n");
    return 2;
  }

  const std::vector<BenchImage> images = tavix_bench::standardImages();
  std::vector<std::string> paths;
  for (const BenchImage& img : images) {
    std::printf("image %-16s %s\n", img.name.c_str(), "...");
    std::fflush(stdout);
    paths.push_back(tavix_bench::ensureImage(dir, img));
  }

  std::vector<Group> groups;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const BenchImage& img = images[i];
    const bool large = img.width == 4096;
    if (img.colorType == 0 && large) {
      groups.push_back({&img, {kFloor, kTavix, kTavixKeepChannels}, 3});
      continue;
    }
    groups.push_back({&img, {kFloor, kTavix, kTavixNoOverlap, kTavixWhole, kSoil, kStb}, 3});
    if (img.colorType == 6)
      groups.push_back({&img, {kFloorAlpha, kTavixFromFile, kTavixPremultiply, kSoil, kStb}, 4});
    if (large && img.colorType == 2) {
      groups.push_back({&img, {kTavix, kTavixCore, kTavixEs}, 3});
      groups.push_back({&img, {kTavixAveraged, kTavixAveragedCore, kTavixAveragedEs}, 3});
      groups.push_back({&img, {kFloorGluMips, kTavixAveraged, kTavixWholeAveraged, kTavixLinear}, 3});
      groups.push_back({&img, {kFloor, kTavixSum}, 4});
      groups.push_back({&img, {kFloor, kTavix, kTavixFlip}, 3});  // the flip beside the plain load
    }
    if (img.width == 1000) groups.push_back({&img, {kFloor, kTavixKeepSize}, 3});
  }
  // --only WORD: just the groups whose image name holds it (e.g. "4096x4096 RGB").
  if (!only.empty()) {
    std::vector<Group> kept;
    for (const Group& g : groups)
      if (g.image->name.find(only) != std::string::npos) kept.push_back(g);
    groups = kept;
  }
  // Peers load the file's own channels: only where that matches the group.
  for (Group& g : groups) {
    std::vector<Kind> kept;
    for (Kind k : g.kinds) {
      if (!available(k)) continue;
      if ((k == kSoil || k == kStb) && g.image->colorType == 6 && g.outChannels == 3) continue;
      kept.push_back(k);
    }
    g.kinds = kept;
  }

  std::vector<std::vector<Result>> results(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) results[g].resize(groups[g].kinds.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const std::string& path = paths[static_cast<std::size_t>(groups[g].image - images.data())];
    const std::size_t n = groups[g].kinds.size();
    // Warm the file cache and the driver; small images get more reps, so
    // that every group runs for a second or so.
    const double t0 = nowMs();
    run(groups[g].kinds[0], path.c_str());
    const double once = std::max(nowMs() - t0, 0.01);
    const int groupReps = std::max(reps, std::min(400, static_cast<int>(1000.0 / (once * n))));
    for (int rep = 0; rep < groupReps; ++rep) {
      for (std::size_t j = 0; j < n; ++j) {
        const std::size_t c = (j + static_cast<std::size_t>(rep)) % n;  // rotate the order
        const double t0 = nowMs();
        if (!run(groups[g].kinds[c], path.c_str())) {
          std::fprintf(stderr, "%s failed on %s\n", kindName(groups[g].kinds[c]), path.c_str());
          return 1;
        }
        results[g][c].ms.push_back(nowMs() - t0);
      }
    }
  }

  char host[256] = "?";
  gethostname(host, sizeof host);
  std::printf("\n%ld cores, GL_RENDERER %s, medians of at least %d reps\n\n", sysconf(_SC_NPROCESSORS_ONLN),
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)), reps);
  std::printf("| image | contender | median ms | MB/s | ratio to the group's first (its floor) | peak MB |\n");
  std::printf("|---|---|---:|---:|---:|---:|\n");
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const Group& group = groups[g];
    const std::string& path = paths[static_cast<std::size_t>(group.image - images.data())];
    const double floorMs = results[g][0].median();
    const double mb = static_cast<double>(group.image->width) * group.image->height *
                      group.outChannels / 1e6;
    for (std::size_t j = 0; j < group.kinds.size(); ++j) {
      const double ms = results[g][j].median();
      std::printf("| %s | %s | %.1f | %.0f | %.3f | %.0f |\n", group.image->name.c_str(),
                  kindName(group.kinds[j]), ms, mb / (ms / 1000.0), ms / floorMs,
                  peakMb(argv[0], group.kinds[j], path));
    }
  }
  std::fflush(stdout);

  for (std::size_t i = 0; i < images.size(); ++i) {
    if (images[i].width == 1000) {
      std::printf("\nfitting 1000x700 RGB to 1024x1024 (resampling alone): %.2f ms\n",
                  fittingMs(paths[i], reps));
    }
    if (images[i].width == 4096 && images[i].colorType == 2) {
      std::printf("one pass writing 4 bytes per pixel, 4096x4096: %.1f ms\n",
                  fourBytePassMs(4096u * 4096u, reps));
    }
  }
#ifndef TAVIX_BENCH_SOIL
  std::printf("SOIL not found at configure time (Debian: libsoil-dev): skipped\n");
#endif
#ifndef TAVIX_BENCH_STB
  std::printf("stb_image not found at configure time (Debian: libstb-dev): skipped\n");
#endif
  return 0;
}
