// Paths as every entry that takes one sees them: UTF-8 on Windows (opened
// with the wide calls, long ones in the long-path form; a path that is not
// UTF-8 opens and creates nothing), bytes elsewhere (any name the system
// takes, UTF-8 or not). Each entry that loads, decodes or saves through a
// path is run on names beyond ASCII (Latin, CJK, a character past the
// Basic Multilingual Plane, which UTF-16 writes as a surrogate pair) and on
// a path longer than Windows' MAX_PATH. The test makes and lists its files
// through std::filesystem, which speaks UTF-16 to Windows itself, so that a
// file the library wrote under the ANSI code page's reading of the bytes
// ("tÃ«st-Ã¼.png") would not be found under its own name.
#include <gtest/gtest.h>
#include <tavix/async.h>
#include <tavix/save.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "gl_test.h"
#include "png_fixture.h"

using namespace tavix_test;
namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
constexpr bool kPathsAreUtf8 = true;
#else
constexpr bool kPathsAreUtf8 = false;
#endif

constexpr int kSide = 4;

// A 4 x 4 RGBA picture, the same for every file (cube faces and array
// layers must match).
const Bytes& picture() {
  static const Bytes file = [] {
    PngImage image;
    image.width = kSide;
    image.height = kSide;
    image.colorType = 6;
    for (int i = 0; i < kSide * kSide; ++i)
      image.rows.insert(image.rows.end(), {static_cast<unsigned char>(i * 16), 40, 200, 255});
    return encodePng(image);
  }();
  return file;
}

// A folder of the test's own, its files made and listed by UTF-8 name.
class Folder {
 public:
  Folder() {
    std::error_code error;
    const std::string base = testTempDir() + "/tavix-paths-" + std::to_string(std::random_device{}());
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const std::string path = base + "-" + std::to_string(attempt);
      if (fs::create_directory(fs::u8path(path), error)) path_ = path;
    }
  }
  ~Folder() {
    std::error_code error;
    if (!path_.empty()) fs::remove_all(root(), error);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  bool made() const { return !path_.empty(); }
  // The path of `name` in the folder, as bytes (a name that is not UTF-8
  // included).
  std::string join(const std::string& name) const { return path_ + "/" + name; }
  // The path of `name` (UTF-8, which may hold folders, made here) in the
  // folder.
  std::string operator/(const std::string& name) const {
    const std::string path = path_ + "/" + name;
    std::error_code error;
    fs::create_directories(fs::u8path(path).parent_path(), error);
    return path;
  }
  // Writes `bytes` to `path` (UTF-8, through std::filesystem).
  static bool write(const std::string& path, const Bytes& bytes) {
    std::ofstream out(fs::u8path(path), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
  }
  static Bytes read(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Every file below the folder, by its path from it in UTF-8, sorted.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    std::error_code error;
    const fs::path top = root();
    const std::string prefix = top.generic_u8string() + "/";
    for (fs::recursive_directory_iterator e(top, error), end; !error && e != end; e.increment(error)) {
      const std::string name = e->path().generic_u8string();
      if (e->is_regular_file() && name.compare(0, prefix.size(), prefix) == 0)
        names.push_back(name.substr(prefix.size()));
    }
    EXPECT_FALSE(error) << error.message();
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  // The folder as the test walks it: on Windows in the long-path form,
  // without which the system stops at MAX_PATH.
  fs::path root() const {
#if defined(_WIN32)
    return fs::path(L"\\\\?\\" + fs::absolute(fs::u8path(path_)).make_preferred().wstring());
#else
    return fs::u8path(path_);
#endif
  }

  std::string path_;
};

// A name past MAX_PATH (260) for the folder: three folders of 90
// characters, each with a non-ASCII one, then the file.
std::string longName() {
  std::string name;
  for (char c : {'a', 'b', 'c'}) name += std::string(88, c) + "\xc3\xa9/";  // ...é/
  return name + "long \xc3\xbc.png";                                        // long ü.png
}

struct Name {
  const char* what;
  std::string name;
};
void PrintTo(const Name& n, std::ostream* out) { *out << n.what; }

const Name kNames[] = {
    {"latin", "t\xc3\xabst-\xc3\xbc.png"},                          // tëst-ü.png
    {"cjk", "\xe3\x83\x86\xe3\x82\xaf\xe3\x82\xb9\xe3\x83\x81\xe3\x83\xa3.png"},  // テクスチャ.png
    {"astral", "\xf0\x9f\x98\x80 face.png"},                        // 😀 face.png
    {"long", longName()},
};

// Each entry that opens a path: the reason it gave (LOAD_ERROR_NONE when it
// loaded the 4 x 4 picture, which it checks).
struct Entry {
  const char* what;
  std::function<tavix::LoadError(const char* path)> open;
};

tavix::LoadError expectPicture(bool ok, const tavix::ImageInfo& info) {
  if (!ok) return tavix::lastLoadError() != tavix::LOAD_ERROR_NONE ? tavix::lastLoadError() : -1;
  EXPECT_EQ(info.width, kSide);
  EXPECT_EQ(info.height, kSide);
  return tavix::LOAD_ERROR_NONE;
}

tavix::LoadError deleteTexture(GLuint name, const tavix::ImageInfo& info) {
  if (name != 0) glDeleteTextures(1, &name);
  return expectPicture(name != 0, info);
}

const std::vector<Entry>& entries() {
  static const std::vector<Entry> all = {
      {"loadPngFile (modes)",
       [](const char* path) {
         tavix::ImageInfo info{};
         return expectPicture(tavix::loadPngFile(path, 0, tavix::ALPHA_FROM_FILE, &info) == 1, info);
       }},
      {"loadPngFile (options)",
       [](const char* path) {
         tavix::ImageInfo info{};
         return expectPicture(tavix::loadPngFile(path, tavix::LoadOptions{}, &info) == 1, info);
       }},
      {"bindPngTexture (modes)",
       [](const char* path) {
         tavix::ImageInfo info{};
         return deleteTexture(tavix::bindPngTexture(path, 0, tavix::ALPHA_FROM_FILE, &info,
                                                    GL_REPEAT, GL_LINEAR, GL_LINEAR),
                              info);
       }},
      {"bindPngTexture (options)",
       [](const char* path) {
         tavix::ImageInfo info{};
         return deleteTexture(tavix::bindPngTexture(path, tavix::LoadOptions{}, &info, GL_REPEAT,
                                                    GL_LINEAR, GL_LINEAR),
                              info);
       }},
      {"bindPngTextures (worker threads)",
       [](const char* path) {
         const char* paths[2] = {path, path};
         tavix::ImageInfo infos[2] = {};
         GLuint names[2] = {};
         const int loaded = tavix::bindPngTextures(paths, 2, tavix::LoadOptions{}, infos, names,
                                                   GL_REPEAT, GL_LINEAR, GL_LINEAR, 2);
         for (GLuint name : names)
           if (name != 0) glDeleteTextures(1, &name);
         return expectPicture(loaded == 2, infos[1]);
       }},
      {"bindPngCubeMap",
       [](const char* path) {
         const char* paths[6] = {path, path, path, path, path, path};
         tavix::ImageInfo infos[6] = {};
         return deleteTexture(tavix::bindPngCubeMap(paths, tavix::LoadOptions{}, infos,
                                                    GL_CLAMP_TO_EDGE, GL_LINEAR, GL_LINEAR, 1),
                              infos[5]);
       }},
      {"bindPngArray",
       [](const char* path) {
         if (isEs2Kind(testContextKind())) return tavix::LOAD_ERROR_NONE;  // no arrays there
         const char* paths[2] = {path, path};
         tavix::ImageInfo infos[2] = {};
         return deleteTexture(tavix::bindPngArray(paths, 2, tavix::LoadOptions{}, infos,
                                                  GL_CLAMP_TO_EDGE, GL_LINEAR, GL_LINEAR, 1),
                              infos[1]);
       }},
      {"AsyncLoader::submit",
       [](const char* path) {
         tavix::AsyncLoader loader(1);
         const int ticket = loader.submit(path, tavix::LoadOptions{}, GL_REPEAT, GL_LINEAR, GL_LINEAR);
         if (ticket <= 0) return tavix::LoadError{-1};
         loader.finish();
         GLuint name = 0;
         tavix::ImageInfo info{};
         tavix::LoadError error = tavix::LOAD_ERROR_NONE;
         const tavix::AsyncState state = loader.state(ticket, &name, &info, &error);
         if (name != 0) glDeleteTextures(1, &name);
         if (state == tavix::ASYNC_DONE) return expectPicture(true, info);
         return state == tavix::ASYNC_FAILED ? error : tavix::LoadError{-1};
       }},
      {"decodePngFile",
       [](const char* path) {
         tavix::DecodedImage image;
         const int ok = tavix::decodePngFile(path, tavix::DecodeOptions{}, &image);
         const tavix::ImageInfo info = image.info;
         tavix::freeDecodedImage(&image);
         return expectPicture(ok == 1, info);
       }},
      {"decodePngFiles",
       [](const char* path) {
         const char* paths[2] = {path, path};
         tavix::DecodedImage images[2];
         const int decoded = tavix::decodePngFiles(paths, 2, tavix::DecodeOptions{}, images, 2);
         const tavix::ImageInfo info = images[1].info;
         for (tavix::DecodedImage& image : images) tavix::freeDecodedImage(&image);
         return expectPicture(decoded == 2, info);
       }},
      {"decodePngFileToSink",
       [](const char* path) {
         tavix::DecodeSink sink;
         sink.rows = [](void*, int, int, int, const unsigned char*) { return 1; };
         tavix::ImageInfo info{};
         return expectPicture(tavix::decodePngFileToSink(path, tavix::DecodeOptions{}, sink, &info) == 1,
                              info);
       }},
  };
  return all;
}

// A framebuffer drawing into `texture` while it lives: the screen the
// screenshots read (a surfaceless context has none of its own).
class TextureScreen {
 public:
  explicit TextureScreen(GLuint texture) {
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous_);
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  }
  ~TextureScreen() {
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous_));
    glDeleteFramebuffers(1, &framebuffer_);
  }
  TextureScreen(const TextureScreen&) = delete;
  TextureScreen& operator=(const TextureScreen&) = delete;

 private:
  GLint previous_ = 0;
  GLuint framebuffer_ = 0;
};

// The saves: each writes the bound texture (or the screen) to `path`.
struct Save {
  const char* what;
  std::function<int(const char* path, GLuint texture)> save;
};
const Save kSaves[] = {
    {"saveTexturePng", [](const char* path, GLuint texture) { return tavix::saveTexturePng(path, texture, 0, 1); }},
    {"savePngScreenshot",
     [](const char* path, GLuint texture) {
       const TextureScreen screen(texture);
       return tavix::savePngScreenshot(path, 0, 0, 2, 2, 0);
     }},
};

class PathTest : public GlTest, public ::testing::WithParamInterface<Name> {};

// Every entry opens the file at the name, which the test made itself.
TEST_P(PathTest, EveryEntryOpensTheFileOfThatName) {
  Folder folder;
  ASSERT_TRUE(folder.made());
  const std::string path = folder / GetParam().name;
  ASSERT_TRUE(Folder::write(path, picture()));
  for (const Entry& e : entries()) {
    SCOPED_TRACE(e.what);
    EXPECT_EQ(e.open(path.c_str()), tavix::LOAD_ERROR_NONE) << tavix::lastLoadErrorMessage();
  }
}

// A save makes the file of exactly that name, nothing beside it, replacing
// what was there; what it wrote loads back.
TEST_P(PathTest, SavesWriteTheFileOfThatNameAlone) {
  ASSERT_EQ(tavix::loadPngMemory(picture().data(), picture().size(), 0, tavix::ALPHA_FROM_FILE,
                                 nullptr),
            1);
  for (const Save& s : kSaves) {
    SCOPED_TRACE(s.what);
    Folder folder;
    ASSERT_TRUE(folder.made());
    const std::string path = folder / GetParam().name;
    ASSERT_TRUE(Folder::write(path, Bytes{'o', 'l', 'd'}));
    ASSERT_EQ(s.save(path.c_str(), texture_), 1) << tavix::lastLoadErrorMessage();
    // (std::filesystem on Windows lists nothing past MAX_PATH, even in the
    // long-path form: there the long name is read back by the library.)
    if (!kPathsAreUtf8 || GetParam().name.size() < 200) {
      EXPECT_EQ(folder.files(), std::vector<std::string>{GetParam().name});
    }
    tavix::DecodedImage image;
    EXPECT_EQ(tavix::decodePngFile(path.c_str(), tavix::DecodeOptions{}, &image), 1);
    EXPECT_EQ(image.info.width, std::string(s.what) == "saveTexturePng" ? kSide : 2);
    tavix::freeDecodedImage(&image);
  }
}

INSTANTIATE_TEST_SUITE_P(Names, PathTest, ::testing::ValuesIn(kNames),
                         [](const ::testing::TestParamInfo<Name>& info) { return std::string(info.param.what); });

// Byte strings that are not UTF-8: a byte that starts nothing, a sequence
// cut short, an overlong "/", a surrogate, a code point past U+10FFFF.
const Name kNotUtf8[] = {
    {"stray byte", "bad-\xff.png"},
    {"cut short", "bad-\xe3\x83.png"},
    {"overlong", "bad-\xc0\xaf.png"},
    {"surrogate", "bad-\xed\xa0\x80.png"},
    {"past U+10FFFF", "bad-\xf4\x90\x80\x80.png"},
};

class NotUtf8Test : public GlTest, public ::testing::WithParamInterface<Name> {};

// On Windows no entry opens such a path (LOAD_ERROR_CANNOT_OPEN, an async
// ticket failing the same way) and no save creates a file for it; elsewhere
// it is a name like any other, which the test makes and every entry opens.
TEST_P(NotUtf8Test, OpensNothingOnWindowsAndIsANameElsewhere) {
  Folder folder;
  ASSERT_TRUE(folder.made());
  const std::string path = folder.join(GetParam().name);
  if (!kPathsAreUtf8) {
    ASSERT_TRUE(Folder::write(path, picture()));
  }
  for (const Entry& e : entries()) {
    SCOPED_TRACE(e.what);
    if (kPathsAreUtf8 && std::string(e.what) == "bindPngArray" && isEs2Kind(testContextKind()))
      continue;
    EXPECT_EQ(e.open(path.c_str()), kPathsAreUtf8 ? tavix::LOAD_ERROR_CANNOT_OPEN : tavix::LOAD_ERROR_NONE);
  }
  ASSERT_EQ(tavix::loadPngMemory(picture().data(), picture().size(), 0, tavix::ALPHA_FROM_FILE,
                                 nullptr),
            1);
  const std::vector<std::string> before = folder.files();
  for (const Save& s : kSaves) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(s.save(path.c_str(), texture_), kPathsAreUtf8 ? 0 : 1);
    EXPECT_EQ(tavix::lastLoadError(), kPathsAreUtf8 ? tavix::LOAD_ERROR_CANNOT_OPEN : tavix::LOAD_ERROR_NONE);
    EXPECT_EQ(folder.files(), before) << "a save made or left another file";
  }
}

INSTANTIATE_TEST_SUITE_P(Names, NotUtf8Test, ::testing::ValuesIn(kNotUtf8),
                         [](const ::testing::TestParamInfo<Name>& info) {
                           std::string name = info.param.what;
                           std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                           return name;
                         });

}  // namespace
