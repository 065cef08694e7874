// Many textures at once (bindPngTextures): for every file the same name
// validity, ImageInfo and texture images as single bindPngTexture calls in
// the same process, whatever the number of threads; damaged files fail
// alone; and what the batch leaves behind (bound texture, alignments, the
// reason of its last failure).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gl_test.h"
#include "image_info.h"
#include "core/plan.h"
#include "load_source.h"
#include "memory_probe.h"
#include "png_fixture.h"
#include "readback.h"

using namespace tavix_test;

namespace {

GLint boundTexture() { return integerState(GL_TEXTURE_BINDING_2D); }

// Every level 0..14 of the bound texture (empty ones included), so that an
// image at the wrong level shows.
std::vector<Level> readLevels() {
  std::vector<Level> levels;
  for (GLint level = 0; level < 15; ++level) levels.push_back(readLevel(level));
  return levels;
}

// The batch's files: all of PngSuite (the damaged "x" files too), a few
// large generated images, damaged and missing files among them, and a good
// file last.
struct FileSet {
  std::vector<std::string> names;  // for messages
  std::vector<std::string> paths;
  std::vector<const char*> pointers;  // null where the path itself is null
};

const FileSet& files() {
  static const FileSet set = [] {
    FileSet s;
    auto add = [&s](const std::string& name, const std::string& path) {
      s.names.push_back(name);
      s.paths.push_back(path);
    };
    const std::vector<std::string> suite = pngSuitePaths();

    const Bytes large = photoLike(1500, 1100, 2, 1);  // fitted to 2048 x 2048
    Bytes cut = large;
    cut.resize(cut.size() / 2);
    const Bytes noEnd = removeChunks(photoLike(300, 200, 2, 2), "IEND");

    // Damaged and missing files sit between good ones, so that a failure
    // spilling over to its neighbours shows.
    std::size_t n = 0;
    for (const std::string& path : suite) {
      add(std::filesystem::path(path).filename().string(), path);
      switch (n++) {
        case 10:
          add("large RGB 1500x1100", writeTempFile(large));
          break;
        case 20:
          add("cut in its image data", writeTempFile(cut));
          break;
        case 30:
          add("RGBA 1024x1024", writeTempFile(photoLike(1024, 1024, 6, 3)));
          break;
        case 40:
          add("no IEND", writeTempFile(noEnd));
          break;
        case 50:
          add("missing", "/nonexistent/tavix/none.png");
          break;
        case 60:
          add("null path", "");
          break;
        case 70:
          add("not a PNG", writeTempFile(Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}));
          break;
        case 80:
          add("empty", writeTempFile(Bytes{}));
          break;
        case 90:
          add("grey with alpha 700x333", writeTempFile(photoLike(700, 333, 4, 4)));
          break;
        default:
          break;
      }
    }
    add("RGB 512x2048", writeTempFile(photoLike(512, 2048, 2, 5)));
    for (std::size_t i = 0; i < s.paths.size(); ++i)
      s.pointers.push_back(s.names[i] == "null path" ? nullptr : s.paths[i].c_str());
    return s;
  }();
  return set;
}

// What one file gave.
struct Outcome {
  bool loaded = false;
  tavix::ImageInfo info = kUntouched;
  tavix::LoadError reason = tavix::LOAD_ERROR_NONE;
  std::string message;
  std::vector<Level> levels;  // loaded files only
};

std::vector<Outcome> singleLoads(const FileSet& set, tavix::MipmapMode mip,
                                 tavix::AlphaMode alpha) {
  std::vector<Outcome> out(set.paths.size());
  for (std::size_t i = 0; i < set.paths.size(); ++i) {
    Outcome& o = out[i];
    const GLuint name = tavix::bindPngTexture(set.pointers[i], mip, alpha, &o.info, GL_CLAMP,
                                              GL_LINEAR, GL_NEAREST);
    o.loaded = name != 0;
    o.reason = tavix::lastLoadError();
    o.message = tavix::lastLoadErrorMessage();
    if (o.loaded) o.levels = readLevels();
    const GLuint created = static_cast<GLuint>(boundTexture());
    glDeleteTextures(1, &created);
  }
  return out;
}

// Checks a batch's names, infos and textures against single loads of the
// same files; deletes the batch's textures.
void expectSameAsSingle(const FileSet& set, const std::vector<Outcome>& single,
                        const std::vector<GLuint>& names,
                        const std::vector<tavix::ImageInfo>& infos) {
  std::set<GLuint> distinct;
  for (std::size_t i = 0; i < single.size(); ++i) {
    SCOPED_TRACE(set.names[i]);
    EXPECT_EQ(names[i] != 0, single[i].loaded);
    EXPECT_TRUE(sameInfo(infos[i], single[i].info))
        << infoText(infos[i]) << " in the batch, " << infoText(single[i].info) << " alone";
    if (names[i] == 0 || !single[i].loaded) continue;
    EXPECT_TRUE(distinct.insert(names[i]).second) << "name given twice";
    glBindTexture(GL_TEXTURE_2D, names[i]);
    EXPECT_EQ(texParameter(GL_TEXTURE_WRAP_S), createdWrap(GL_CLAMP));
    EXPECT_EQ(texParameter(GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(texParameter(GL_TEXTURE_MAG_FILTER), GL_NEAREST);
    const std::vector<Level> levels = readLevels();
    for (std::size_t l = 0; l < levels.size(); ++l) {
      const Level& a = levels[l];
      const Level& b = single[i].levels[l];
      ASSERT_EQ(a.width, b.width) << "level " << l;
      ASSERT_EQ(a.height, b.height) << "level " << l;
      ASSERT_EQ(a.internalFormat, b.internalFormat) << "level " << l;
      ASSERT_TRUE(a.rgba == b.rgba) << "level " << l << " differs";
    }
  }
  for (GLuint name : names)
    if (name != 0) glDeleteTextures(1, &name);
}

// A thread-safe alpha callback that notes whether it ran on the test's own
// thread and on how many threads, since the notes were last cleared (a new
// `notesRun`).
std::thread::id testThread;
std::atomic<bool> calledOnTestThread{false};
std::mutex callbackThreadsMutex;
std::set<std::thread::id> callbackThreads;
std::atomic<unsigned> notesRun{0};

std::uint8_t mixedAlpha(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  thread_local unsigned noted = 0;
  if (noted != notesRun.load()) {
    noted = notesRun.load();
    if (std::this_thread::get_id() == testThread) calledOnTestThread = true;
    std::lock_guard<std::mutex> lock(callbackThreadsMutex);
    callbackThreads.insert(std::this_thread::get_id());
  }
  return static_cast<std::uint8_t>(r * 3 + g * 5 + b * 7);
}

struct BatchCase {
  const char* name;
  tavix::MipmapMode mip;
  tavix::AlphaMode alpha;
  int threads;
  const char* viewingGamma;  // VIEWING_GAMMA for both runs, or null
  bool batchFirst;           // the batch settles the GL capabilities
};

const BatchCase kCases[] = {
    {"Level0None4Threads", 0, tavix::ALPHA_NONE, 4, nullptr, false},
    {"Level0None1ThreadFirst", 0, tavix::ALPHA_NONE, 1, nullptr, true},
    {"AveragedFromFilePerCore", tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE, 0, nullptr,
     false},
    {"AveragedFromFile1Thread", tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE, 1, nullptr,
     true},
    {"SubsampledSum3ThreadsFirst", tavix::MIP_BUILD_SUBSAMPLED, tavix::ALPHA_SUM, 3, nullptr, true},
    {"Level2ColorKey8Threads", 2, tavix::ALPHA_COLOR_KEY, 8, nullptr, false},
    {"Level0Callback6Threads", 0, tavix::ALPHA_FROM_CALLBACK, 6, nullptr, false},
    {"Level0Callback1ThreadFirst", 0, tavix::ALPHA_FROM_CALLBACK, 1, nullptr, true},
    {"Level0NoneViewingGamma22", 0, tavix::ALPHA_NONE, 5, "2.2", true},
};

class BatchTest : public GlTest, public ::testing::WithParamInterface<BatchCase> {
 protected:
  void TearDown() override {
    unsetenv("VIEWING_GAMMA");
    tavix::setAlphaCallback(nullptr);
    tavix::setColorKey(0, 0, 0);
    GlTest::TearDown();
  }
};

void PrintTo(const BatchCase& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(Cases, BatchTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BatchCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_P(BatchTest, EveryFileAsASingleLoadGivesIt) {
  const BatchCase& c = GetParam();
  const FileSet& set = files();
  const int count = static_cast<int>(set.paths.size());
  if (c.viewingGamma) setenv("VIEWING_GAMMA", c.viewingGamma, 1);
  // Keys (1, 2, 3): a batch that kept the default black key would differ
  // wherever a file is black.
  tavix::setColorKey(0x101, 0x2, 0x3);
  tavix::setAlphaCallback(mixedAlpha);
  testThread = std::this_thread::get_id();

  testing::internal::CaptureStderr();  // libpng's messages for the damaged files
  std::vector<Outcome> single;
  if (!c.batchFirst) single = singleLoads(set, c.mip, c.alpha);

  calledOnTestThread = false;
  callbackThreads.clear();
  ++notesRun;
  glPixelStorei(GL_PACK_ALIGNMENT, 2);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
  std::vector<GLuint> names(set.paths.size(), 12345);
  std::vector<tavix::ImageInfo> infos(set.paths.size(), kUntouched);
  const int loaded =
      tavix::bindPngTextures(set.pointers.data(), count, c.mip, c.alpha, infos.data(), names.data(),
                             GL_CLAMP, GL_LINEAR, GL_NEAREST, c.threads);
  const tavix::LoadError reason = tavix::lastLoadError();
  const std::string message = tavix::lastLoadErrorMessage();
  const GLint bound = boundTexture();
  EXPECT_EQ(integerState(GL_PACK_ALIGNMENT), 2);
  EXPECT_EQ(integerState(GL_UNPACK_ALIGNMENT), 8);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  const bool callbackOnTestThread = calledOnTestThread;
  const std::size_t callbackThreadCount = callbackThreads.size();

  if (c.batchFirst) single = singleLoads(set, c.mip, c.alpha);
  testing::internal::GetCapturedStderr();

  EXPECT_EQ(bound, static_cast<GLint>(names.back())) << "the last texture created stays bound";
  EXPECT_NE(names.back(), 0u);
  EXPECT_EQ(loaded,
            std::count_if(single.begin(), single.end(), [](const Outcome& o) { return o.loaded; }));
  // The reason reported is that of the last file that failed.
  const auto lastFailed =
      std::find_if(single.rbegin(), single.rend(), [](const Outcome& o) { return !o.loaded; });
  ASSERT_NE(lastFailed, single.rend());
  EXPECT_EQ(reason, lastFailed->reason);
  EXPECT_EQ(message, lastFailed->message);
  if (c.alpha == tavix::ALPHA_FROM_CALLBACK && c.threads == 1) {
    EXPECT_TRUE(callbackOnTestThread) << "one thread: the calling thread prepares";
    EXPECT_EQ(callbackThreadCount, 1u);
  } else if (c.alpha == tavix::ALPHA_FROM_CALLBACK) {
    EXPECT_FALSE(callbackOnTestThread) << "pixels are prepared on worker threads";
    EXPECT_GE(callbackThreadCount, 1u);
    EXPECT_LE(callbackThreadCount, static_cast<std::size_t>(c.threads));
  }
  expectSameAsSingle(set, single, names, infos);
}

using BatchEdgeTest = GlTest;

Bytes smallRgb() { return photoLike(5, 3, 2, 9); }

TEST_F(BatchEdgeTest, NothingToLoadTouchesNothing) {
  const std::string path = writeTempFile(smallRgb());
  const char* paths[] = {path.c_str(), path.c_str()};
  GLuint names[2] = {77, 77};
  tavix::ImageInfo infos[2] = {kUntouched, kUntouched};

  EXPECT_EQ(tavix::loadPngFile("/nonexistent/x.png", 0, tavix::ALPHA_NONE, nullptr), 0);
  EXPECT_EQ(tavix::bindPngTextures(paths, 0, 0, tavix::ALPHA_NONE, infos, names, GL_REPEAT,
                                   GL_LINEAR, GL_LINEAR, 2),
            0);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_NONE) << "an empty batch has no failure";
  EXPECT_EQ(tavix::bindPngTextures(nullptr, 0, 0, tavix::ALPHA_NONE, nullptr, nullptr, GL_REPEAT,
                                   GL_LINEAR, GL_LINEAR, 2),
            0);
  EXPECT_EQ(tavix::bindPngTextures(paths, -3, 0, tavix::ALPHA_NONE, infos, names, GL_REPEAT,
                                   GL_LINEAR, GL_LINEAR, 2),
            0);
  EXPECT_EQ(tavix::bindPngTextures(nullptr, 2, 0, tavix::ALPHA_NONE, infos, names, GL_REPEAT,
                                   GL_LINEAR, GL_LINEAR, 2),
            0);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_CANNOT_OPEN);
  EXPECT_EQ(tavix::bindPngTextures(paths, 2, 0, tavix::ALPHA_NONE, infos, nullptr, GL_REPEAT,
                                   GL_LINEAR, GL_LINEAR, 2),
            0);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_CANNOT_OPEN);

  EXPECT_EQ(names[0], 77u);
  EXPECT_EQ(names[1], 77u);
  EXPECT_TRUE(sameInfo(infos[0], kUntouched));
  EXPECT_EQ(boundTexture(), static_cast<GLint>(texture_)) << "no texture object made";
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(BatchEdgeTest, NullInfosLoadTheSame) {
  const std::string a = writeTempFile(smallRgb());
  const std::string b = writeTempFile(photoLike(4, 4, 6, 2));
  const char* paths[] = {a.c_str(), b.c_str(), a.c_str()};
  GLuint names[3] = {};
  EXPECT_EQ(tavix::bindPngTextures(paths, 3, 0, tavix::ALPHA_FROM_FILE, nullptr, names, GL_REPEAT,
                                   GL_LINEAR, GL_LINEAR, 2),
            3);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_NONE);
  for (GLuint name : names) {
    ASSERT_NE(name, 0u);
    glBindTexture(GL_TEXTURE_2D, name);
    EXPECT_GT(readLevel(0).width, 0);
  }
  glBindTexture(GL_TEXTURE_2D, names[1]);
  EXPECT_TRUE(hasClassicFormat(readLevel(0), 4));
  glDeleteTextures(3, names);
}

// Modes are checked per file, after its texture object exists: every file
// fails alone, its ImageInfo untouched, as the single call would.
TEST_F(BatchEdgeTest, InvalidModesFailEveryFile) {
  const std::string a = writeTempFile(smallRgb());
  const char* paths[] = {a.c_str(), a.c_str()};
  for (const auto& modes : {std::pair<int, int>{-3, tavix::ALPHA_NONE}, {0, 8}, {0, -4}}) {
    GLuint names[2] = {5, 5};
    tavix::ImageInfo infos[2] = {kUntouched, kUntouched};
    EXPECT_EQ(tavix::bindPngTextures(paths, 2, modes.first, modes.second, infos, names, GL_REPEAT,
                                     GL_LINEAR, GL_LINEAR, 2),
              0);
    EXPECT_EQ(names[0], 0u);
    EXPECT_EQ(names[1], 0u);
    EXPECT_TRUE(sameInfo(infos[0], kUntouched));
    EXPECT_TRUE(sameInfo(infos[1], kUntouched));
    EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_INVALID_MODE);
    EXPECT_EQ(readLevel(0).width, 0);
  }
}

// When the last file fails its texture object, made last, stays bound with
// its parameters and no image, as after a failed bindPngTexture.
TEST_F(BatchEdgeTest, AFailedLastFileLeavesItsEmptyTextureBound) {
  const std::string good = writeTempFile(smallRgb());
  Bytes cut = photoLike(64, 64, 2, 3);
  cut.resize(cut.size() - 30);
  const std::string bad = writeTempFile(cut);
  const char* paths[] = {good.c_str(), bad.c_str()};
  GLuint names[2] = {};
  tavix::ImageInfo infos[2] = {kUntouched, kUntouched};
  testing::internal::CaptureStderr();
  EXPECT_EQ(tavix::bindPngTextures(paths, 2, tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_NONE, infos,
                                   names, GL_REPEAT, GL_LINEAR_MIPMAP_LINEAR, GL_NEAREST, 4),
            1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("libpng error: "), std::string::npos);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_DAMAGED);
  EXPECT_STRNE(tavix::lastLoadErrorMessage(), "");
  ASSERT_NE(names[0], 0u);
  EXPECT_EQ(names[1], 0u);
  EXPECT_EQ(infos[1].width, 64) << "the header was read";
  const GLint bound = boundTexture();
  EXPECT_NE(bound, 0);
  EXPECT_NE(bound, static_cast<GLint>(names[0]));
  EXPECT_NE(bound, static_cast<GLint>(texture_));
  EXPECT_EQ(texParameter(GL_TEXTURE_WRAP_T), GL_REPEAT);
  EXPECT_EQ(texParameter(GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
  EXPECT_EQ(texParameter(GL_TEXTURE_MAG_FILTER), GL_NEAREST);
  EXPECT_EQ(readLevel(0).width, 0);
  glBindTexture(GL_TEXTURE_2D, names[0]);
  EXPECT_EQ(readAllLevels().size(), 4u) << "8x4 fitted from 5x3: levels 8x4 down to 1x1";
  const GLuint created[] = {names[0], static_cast<GLuint>(bound)};
  glDeleteTextures(2, created);
}

// A failed close comes after a complete load: the file fails, its image is
// in its texture all the same. The callback, which runs while the file is
// open, closes the descriptor under it.

// A file whose fclose fails after its upload fails alone, its image left
// in its texture. The callback closes the descriptor under the file's feet,
// and no other file may be opened meanwhile (it could be given that very
// descriptor, which the failing fclose would then close): with one thread
// the files go in turn; with workers the other file is one that cannot be
// opened.
TEST_F(BatchEdgeTest, AFailedCloseFailsItsFileAfterTheUpload) {
  TAVIX_TEST_SKIP_ON_WINDOWS("a file's descriptor found through /proc/self/fd");
  const std::string good = writeTempFile(smallRgb());  // no sample above 15
  PngImage closing;
  closing.width = 4;
  closing.height = 2;
  for (int i = 0; i < 8; ++i) closing.rows.insert(closing.rows.end(), {250, 3, 250});
  const std::string closePath = writeTempFile(encodePng(closing));
  const std::string missing = good + ".missing";
  struct Case {
    int threads;
    const char* other;
    bool otherLoads;
  };
  for (const Case& c : {Case{1, good.c_str(), true}, Case{2, missing.c_str(), false}}) {
    SCOPED_TRACE(c.threads);
    const char* paths[] = {c.other, closePath.c_str()};
    GLuint names[2] = {};
    tavix::ImageInfo infos[2] = {kUntouched, kUntouched};
    // The callback closes the second file's descriptor, for its own pixels.
    closeFromAlphaCallback(closePath, 250, 3, 250);
    const int loaded = tavix::bindPngTextures(paths, 2, 0, tavix::ALPHA_FROM_CALLBACK, infos,
                                              names, GL_REPEAT, GL_LINEAR, GL_LINEAR, c.threads);
    tavix::setAlphaCallback(nullptr);
    EXPECT_EQ(loaded, c.otherLoads ? 1 : 0);
    EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_CLOSE_FAILED);
    EXPECT_EQ(names[0] != 0, c.otherLoads);
    EXPECT_EQ(names[1], 0u);
    EXPECT_EQ(infos[1].alpha, 8) << "all four fields written";
    const Level level = readLevel(0);  // the second file's texture, bound last
    EXPECT_EQ(level.width, 4) << "the image stays uploaded";
    ASSERT_FALSE(level.rgba.empty());
    EXPECT_EQ(level.rgba[3], 200);
  }
}

// When no worker thread can be started (here: no address space left for a
// thread's stack) the calling thread prepares every file itself.
TEST_F(BatchEdgeTest, WithoutWorkerThreadsTheCallingThreadPrepares) {
  TAVIX_TEST_SKIP_ON_WINDOWS("an address-space limit (RLIMIT_AS)");
  if (addressSpaceMustStayUnlimited())
    GTEST_SKIP() << "the sanitizers need their address space unlimited";
  const std::string a = writeTempFile(photoLike(30, 20, 2, 1));
  const std::string b = writeTempFile(photoLike(16, 16, 6, 2));
  const char* paths[] = {a.c_str(), b.c_str(), a.c_str()};
  std::vector<Outcome> single(3);
  for (int i = 0; i < 3; ++i) {
    const GLuint name =
        tavix::bindPngTexture(paths[i], tavix::MIP_BUILD_SUBSAMPLED, tavix::ALPHA_SUM,
                              &single[i].info, GL_CLAMP, GL_LINEAR, GL_NEAREST);
    ASSERT_NE(name, 0u);
    single[i].loaded = true;
    single[i].levels = readLevels();
    glDeleteTextures(1, &name);
  }

  // The address space in use now, plus a little: malloc for the small
  // images still succeeds, an 8 MiB thread stack does not.
  bool threadStarts = true;
  GLuint names[3] = {};
  tavix::ImageInfo infos[3] = {kUntouched, kUntouched, kUntouched};
  int loaded = 0;
  {
    const AddressSpaceLimit limit(3u << 20);
    ASSERT_TRUE(limit.set());
    try {
      std::thread probe([] {});
      probe.join();
    } catch (...) {
      threadStarts = false;
    }
    testThread = std::this_thread::get_id();
    loaded = tavix::bindPngTextures(paths, 3, tavix::MIP_BUILD_SUBSAMPLED, tavix::ALPHA_SUM, infos,
                                    names, GL_CLAMP, GL_LINEAR, GL_NEAREST, 4);
  }
  ASSERT_FALSE(threadStarts) << "the limit did not stop threads; the test proves nothing";
  EXPECT_EQ(loaded, 3);
  const FileSet set{{"a", "b", "a"}, {a, b, a}, {paths[0], paths[1], paths[2]}};
  expectSameAsSingle(set, single, {names[0], names[1], names[2]}, {infos[0], infos[1], infos[2]});
}

}  // namespace
