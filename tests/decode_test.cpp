// Decoding with no graphics API (<tavix/image.h>): widening and row
// alignment against values computed here, the sink receiving every row of
// every level exactly once on the calling thread (band edges anywhere,
// chains of odd sides, the flip, interlaced files, a decoding thread
// beside it), a sink stopping the decode at every call, damaged files found
// after many bands, the batch, and the options refused up front. That the
// levels are the GL path's texels is decode_gl_test's.
#include <tavix/image.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/pipeline.h"
#include "png_fixture.h"

using namespace tavix_test;

namespace {

// A decoded image's bytes, freed with it.
struct Decoded {
  int result = 0;
  tavix::DecodedImage image{};
  Decoded() = default;
  Decoded(const Decoded&) = delete;
  Decoded& operator=(const Decoded&) = delete;
  ~Decoded() { tavix::freeDecodedImage(&image); }
  const unsigned char* row(int level, int y) const {
    const tavix::ImageLevel& l = image.levels[level];
    return image.pixels + l.offset + l.rowBytes * static_cast<std::size_t>(y);
  }
  std::size_t sampleRowBytes(int level) const {
    return static_cast<std::size_t>(image.levels[level].width) *
           static_cast<std::size_t>(image.channels * image.bytesPerSample);
  }
};

void decode(const Bytes& png, const tavix::DecodeOptions& options, Decoded& out) {
  out.result = tavix::decodePngMemory(png.data(), png.size(), options, &out.image);
}

// Bands as the sink gets them, put together into one block laid out as
// `begin` says, each row counted.
struct Collected {
  std::thread::id caller = std::this_thread::get_id();
  int begins = 0;
  bool otherThread = false;
  bool misplaced = false;  // a band outside its level, or rows out of order
  tavix::DecodedImage layout{};
  std::vector<unsigned char> bytes;
  std::vector<std::vector<int>> seen;  // per level, per row: how often it came
  std::vector<int> lastY;              // per level: the last band's first row
  int calls = 0;
  int stopAt = -1;  // the call (begin is 0) that returns 0
};

int collectBegin(void* user, const tavix::DecodedImage& layout) {
  Collected& c = *static_cast<Collected*>(user);
  if (std::this_thread::get_id() != c.caller) c.otherThread = true;
  ++c.begins;
  c.layout = layout;
  c.bytes.assign(layout.size, 0xEE);  // padding must come back 0 from the bands
  c.seen.assign(static_cast<std::size_t>(layout.levelCount), {});
  c.lastY.assign(static_cast<std::size_t>(layout.levelCount), -1);
  for (int k = 0; k < layout.levelCount; ++k)
    c.seen[k].assign(static_cast<std::size_t>(layout.levels[k].height), 0);
  return c.calls++ == c.stopAt ? 0 : 1;
}

int collectRows(void* user, int level, int y, int count, const unsigned char* data) {
  Collected& c = *static_cast<Collected*>(user);
  if (std::this_thread::get_id() != c.caller) c.otherThread = true;
  if (level < 0 || level >= c.layout.levelCount || y < 0 || count < 1 ||
      y + count > c.layout.levels[level].height) {
    c.misplaced = true;
    return c.calls++ == c.stopAt ? 0 : 1;
  }
  const tavix::ImageLevel& l = c.layout.levels[level];
  std::memcpy(c.bytes.data() + l.offset + l.rowBytes * static_cast<std::size_t>(y), data,
              l.rowBytes * static_cast<std::size_t>(count));
  for (int r = y; r < y + count; ++r) ++c.seen[level][r];
  c.lastY[level] = y;
  return c.calls++ == c.stopAt ? 0 : 1;
}

tavix::DecodeSink sinkFor(Collected& c) {
  tavix::DecodeSink sink;
  sink.user = &c;
  sink.begin = collectBegin;
  sink.rows = collectRows;
  return sink;
}

// The decode's settings back to the defaults after each case.
class DecodeTest : public ::testing::Test {
 protected:
  void TearDown() override {
    tavix::detail::streamBandBytes = band_;
    tavix::detail::overlapBytes = overlap_;
  }
  std::size_t band_ = tavix::detail::streamBandBytes;
  std::size_t overlap_ = tavix::detail::overlapBytes;
};

tavix::DecodeOptions withLoad(tavix::MipmapMode mipmap, tavix::AlphaMode alpha) {
  tavix::DecodeOptions o;
  o.load.mipmapMode = mipmap;
  o.load.alphaMode = alpha;
  return o;
}

// ---- Widening ----

// The pixels of `from` as they are widened to at least `to` channels:
// grey (g, 255), (g, g, g), (g, g, g, 255); grey and alpha (g, g, g, a);
// RGB with alpha at its maximum.
std::vector<unsigned char> widened(const unsigned char* from, std::size_t pixels, int channels,
                                   int bytes, int to) {
  int out = channels >= to ? channels : to;
  if (channels == 2 && to == 3) out = 4;  // grey and alpha keeps its alpha
  std::vector<unsigned char> v;
  for (std::size_t i = 0; i < pixels; ++i) {
    const unsigned char* p = from + i * static_cast<std::size_t>(channels * bytes);
    auto put = [&](const unsigned char* s) { v.insert(v.end(), s, s + bytes); };
    const unsigned char opaque[2] = {0xFF, 0xFF};
    if (channels <= 2 && out >= 3) {
      put(p);
      put(p);
      put(p);
      if (out == 4) put(channels == 2 ? p + bytes : opaque);
    } else {
      for (int c = 0; c < channels; ++c) put(p + c * bytes);
      if (out > channels) put(opaque);
    }
  }
  return v;
}

struct Widening {
  const char* name;
  int colorType;
  int bitDepth;
};

// Every colour type and depth, with the options that keep grey and 16 bits,
// a chain (linear at 16 bits, where a widened alpha would count), the
// flip and premultiplication: minChannels 1 to 4 give the levels of
// minChannels 0, widened.
TEST_F(DecodeTest, MinChannelsWidensEveryLevelOfTheImageWithoutIt) {
  const Widening files[] = {{"grey8", 0, 8}, {"grey16", 0, 16}, {"greyAlpha8", 4, 8},
                            {"greyAlpha16", 4, 16}, {"rgb8", 2, 8}, {"rgb16", 2, 16},
                            {"rgba8", 6, 8}, {"grey2", 0, 2}};
  for (const Widening& f : files) {
    const Bytes png = encodePng(sampledImage(13, 7, f.colorType, f.bitDepth,
                                             [&](std::uint32_t x, std::uint32_t y, int c) {
                                               const unsigned max = (1u << f.bitDepth) - 1;
                                               return (x * 5171 + y * 911 + c * 12007 + x * y * 13) % (max + 1);
                                             }));
    for (const bool keep : {false, true}) {
      tavix::DecodeOptions plain = withLoad(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE);
      plain.load.keepChannels = keep;
      plain.load.keep16Bit = keep;
      plain.load.linearMipmaps = keep;
      plain.load.keepSize = true;
      plain.load.flipVertically = keep;
      plain.load.premultiplyAlpha = !keep;
      Decoded base;
      decode(png, plain, base);
      ASSERT_EQ(base.result, 1) << f.name;
      for (int to = 1; to <= 4; ++to) {
        SCOPED_TRACE(std::string(f.name) + (keep ? " kept" : "") + " to " + std::to_string(to));
        tavix::DecodeOptions o = plain;
        o.minChannels = to;
        Decoded wide;
        decode(png, o, wide);
        ASSERT_EQ(wide.result, 1);
        ASSERT_EQ(wide.image.levelCount, base.image.levelCount);
        EXPECT_EQ(wide.image.info.alpha, base.image.info.alpha) << "the file's alpha, not the widened";
        EXPECT_GE(wide.image.channels, to);
        for (int k = 0; k < base.image.levelCount; ++k) {
          const tavix::ImageLevel& l = base.image.levels[k];
          for (int y = 0; y < l.height; ++y) {
            const std::vector<unsigned char> want =
                widened(base.row(k, y), static_cast<std::size_t>(l.width), base.image.channels,
                        base.image.bytesPerSample, to);
            ASSERT_EQ(want.size(), wide.sampleRowBytes(k));
            ASSERT_EQ(0, std::memcmp(want.data(), wide.row(k, y), want.size()))
                << "level " << k << " row " << y;
          }
        }
      }
    }
  }
}

// ---- Row alignment ----

TEST_F(DecodeTest, RowsAndLevelsStartAtTheAlignmentWithZeroPadding) {
  const Bytes png = distinctPicture(37, 23, 2);
  tavix::DecodeOptions plain = withLoad(tavix::MIP_BUILD_SUBSAMPLED, tavix::ALPHA_NONE);
  plain.load.keepSize = true;
  Decoded base;
  decode(png, plain, base);
  ASSERT_EQ(base.result, 1);
  for (const int alignment : {2, 4, 64, 256, 4096}) {
    SCOPED_TRACE(alignment);
    tavix::DecodeOptions o = plain;
    o.rowAlignment = alignment;
    Decoded aligned;
    decode(png, o, aligned);
    ASSERT_EQ(aligned.result, 1);
    const tavix::DecodedImage& d = aligned.image;
    std::vector<bool> used(d.size, false);
    for (int k = 0; k < d.levelCount; ++k) {
      const tavix::ImageLevel& l = d.levels[k];
      EXPECT_EQ(l.offset % static_cast<std::size_t>(alignment), 0u) << "level " << k;
      EXPECT_EQ(l.rowBytes % static_cast<std::size_t>(alignment), 0u);
      EXPECT_GE(l.rowBytes, aligned.sampleRowBytes(k));
      EXPECT_LT(l.rowBytes, aligned.sampleRowBytes(k) + static_cast<std::size_t>(alignment));
      ASSERT_LE(l.offset + l.rowBytes * static_cast<std::size_t>(l.height), d.size);
      for (int y = 0; y < l.height; ++y) {
        ASSERT_EQ(0, std::memcmp(aligned.row(k, y), base.row(k, y), base.sampleRowBytes(k)))
            << "level " << k << " row " << y;
        const std::size_t start = l.offset + l.rowBytes * static_cast<std::size_t>(y);
        for (std::size_t i = 0; i < aligned.sampleRowBytes(k); ++i) used[start + i] = true;
      }
    }
    for (std::size_t i = 0; i < d.size; ++i) {
      if (!used[i]) {
        ASSERT_EQ(d.pixels[i], 0) << "padding byte " << i;
      }
    }
  }
}

// ---- The sink ----

struct SinkCase {
  const char* name;
  Bytes png;
  tavix::DecodeOptions options;
  std::size_t bandBytes;  // the stream's band size
  bool thread;            // a decoding thread beside the calling one
};

std::vector<SinkCase> sinkCases() {
  std::vector<SinkCase> cases;
  tavix::DecodeOptions chain = withLoad(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE);
  tavix::DecodeOptions odd = chain;
  odd.load.keepSize = true;  // 37 x 23, 18 x 11, 9 x 5, ...
  tavix::DecodeOptions flipped = odd;
  flipped.load.flipVertically = true;
  flipped.rowAlignment = 16;
  flipped.minChannels = 4;
  tavix::DecodeOptions linear = odd;
  linear.load.linearMipmaps = true;
  linear.load.premultiplyAlpha = true;
  const Bytes rgba = distinctPicture(37, 23, 6);
  const Bytes large = photoLike(300, 260, 2, 7);
  cases.push_back({"one row a band", rgba, odd, 1, false});
  cases.push_back({"fitted chain", rgba, chain, 1, false});
  cases.push_back({"flip widened aligned", rgba, flipped, 1, false});
  cases.push_back({"linear premultiplied", rgba, linear, 1, false});
  cases.push_back({"interlaced", distinctPicture(37, 23, 2, true), flipped, 1, false});
  cases.push_back({"bands of 4 KiB", large, odd, 4096, false});
  cases.push_back({"decoding thread", large, odd, 4096, true});
  cases.push_back({"decoding thread flipped", large, flipped, 4096, true});
  cases.push_back({"decoding thread linear", large, linear, 4096, true});
  cases.push_back({"one band", large, odd, 1u << 24, false});
  return cases;
}

TEST_F(DecodeTest, TheSinkGetsEveryRowOnceOnTheCallingThreadAsDecodeGivesIt) {
  for (const SinkCase& c : sinkCases()) {
    SCOPED_TRACE(c.name);
    tavix::detail::streamBandBytes = c.bandBytes;
    tavix::detail::overlapBytes = c.thread ? 1 : 0;
    Decoded whole;
    decode(c.png, c.options, whole);
    ASSERT_EQ(whole.result, 1);
    Collected got;
    tavix::ImageInfo info{};
    ASSERT_EQ(tavix::decodePngMemoryToSink(c.png.data(), c.png.size(), c.options, sinkFor(got), &info), 1)
        << tavix::lastLoadError();
    EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_NONE);
    EXPECT_EQ(got.begins, 1);
    EXPECT_FALSE(got.otherThread);
    EXPECT_FALSE(got.misplaced);
    EXPECT_EQ(info.textureWidth, whole.image.info.textureWidth);
    EXPECT_EQ(info.levels, whole.image.levelCount);
    ASSERT_EQ(got.layout.size, whole.image.size);
    EXPECT_EQ(got.layout.pixels, nullptr);
    EXPECT_EQ(got.layout.channels, whole.image.channels);
    for (int k = 0; k < whole.image.levelCount; ++k) {
      EXPECT_EQ(got.layout.levels[k].offset, whole.image.levels[k].offset);
      EXPECT_EQ(got.layout.levels[k].rowBytes, whole.image.levels[k].rowBytes);
      for (std::size_t y = 0; y < got.seen[k].size(); ++y)
        ASSERT_EQ(got.seen[k][y], 1) << "level " << k << " row " << y;
    }
    // Padding included: the bands' rows are the stored rows, byte for byte.
    EXPECT_EQ(0, std::memcmp(got.bytes.data(), whole.image.pixels, whole.image.size));
  }
}

// Within a level the bands come top to bottom, or bottom to top with the
// flip, which is what a sink copying into a ring relies on.
TEST_F(DecodeTest, BandsOfALevelComeInTheOrderTheirRowsAreMade) {
  struct Order {
    int level;
    int y;
  };
  struct Recorded {
    std::vector<Order> bands;
  };
  const Bytes png = distinctPicture(64, 64, 2);
  for (const bool flip : {false, true}) {
    tavix::detail::streamBandBytes = 1;  // two rows a band
    tavix::DecodeOptions o = withLoad(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_NONE);
    o.load.flipVertically = flip;
    Recorded r;
    tavix::DecodeSink sink;
    sink.user = &r;
    sink.rows = [](void* user, int level, int y, int, const unsigned char*) {
      static_cast<Recorded*>(user)->bands.push_back({level, y});
      return 1;
    };
    ASSERT_EQ(tavix::decodePngMemoryToSink(png.data(), png.size(), o, sink, nullptr), 1);
    std::vector<int> last(7, -1);
    int level0Bands = 0;
    for (const Order& b : r.bands) {
      if (b.level == 0) ++level0Bands;
      if (last[b.level] >= 0) {
        if (flip)
          EXPECT_LT(b.y, last[b.level]) << "level " << b.level;
        else
          EXPECT_GT(b.y, last[b.level]) << "level " << b.level;
      }
      last[b.level] = b.y;
    }
    EXPECT_EQ(level0Bands, 32);
  }
}

// A sink that stops at each call in turn: the decode fails there with
// LOAD_ERROR_STOPPED, and the sink hears nothing more.
TEST_F(DecodeTest, ASinkReturningZeroStopsTheDecodeAtEveryCall) {
  const Bytes png = photoLike(300, 260, 2, 3);
  tavix::DecodeOptions o = withLoad(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_NONE);
  o.load.keepSize = true;
  for (const bool thread : {false, true}) {
    tavix::detail::streamBandBytes = 8192;
    tavix::detail::overlapBytes = thread ? 1 : 0;
    Collected all;
    ASSERT_EQ(tavix::decodePngMemoryToSink(png.data(), png.size(), o, sinkFor(all), nullptr), 1);
    ASSERT_GT(all.calls, 20);
    for (int stop = 0; stop < all.calls; ++stop) {
      SCOPED_TRACE(std::string(thread ? "thread" : "inline") + ", stop at call " + std::to_string(stop));
      Collected c;
      c.stopAt = stop;
      EXPECT_EQ(tavix::decodePngMemoryToSink(png.data(), png.size(), o, sinkFor(c), nullptr), 0);
      EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_STOPPED);
      EXPECT_EQ(c.calls, stop + 1);
      EXPECT_FALSE(c.otherThread);
    }
  }
  EXPECT_STREQ(tavix::loadErrorText(tavix::LOAD_ERROR_STOPPED), "the caller stopped the load");
}

// Damage found after most bands went to the sink: the call fails as
// damaged, through memory and through a file, inline and with a decoding
// thread; decodePngFile of the same file leaves the image zeroed.
TEST_F(DecodeTest, ADamagedFileFoundAfterManyBandsFailsTheCall) {
  const Bytes good = inSmallIdats(photoLike(256, 256, 2, 5));
  struct Damage {
    const char* name;
    Bytes png;
  };
  const Damage damages[] = {{"cut", cutInTheLastIdat(good)},
                            {"bad CRC", badCrcOfTheLastIdat(good)},
                            {"no IEND", noIend(good)}};
  tavix::DecodeOptions o = withLoad(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_NONE);
  for (const Damage& d : damages) {
    const std::string path = writeTempFile(d.png);
    for (const bool thread : {false, true}) {
      SCOPED_TRACE(std::string(d.name) + (thread ? ", thread" : ", inline"));
      tavix::detail::streamBandBytes = 4096;
      tavix::detail::overlapBytes = thread ? 1 : 0;
      Collected fromMemory;
      EXPECT_EQ(tavix::decodePngMemoryToSink(d.png.data(), d.png.size(), o, sinkFor(fromMemory), nullptr), 0);
      EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_DAMAGED);
      EXPECT_GT(fromMemory.calls, 10) << "found after many bands";
      Collected fromFile;
      EXPECT_EQ(tavix::decodePngFileToSink(path.c_str(), o, sinkFor(fromFile), nullptr), 0);
      EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_DAMAGED);
      Decoded whole;
      whole.result = tavix::decodePngFile(path.c_str(), o, &whole.image);
      EXPECT_EQ(whole.result, 0);
      EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_DAMAGED);
      EXPECT_EQ(whole.image.pixels, nullptr);
      EXPECT_EQ(whole.image.levelCount, 0);
      EXPECT_EQ(whole.image.info.width, 0);
    }
  }
}

// ---- Many files ----

TEST_F(DecodeTest, TheBatchDecodesEachFileAsAloneAndADamagedOneFailsAlone) {
  std::vector<std::string> paths;
  for (int i = 0; i < 6; ++i)
    paths.push_back(writeTempFile(i == 3 ? badCrcOfTheLastIdat(inSmallIdats(photoLike(90, 70, 2, 9)))
                                         : photoLike(60 + i * 13, 40 + i * 7, i % 2 ? 6 : 2, i)));
  paths.push_back(tavix_test::writeTempFile(Bytes{1, 2, 3}));  // not a PNG, last in order
  std::vector<const char*> names;
  for (const std::string& p : paths) names.push_back(p.c_str());
  tavix::DecodeOptions o = withLoad(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE);
  o.minChannels = 4;
  o.rowAlignment = 8;
  for (const int threads : {1, 3, 0}) {
    SCOPED_TRACE(threads);
    std::vector<tavix::DecodedImage> images(names.size());
    EXPECT_EQ(tavix::decodePngFiles(names.data(), static_cast<int>(names.size()), o, images.data(), threads), 5);
    EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_NOT_PNG);
    EXPECT_EQ(tavix::lastLoadErrorIndex(), 6);
    for (std::size_t i = 0; i < names.size(); ++i) {
      Decoded alone;
      alone.result = tavix::decodePngFile(names[i], o, &alone.image);
      const tavix::DecodedImage& got = images[i];
      ASSERT_EQ(got.pixels != nullptr, alone.result == 1) << "file " << i;
      if (alone.result) {
        EXPECT_EQ(got.size, alone.image.size);
        EXPECT_EQ(got.levelCount, alone.image.levelCount);
        EXPECT_EQ(got.info.width, alone.image.info.width);
        EXPECT_EQ(0, std::memcmp(got.pixels, alone.image.pixels, got.size)) << "file " << i;
      } else {
        EXPECT_EQ(got.levelCount, 0);
        EXPECT_EQ(got.size, 0u);
      }
      tavix::freeDecodedImage(&images[i]);
      EXPECT_EQ(images[i].pixels, nullptr);
    }
  }
  EXPECT_EQ(tavix::decodePngFiles(names.data(), 0, o, nullptr, 2), 0);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_NONE);
  EXPECT_EQ(tavix::decodePngFiles(nullptr, 2, o, nullptr, 2), 0);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_CANNOT_OPEN);
}

// The entries share no state but the settings, taken at the start: decodes
// on several threads at once, into memory and into sinks, while the
// settings change, each give what it gives alone.
TEST_F(DecodeTest, DecodesOnManyThreadsAtOnceEachGiveWhatTheyGiveAlone) {
  tavix::detail::streamBandBytes = 8192;
  std::vector<Bytes> pngs;
  for (int i = 0; i < 4; ++i) pngs.push_back(photoLike(120 + 17 * i, 90, i % 2 ? 6 : 2, 40 + i));
  tavix::DecodeOptions o = withLoad(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE);
  o.load.linearMipmaps = true;  // the linear-light tables are built on first use
  o.minChannels = 4;
  std::vector<std::vector<unsigned char>> alone;
  for (const Bytes& png : pngs) {
    Decoded d;
    decode(png, o, d);
    ASSERT_EQ(d.result, 1);
    alone.emplace_back(d.image.pixels, d.image.pixels + d.image.size);
  }
  std::vector<int> same(pngs.size() * 2, 0);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < pngs.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        Decoded d;
        decode(pngs[i], o, d);
        same[i * 2] += d.result && d.image.size == alone[i].size() &&
                       std::memcmp(d.image.pixels, alone[i].data(), d.image.size) == 0;
        Collected c;
        same[i * 2 + 1] +=
            tavix::decodePngMemoryToSink(pngs[i].data(), pngs[i].size(), o, sinkFor(c), nullptr) &&
            c.bytes == alone[i] && !c.otherThread;
      }
    });
  }
  threads.emplace_back([] {
    for (int k = 0; k < 50; ++k) tavix::setColorKey(k, k, k);  // no decode here keys colours
  });
  for (std::thread& t : threads) t.join();
  tavix::setColorKey(0, 0, 0);
  for (std::size_t i = 0; i < same.size(); ++i) EXPECT_EQ(same[i], 5) << "decode " << i;
}

// ---- What is refused ----

TEST_F(DecodeTest, OptionsOutOfRangeAreRefusedBeforeAnythingIsRead) {
  const Bytes png = distinctPicture(8, 8, 2);
  auto with = [](void (*change)(tavix::DecodeOptions&)) {
    tavix::DecodeOptions o;
    change(o);
    return o;
  };
  const tavix::DecodeOptions bad[] = {
      with([](tavix::DecodeOptions& o) { o.maxSide = 0; }),
      with([](tavix::DecodeOptions& o) { o.maxSide = 3000; }),
      with([](tavix::DecodeOptions& o) { o.maxSide = 131072; }),
      with([](tavix::DecodeOptions& o) { o.rowAlignment = 0; }),
      with([](tavix::DecodeOptions& o) { o.rowAlignment = 12; }),
      with([](tavix::DecodeOptions& o) { o.rowAlignment = 8192; }),
      with([](tavix::DecodeOptions& o) { o.minChannels = -1; }),
      with([](tavix::DecodeOptions& o) { o.minChannels = 5; }),
      with([](tavix::DecodeOptions& o) { o.load.mipmapMode = -4; }),
      with([](tavix::DecodeOptions& o) { o.load.alphaMode = 8; }),
  };
  for (const tavix::DecodeOptions& o : bad) {
    tavix::DecodedImage image;
    image.levelCount = 99;
    EXPECT_EQ(tavix::decodePngMemory(png.data(), png.size(), o, &image), 0);
    EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_INVALID_MODE);
    EXPECT_EQ(image.levelCount, 0);
    EXPECT_EQ(image.pixels, nullptr);
    Collected c;
    tavix::ImageInfo info{};
    info.width = -7;
    EXPECT_EQ(tavix::decodePngMemoryToSink(png.data(), png.size(), o, sinkFor(c), &info), 0);
    EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_INVALID_MODE);
    EXPECT_EQ(c.calls, 0);
    EXPECT_EQ(info.width, -7) << "nothing read";
  }
  tavix::DecodeSink noRows;
  EXPECT_EQ(tavix::decodePngMemoryToSink(png.data(), png.size(), tavix::DecodeOptions{}, noRows, nullptr), 0);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_INVALID_MODE);
  EXPECT_EQ(tavix::decodePngFile("/no/such/file.png", tavix::DecodeOptions{}, nullptr), 0);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_INVALID_MODE);
  tavix::DecodedImage image;
  EXPECT_EQ(tavix::decodePngFile("/no/such/file.png", tavix::DecodeOptions{}, &image), 0);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_CANNOT_OPEN);
  EXPECT_EQ(tavix::decodePngMemory(nullptr, 4, tavix::DecodeOptions{}, &image), 0);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_CANNOT_OPEN);
  // The GPU's own chain is no decode's: the header is read, then refused.
  tavix::DecodeOptions generate;
  generate.load.mipmapMode = tavix::MIP_GENERATE_GL;
  EXPECT_EQ(tavix::decodePngMemory(png.data(), png.size(), generate, &image), 0);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_UNSUPPORTED);
  EXPECT_EQ(image.pixels, nullptr);
  tavix::freeDecodedImage(nullptr);
  tavix::freeDecodedImage(&image);  // zeroed already: nothing happens
}

// Sides: fitted to powers of two within maxSide, or kept and cut to it; a
// single level whatever its number; the description of the pixels.
TEST_F(DecodeTest, SidesFollowMaxSideAndTheImageSaysWhatItHolds) {
  const Bytes png = distinctPicture(300, 100, 4);  // grey and alpha
  struct Case {
    int maxSide;
    bool keep;
    int width, height;
  };
  const Case cases[] = {{16384, false, 512, 128}, {256, false, 256, 128}, {1, false, 1, 1},
                        {16384, true, 300, 100}, {128, true, 128, 100}};
  for (const Case& c : cases) {
    tavix::DecodeOptions o = withLoad(5, tavix::ALPHA_FROM_FILE);
    o.maxSide = c.maxSide;
    o.load.keepSize = c.keep;
    o.load.keepChannels = true;
    o.load.srgb = true;
    Decoded d;
    decode(png, o, d);
    ASSERT_EQ(d.result, 1) << c.maxSide;
    EXPECT_EQ(d.image.levelCount, 1);
    EXPECT_EQ(d.image.levels[0].width, c.width);
    EXPECT_EQ(d.image.levels[0].height, c.height);
    EXPECT_EQ(d.image.info.width, 300);
    EXPECT_EQ(d.image.info.textureWidth, c.width);
    EXPECT_EQ(d.image.info.levels, 1);
    EXPECT_EQ(d.image.info.internalFormat, 0);
    EXPECT_EQ(d.image.info.alpha, 8);
    EXPECT_EQ(d.image.channels, 2);
    EXPECT_EQ(d.image.bytesPerSample, 1);
    EXPECT_TRUE(d.image.srgb);
    EXPECT_EQ(d.image.size, static_cast<std::size_t>(c.width) * c.height * 2);
  }
}

}  // namespace
