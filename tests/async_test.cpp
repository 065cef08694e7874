// The async queue (AsyncLoader) on the real GL: the test's own thread is
// the GL thread, tickets are submitted from other threads. Done textures
// equal single loads of the same files and options (every level, formats,
// parameters, ImageInfo) however the uploads are cut into steps; failures
// give the single load's reason; cancellation in every phase and the
// destructor leave no texture object behind; settings are those of the
// submit; what upload() leaves of the program's GL state.
#include <gtest/gtest.h>
#include <tavix/async.h>
#include <tavix/save.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gl_test.h"
#include "image_info.h"
#include "gl/queue.h"
#include "load_source.h"
#include "memory_probe.h"
#include "png_fixture.h"
#include "readback.h"

using namespace tavix_test;
using tavix::AsyncLoader;
using tavix::LoadOptions;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(60);  // a hung queue fails, it does not hang

// ---- Files ----

// One colour everywhere: a large image that costs little to write and decode.
Bytes plain(std::uint32_t width, std::uint32_t height) {
  PngImage img;
  img.width = width;
  img.height = height;
  img.colorType = 2;
  img.rows.assign(static_cast<std::size_t>(width) * height * 3, 90);
  return encodePng(img);
}

std::string suite(const char* name) { return std::string(TAVIX_PNGSUITE_DIR) + "/" + name; }

// ---- Textures ----

struct Texture {
  std::vector<Level> levels;  // 0..14, empty ones included: an image at the wrong level shows
  GLint wrapS = 0, wrapT = 0, minFilter = 0, magFilter = 0, swizzleA = 0;
};

Texture readTexture(GLuint name) {
  Texture t;
  glBindTexture(GL_TEXTURE_2D, name);
  for (GLint level = 0; level < 15; ++level) t.levels.push_back(readLevel(level));
  t.wrapS = texParameter(GL_TEXTURE_WRAP_S);
  t.wrapT = texParameter(GL_TEXTURE_WRAP_T);
  t.minFilter = texParameter(GL_TEXTURE_MIN_FILTER);
  t.magFilter = texParameter(GL_TEXTURE_MAG_FILTER);
  t.swizzleA = texParameter(GL_TEXTURE_SWIZZLE_A);
  return t;
}

void expectSameTexture(const Texture& got, const Texture& want) {
  EXPECT_EQ(got.wrapS, want.wrapS);
  EXPECT_EQ(got.wrapT, want.wrapT);
  EXPECT_EQ(got.minFilter, want.minFilter);
  EXPECT_EQ(got.magFilter, want.magFilter);
  EXPECT_EQ(got.swizzleA, want.swizzleA);
  for (std::size_t l = 0; l < want.levels.size(); ++l) {
    const Level& a = got.levels[l];
    const Level& b = want.levels[l];
    ASSERT_EQ(a.width, b.width) << "level " << l;
    ASSERT_EQ(a.height, b.height) << "level " << l;
    ASSERT_EQ(a.internalFormat, b.internalFormat) << "level " << l;
    ASSERT_TRUE(a.rgba == b.rgba) << "level " << l << " differs";
  }
}

// A file as the program hands it to the loader: a path, or bytes in memory.
struct Input {
  std::string label;
  std::string path;  // empty: `bytes` through submitMemory / bindPngMemory
  Bytes bytes;
};

// What the single load makes of an input now: its result, reason, ImageInfo
// (fields it never reaches stay 0) and texture, whose object is deleted.
struct Single {
  bool loaded = false;
  tavix::LoadError reason = tavix::LOAD_ERROR_NONE;
  tavix::ImageInfo info{};
  Texture texture;
};

Single singleLoad(const Input& in, const LoadOptions& options, GLint wrap, GLint minFilter,
                  GLint magFilter) {
  Single s;
  const GLuint name =
      in.path.empty()
          ? tavix::bindPngMemory(in.bytes.data(), in.bytes.size(), options, &s.info, wrap,
                                 minFilter, magFilter)
          : tavix::bindPngTexture(in.path.c_str(), options, &s.info, wrap, minFilter, magFilter);
  s.loaded = name != 0;
  s.reason = tavix::lastLoadError();
  if (s.loaded) s.texture = readTexture(name);
  const GLuint created = static_cast<GLuint>(integerState(GL_TEXTURE_BINDING_2D));
  glDeleteTextures(1, &created);
  return s;
}

int submitInput(AsyncLoader& loader, const Input& in, const LoadOptions& options, GLint wrap,
                GLint minFilter, GLint magFilter) {
  return in.path.empty() ? loader.submitMemory(in.bytes.data(), in.bytes.size(), options, wrap,
                                               minFilter, magFilter)
                         : loader.submit(in.path.c_str(), options, wrap, minFilter, magFilter);
}

// A ticket against the single load of its input.
void expectAsSingle(const AsyncLoader& loader, int ticket, const Single& single) {
  GLuint name = 12345;
  tavix::ImageInfo info{};
  tavix::LoadError error = -1;
  const tavix::AsyncState state = loader.state(ticket, &name, &info, &error);
  EXPECT_TRUE(sameInfo(info, single.info));
  if (!single.loaded) {
    EXPECT_EQ(state, tavix::ASYNC_FAILED);
    EXPECT_EQ(error, single.reason);
    EXPECT_EQ(name, 0u);
    return;
  }
  ASSERT_EQ(state, tavix::ASYNC_DONE);
  EXPECT_EQ(error, tavix::LOAD_ERROR_NONE);
  ASSERT_NE(name, 0u);
  expectSameTexture(readTexture(name), single.texture);
}

// Mesa hands out texture names in increasing order and never hands one out
// again, so every texture object made between two probes has a name
// between them; glIsTexture tells which of those are still objects.
GLuint nameProbe() {
  GLuint name = 0;
  glGenTextures(1, &name);
  glDeleteTextures(1, &name);
  return name;
}

std::set<GLuint> objectsBetween(GLuint first, GLuint last) {
  std::set<GLuint> live;
  for (GLuint n = first + 1; n < last; ++n)
    if (glIsTexture(n)) live.insert(n);
  return live;
}

tavix::detail::AsyncCounters counters(const AsyncLoader& loader) {
  return tavix::detail::asyncCounters(loader);
}

// upload(budget) until nothing is pending.
void uploadAll(AsyncLoader& loader, double budget) {
  const auto deadline = Clock::now() + kPatience;
  while (loader.pending() > 0) {
    loader.upload(budget);
    ASSERT_LT(Clock::now(), deadline) << "the queue made no progress";
  }
}

// Polls a condition on the queue (the workers run on their own).
template <typename Condition>
bool eventually(Condition condition) {
  const auto deadline = Clock::now() + kPatience;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// An alpha callback that stops the first pixel it sees until the test lets
// it go on (10 s at most), so that a ticket is held in the middle of its decode.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  std::atomic<bool> open{false};
  std::atomic<long> calls{0};

  void reset() {
    std::lock_guard<std::mutex> lock(mutex);
    entered = false;
    open = false;
    calls = 0;
  }
  void pass() {
    ++calls;
    if (open) return;
    std::unique_lock<std::mutex> lock(mutex);
    if (entered) return;
    entered = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(10), [this] { return open.load(); });
  }
  bool waitEntered() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kPatience, [this] { return entered; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
};
Gate gate;
std::uint8_t gatedAlpha(std::uint8_t, std::uint8_t green, std::uint8_t) {
  gate.pass();
  return green;
}

// Thread-safe callbacks of the table.
std::uint8_t greenAlpha(std::uint8_t, std::uint8_t green, std::uint8_t) { return green; }
std::uint8_t invertedRedAlpha(std::uint8_t red, std::uint8_t, std::uint8_t) {
  return static_cast<std::uint8_t>(255 - red);
}

class AsyncFixture : public GlTest {
 protected:
  void TearDown() override {
    tavix::detail::asyncBandBytesLimit = SIZE_MAX;
    gate.release();
    GlTest::TearDown();
  }
};

// ---- Every ticket as its single load ----

// How the GL thread drives the uploads.
enum class Drive { BudgetZero, Budget2ms, Finish };

struct AsyncCase {
  const char* name;
  tavix::MipmapMode mip;
  tavix::AlphaMode alpha;
  unsigned flags;
  GLint wrap, minFilter, magFilter;
  int threads;
  Drive drive;
  std::size_t bandLimit;  // bytes a band may hold; SIZE_MAX: the loader's own sizes
};

const AsyncCase kCases[] = {
    {"Level0Budget0", 0, tavix::ALPHA_NONE, 0, GL_REPEAT, GL_LINEAR, GL_LINEAR, 3,
     Drive::BudgetZero, SIZE_MAX},
    {"Level0TinyBands", 0, tavix::ALPHA_FROM_FILE, 0, GL_CLAMP, GL_NEAREST, GL_LINEAR, 2,
     Drive::Budget2ms, 777},
    {"AveragedChainTinyBands", tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE, 0, GL_REPEAT,
     GL_LINEAR_MIPMAP_LINEAR, GL_NEAREST, 4, Drive::BudgetZero, 1000},
    {"SubsampledKeyFlippedKeptSize", tavix::MIP_BUILD_SUBSAMPLED, tavix::ALPHA_COLOR_KEY,
     kFlip | kKeepSize, GL_CLAMP_TO_EDGE, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, 1,
     Drive::Budget2ms, 4096},
    {"Level2SumFlippedFinish", 2, tavix::ALPHA_SUM, kFlip, GL_REPEAT, GL_LINEAR, GL_LINEAR, 0,
     Drive::Finish, SIZE_MAX},
    {"GeneratedKeptSize", tavix::MIP_GENERATE_GL, tavix::ALPHA_NONE, kKeepSize, GL_REPEAT,
     GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, 2, Drive::Budget2ms, 5000},
    {"ChannelsSixteenTransparency", 0, tavix::ALPHA_FROM_FILE,
     kKeepChannels | kKeep16 | kTransparency,
     GL_REPEAT, GL_LINEAR, GL_LINEAR, 3, Drive::BudgetZero, 900},
    {"SrgbLinearPremultipliedChain", tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE,
     kSrgb | kLinear | kPremultiply, GL_REPEAT, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR, 4,
     Drive::Finish, 3000},
    {"CallbackOnWorkers", 0, tavix::ALPHA_FROM_CALLBACK, 0, GL_REPEAT, GL_LINEAR, GL_LINEAR, 4,
     Drive::Budget2ms, SIZE_MAX},
};

void PrintTo(const AsyncCase& c, std::ostream* out) { *out << c.name; }

// PngSuite files of every kind, two larger generated ones (fitted to
// 1024 x 512 and 2048 x 512, so several bands), half of them from memory.
const std::vector<Input>& tableInputs() {
  static const std::vector<Input> inputs = [] {
    std::vector<Input> v;
    const char* files[] = {"basn2c08.png", "basn0g01.png", "basn3p04.png", "basn6a16.png",
                           "basi4a08.png", "tbrn2c08.png", "g03n2c08.png", "basn0g16.png"};
    for (const char* f : files) v.push_back({f, suite(f), {}});
    v.push_back({"RGB 700x333", writeTempFile(photoLike(700, 333, 2, 7)), {}});
    v.push_back({"RGBA 1030x260", writeTempFile(photoLike(1030, 260, 6, 8)), {}});
    for (std::size_t i = 0; i < v.size(); i += 2) {
      v[i].bytes = readFile(v[i].path);
      v[i].path.clear();
      v[i].label += " (memory)";
    }
    return v;
  }();
  return inputs;
}

class AsyncTest : public AsyncFixture, public ::testing::WithParamInterface<AsyncCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, AsyncTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AsyncCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_P(AsyncTest, EveryTicketIsItsSingleLoad) {
  const AsyncCase& c = GetParam();
  const std::vector<Input>& inputs = tableInputs();
  const LoadOptions options = makeOptions(c.mip, c.alpha, c.flags);
  tavix::setColorKey(0x101, 2, 3);
  tavix::setAlphaCallback(greenAlpha);
  tavix::detail::asyncBandBytesLimit = c.bandLimit;

  std::vector<int> tickets(inputs.size(), 0);
  {
    AsyncLoader loader(c.threads);
    // Two threads submit, each every other file.
    std::thread submitters[2];
    for (int t = 0; t < 2; ++t)
      submitters[t] = std::thread([&, t] {
        for (std::size_t i = static_cast<std::size_t>(t); i < inputs.size(); i += 2)
          tickets[i] = submitInput(loader, inputs[i], options, c.wrap, c.minFilter, c.magFilter);
      });
    for (std::thread& s : submitters) s.join();
    for (int t : tickets) ASSERT_GT(t, 0);
    std::set<int> distinct(tickets.begin(), tickets.end());
    EXPECT_EQ(distinct.size(), tickets.size());
    EXPECT_EQ(*distinct.rbegin(), static_cast<int>(tickets.size())) << "tickets count from 1";

    if (c.drive == Drive::Finish) {
      loader.finish();
      EXPECT_EQ(loader.pending(), 0);
    } else {
      uploadAll(loader, c.drive == Drive::BudgetZero ? 0.0 : 2.0);
    }
    EXPECT_EQ(loader.upload(5.0), 0) << "nothing left to upload";

    testing::internal::CaptureStderr();
    std::set<GLuint> names;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      SCOPED_TRACE(inputs[i].label);
      GLuint name = 0;
      loader.state(tickets[i], &name, nullptr, nullptr);
      if (name != 0) {
        EXPECT_TRUE(names.insert(name).second) << "name given twice";
      }
      expectAsSingle(loader, tickets[i],
                     singleLoad(inputs[i], options, c.wrap, c.minFilter, c.magFilter));
    }
    testing::internal::GetCapturedStderr();
  }
}

// ---- Failures ----

using AsyncEdgeTest = AsyncFixture;

TEST_F(AsyncEdgeTest, DamagedFilesFailAloneWithTheSingleLoadsReason) {
  const Bytes good = photoLike(300, 200, 2, 1);
  Bytes cut = good;
  cut.resize(cut.size() / 2);
  Bytes badCrc = good;
  badCrc[60] ^= 0x55;  // inside IDAT: its CRC no longer matches
  const Bytes noEnd = removeChunks(good, "IEND");
  LoadOptions invalid;
  invalid.mipmapMode = -4;
  LoadOptions sixteenGrey;
  sixteenGrey.keep16Bit = true;
  sixteenGrey.keepChannels = true;

  enum Kind { kGood, kBad, kAsTheContextHasIt };
  struct Bad {
    Input input;
    LoadOptions options;
    Kind kind;
  };
  const std::vector<Bad> inputs = {
      {{"good", writeTempFile(good), {}}, {}, kGood},
      {{"cut in its image data", writeTempFile(cut), {}}, {}, kBad},
      {{"good, memory", "", good}, {}, kGood},
      {{"CRC error, memory", "", badCrc}, {}, kBad},
      {{"no IEND", writeTempFile(noEnd), {}}, {}, kBad},
      {{"missing", "/nonexistent/tavix/none.png", {}}, {}, kBad},
      {{"not a PNG, memory", "", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}}, {}, kBad},
      {{"empty", writeTempFile(Bytes{}), {}}, {}, kBad},
      {{"invalid mode", suite("basn2c08.png"), {}}, invalid, kBad},
      // Unsupported where the context has no 16-bit formats (ES without norm16).
      {{"16-bit grey kept", suite("basn0g16.png"), {}}, sixteenGrey, kAsTheContextHasIt},
      {{"good again", writeTempFile(good), {}}, {}, kGood},
  };

  testing::internal::CaptureStderr();
  const GLuint before = nameProbe();
  std::vector<int> tickets;
  {
    AsyncLoader loader(3);
    std::thread submitter([&] {
      for (const Bad& b : inputs)
        tickets.push_back(submitInput(loader, b.input, b.options, GL_REPEAT, GL_LINEAR, GL_LINEAR));
    });
    submitter.join();
    loader.finish();
    const GLuint after = nameProbe();

    std::set<GLuint> done;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      SCOPED_TRACE(inputs[i].input.label);
      GLuint name = 0;
      const tavix::AsyncState state = loader.state(tickets[i], &name, nullptr, nullptr);
      if (state == tavix::ASYNC_DONE) done.insert(name);
      if (inputs[i].kind != kAsTheContextHasIt) {
        EXPECT_EQ(state, inputs[i].kind == kGood ? tavix::ASYNC_DONE : tavix::ASYNC_FAILED);
      }
    }
    EXPECT_EQ(objectsBetween(before, after), done) << "a failed ticket left a texture object";
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      SCOPED_TRACE(inputs[i].input.label);
      expectAsSingle(
          loader, tickets[i],
          singleLoad(inputs[i].input, inputs[i].options, GL_REPEAT, GL_LINEAR, GL_LINEAR));
    }
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("libpng error: "), std::string::npos) << "libpng's messages still go out";
}

// Runs `body` with the address space limited to what is in use now plus
// `extra` bytes.
template <typename Body>
void withAddressSpaceLimit(std::size_t extra, Body body) {
  const AddressSpaceLimit limit(extra);
  ASSERT_TRUE(limit.set());
  body();
}

// The GL cannot allocate the storage of a 4096 x 4096 level when the
// address space has no room for it: the ticket fails as a single load would
// (LOAD_ERROR_GL_REFUSED), its texture object is deleted, and the queue goes on.
TEST_F(AsyncEdgeTest, ARefusedUploadFailsItsTicketAndDeletesItsTexture) {
  TAVIX_TEST_SKIP_ON_WINDOWS("an address-space limit (RLIMIT_AS)");
  if (addressSpaceMustStayUnlimited())
    GTEST_SKIP() << "the sanitizers need their address space unlimited";
  const std::string big = writeTempFile(plain(4096, 4096));
  const std::string small = writeTempFile(photoLike(20, 10, 2, 3));
  AsyncLoader loader(2);
  const GLuint before = nameProbe();
  const int ticket = loader.submit(big.c_str(), LoadOptions(), GL_REPEAT, GL_LINEAR, GL_LINEAR);
  loader.upload(0);  // settles the GL settings: the workers start
  ASSERT_TRUE(eventually([&] { return counters(loader).imagesReady == 1; }));
  EXPECT_EQ(tavix::loadPngFile("/nonexistent/tavix.png", 0, tavix::ALPHA_NONE, nullptr), 0);
  int done = -1;
  withAddressSpaceLimit(16u << 20, [&] { done = loader.upload(1000.0); });
  EXPECT_EQ(done, 0);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_CANNOT_OPEN)
      << "the GL thread's own last load is no longer what lastLoadError() tells";
  GLuint name = 7;
  tavix::ImageInfo info{};
  tavix::LoadError error = 0;
  EXPECT_EQ(loader.state(ticket, &name, &info, &error), tavix::ASYNC_FAILED);
  EXPECT_EQ(error, tavix::LOAD_ERROR_GL_REFUSED);
  EXPECT_EQ(name, 0u);
  EXPECT_EQ(info.textureWidth, 4096) << "ImageInfo as preparing wrote it";
  EXPECT_EQ(objectsBetween(before, nameProbe()), std::set<GLuint>{});

  const int next = loader.submit(small.c_str(), LoadOptions(), GL_REPEAT, GL_LINEAR, GL_LINEAR);
  loader.finish();
  EXPECT_EQ(loader.state(next, nullptr, nullptr, nullptr), tavix::ASYNC_DONE);
}

// ---- Cancellation ----

// The workers wait for the GL settings, settled in the first upload(): tickets
// cancelled before it are never decoded.
TEST_F(AsyncEdgeTest, TicketsCancelledBeforeDecodingLeaveNothing) {
  const std::string path = writeTempFile(photoLike(64, 48, 2, 4));
  const Bytes bytes = photoLike(33, 17, 6, 5);
  const GLuint before = nameProbe();
  AsyncLoader loader(2);
  std::vector<int> tickets;
  for (int i = 0; i < 6; ++i)
    tickets.push_back(
        i % 2 ? loader.submitMemory(bytes.data(), bytes.size(), LoadOptions(), GL_REPEAT, GL_LINEAR,
                                    GL_LINEAR)
              : loader.submit(path.c_str(), LoadOptions(), GL_REPEAT, GL_LINEAR, GL_LINEAR));
  EXPECT_EQ(loader.pending(), 6);
  EXPECT_EQ(counters(loader).imagesHeld, 0) << "nothing decoded before the first upload()";
  for (int i : {0, 3, 4}) EXPECT_TRUE(loader.cancel(tickets[i]));
  EXPECT_FALSE(loader.cancel(tickets[3])) << "cancelled already";
  EXPECT_EQ(loader.pending(), 3);
  loader.finish();
  EXPECT_EQ(loader.pending(), 0);
  std::set<GLuint> done;
  for (int i = 0; i < 6; ++i) {
    GLuint name = 99;
    const tavix::AsyncState state = loader.state(tickets[i], &name, nullptr, nullptr);
    if (i == 0 || i == 3 || i == 4) {
      EXPECT_EQ(state, tavix::ASYNC_CANCELLED) << i;
      EXPECT_EQ(name, 0u) << i;
    } else {
      EXPECT_EQ(state, tavix::ASYNC_DONE) << i;
      done.insert(name);
      EXPECT_FALSE(loader.cancel(tickets[i])) << "done already";
    }
  }
  EXPECT_EQ(objectsBetween(before, nameProbe()), done);
}

// A worker held in the middle of a decode (by the alpha callback) drops the
// ticket at its next row: the rest of the image is never decoded and its
// memory is freed.
TEST_F(AsyncEdgeTest, ATicketCancelledWhileDecodingStopsAtTheNextRow) {
  const std::string path = writeTempFile(photoLike(512, 512, 2, 6));
  gate.reset();
  tavix::setAlphaCallback(gatedAlpha);
  LoadOptions options;
  options.alphaMode = tavix::ALPHA_FROM_CALLBACK;
  const GLuint before = nameProbe();
  AsyncLoader loader(1);
  const int ticket = loader.submit(path.c_str(), options, GL_REPEAT, GL_LINEAR, GL_LINEAR);
  loader.upload(0);
  ASSERT_TRUE(gate.waitEntered());
  EXPECT_EQ(counters(loader).imagesHeld, 1);
  EXPECT_TRUE(loader.cancel(ticket));
  GLuint name = 5;
  EXPECT_EQ(loader.state(ticket, &name, nullptr, nullptr), tavix::ASYNC_CANCELLED);
  EXPECT_EQ(name, 0u);
  EXPECT_EQ(loader.pending(), 0);
  gate.release();
  EXPECT_TRUE(eventually([&] { return counters(loader).imagesHeld == 0; }))
      << "the worker never let go of the image";
  EXPECT_LE(gate.calls.load(), 2 * 512) << "the decode went on past the row it was in";
  loader.finish();
  EXPECT_EQ(loader.state(ticket, nullptr, nullptr, nullptr), tavix::ASYNC_CANCELLED);
  EXPECT_EQ(objectsBetween(before, nameProbe()), std::set<GLuint>{});
}

// A decoded image waiting for upload is freed by cancel() itself, while the
// only worker is still busy with another file.
TEST_F(AsyncEdgeTest, ATicketCancelledWhenDecodedIsFreedAtOnce) {
  const std::string ready = writeTempFile(photoLike(64, 64, 2, 3));
  const std::string held = writeTempFile(photoLike(256, 256, 2, 2));
  const GLuint before = nameProbe();
  AsyncLoader loader(1);  // two slots: one image ready, one being decoded
  loader.upload(0);       // settles the GL settings: the worker may start
  const int first = loader.submit(ready.c_str(), LoadOptions(), GL_REPEAT, GL_LINEAR, GL_LINEAR);
  gate.reset();
  tavix::setAlphaCallback(gatedAlpha);
  LoadOptions callback;
  callback.alphaMode = tavix::ALPHA_FROM_CALLBACK;
  const int second = loader.submit(held.c_str(), callback, GL_REPEAT, GL_LINEAR, GL_LINEAR);
  ASSERT_TRUE(gate.waitEntered());
  ASSERT_TRUE(eventually([&] { return counters(loader).imagesHeld == 2; }));
  EXPECT_TRUE(loader.cancel(first));
  EXPECT_EQ(counters(loader).imagesHeld, 1) << "the decoded image outlived its ticket";
  gate.release();
  loader.finish();
  EXPECT_EQ(loader.state(first, nullptr, nullptr, nullptr), tavix::ASYNC_CANCELLED);
  GLuint name = 0;
  EXPECT_EQ(loader.state(second, &name, nullptr, nullptr), tavix::ASYNC_DONE);
  EXPECT_EQ(objectsBetween(before, nameProbe()), std::set<GLuint>{name});
}

// A large image going up in bands under a budget of 0: cancelled half-way,
// its texture object is deleted by the next upload().
TEST_F(AsyncEdgeTest, ATicketCancelledWhileUploadingBandsLosesItsPartialTexture) {
  const std::string path = writeTempFile(plain(2048, 2048));
  const std::string small = writeTempFile(photoLike(30, 30, 2, 1));
  const GLuint before = nameProbe();
  AsyncLoader loader(2);
  const int ticket = loader.submit(path.c_str(), LoadOptions(), GL_REPEAT, GL_LINEAR, GL_LINEAR);
  // Storage, then bands: two steps in, the texture holds some of the image.
  ASSERT_TRUE(eventually([&] {
    loader.upload(0);
    return counters(loader).steps >= 3;
  }));
  const GLuint partial = counters(loader).uploading;
  ASSERT_NE(partial, 0u);
  EXPECT_EQ(loader.state(ticket, nullptr, nullptr, nullptr), tavix::ASYNC_PENDING);
  EXPECT_TRUE(glIsTexture(partial));
  const int other = loader.submit(small.c_str(), LoadOptions(), GL_REPEAT, GL_LINEAR, GL_LINEAR);

  std::thread canceller([&] { EXPECT_TRUE(loader.cancel(ticket)); });
  canceller.join();
  GLuint name = 3;
  EXPECT_EQ(loader.state(ticket, &name, nullptr, nullptr), tavix::ASYNC_CANCELLED);
  EXPECT_EQ(name, 0u);
  loader.upload(0);
  EXPECT_FALSE(glIsTexture(partial)) << "the partial texture object is still there";
  EXPECT_EQ(counters(loader).uploading, 0u);
  loader.finish();
  EXPECT_EQ(loader.state(ticket, nullptr, nullptr, nullptr), tavix::ASYNC_CANCELLED);
  ASSERT_EQ(loader.state(other, &name, nullptr, nullptr), tavix::ASYNC_DONE);
  EXPECT_EQ(objectsBetween(before, nameProbe()), std::set<GLuint>{name});
  EXPECT_TRUE(eventually([&] { return counters(loader).imagesHeld == 0; }));
}

// ---- Budgets ----

// Each upload(0) does exactly one step while there is work, so a large
// image takes many calls and still gets done.
TEST_F(AsyncEdgeTest, ABudgetOfZeroDoesOneStepPerCall) {
  const Input input{"RGB 1500x1100", writeTempFile(photoLike(1500, 1100, 2, 2)), {}};
  AsyncLoader loader(1);
  const int ticket =
      loader.submit(input.path.c_str(), LoadOptions(), GL_REPEAT, GL_LINEAR, GL_LINEAR);
  long calls = 0;
  long last = 0;
  const auto deadline = Clock::now() + kPatience;
  while (loader.pending() > 0) {
    loader.upload(0);
    const long steps = counters(loader).steps;
    if (steps > 0) {
      ++calls;
      EXPECT_EQ(steps - last, 1) << "call " << calls;
    }
    last = steps;
    ASSERT_LT(Clock::now(), deadline);
  }
  // 2048 x 2048 RGB: 12 MiB in bands of at least 64 KiB and at most a
  // quarter of a millisecond's upload each, after the storage.
  EXPECT_GE(calls, 4);
  EXPECT_EQ(counters(loader).levelAllocations, 1);
  expectAsSingle(loader, ticket, singleLoad(input, LoadOptions(), GL_REPEAT, GL_LINEAR, GL_LINEAR));
}

// upload() leaves the program's binding and alignments as it found them,
// and writes nothing into the program's bound texture.
TEST_F(AsyncEdgeTest, UploadLeavesTheBindingAndTheAlignments) {
  const Input input{"RGB 300x200", writeTempFile(photoLike(300, 200, 2, 9)), {}};
  tavix::detail::asyncBandBytesLimit = 10000;
  AsyncLoader loader(2);
  const int ticket =
      loader.submit(input.path.c_str(), LoadOptions(), GL_REPEAT, GL_LINEAR, GL_LINEAR);
  glPixelStorei(GL_PACK_ALIGNMENT, 2);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
  int calls = 0;
  const auto deadline = Clock::now() + kPatience;
  while (loader.pending() > 0) {
    loader.upload(0.5);
    ++calls;
    ASSERT_EQ(integerState(GL_TEXTURE_BINDING_2D), static_cast<GLint>(texture_));
    ASSERT_EQ(integerState(GL_PACK_ALIGNMENT), 2);
    ASSERT_EQ(integerState(GL_UNPACK_ALIGNMENT), 8);
    ASSERT_LT(Clock::now(), deadline);
  }
  EXPECT_GT(counters(loader).steps, 10) << "the image went up in bands";
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  EXPECT_EQ(readLevel(0).width, 0) << "the program's texture got an image";
  expectAsSingle(loader, ticket, singleLoad(input, LoadOptions(), GL_REPEAT, GL_LINEAR, GL_LINEAR));
}

// ---- Tickets and states ----

TEST_F(AsyncEdgeTest, TicketsNeverHandedOutAreUnknown) {
  const std::string path = writeTempFile(photoLike(8, 8, 2, 1));
  AsyncLoader loader(1);
  const tavix::ImageInfo untouched{-7, -7, -7, -7};
  auto expectUnknown = [&](int ticket) {
    GLuint name = 11;
    tavix::ImageInfo info = untouched;
    tavix::LoadError error = 12;
    EXPECT_EQ(loader.state(ticket, &name, &info, &error), tavix::ASYNC_UNKNOWN) << ticket;
    EXPECT_EQ(name, 0u);
    EXPECT_EQ(error, tavix::LOAD_ERROR_NONE);
    EXPECT_TRUE(sameInfo(info, untouched));
    EXPECT_FALSE(loader.cancel(ticket)) << ticket;
  };
  for (int t : {1, 0, -1, INT_MIN, INT_MAX}) expectUnknown(t);
  const int first = loader.submit(path.c_str(), LoadOptions(), GL_REPEAT, GL_LINEAR, GL_LINEAR);
  EXPECT_EQ(first, 1);
  for (int t : {0, 2, INT_MAX}) expectUnknown(t);
  loader.finish();
  EXPECT_EQ(loader.state(first, nullptr, nullptr, nullptr), tavix::ASYNC_DONE);
  expectUnknown(2);
}

// Refused submits take no ticket and leave the queue as it was.
TEST_F(AsyncEdgeTest, NullInputsAreRefused) {
  const std::string path = writeTempFile(photoLike(8, 8, 2, 1));
  AsyncLoader loader(1);
  EXPECT_EQ(loader.submit(nullptr, LoadOptions(), GL_REPEAT, GL_LINEAR, GL_LINEAR), 0);
  EXPECT_EQ(loader.submitMemory(nullptr, 100, LoadOptions(), GL_REPEAT, GL_LINEAR, GL_LINEAR), 0);
  EXPECT_EQ(loader.pending(), 0);
  EXPECT_EQ(loader.submit(path.c_str(), LoadOptions(), GL_REPEAT, GL_LINEAR, GL_LINEAR), 1);
  EXPECT_EQ(loader.pending(), 1);
}

// A ticket's name is 0 in every state but done; the ImageInfo is written
// for done and failed tickets only.
TEST_F(AsyncEdgeTest, OnlyDoneTicketsHaveANameAndInfoOnlyDoneOrFailedOnes) {
  const std::string good = writeTempFile(photoLike(40, 30, 2, 1));
  const std::string bad = writeTempFile(Bytes{'n', 'o', 't', ' ', 'p', 'n', 'g', '!', 0});
  const tavix::ImageInfo untouched{-7, -7, -7, -7};
  AsyncLoader loader(2);
  const int queued = loader.submit(good.c_str(), LoadOptions(), GL_REPEAT, GL_LINEAR, GL_LINEAR);
  const int cancelled = loader.submit(good.c_str(), LoadOptions(), GL_REPEAT, GL_LINEAR, GL_LINEAR);
  const int failed = loader.submit(bad.c_str(), LoadOptions(), GL_REPEAT, GL_LINEAR, GL_LINEAR);
  ASSERT_TRUE(loader.cancel(cancelled));
  auto look = [&](int ticket, tavix::AsyncState want, bool infoWritten) {
    GLuint name = 77;
    tavix::ImageInfo info = untouched;
    tavix::LoadError error = -1;
    EXPECT_EQ(loader.state(ticket, &name, &info, &error), want) << ticket;
    if (want == tavix::ASYNC_DONE) {
      EXPECT_NE(name, 0u);
    } else {
      EXPECT_EQ(name, 0u) << ticket;
    }
    EXPECT_EQ(error,
              want == tavix::ASYNC_FAILED ? tavix::LOAD_ERROR_NOT_PNG : tavix::LOAD_ERROR_NONE);
    EXPECT_EQ(!sameInfo(info, untouched), infoWritten) << ticket;
  };
  look(queued, tavix::ASYNC_PENDING, false);
  look(cancelled, tavix::ASYNC_CANCELLED, false);
  testing::internal::CaptureStderr();
  loader.finish();
  testing::internal::GetCapturedStderr();
  look(queued, tavix::ASYNC_DONE, true);
  look(cancelled, tavix::ASYNC_CANCELLED, false);
  look(failed, tavix::ASYNC_FAILED, true);
}

// The settings of the moment of each submit, whatever they are when the
// image is decoded: VIEWING_GAMMA, the colour key, the alpha callback.
TEST_F(AsyncEdgeTest, EachTicketHasTheSettingsOfItsSubmit) {
  // Mid-tones for the gamma; the two key colours; no gAMA chunk.
  PngImage img;
  img.width = 6;
  img.height = 2;
  img.colorType = 2;
  img.rows = {64, 64, 64, 128, 128, 128, 192, 192, 192, 1,  2,  3,  10,  20,  30,  200, 100, 50,
              1,  2,  3,  10,  20,  30,  5,   6,   7,   64, 64, 64, 128, 128, 128, 0,   0,   0};
  const Input input{"keyed mid-tones", writeTempFile(encodePng(img)), {}};
  LoadOptions none;
  LoadOptions key;
  key.alphaMode = tavix::ALPHA_COLOR_KEY;
  LoadOptions callback;
  callback.alphaMode = tavix::ALPHA_FROM_CALLBACK;

  struct Setting {
    const char* viewingGamma;  // null: unset
    int key[3];
    tavix::AlphaCallback callback;
    const LoadOptions* options;
  };
  const Setting settings[] = {
      {"2.2", {0, 0, 0}, nullptr, &none},   // darkened
      {"1.0", {0, 0, 0}, nullptr, &none},   // as stored
      {nullptr, {1, 2, 3}, nullptr, &key},  // keeps the screen gamma of 1.0's
      {nullptr, {10, 20, 30}, nullptr, &key},
      {"0.5", {10, 20, 30}, greenAlpha, &callback},  // brightened
      {nullptr, {0, 0, 0}, invertedRedAlpha, &callback},
  };
  auto apply = [](const Setting& s) {
    if (s.viewingGamma)
      setenv("VIEWING_GAMMA", s.viewingGamma, 1);
    else
      unsetenv("VIEWING_GAMMA");
    tavix::setColorKey(s.key[0], s.key[1], s.key[2]);
    tavix::setAlphaCallback(s.callback);
  };

  std::vector<Single> singles;
  for (const Setting& s : settings) {
    apply(s);
    singles.push_back(singleLoad(input, *s.options, GL_REPEAT, GL_NEAREST, GL_NEAREST));
  }
  for (std::size_t i = 1; i < singles.size(); ++i)
    EXPECT_FALSE(singles[i].texture.levels[0].rgba == singles[i - 1].texture.levels[0].rgba)
        << "settings " << i << " and " << i - 1
        << " give the same texture: the test proves nothing";

  resetLoaderSettings();
  std::vector<int> tickets;
  {
    AsyncLoader loader(2);
    std::thread submitter([&] {
      for (const Setting& s : settings) {
        apply(s);
        tickets.push_back(
            loader.submit(input.path.c_str(), *s.options, GL_REPEAT, GL_NEAREST, GL_NEAREST));
      }
      // Settings changed again before anything is decoded.
      setenv("VIEWING_GAMMA", "3.0", 1);
      tavix::setColorKey(64, 64, 64);
      tavix::setAlphaCallback(nullptr);
    });
    submitter.join();
    loader.finish();
    for (std::size_t i = 0; i < tickets.size(); ++i) {
      SCOPED_TRACE("settings " + std::to_string(i));
      expectAsSingle(loader, tickets[i], singles[i]);
    }
  }
}

// Submits on another thread while the GL thread makes single loads and sets
// the colour key: every load reads VIEWING_GAMMA and sets the screen gamma,
// so both sides touch the settings at once (ThreadSanitizer watches them in
// the threaded runs), and every texture still has the settings of its call.
TEST_F(AsyncEdgeTest, SubmitsRunBesideSingleLoadsAndSetters) {
  PngImage img;
  img.width = 4;
  img.height = 1;
  img.colorType = 2;
  img.rows = {64, 64, 64, 1, 2, 3, 128, 128, 128, 200, 100, 50};
  const Input input{"keyed mid-tones", writeTempFile(encodePng(img)), {}};
  LoadOptions key;
  key.alphaMode = tavix::ALPHA_COLOR_KEY;
  setenv("VIEWING_GAMMA", "1.0", 1);
  tavix::setColorKey(1, 2, 3);
  const Single single = singleLoad(input, key, GL_REPEAT, GL_NEAREST, GL_NEAREST);
  ASSERT_TRUE(single.loaded);

  std::vector<int> tickets;
  {
    AsyncLoader loader(2);
    std::atomic<bool> submitting{true};
    std::thread submitter([&] {
      for (int i = 0; i < 64; ++i)
        tickets.push_back(loader.submit(input.path.c_str(), key, GL_REPEAT, GL_NEAREST,
                                        GL_NEAREST));
      submitting = false;
    });
    int loads = 0;
    while (submitting || loads < 4) {
      tavix::setColorKey(1, 2, 3);
      const Single again = singleLoad(input, key, GL_REPEAT, GL_NEAREST, GL_NEAREST);
      const bool same = again.loaded && again.texture.levels[0].rgba == single.texture.levels[0].rgba;
      EXPECT_TRUE(same) << "single load " << loads;
      if (!same) break;
      ++loads;
    }
    submitter.join();
    loader.finish();
    for (int ticket : tickets) expectAsSingle(loader, ticket, single);
  }
}

// submitMemory copies: the caller's buffer is gone before anything is decoded.
TEST_F(AsyncEdgeTest, MemoryTicketsKeepACopyOfTheBytes) {
  const Input input{"RGBA 90x70", "", photoLike(90, 70, 6, 4)};
  const Single single = singleLoad(input, LoadOptions(), GL_REPEAT, GL_LINEAR, GL_LINEAR);
  AsyncLoader loader(2);
  int ticket = 0;
  {
    std::unique_ptr<Bytes> bytes(new Bytes(input.bytes));
    ticket = loader.submitMemory(bytes->data(), bytes->size(), LoadOptions(), GL_REPEAT, GL_LINEAR,
                                 GL_LINEAR);
    std::fill(bytes->begin(), bytes->end(), 0);
  }  // freed: AddressSanitizer sees a read of it
  ASSERT_GT(ticket, 0);
  loader.finish();
  expectAsSingle(loader, ticket, single);
}

// A done texture saves as the single load's does, every level, also where
// the GL cannot tell a level's sides and the loader must remember them
// (ES 2.0 and 3.0, in the kind runs).
TEST_F(AsyncEdgeTest, DoneTexturesSaveAsSingleLoadsDo) {
  const Input input{"RGBA 40x24", writeTempFile(photoLike(40, 24, 6, 3)), {}};
  LoadOptions options;
  options.mipmapMode = tavix::MIP_BUILD_AVERAGED;
  options.alphaMode = tavix::ALPHA_FROM_FILE;
  auto saved = [](GLuint texture, int level) {
    tavix::PngMemory png;
    Bytes bytes;
    if (tavix::savePngMemory(&png, texture, level, 1)) bytes.assign(png.data, png.data + png.size);
    tavix::freePngMemory(png.data);
    return bytes;
  };
  const GLuint single =
      tavix::bindPngTexture(input.path.c_str(), options, nullptr, GL_REPEAT, GL_LINEAR, GL_LINEAR);
  ASSERT_NE(single, 0u);
  AsyncLoader loader(2);
  tavix::detail::asyncBandBytesLimit = 500;  // levels 0 and 1 in bands, the rest whole
  const int ticket = loader.submit(input.path.c_str(), options, GL_REPEAT, GL_LINEAR, GL_LINEAR);
  uploadAll(loader, 0);
  GLuint name = 0;
  ASSERT_EQ(loader.state(ticket, &name, nullptr, nullptr), tavix::ASYNC_DONE);
  for (int level = 0; level < 6; ++level) {
    const Bytes want = saved(single, level);
    ASSERT_FALSE(want.empty()) << "the single load's level " << level << " did not save";
    EXPECT_TRUE(saved(name, level) == want) << "level " << level;
  }
  glDeleteTextures(1, &single);
}

// ---- Destruction ----

// Destroying the loader with tickets in every state: done textures stay,
// everything else goes, with no texture object left behind.
TEST_F(AsyncEdgeTest, DestroyedWithTicketsInEveryState) {
  const Input doneInput{"done", writeTempFile(photoLike(50, 40, 2, 1)), {}};
  const std::string large = writeTempFile(plain(2048, 2048));
  const std::string gated = writeTempFile(photoLike(256, 256, 2, 2));
  const std::string bad = writeTempFile(Bytes{1, 2, 3});
  gate.reset();
  tavix::setAlphaCallback(gatedAlpha);
  LoadOptions callback;
  callback.alphaMode = tavix::ALPHA_FROM_CALLBACK;
  const Single single = singleLoad(doneInput, LoadOptions(), GL_REPEAT, GL_LINEAR, GL_LINEAR);

  const GLuint before = nameProbe();
  GLuint doneName = 0;
  GLuint partial = 0;
  {
    // Two workers: three slots, for the image going up, one decoded and one
    // being decoded; the rest stays queued.
    auto loader = std::make_unique<AsyncLoader>(2);
    testing::internal::CaptureStderr();
    const int done =
        loader->submit(doneInput.path.c_str(), LoadOptions(), GL_REPEAT, GL_LINEAR, GL_LINEAR);
    const int failed = loader->submit(bad.c_str(), LoadOptions(), GL_REPEAT, GL_LINEAR, GL_LINEAR);
    loader->finish();
    testing::internal::GetCapturedStderr();
    const int cancelled =
        loader->submit(doneInput.path.c_str(), LoadOptions(), GL_REPEAT, GL_LINEAR, GL_LINEAR);
    ASSERT_TRUE(loader->cancel(cancelled));

    const long stepsBefore = counters(*loader).steps;
    const int uploading =
        loader->submit(large.c_str(), LoadOptions(), GL_REPEAT, GL_LINEAR, GL_LINEAR);
    ASSERT_TRUE(eventually([&] {
      loader->upload(0);
      return counters(*loader).steps >= stepsBefore + 2;
    }));
    partial = counters(*loader).uploading;
    ASSERT_NE(partial, 0u);
    const int ready = loader->submit(large.c_str(), LoadOptions(), GL_REPEAT, GL_LINEAR, GL_LINEAR);
    ASSERT_TRUE(eventually([&] { return counters(*loader).imagesReady == 1; }));
    const int decoding = loader->submit(gated.c_str(), callback, GL_REPEAT, GL_LINEAR, GL_LINEAR);
    ASSERT_TRUE(gate.waitEntered());
    const int queued[] = {
        loader->submit(doneInput.path.c_str(), LoadOptions(), GL_REPEAT, GL_LINEAR, GL_LINEAR),
        loader->submitMemory(single.texture.levels[0].rgba.data(), 100, LoadOptions(), GL_REPEAT,
                             GL_LINEAR, GL_LINEAR)};

    EXPECT_EQ(loader->state(done, &doneName, nullptr, nullptr), tavix::ASYNC_DONE);
    EXPECT_EQ(loader->state(failed, nullptr, nullptr, nullptr), tavix::ASYNC_FAILED);
    EXPECT_EQ(loader->state(cancelled, nullptr, nullptr, nullptr), tavix::ASYNC_CANCELLED);
    for (int t : {uploading, ready, decoding, queued[0], queued[1]})
      EXPECT_EQ(loader->state(t, nullptr, nullptr, nullptr), tavix::ASYNC_PENDING) << t;
    EXPECT_EQ(loader->pending(), 5);
    EXPECT_EQ(counters(*loader).imagesHeld, 3);
    gate.release();
    loader.reset();
  }
  EXPECT_FALSE(glIsTexture(partial)) << "the partial texture object is still there";
  EXPECT_EQ(objectsBetween(before, nameProbe()), std::set<GLuint>{doneName});
  ASSERT_TRUE(glIsTexture(doneName)) << "a done texture belongs to the program";
  expectSameTexture(readTexture(doneName), single.texture);
  glDeleteTextures(1, &doneName);
}

// ---- Without worker threads ----

std::thread::id testThread;
std::atomic<bool> calledElsewhere{false};
std::uint8_t notingAlpha(std::uint8_t red, std::uint8_t, std::uint8_t) {
  if (std::this_thread::get_id() != testThread) calledElsewhere = true;
  return red;
}

// When no worker can be started (no address space left for a thread's
// stack), upload() and finish() decode on the GL thread.
TEST_F(AsyncEdgeTest, WithoutWorkerThreadsTheGlThreadDecodes) {
  TAVIX_TEST_SKIP_ON_WINDOWS("an address-space limit (RLIMIT_AS)");
  if (addressSpaceMustStayUnlimited())
    GTEST_SKIP() << "the sanitizers need their address space unlimited";
  const Input a{"RGB 30x20", writeTempFile(photoLike(30, 20, 2, 1)), {}};
  const Input b{"RGBA 16x16", "", photoLike(16, 16, 6, 2)};
  LoadOptions options;
  options.alphaMode = tavix::ALPHA_FROM_CALLBACK;
  options.mipmapMode = tavix::MIP_BUILD_SUBSAMPLED;
  tavix::setAlphaCallback(notingAlpha);
  testThread = std::this_thread::get_id();
  calledElsewhere = false;
  const Single singleA = singleLoad(a, options, GL_CLAMP, GL_LINEAR, GL_NEAREST);
  const Single singleB = singleLoad(b, options, GL_CLAMP, GL_LINEAR, GL_NEAREST);

  std::unique_ptr<AsyncLoader> loader;
  bool threadStarts = true;
  withAddressSpaceLimit(3u << 20, [&] {
    loader = std::make_unique<AsyncLoader>(4);
    try {
      std::thread probe([] {});
      probe.join();
    } catch (...) {
      threadStarts = false;
    }
  });
  ASSERT_FALSE(threadStarts) << "the limit did not stop threads; the test proves nothing";
  EXPECT_EQ(counters(*loader).workers, 0);
  const int ta = submitInput(*loader, a, options, GL_CLAMP, GL_LINEAR, GL_NEAREST);
  const int tb = submitInput(*loader, b, options, GL_CLAMP, GL_LINEAR, GL_NEAREST);
  const int tc = submitInput(*loader, a, options, GL_CLAMP, GL_LINEAR, GL_NEAREST);
  uploadAll(*loader, 0);
  loader->submit(a.path.c_str(), options, GL_CLAMP, GL_LINEAR, GL_NEAREST);
  loader->finish();
  EXPECT_FALSE(calledElsewhere) << "decoded off the GL thread";
  expectAsSingle(*loader, ta, singleA);
  expectAsSingle(*loader, tb, singleB);
  expectAsSingle(*loader, tc, singleA);
}

}  // namespace
