// Every allocation that can fail, failed once. Each entry of the library is
// called over a table of files and options again and again, its first,
// second, third ... allocation failing (failing_alloc.h: the library's own,
// libpng's, zlib's, a FILE's, a thread's; never the GL driver's), until
// the call no longer allocates. After each failure point:
// - the call returned: no exception left it;
// - each part of it (the file of a batch, the ticket of a queue) either
//   failed with LOAD_ERROR_OUT_OF_MEMORY (told for that file) or made
//   exactly what the baseline made: some failures are survived (a stdio
//   buffer, a zTXt text libpng drops, a worker thread that cannot start);
// - every block it got was freed (the allocator's own count), the blocks a
//   first load keeps for the process (the linear-light tables, the GL's
//   extension list) aside;
// - the texture objects left are the results and those the entry documents
//   (a failed bind's new object, without an image); a texture loaded into
//   or saved is as it was; no GL error; the alignments as they were;
// - a save leaves nothing beside its path, and the file there as it was;
// - the next call, not armed, makes what the baseline made.
// Cases whose one-time state matters run each point as a first call:
// with the GL caches reset before it, or in a process of its own (forked,
// for the linear-light tables).
//
// Adding an entry: a function that makes the call (Outcome name(const
// Input&, Call&)) and one line in kEntries; then rows in kCases.
#include <gtest/gtest.h>

#if defined(__linux__) && defined(__GLIBC__)
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <EGL/egl.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tavix/async.h>
#include <tavix/image.h>
#include <tavix/loader.h>
#include <tavix/save.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/pipeline.h"
#include "failing_alloc.h"
#include "gl/queue.h"
#include "gl_context.h"
#include "loader_state.h"
#include "memory_probe.h"
#include "png_fixture.h"
#include "readback.h"

namespace {

using namespace tavix_test;
namespace failing = tavix_test::failing;

// ---- Digests ----

struct Digest {
  std::uint64_t value = 1469598103934665603ull;  // FNV-1a
  void add(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) value = (value ^ p[i]) * 1099511628211ull;
  }
  template <typename T>
  void add(const T& v) {
    add(&v, sizeof v);
  }
};

// What texture object `name` holds at `target`, images and parameters; 0
// when it holds no image.
std::uint64_t textureDigest(GLenum target, GLuint name) {
  const GLenum binding = target == GL_TEXTURE_CUBE_MAP   ? GL_TEXTURE_BINDING_CUBE_MAP
                         : target == GL_TEXTURE_2D_ARRAY ? GL_TEXTURE_BINDING_2D_ARRAY
                                                         : GL_TEXTURE_BINDING_2D;
  const GLint bound = integerState(binding);
  glBindTexture(target, name);
  Digest d;
  bool any = false;
  const int images = target == GL_TEXTURE_CUBE_MAP ? 6 : 1;
  for (int image = 0; image < images; ++image) {
    const GLenum face =
        target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + image : target;
    GLint layers = 1;
    if (target == GL_TEXTURE_2D_ARRAY)
      glGetTexLevelParameteriv(target, 0, GL_TEXTURE_DEPTH, &layers);
    for (GLint layer = 0; layer < layers; ++layer)
      for (GLint level = 0; level < 16; ++level) {
        const Level l = readImage(TextureImage{face, layer}, level, 16);
        if (l.width == 0) break;
        any = true;
        d.add(l.width);
        d.add(l.height);
        d.add(l.internalFormat);
        d.add(l.rgba16.data(), l.rgba16.size() * sizeof(std::uint16_t));
      }
  }
  for (GLenum parameter : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_MIN_FILTER,
                           GL_TEXTURE_MAG_FILTER, GL_TEXTURE_SWIZZLE_R, GL_TEXTURE_SWIZZLE_A})
    d.add(texParameter(target, parameter));
  glBindTexture(target, static_cast<GLuint>(bound));
  return any ? (d.value != 0 ? d.value : 1) : 0;
}

std::uint64_t bytesDigest(const void* data, std::size_t size) {
  Digest d;
  d.add(size);
  d.add(data, size);
  return d.value;
}

std::uint64_t imageDigest(const tavix::DecodedImage& image) {
  Digest d;
  d.add(image.info);
  d.add(image.channels);
  d.add(image.bytesPerSample);
  d.add(image.levelCount);
  d.add(image.levels, sizeof(tavix::ImageLevel) * static_cast<std::size_t>(image.levelCount));
  d.add(image.pixels, image.size);
  return d.value;
}

// ---- The files and options of the table ----

struct File {
  Bytes png;
  std::string path;
};

Bytes zlibCompressed(const std::string& text) {
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  Bytes out(size);
  compress(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()),
           static_cast<uLong>(text.size()));
  out.resize(size);
  return out;
}

// A palette image with tRNS, 16-bit grey and alpha, an interlaced file,
// chunks libpng inflates (zTXt) beside the image, sides that fit and sides
// that are kept, a picture large enough for bands.
const std::map<std::string, File>& files() {
  static const std::map<std::string, File> made = [] {
    std::map<std::string, Bytes> png;
    png["rgb"] = distinctPicture(13, 7, 2);
    png["rgba"] = distinctPicture(16, 16, 6);
    png["square"] = distinctPicture(8, 8, 6);
    png["interlaced"] = distinctPicture(9, 9, 2, true);
    png["grey16"] =
        encodePng(sampledImage(10, 6, 4, 16, [](std::uint32_t x, std::uint32_t y, int c) {
          return c == 0 ? (x * 6007u + y * 911u) & 0xFFFFu : 40000u + x * 999u;
        }));
    PngImage palette = sampledImage(
        12, 5, 3, 4, [](std::uint32_t x, std::uint32_t y, int) { return (x + y * 3) % 16; });
    for (int i = 0; i < 16; ++i)
      palette.palette.insert(palette.palette.end(), {static_cast<unsigned char>(i * 16),
                                                     static_cast<unsigned char>(255 - i * 9),
                                                     static_cast<unsigned char>(i * i)});
    png["palette"] =
        insertChunk(encodePng(palette), "tRNS", Bytes{0, 80, 160, 255, 30}, At::BeforeIdat);
    Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
    const Bytes compressed = zlibCompressed(std::string(3000, 'z') + "tavix");
    text.insert(text.end(), compressed.begin(), compressed.end());
    png["ztxt"] =
        insertChunk(insertChunk(distinctPicture(11, 6, 2), "gAMA", be32(50000), At::AfterIhdr),
                    "zTXt", text, At::BeforeIdat);
    png["large"] = photoLike(96, 64, 2, 7);
    png["cross"] = distinctPicture(32, 24, 6);  // a horizontal cross of 8 x 8 faces
    std::map<std::string, File> out;
    for (auto& [name, bytes] : png) out[name] = File{bytes, writeTempFile(bytes)};
    return out;
  }();
  return made;
}

std::uint8_t alphaFromGreen(std::uint8_t, std::uint8_t green, std::uint8_t) { return green; }

tavix::LoadOptions named(const std::string& name) {
  tavix::LoadOptions o;
  if (name == "plain" || name == "small") return o;  // small: the saves' SAVE_SMALL
  if (name == "classic") {                           // the classic entries' two modes
    o.mipmapMode = tavix::MIP_BUILD_AVERAGED;
    o.alphaMode = tavix::ALPHA_SUM_HALF;
  } else if (name == "chain") {
    o.mipmapMode = tavix::MIP_BUILD_AVERAGED;
    o.alphaMode = tavix::ALPHA_FROM_FILE;
    o.premultiplyAlpha = true;
    o.flipVertically = true;
  } else if (name == "linear") {
    o.mipmapMode = tavix::MIP_BUILD_AVERAGED;
    o.alphaMode = tavix::ALPHA_FROM_FILE;
    o.linearMipmaps = true;
    o.useTransparency = true;
  } else if (name == "linear16") {
    o.mipmapMode = tavix::MIP_BUILD_AVERAGED;
    o.alphaMode = tavix::ALPHA_FROM_FILE;
    o.linearMipmaps = true;
    o.keep16Bit = true;
    o.keepChannels = true;
    o.premultiplyAlpha = true;
  } else if (name == "srgb") {
    o.mipmapMode = tavix::MIP_BUILD_AVERAGED;
    o.srgb = true;
    o.linearMipmaps = true;
  } else if (name == "kept") {
    o.mipmapMode = tavix::MIP_BUILD_SUBSAMPLED;
    o.alphaMode = tavix::ALPHA_FROM_FILE;
    o.keepSize = true;
    o.keepChannels = true;
  } else if (name == "generate") {
    o.mipmapMode = tavix::MIP_GENERATE_GL;
  } else if (name == "callback") {
    o.alphaMode = tavix::ALPHA_FROM_CALLBACK;
    o.mipmapMode = tavix::MIP_BUILD_AVERAGED;
  } else {
    ADD_FAILURE() << "no options named " << name;
  }
  return o;
}

// How a streamed load's rows travel.
enum class Bands {
  Usual,    // the library's own band size: small files go up whole
  Small,    // bands of a few rows
  Overlap,  // a few rows, decoded on a thread of their own
};

// Whether a point's call is the process's first of its kind.
enum class Fresh {
  No,      // the one-time state is built by a call before the sweep
  Caches,  // the GL capability caches reset before each call (the GL's extension list copied again)
  Process,  // each call in a process of its own (forked): the linear-light tables built again
};

struct Case {
  const char* entry;
  const char* file;
  const char* options;
  int threads = 1;
  Bands bands = Bands::Usual;
  Fresh fresh = Fresh::No;
};

struct Input {
  const File* file = nullptr;
  const File* second = nullptr;  // a batch's other file
  tavix::LoadOptions options;
  bool classic = false;     // the options' two modes through a classic entry
  bool smallFiles = false;  // saves compress with SAVE_SMALL
  int threads = 1;
  std::string directory;  // a save's, made for each call
};

// ---- One call and what it left ----

// The armed window around the library's call: `failAt` arms the allocator
// (0: counting only), -1 leaves it alone. The call must allocate nothing
// of the test's own.
class Call {
 public:
  explicit Call(long failAt) : failAt_(failAt) {}
  template <typename Body>
  auto operator()(Body&& body) -> decltype(body()) {
    decltype(body()) result{};
    if (failAt_ >= 0) failing::arm(failAt_);
    try {
      result = body();
    } catch (...) {
      escaped_ = true;
    }
    if (failAt_ >= 0) tally_ = failing::disarm();
    return result;
  }
  bool escaped() const { return escaped_; }
  const failing::Tally& tally() const { return tally_; }

 private:
  long failAt_;
  bool escaped_ = false;
  failing::Tally tally_;
};

// A file, a ticket, a whole cube map: what the entry made of it.
struct Part {
  bool ok = false;
  tavix::LoadError reason = tavix::LOAD_ERROR_NONE;  // as the entry tells it for this part
  std::uint64_t digest = 0;                          // of what it made, when ok
};

struct Outcome {
  std::vector<Part> parts;
  // Texture objects the call left, and what each must hold now (a digest,
  // 0 for no image): the results, the texture a load went into or a save
  // read from.
  std::vector<std::pair<GLuint, std::uint64_t>> textures;
  GLenum target = GL_TEXTURE_2D;
  // Failed parts may leave a texture object of their own without an image
  // (bindPngTexture's, a batch's, a cube map's): at most this many.
  int emptyLeftovers = 0;
  std::vector<std::string> problems;  // the entry's own checks (a save's directory)
  std::function<void()> release;      // frees what the call handed over
};

void check(Outcome& o, bool ok, const std::string& what) {
  if (!ok) o.problems.push_back(what);
}

// The result of a load into a texture: its part and the object.
void textureResult(Outcome& o, GLenum target, GLuint name, bool ok, std::uint64_t before = 0) {
  const std::uint64_t now = name != 0 ? textureDigest(target, name) : 0;
  o.target = target;
  o.parts.push_back(Part{ok, ok ? tavix::LOAD_ERROR_NONE : tavix::lastLoadError(), now});
  if (name == 0) return;
  if (ok) {
    o.textures.emplace_back(name, now);
  } else {
    o.textures.emplace_back(name, before);  // as before the load
  }
}

// A bind's new object: the result, or (failed) left without an image.
void boundResult(Outcome& o, GLenum target, GLuint name) {
  o.target = target;
  if (name != 0) {
    textureResult(o, target, name, true);
    return;
  }
  o.parts.push_back(Part{false, tavix::lastLoadError(), 0});
  o.emptyLeftovers = 1;
}

constexpr GLint kWrap = GL_CLAMP_TO_EDGE;
constexpr GLint kMin = GL_LINEAR_MIPMAP_NEAREST;
constexpr GLint kMag = GL_NEAREST;

// ---- The entries ----

Outcome bindTexture(const Input& in, Call& call) {
  Outcome o;
  tavix::ImageInfo info{};
  const GLuint name = call([&] {
    return in.classic
               ? tavix::bindPngTexture(in.file->path.c_str(), in.options.mipmapMode,
                                       in.options.alphaMode, &info, kWrap, kMin, kMag)
               : tavix::bindPngTexture(in.file->path.c_str(), in.options, &info, kWrap, kMin, kMag);
  });
  boundResult(o, GL_TEXTURE_2D, name);
  return o;
}

Outcome bindMemory(const Input& in, Call& call) {
  Outcome o;
  tavix::ImageInfo info{};
  const Bytes& png = in.file->png;
  const GLuint name = call([&] {
    return in.classic
               ? tavix::bindPngMemory(png.data(), png.size(), in.options.mipmapMode,
                                      in.options.alphaMode, &info, kWrap, kMin, kMag)
               : tavix::bindPngMemory(png.data(), png.size(), in.options, &info, kWrap, kMin, kMag);
  });
  boundResult(o, GL_TEXTURE_2D, name);
  return o;
}

// The loads into the bound texture: a fresh object of the test's, or one
// that holds the image already (the load then prepares the whole image
// before it uploads anything).
enum class Into { Empty, Filled };

template <typename Load>
Outcome loadInto(const Input& in, Call& call, Into into, Load load) {
  Outcome o;
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  if (into == Into::Filled) tavix::loadPngFile(in.file->path.c_str(), in.options, nullptr);
  const std::uint64_t before = textureDigest(GL_TEXTURE_2D, texture);
  const int loaded = call(load);
  textureResult(o, GL_TEXTURE_2D, texture, loaded != 0, before);
  return o;
}

Outcome loadFile(const Input& in, Call& call, Into into) {
  tavix::ImageInfo info{};
  const char* path = in.file->path.c_str();
  return loadInto(in, call, into, [&] {
    return in.classic ? tavix::loadPngFile(path, in.options.mipmapMode, in.options.alphaMode, &info)
                      : tavix::loadPngFile(path, in.options, &info);
  });
}
Outcome loadFileEmpty(const Input& in, Call& call) { return loadFile(in, call, Into::Empty); }
Outcome loadFileFilled(const Input& in, Call& call) { return loadFile(in, call, Into::Filled); }

Outcome loadStream(const Input& in, Call& call) {
  std::FILE* stream = openMemory(in.file->png);
  tavix::ImageInfo info{};
  Outcome o = loadInto(in, call, Into::Empty, [&] {
    return in.classic
               ? tavix::loadPngStream(stream, in.options.mipmapMode, in.options.alphaMode, &info)
               : tavix::loadPngStream(stream, in.options, &info);
  });
  std::fclose(stream);
  return o;
}

Outcome loadMemory(const Input& in, Call& call) {
  const Bytes& png = in.file->png;
  tavix::ImageInfo info{};
  return loadInto(in, call, Into::Empty, [&] {
    return in.classic ? tavix::loadPngMemory(png.data(), png.size(), in.options.mipmapMode,
                                             in.options.alphaMode, &info)
                      : tavix::loadPngMemory(png.data(), png.size(), in.options, &info);
  });
}

// Two files on in.threads threads: parts per file, each told by its index.
Outcome bindTextures(const Input& in, Call& call) {
  Outcome o;
  const char* paths[2] = {in.file->path.c_str(), in.second->path.c_str()};
  GLuint names[2] = {};
  tavix::ImageInfo infos[2] = {};
  const int loaded = call([&] {
    return in.classic
               ? tavix::bindPngTextures(paths, 2, in.options.mipmapMode, in.options.alphaMode,
                                        infos, names, kWrap, kMin, kMag, in.threads)
               : tavix::bindPngTextures(paths, 2, in.options, infos, names, kWrap, kMin, kMag,
                                        in.threads);
  });
  const tavix::LoadError reason = tavix::lastLoadError();
  const int index = tavix::lastLoadErrorIndex();
  int counted = 0;
  for (int i = 0; i < 2; ++i) {
    if (names[i] != 0) {
      ++counted;
      const std::uint64_t d = textureDigest(GL_TEXTURE_2D, names[i]);
      o.parts.push_back(Part{true, tavix::LOAD_ERROR_NONE, d});
      o.textures.emplace_back(names[i], d);
    } else {
      // The batch tells the failure of the last failed file (at most one
      // fails at a point); a failure with no file's index (the bookkeeping)
      // is every file's.
      o.parts.push_back(
          Part{false, index == i || index == -1 ? reason : tavix::LOAD_ERROR_NONE, 0});
      ++o.emptyLeftovers;
    }
  }
  check(o, loaded == counted, "the count differs from the names given");
  return o;
}

// Six faces, or three layers, of the case's file.
template <bool Cube, bool Memory>
Outcome bindLayered(const Input& in, Call& call) {
  Outcome o;
  const int count = Cube ? 6 : 3;
  const char* paths[6];
  const void* data[6];
  std::size_t sizes[6];
  for (int i = 0; i < count; ++i) {
    paths[i] = in.file->path.c_str();
    data[i] = in.file->png.data();
    sizes[i] = in.file->png.size();
  }
  tavix::ImageInfo infos[6] = {};
  const GLuint name = call([&] {
    if (Cube)
      return Memory
                 ? tavix::bindPngCubeMapMemory(data, sizes, in.options, infos, kWrap, kMin, kMag,
                                               in.threads)
                 : tavix::bindPngCubeMap(paths, in.options, infos, kWrap, kMin, kMag, in.threads);
    return Memory ? tavix::bindPngArrayMemory(data, sizes, count, in.options, infos, kWrap, kMin,
                                              kMag, in.threads)
                  : tavix::bindPngArray(paths, count, in.options, infos, kWrap, kMin, kMag,
                                        in.threads);
  });
  const GLenum target = Cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D_ARRAY;
  boundResult(o, target, name);
  return o;
}

// The queue's calls and its worker: the case's file by path and in memory,
// constructed, fed, finished (or stepped through with small budgets) and
// destroyed in one armed window. Cancelling: a third ticket taken back
// while it is still queued (the workers wait for the first upload).
enum class Queue { Finished, Stepped, Cancelled };

template <Queue How>
Outcome asyncQueue(const Input& in, Call& call) {
  struct Ticket {
    int number = 0;
    tavix::LoadError refused = tavix::LOAD_ERROR_NONE;
    tavix::AsyncState state = tavix::ASYNC_UNKNOWN;
    GLuint name = 0;
    tavix::LoadError error = tavix::LOAD_ERROR_NONE;
  };
  std::array<Ticket, 3> tickets;
  const int count = How == Queue::Cancelled ? 3 : 2;
  const Bytes& png = in.file->png;
  bool cancelled = true;
  call([&] {
    tavix::AsyncLoader loader(in.threads);
    tickets[0].number = loader.submit(in.file->path.c_str(), in.options, kWrap, kMin, kMag);
    if (tickets[0].number == 0) tickets[0].refused = tavix::lastLoadError();
    tickets[1].number = loader.submitMemory(png.data(), png.size(), in.options, kWrap, kMin, kMag);
    if (tickets[1].number == 0) tickets[1].refused = tavix::lastLoadError();
    if (How == Queue::Cancelled) {
      tickets[2].number = loader.submit(in.second->path.c_str(), in.options, kWrap, kMin, kMag);
      if (tickets[2].number == 0) tickets[2].refused = tavix::lastLoadError();
      cancelled = tickets[2].number == 0 || loader.cancel(tickets[2].number);
    }
    if (How == Queue::Stepped) {
      for (int step = 0; step < 100000 && loader.pending() > 0; ++step) loader.upload(0.0);
    }
    loader.finish();
    for (Ticket& t : tickets)
      if (t.number != 0) t.state = loader.state(t.number, &t.name, nullptr, &t.error);
    return 0;
  });
  Outcome o;
  check(o, cancelled, "a queued ticket could not be cancelled");
  for (int i = 0; i < count; ++i) {
    const Ticket& t = tickets[i];
    if (i == 2) {  // taken back: cancelled for good, or refused at its submit
      o.parts.push_back(Part{t.state == tavix::ASYNC_CANCELLED, t.refused, 0});
      continue;
    }
    if (t.state == tavix::ASYNC_DONE) {
      const std::uint64_t d = textureDigest(GL_TEXTURE_2D, t.name);
      o.parts.push_back(Part{true, tavix::LOAD_ERROR_NONE, d});
      o.textures.emplace_back(t.name, d);
    } else {
      o.parts.push_back(Part{false, t.number == 0 ? t.refused : t.error, 0});
      check(o, t.number == 0 || t.state == tavix::ASYNC_FAILED, "a ticket neither done nor failed");
    }
  }
  return o;
}

// ---- Saves: a texture, or a framebuffer of the test's, into a file
// (over one that is there) or into memory ----

struct Framebuffer {
  GLuint name = 0;
  GLuint colour = 0;
  Framebuffer() {
    glGenTextures(1, &colour);
    glBindTexture(GL_TEXTURE_2D, colour);
    unsigned char pixels[7 * 5 * 4];
    for (int i = 0; i < 7 * 5 * 4; ++i) pixels[i] = static_cast<unsigned char>(i * 37 + 11);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 7, 5, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glGenFramebuffers(1, &name);
    glBindFramebuffer(GL_FRAMEBUFFER, name);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
  }
  ~Framebuffer() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &name);
  }
};

std::vector<std::string> listing(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* d = opendir(directory.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The texture the saves read: the case's file as loaded.
GLuint savedTexture(const Input& in) {
  return tavix::bindPngTexture(in.file->path.c_str(), in.options, nullptr, kWrap, GL_NEAREST, kMag);
}

template <bool Screenshot>
Outcome saveFile(const Input& in, Call& call) {
  Outcome o;
  const Bytes old = {'o', 'l', 'd'};
  const std::string path = in.directory + "/out.png";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(old.data(), 1, old.size(), f);
    std::fclose(f);
  }
  Framebuffer* framebuffer = Screenshot ? new Framebuffer : nullptr;
  const GLuint texture = Screenshot ? framebuffer->colour : savedTexture(in);
  const std::uint64_t before = textureDigest(GL_TEXTURE_2D, texture);
  tavix::setSaveCompression(in.smallFiles ? tavix::SAVE_SMALL : tavix::SAVE_FAST);
  const int saved = call([&] {
    return Screenshot ? tavix::savePngScreenshot(path.c_str(), 1, 1, 5, 3, 1)
                      : tavix::saveTexturePng(path.c_str(), texture, in.smallFiles ? 0 : 1, 1);
  });
  tavix::setSaveCompression(tavix::SAVE_FAST);
  const tavix::LoadError reason = tavix::lastLoadError();
  delete framebuffer;
  const Bytes now = readFile(path);
  o.parts.push_back(Part{saved != 0, reason, bytesDigest(now.data(), now.size())});
  o.textures.emplace_back(texture, before);
  check(o, listing(in.directory) == std::vector<std::string>{"out.png"},
        "the directory holds more than the saved path");
  check(o, saved != 0 || now == old, "a failed save changed the file at its path");
  return o;
}

template <bool Screenshot, bool Grows>
Outcome saveMemory(const Input& in, Call& call) {
  Outcome o;
  static unsigned char buffer[1 << 16];
  Framebuffer* framebuffer = Screenshot ? new Framebuffer : nullptr;
  const GLuint texture = Screenshot ? framebuffer->colour : savedTexture(in);
  const std::uint64_t before = textureDigest(GL_TEXTURE_2D, texture);
  tavix::PngMemory png;
  if (!Grows) {
    png.data = buffer;
    png.capacity = sizeof buffer;
  }
  tavix::setSaveCompression(in.smallFiles ? tavix::SAVE_SMALL : tavix::SAVE_FAST);
  const int saved = call([&] {
    return Screenshot ? tavix::savePngMemory(&png, 0, 0, 7, 5, 0)
                      : tavix::savePngMemory(&png, texture, 0, 1);
  });
  tavix::setSaveCompression(tavix::SAVE_FAST);
  const tavix::LoadError reason = tavix::lastLoadError();
  delete framebuffer;
  o.parts.push_back(Part{saved != 0, reason, saved ? bytesDigest(png.data, png.size) : 0});
  o.textures.emplace_back(texture, before);
  check(o, saved != 0 || !Grows || png.data == nullptr, "a failed save handed out a buffer");
  if (Grows) o.release = [data = png.data] { tavix::freePngMemory(data); };
  return o;
}

// ---- Decoding without the GL ----

tavix::DecodeOptions decodeOptions(const Input& in) {
  tavix::DecodeOptions d;
  d.load = in.options;
  d.maxSide = 64;
  d.minChannels = 4;   // widened,
  d.rowAlignment = 8;  // and padded
  return d;
}

template <int Source>  // 0 path, 1 stream, 2 memory
Outcome decode(const Input& in, Call& call) {
  Outcome o;
  tavix::DecodedImage image{};
  std::FILE* stream = Source == 1 ? openMemory(in.file->png) : nullptr;
  const tavix::DecodeOptions options = decodeOptions(in);
  const int decoded = call([&] {
    if (Source == 0) return tavix::decodePngFile(in.file->path.c_str(), options, &image);
    if (Source == 1) return tavix::decodePngStream(stream, options, &image);
    return tavix::decodePngMemory(in.file->png.data(), in.file->png.size(), options, &image);
  });
  if (stream) std::fclose(stream);
  o.parts.push_back(Part{decoded != 0, tavix::lastLoadError(), decoded ? imageDigest(image) : 0});
  check(o, decoded != 0 || image.pixels == nullptr, "a failed decode handed out pixels");
  o.release = [image]() mutable { tavix::freeDecodedImage(&image); };
  return o;
}

// The sink copies each band into a block the test holds before the call.
struct Collected {
  std::vector<unsigned char> bytes = std::vector<unsigned char>(1 << 20);
  tavix::DecodedImage layout{};
  bool overrun = false;
};

int collectLayout(void* user, const tavix::DecodedImage& layout) {
  auto& c = *static_cast<Collected*>(user);
  c.layout = layout;
  c.overrun = layout.size > c.bytes.size();
  return 1;
}

int collectRows(void* user, int level, int y, int count, const unsigned char* data) {
  auto& c = *static_cast<Collected*>(user);
  const tavix::ImageLevel& l = c.layout.levels[level];
  const std::size_t at = l.offset + static_cast<std::size_t>(y) * l.rowBytes;
  const std::size_t bytes = static_cast<std::size_t>(count) * l.rowBytes;
  if (c.overrun || at + bytes > c.bytes.size()) return 0;
  std::memcpy(c.bytes.data() + at, data, bytes);
  return 1;
}

template <bool Memory>
Outcome decodeToSink(const Input& in, Call& call) {
  Outcome o;
  Collected collected;
  tavix::DecodeSink sink;
  sink.user = &collected;
  sink.begin = collectLayout;
  sink.rows = collectRows;
  tavix::ImageInfo info{};
  const tavix::DecodeOptions options = decodeOptions(in);
  const int decoded = call([&] {
    return Memory ? tavix::decodePngMemoryToSink(in.file->png.data(), in.file->png.size(), options,
                                                 sink, &info)
                  : tavix::decodePngFileToSink(in.file->path.c_str(), options, sink, &info);
  });
  collected.layout.info = info;
  Digest d;
  d.add(collected.layout.info);
  d.add(collected.layout.levelCount);
  d.add(collected.bytes.data(), collected.layout.size);
  o.parts.push_back(Part{decoded != 0, tavix::lastLoadError(), decoded ? d.value : 0});
  return o;
}

Outcome decodeFiles(const Input& in, Call& call) {
  Outcome o;
  const char* paths[2] = {in.file->path.c_str(), in.second->path.c_str()};
  tavix::DecodedImage images[2] = {};
  const tavix::DecodeOptions options = decodeOptions(in);
  const int decoded =
      call([&] { return tavix::decodePngFiles(paths, 2, options, images, in.threads); });
  const tavix::LoadError reason = tavix::lastLoadError();
  const int index = tavix::lastLoadErrorIndex();
  int counted = 0;
  for (int i = 0; i < 2; ++i) {
    const bool ok = images[i].pixels != nullptr;
    counted += ok ? 1 : 0;
    o.parts.push_back(Part{ok,
                           ok                          ? tavix::LOAD_ERROR_NONE
                           : index == i || index == -1 ? reason
                                                       : 0,
                           ok ? imageDigest(images[i]) : 0});
  }
  check(o, decoded == counted, "the count differs from the images given");
  o.release = [a = images[0], b = images[1]]() mutable {
    tavix::freeDecodedImage(&a);
    tavix::freeDecodedImage(&b);
  };
  return o;
}

// ---- The program's own pixels, and a cube map from one picture ----

// The case's file as a program's pixels: its samples as decoded (grey and
// 16 bits kept, no fitting), rows a little wider than packed; made before
// the armed window.
struct Pixels {
  std::vector<unsigned char> bytes;
  tavix::PixelImage image;
};

Pixels pixelsOf(const File& file) {
  Pixels p;
  tavix::DecodeOptions d;
  d.load.alphaMode = tavix::ALPHA_FROM_FILE;
  d.load.keepSize = true;
  d.load.keepChannels = true;
  d.load.keep16Bit = true;
  d.load.srgb = true;  // samples as stored
  tavix::DecodedImage decoded{};
  if (!tavix::decodePngMemory(file.png.data(), file.png.size(), d, &decoded)) return p;
  const tavix::ImageLevel& l = decoded.levels[0];
  const std::size_t row = l.rowBytes + 6;
  p.bytes.assign(row * static_cast<std::size_t>(l.height), 0x5A);
  for (int y = 0; y < l.height; ++y)
    std::memcpy(p.bytes.data() + row * static_cast<std::size_t>(y),
                decoded.pixels + l.offset + l.rowBytes * static_cast<std::size_t>(y), l.rowBytes);
  p.image.pixels = p.bytes.data();
  p.image.width = l.width;
  p.image.height = l.height;
  p.image.channels = decoded.channels;
  p.image.bytesPerSample = decoded.bytesPerSample;
  p.image.rowBytes = row;
  tavix::freeDecodedImage(&decoded);
  return p;
}

Outcome bindPixels(const Input& in, Call& call) {
  Outcome o;
  const Pixels p = pixelsOf(*in.file);
  const tavix::PixelImage& i = p.image;
  tavix::ImageInfo info{};
  const GLuint name = call([&] {
    return tavix::bindPixelsTexture(i.pixels, i.width, i.height, i.channels, i.bytesPerSample,
                                    i.rowBytes, in.options, &info, kWrap, kMin, kMag);
  });
  boundResult(o, GL_TEXTURE_2D, name);
  return o;
}

Outcome loadPixels(const Input& in, Call& call) {
  const Pixels p = pixelsOf(*in.file);
  const tavix::PixelImage& i = p.image;
  tavix::ImageInfo info{};
  return loadInto(in, call, Into::Empty, [&] {
    return tavix::loadPixels(i.pixels, i.width, i.height, i.channels, i.bytesPerSample,
                             i.rowBytes, in.options, &info);
  });
}

Outcome decodePixels(const Input& in, Call& call) {
  Outcome o;
  const Pixels p = pixelsOf(*in.file);
  const tavix::PixelImage& i = p.image;
  tavix::DecodedImage image{};
  const tavix::DecodeOptions options = decodeOptions(in);
  const int decoded = call([&] {
    return tavix::decodePixels(i.pixels, i.width, i.height, i.channels, i.bytesPerSample,
                               i.rowBytes, options, &image);
  });
  o.parts.push_back(Part{decoded != 0, tavix::lastLoadError(), decoded ? imageDigest(image) : 0});
  check(o, decoded != 0 || image.pixels == nullptr, "a failed decode handed out pixels");
  o.release = [image]() mutable { tavix::freeDecodedImage(&image); };
  return o;
}

// Two pixel images on in.threads threads, as bindTextures.
Outcome bindPixelsTextures(const Input& in, Call& call) {
  Outcome o;
  const Pixels first = pixelsOf(*in.file);
  const Pixels second = pixelsOf(*in.second);
  const tavix::PixelImage images[2] = {first.image, second.image};
  GLuint names[2] = {};
  tavix::ImageInfo infos[2] = {};
  const int loaded = call([&] {
    return tavix::bindPixelsTextures(images, 2, in.options, infos, names, kWrap, kMin, kMag,
                                     in.threads);
  });
  const tavix::LoadError reason = tavix::lastLoadError();
  const int index = tavix::lastLoadErrorIndex();
  int counted = 0;
  for (int i = 0; i < 2; ++i) {
    if (names[i] != 0) {
      ++counted;
      const std::uint64_t d = textureDigest(GL_TEXTURE_2D, names[i]);
      o.parts.push_back(Part{true, tavix::LOAD_ERROR_NONE, d});
      o.textures.emplace_back(names[i], d);
    } else {
      o.parts.push_back(
          Part{false, index == i || index == -1 ? reason : tavix::LOAD_ERROR_NONE, 0});
      ++o.emptyLeftovers;
    }
  }
  check(o, loaded == counted, "the count differs from the names given");
  return o;
}

// The queue fed the case's pixels twice, then finished.
Outcome asyncPixels(const Input& in, Call& call) {
  const Pixels p = pixelsOf(*in.file);
  const tavix::PixelImage& i = p.image;
  struct Ticket {
    int number = 0;
    tavix::LoadError refused = tavix::LOAD_ERROR_NONE;
    tavix::AsyncState state = tavix::ASYNC_UNKNOWN;
    GLuint name = 0;
    tavix::LoadError error = tavix::LOAD_ERROR_NONE;
  };
  std::array<Ticket, 2> tickets;
  call([&] {
    tavix::AsyncLoader loader(in.threads);
    for (Ticket& t : tickets) {
      t.number = loader.submitPixels(i.pixels, i.width, i.height, i.channels, i.bytesPerSample,
                                     i.rowBytes, in.options, kWrap, kMin, kMag);
      if (t.number == 0) t.refused = tavix::lastLoadError();
    }
    loader.finish();
    for (Ticket& t : tickets)
      if (t.number != 0) t.state = loader.state(t.number, &t.name, nullptr, &t.error);
    return 0;
  });
  Outcome o;
  for (const Ticket& t : tickets) {
    if (t.state == tavix::ASYNC_DONE) {
      const std::uint64_t d = textureDigest(GL_TEXTURE_2D, t.name);
      o.parts.push_back(Part{true, tavix::LOAD_ERROR_NONE, d});
      o.textures.emplace_back(t.name, d);
    } else {
      o.parts.push_back(Part{false, t.number == 0 ? t.refused : t.error, 0});
      check(o, t.number == 0 || t.state == tavix::ASYNC_FAILED, "a ticket neither done nor failed");
    }
  }
  return o;
}

// The case's file is a horizontal cross of six square faces.
template <bool Memory>
Outcome bindCubeImage(const Input& in, Call& call) {
  Outcome o;
  tavix::ImageInfo infos[6] = {};
  const GLuint name = call([&] {
    return Memory ? tavix::bindPngCubeMapImageMemory(in.file->png.data(), in.file->png.size(),
                                                     tavix::CUBE_CROSS_HORIZONTAL, in.options,
                                                     infos, kWrap, kMin, kMag)
                  : tavix::bindPngCubeMapImage(in.file->path.c_str(), tavix::CUBE_CROSS_HORIZONTAL,
                                               in.options, infos, kWrap, kMin, kMag);
  });
  boundResult(o, GL_TEXTURE_CUBE_MAP, name);
  return o;
}

struct Entry {
  const char* name;
  Outcome (*run)(const Input&, Call&);
  bool classic = false;  // takes the two modes, not LoadOptions
  bool gl = true;        // needs a GL context
  bool saves = false;    // writes into a directory of its own
};

// One line per entry (the classic overloads where they differ).
const Entry kEntries[] = {
    {"bindPngTexture", bindTexture},
    {"bindPngTextureClassic", bindTexture, true},
    {"bindPngMemory", bindMemory},
    {"bindPngMemoryClassic", bindMemory, true},
    {"loadPngFile", loadFileEmpty},
    {"loadPngFileClassic", loadFileEmpty, true},
    {"loadPngFileOverImage", loadFileFilled},
    {"loadPngStream", loadStream},
    {"loadPngStreamClassic", loadStream, true},
    {"loadPngMemory", loadMemory},
    {"loadPngMemoryClassic", loadMemory, true},
    {"bindPngTextures", bindTextures},
    {"bindPngTexturesClassic", bindTextures, true},
    {"bindPngCubeMap", bindLayered<true, false>},
    {"bindPngCubeMapMemory", bindLayered<true, true>},
    {"bindPngArray", bindLayered<false, false>},
    {"bindPngArrayMemory", bindLayered<false, true>},
    {"AsyncLoader", asyncQueue<Queue::Finished>},
    {"AsyncLoaderStepped", asyncQueue<Queue::Stepped>},
    {"AsyncLoaderCancel", asyncQueue<Queue::Cancelled>},
    {"savePngScreenshot", saveFile<true>, false, true, true},
    {"saveTexturePng", saveFile<false>, false, true, true},
    {"savePngMemoryScreenshot", saveMemory<true, false>},
    {"savePngMemoryTexture", saveMemory<false, true>},
    {"decodePngFile", decode<0>, false, false},
    {"decodePngStream", decode<1>, false, false},
    {"decodePngMemory", decode<2>, false, false},
    {"decodePngFileToSink", decodeToSink<false>, false, false},
    {"decodePngMemoryToSink", decodeToSink<true>, false, false},
    {"decodePngFiles", decodeFiles, false, false},
    {"bindPixelsTexture", bindPixels},
    {"loadPixels", loadPixels},
    {"decodePixels", decodePixels, false, false},
    {"bindPixelsTextures", bindPixelsTextures},
    {"AsyncLoaderPixels", asyncPixels},
    {"bindPngCubeMapImage", bindCubeImage<false>},
    {"bindPngCubeMapImageMemory", bindCubeImage<true>},
};

const Entry& entryNamed(const std::string& name) {
  for (const Entry& e : kEntries)
    if (name == e.name) return e;
  ADD_FAILURE() << "no entry named " << name;
  return kEntries[0];
}

// The table: every entry at least once, the single load (the core's every
// path) over every kind of file and the options that change what the
// stages do, the many-file entries on one thread and on two.
const Case kCases[] = {
    // entry                 file          options     threads bands          fresh
    {"bindPngTexture", "rgb", "plain"},
    {"bindPngTexture", "rgba", "chain"},
    {"bindPngTexture", "rgba", "linear", 1, Bands::Usual, Fresh::Process},
    {"bindPngTexture", "grey16", "linear16", 1, Bands::Usual, Fresh::Process},
    {"bindPngTexture", "grey16", "kept"},
    {"bindPngTexture", "palette", "linear"},
    {"bindPngTexture", "interlaced", "chain"},
    {"bindPngTexture", "interlaced", "linear"},
    {"bindPngTexture", "palette", "kept"},
    {"bindPngTexture", "ztxt", "plain"},
    {"bindPngTexture", "rgb", "srgb", 1, Bands::Usual, Fresh::Process},
    {"bindPngTexture", "rgba", "generate"},
    {"bindPngTexture", "rgb", "callback"},
    {"bindPngTexture", "large", "chain", 1, Bands::Small},
    {"bindPngTexture", "large", "chain", 1, Bands::Overlap},
    {"bindPngTexture", "large", "linear", 1, Bands::Overlap},
    {"bindPngTextureClassic", "palette", "classic", 1, Bands::Usual, Fresh::Caches},
    {"bindPngMemory", "rgba", "kept"},
    {"bindPngMemoryClassic", "rgb", "plain"},
    {"loadPngFile", "rgba", "linear"},
    {"loadPngFileClassic", "grey16", "classic", 1, Bands::Usual, Fresh::Caches},
    {"loadPngFileOverImage", "rgba", "chain"},
    {"loadPngFileOverImage", "large", "plain", 1, Bands::Small},
    {"loadPngFileOverImage", "interlaced", "linear"},
    {"loadPngStream", "interlaced", "kept"},
    {"loadPngStreamClassic", "rgb", "classic"},
    {"loadPngMemory", "palette", "chain"},
    {"loadPngMemoryClassic", "ztxt", "classic"},
    {"bindPngTextures", "rgb", "linear", 1},
    {"bindPngTextures", "rgb", "linear", 2, Bands::Usual, Fresh::Process},
    {"bindPngTexturesClassic", "palette", "classic", 2},
    {"bindPngCubeMap", "square", "chain", 1},
    {"bindPngCubeMap", "square", "generate", 2},
    {"bindPngCubeMapMemory", "square", "linear", 2},
    {"bindPngArray", "rgba", "kept", 1},
    {"bindPngArrayMemory", "rgb", "chain", 2},
    {"AsyncLoader", "rgba", "linear", 1},
    {"AsyncLoader", "interlaced", "generate", 2},
    {"AsyncLoader", "palette", "kept", 1},
    {"AsyncLoaderStepped", "large", "chain", 1},
    {"AsyncLoaderCancel", "rgb", "chain", 1},
    {"savePngScreenshot", "rgb", "plain"},
    {"saveTexturePng", "grey16", "kept"},
    {"saveTexturePng", "rgba", "chain"},
    {"saveTexturePng", "rgb", "small"},
    {"savePngMemoryScreenshot", "rgb", "plain"},
    {"savePngMemoryTexture", "grey16", "linear16"},
    {"savePngMemoryTexture", "rgba", "small"},
    {"decodePngFile", "rgba", "linear", 1, Bands::Usual, Fresh::Process},
    {"decodePngFile", "interlaced", "kept"},
    {"decodePngStream", "palette", "chain"},
    {"decodePngMemory", "grey16", "linear16"},
    {"decodePngFileToSink", "large", "chain", 1, Bands::Overlap},
    {"decodePngMemoryToSink", "rgb", "srgb"},
    {"decodePngFiles", "rgba", "chain", 1},
    {"decodePngFiles", "interlaced", "kept", 1},
    {"decodePngFiles", "ztxt", "linear", 2},
    {"bindPixelsTexture", "grey16", "linear16"},
    {"bindPixelsTexture", "rgba", "chain"},
    {"bindPixelsTexture", "large", "chain", 1, Bands::Small},
    {"loadPixels", "rgb", "kept"},
    {"decodePixels", "rgba", "linear"},
    {"bindPixelsTextures", "rgb", "chain", 2},
    {"AsyncLoaderPixels", "rgba", "kept", 1},
    {"bindPngCubeMapImage", "cross", "chain"},
    {"bindPngCubeMapImageMemory", "cross", "linear"},
};

// ---- One point: the call, then every check ----

// The name the GL gives next: names the call makes are this or above it
// (below it every name is taken), whether or not the GL reuses names.
GLuint nextTextureName() {
  GLuint name = 0;
  glGenTextures(1, &name);
  glDeleteTextures(1, &name);
  return name;
}

// Texture objects among the 256 names from `first` on.
std::set<GLuint> liveTextures(GLuint first) {
  std::set<GLuint> names;
  for (GLuint n = first; n < first + 256; ++n)
    if (glIsTexture(n)) names.insert(n);
  return names;
}

GLint levelZeroWidth(GLenum target, GLuint name) {
  const GLenum binding = target == GL_TEXTURE_CUBE_MAP   ? GL_TEXTURE_BINDING_CUBE_MAP
                         : target == GL_TEXTURE_2D_ARRAY ? GL_TEXTURE_BINDING_2D_ARRAY
                                                         : GL_TEXTURE_BINDING_2D;
  const GLint bound = integerState(binding);
  glBindTexture(target, name);
  GLint width = 0;
  glGetTexLevelParameteriv(target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : target,
                           0, GL_TEXTURE_WIDTH, &width);
  glBindTexture(target, static_cast<GLuint>(bound));
  return width;
}

struct Summary {
  std::vector<Part> parts;
  std::multiset<std::size_t> kept;  // sizes of the blocks a call keeps for the process
};

struct Point {
  std::vector<std::string> problems;
  failing::Tally tally;
  Summary summary;
};

Input inputFor(const Case& c, const Entry& entry) {
  Input in;
  in.file = &files().at(c.file);
  in.second = &files().at(std::string(c.file) == "rgba" ? "rgb" : "rgba");
  in.options = named(c.options);
  in.classic = entry.classic;
  in.smallFiles = std::string(c.options) == "small";
  in.threads = c.threads;
  return in;
}

void tune(Bands bands) {
  tavix::detail::streamBandBytes = bands == Bands::Usual ? std::size_t{768} << 10 : 512;
  tavix::detail::overlapBytes = bands == Bands::Overlap ? 1 : std::size_t{8} << 20;
  tavix::detail::asyncBandBytesLimit = bands == Bands::Usual ? SIZE_MAX : 512;
}

std::string directoryNamed() {
  char pattern[] = "/tmp/tavix-sweep-XXXXXX";
  return mkdtemp(pattern) ? pattern : "";
}

void removeDirectory(const std::string& directory) {
  for (const std::string& name : listing(directory)) std::remove((directory + "/" + name).c_str());
  rmdir(directory.c_str());
}

// Runs the entry once (failAt as for Call) and checks what it left against
// `baseline` (null: the baseline itself is being made).
Point runPoint(const Case& c, long failAt, const Summary* baseline) {
  const Entry& entry = entryNamed(c.entry);
  Point point;
  auto problem = [&](const std::string& what) { point.problems.push_back(what); };
  Input in = inputFor(c, entry);
  if (entry.saves) in.directory = directoryNamed();
  if (c.fresh == Fresh::Caches) resetLoaderState();
  tavix::setAlphaCallback(in.options.alphaMode == tavix::ALPHA_FROM_CALLBACK ? alphaFromGreen
                                                                             : nullptr);
  const GLuint first = entry.gl ? nextTextureName() : 0;
  if (entry.gl) {
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    while (glGetError() != GL_NO_ERROR) {
    }
  }

  Call call(failAt);
  Outcome o = entry.run(in, call);
  point.tally = call.tally();
  if (call.escaped()) problem("an exception left the library");
  if (point.tally.overflow) problem("more blocks held than the allocator keeps track of");
  for (const std::string& p : o.problems) problem(p);

  if (entry.gl) {
    if (const GLenum error = glGetError()) problem("GL error " + std::to_string(error) + " left");
    if (integerState(GL_UNPACK_ALIGNMENT) != 4 || integerState(GL_PACK_ALIGNMENT) != 4)
      problem("the alignments were not restored");
    // Every new texture object is a result, holds what it must, or is a
    // failed part's own without an image.
    std::map<GLuint, std::uint64_t> claimed(o.textures.begin(), o.textures.end());
    int empties = 0;
    const std::set<GLuint> left = liveTextures(first);
    for (GLuint name : left) {
      const auto it = claimed.find(name);
      if (it != claimed.end()) {
        if (textureDigest(o.target, name) != it->second)
          problem("texture " + std::to_string(name) + " does not hold what it must");
        continue;
      }
      if (levelZeroWidth(o.target, name) != 0)
        problem("texture object " + std::to_string(name) + " left with an image");
      ++empties;
    }
    if (empties > o.emptyLeftovers)
      problem(std::to_string(empties) + " texture objects left without an image, " +
              std::to_string(o.emptyLeftovers) + " documented");
    for (GLuint name : left) glDeleteTextures(1, &name);
  }
  if (o.release) o.release();
  if (entry.saves) removeDirectory(in.directory);

  point.summary.parts = o.parts;
  if (failAt >= 0) {
    // What the call still holds: nothing, or (a first call) what the
    // baseline's first call keeps for the process.
    for (std::size_t size : failing::heldSizes()) point.summary.kept.insert(size);
    if (baseline) {
      std::multiset<std::size_t> allowed = baseline->kept;
      for (std::size_t size : point.summary.kept) {
        const auto it = allowed.find(size);
        if (it == allowed.end()) {
          problem("a block of " + std::to_string(size) + " bytes is still held (a leak)");
        } else {
          allowed.erase(it);
        }
      }
    }
  }
  if (!baseline) return point;

  if (o.parts.size() != baseline->parts.size()) {
    problem("the call made " + std::to_string(o.parts.size()) + " parts, the baseline " +
            std::to_string(baseline->parts.size()));
    return point;
  }
  for (std::size_t i = 0; i < o.parts.size(); ++i) {
    const Part& p = o.parts[i];
    const std::string which = "part " + std::to_string(i) + ": ";
    if (p.ok && p.digest != baseline->parts[i].digest)
      problem(which + "made something else than the baseline");
    if (!p.ok && p.reason != tavix::LOAD_ERROR_OUT_OF_MEMORY)
      problem(which + "failed with reason " + std::to_string(p.reason) + " (" +
              tavix::loadErrorText(p.reason) + "), not LOAD_ERROR_OUT_OF_MEMORY");
  }
  return point;
}

std::string describe(const std::vector<std::string>& problems) {
  std::string out;
  for (const std::string& p : problems) out += "\n  " + p;
  return out;
}

// ---- A first call in a process of its own ----

// Runs runPoint in a forked child, which makes its own GL context (for GL
// entries) and reports back through a pipe.
Point inChild(const Case& c, long failAt, const Summary* baseline) {
  int channel[2];
  Point point;
  if (pipe(channel) != 0) {
    point.problems.push_back("no pipe");
    return point;
  }
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    std::ostringstream out;
    if (entryNamed(c.entry).gl) {
      if (!ensureGlContext()) _exit(3);
      // The driver does once what the calls will make it do: no library of
      // its loads during a call.
      GLuint t = 0;
      glGenTextures(1, &t);
      glBindTexture(GL_TEXTURE_2D, t);
      const unsigned char texel[16] = {};
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
      glGenerateMipmap(GL_TEXTURE_2D);
      glDeleteTextures(1, &t);
    }
    failing::excludeDrivers();
    tune(c.bands);
    Point p;
    {
      QuietStderr quiet;
      p = runPoint(c, failAt, baseline);
      if (baseline) {  // the next call, not armed, makes the baseline's
        Point next = runPoint(c, -1, baseline);
        for (const std::string& q : next.problems) p.problems.push_back("next call: " + q);
      }
    }
    out << p.tally.counted << ' ' << p.tally.failed << ' ' << p.summary.parts.size() << '\n';
    for (const Part& part : p.summary.parts)
      out << part.ok << ' ' << part.reason << ' ' << part.digest << '\n';
    out << p.summary.kept.size() << '\n';
    for (std::size_t size : p.summary.kept) out << size << '\n';
    for (const std::string& q : p.problems) out << q << '\n';
    const std::string text = out.str();
    const ssize_t written = write(channel[1], text.data(), text.size());
    _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 4);
  }
  close(channel[1]);
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = read(channel[0], chunk, sizeof chunk)) > 0;)
    text.append(chunk, static_cast<std::size_t>(n));
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    point.problems.push_back("the child process ended with status " + std::to_string(status));
    return point;
  }
  std::istringstream in(text);
  std::size_t parts = 0, kept = 0;
  in >> point.tally.counted >> point.tally.failed >> parts;
  for (std::size_t i = 0; i < parts; ++i) {
    Part part;
    in >> part.ok >> part.reason >> part.digest;
    point.summary.parts.push_back(part);
  }
  in >> kept;
  for (std::size_t i = 0; i < kept; ++i) {
    std::size_t size = 0;
    in >> size;
    point.summary.kept.insert(size);
  }
  in.ignore();
  for (std::string line; std::getline(in, line);) point.problems.push_back(line);
  return point;
}

// ---- The sweep ----

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  const Case& c = info.param;
  std::string name = std::string(c.entry) + "_" + c.file + "_" + c.options;
  if (c.threads != 1) name += "_threads" + std::to_string(c.threads);
  if (c.bands == Bands::Small) name += "_bands";
  if (c.bands == Bands::Overlap) name += "_overlap";
  if (c.fresh == Fresh::Caches) name += "_freshCaches";
  if (c.fresh == Fresh::Process) name += "_freshProcess";
  return name;
}

void PrintTo(const Case& c, std::ostream* out) { *out << caseName({c, 0}); }

class Sweep : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const char* why = nullptr;
    if (!failing::available(&why)) GTEST_SKIP() << why;
  }
  void TearDown() override { tune(Bands::Usual); }
};

constexpr long kMostPoints = 5000;

TEST_P(Sweep, EveryFailedAllocationFailsTheCallCleanly) {
  const Case& c = GetParam();
  const Entry& entry = entryNamed(c.entry);
  files();  // made before any arming
  const bool forked = c.fresh == Fresh::Process;
  if (forked && eglGetCurrentContext() != EGL_NO_CONTEXT)
    GTEST_SKIP()
        << "a first load needs a process without a GL context: run this case alone, as ctest does";
  if (!forked) {
    if (entry.gl) {
      ASSERT_TRUE(ensureGlContext());
    }
    resetLoaderSettings();
    tune(c.bands);
  }
  auto run = [&](long failAt, const Summary* baseline) {
    if (forked) return inChild(c, failAt, baseline);
    QuietStderr quiet;
    Point p = runPoint(c, failAt, baseline);
    if (baseline) {
      Point next = runPoint(c, -1, baseline);
      for (const std::string& q : next.problems) p.problems.push_back("next call: " + q);
    }
    return p;
  };

  // The baseline: every part made, counted; outside a fresh process after a
  // first call that builds what the process keeps.
  if (!forked) {
    QuietStderr quiet;
    runPoint(c, -1, nullptr);
    failing::excludeDrivers();
  }
  const Point base = run(0, nullptr);
  ASSERT_TRUE(base.problems.empty()) << "the baseline:" << describe(base.problems);
  for (const Part& p : base.summary.parts)
    ASSERT_TRUE(p.ok) << "the baseline failed: " << tavix::loadErrorText(p.reason);
  ASSERT_GT(base.tally.counted, 0) << "the call made no allocation the sweep counts";
  if (c.fresh == Fresh::No) {
    EXPECT_TRUE(base.summary.kept.empty())
        << "a call that succeeded keeps " << base.summary.kept.size() << " blocks";
  }

  // TAVIX_SWEEP_KEEP_GOING=1: every failing point told (the first few in
  // full), not only the first, to see how much is wrong at once.
  const bool keepGoing = std::getenv("TAVIX_SWEEP_KEEP_GOING") != nullptr;
  long points = 0;
  long failing = 0;
  long survived = 0;  // points whose call succeeded all the same
  for (long n = 1; n <= kMostPoints; ++n) {
    const Point p = run(n, &base.summary);
    if (!p.problems.empty()) {
      ++failing;
      if (!keepGoing) {
        FAIL() << "allocation " << n << " of " << base.tally.counted
               << " failed:" << describe(p.problems);
      }
      if (failing <= 5) ADD_FAILURE() << "allocation " << n << " failed:" << describe(p.problems);
    }
    if (!p.tally.failed) break;  // past the call's last allocation
    ASSERT_LT(n, kMostPoints) << "the call never stops allocating";
    ++points;
    if (std::all_of(p.summary.parts.begin(), p.summary.parts.end(),
                    [](const Part& q) { return q.ok; }))
      ++survived;
  }
  if (failing > 0) ADD_FAILURE() << failing << " of " << points << " failure points went wrong";
  // On one thread the same allocations come in the same order every time:
  // one failure point each.
  if (c.threads == 1) {
    EXPECT_EQ(points, base.tally.counted);
  }
  std::printf("%s: %ld failure points, %ld survived\n", caseName({c, 0}).c_str(), points, survived);
}

INSTANTIATE_TEST_SUITE_P(Table, Sweep, ::testing::ValuesIn(kCases), caseName);

}  // namespace

#else  // the counting allocator replaces glibc's malloc: Linux only

TEST(Sweep, EveryFailedAllocationFailsTheCallCleanly) {
  GTEST_SKIP() << "the counting allocator replaces glibc's malloc: the sweep runs on Linux only";
}

#endif
