// bindPngTextures against the recording GL, which offers paletted textures:
// each file's upload is exactly the GL calls its single load makes, the
// paletted route (and its rejected palettes) included; the batch makes no
// other call but its texture objects, the one settling of the GL
// capabilities and the final bind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/plan.h"
#include "palette_files.h"
#include "png_fixture.h"
#include "recording_gl.h"
#include "recording_test.h"

using namespace tavix_test;
using recording_gl::Call;

namespace {

// A fresh process on a GL with paletted textures and a 64 x 64 limit.
const recording_gl::Answers kGl{"1.1 Recording", recording_gl::kPalettedExtensions, 64};
void freshGl() { recording_gl::freshGl(kGl); }

class BatchRecordingTest : public recording_gl::RecordingTest {
 protected:
  BatchRecordingTest() : RecordingTest(kGl) {}
};

// Palette images taking the colour-index route, one with a palette it must
// reject, one larger than the GL's limit, RGB and damaged files between.
std::vector<std::string> batchFiles() {
  Bytes cut = distinctPicture(9, 9, 2);
  cut.resize(cut.size() - 25);
  return {
      writeTempFile(everyIndexOnce(4, 16, false, Gamma::None)),
      writeTempFile(everyIndexOnce(8, 200, false, Gamma::None)),  // no index format
      writeTempFile(distinctPicture(5, 3, 2)),
      writeTempFile(cut),
      writeTempFile(everyIndexOnce(8, 256, true, Gamma::GamaChunkLinear)),  // 256 x 1 > 64
      writeTempFile(everyIndexOnce(1, 2, false, Gamma::None)),
      writeTempFile(distinctPicture(100, 2, 2)),
  };
}

bool sameCall(const Call& a, const Call& b) {
  return a.name == b.name && a.args == b.args && a.text == b.text && a.bytes == b.bytes &&
         a.unpackAlignment == b.unpackAlignment;
}

std::string describe(const std::vector<Call>& calls) {
  std::string out;
  for (const Call& c : calls) {
    out += c.name + "(";
    for (long long a : c.args) out += std::to_string(a) + ",";
    out += ") ";
  }
  return out;
}

// What a load asks of the GL only while the capabilities are unsettled.
bool settlingCall(const Call& c) {
  return c.name == "glGetString" || c.name == "lookup" ||
         (c.name == "glGetIntegerv" && c.args[0] == GL_MAX_TEXTURE_SIZE);
}

struct Single {
  bool loaded;
  tavix::ImageInfo info;
  std::vector<Call> upload;  // every call after the texture object's
};

TEST_F(BatchRecordingTest, EveryUploadIsItsSingleLoadsCalls) {
  const std::vector<std::string> paths = batchFiles();
  const int count = static_cast<int>(paths.size());
  std::vector<const char*> pointers;
  for (const std::string& p : paths) pointers.push_back(p.c_str());
  testing::internal::CaptureStderr();

  for (const tavix::MipmapMode mip : {0, tavix::MIP_BUILD_AVERAGED}) {
    SCOPED_TRACE(mip);
    freshGl();
    std::vector<Single> single;
    for (const char* path : pointers) {
      recording_gl::clearCalls();
      Single s{};
      s.info = {-1, -1, -1, -1};
      s.loaded = tavix::bindPngTexture(path, mip, tavix::ALPHA_NONE, &s.info, GL_REPEAT, GL_LINEAR,
                                       GL_NEAREST) != 0;
      const std::vector<Call>& calls = recording_gl::calls();
      ASSERT_GE(calls.size(), 6u);
      for (std::size_t i = 6; i < calls.size(); ++i)
        if (!settlingCall(calls[i])) s.upload.push_back(calls[i]);
      single.push_back(s);
    }
    EXPECT_EQ(single[0].loaded, true);
    EXPECT_EQ(single[1].loaded, mip != 0) << "200 entries: rejected on the colour-index route";

    freshGl();
    std::vector<GLuint> names(paths.size());
    std::vector<tavix::ImageInfo> infos(paths.size(), tavix::ImageInfo{-1, -1, -1, -1});
    const int loaded =
        tavix::bindPngTextures(pointers.data(), count, mip, tavix::ALPHA_NONE, infos.data(),
                               names.data(), GL_REPEAT, GL_LINEAR, GL_NEAREST, 3);
    const std::vector<Call> calls = recording_gl::calls();

    // The texture objects, in paths order, as createTextureObject makes them.
    ASSERT_GE(calls.size(), 6u * paths.size());
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(calls[6 * i].name, "glGenTextures");
      EXPECT_EQ(calls[6 * i + 1].name, "glBindTexture");
      EXPECT_EQ(calls[6 * i + 1].args[1], i + 1);
    }
    // Then the capabilities, once, before any upload.
    std::size_t at = 6 * paths.size();
    while (at < calls.size() && settlingCall(calls[at])) ++at;
    EXPECT_EQ(recording_gl::stringFetches(GL_EXTENSIONS), 1u);
    EXPECT_EQ(recording_gl::count("lookup"), 1u);
    std::size_t maxQueries = 0;
    for (const Call& c : calls)
      if (c.name == "glGetIntegerv" && c.args[0] == GL_MAX_TEXTURE_SIZE) ++maxQueries;
    EXPECT_EQ(maxQueries, 1u);

    // Then one bind and the single load's calls for each file that reached
    // its upload, in whatever order they came; the last created bound at the end.
    ASSERT_LT(at, calls.size());
    EXPECT_EQ(calls.back().name, "glBindTexture");
    EXPECT_EQ(calls.back().args, (std::vector<long long>{GL_TEXTURE_2D, count}));
    std::map<int, std::vector<Call>> uploads;
    int current = -1;
    for (std::size_t i = at; i + 1 < calls.size(); ++i) {
      if (calls[i].name == "glBindTexture") {
        current = static_cast<int>(calls[i].args[1]) - 1;
        EXPECT_EQ(uploads.count(current), 0u) << "file " << current << " uploaded twice";
        uploads[current];
        continue;
      }
      ASSERT_GE(current, 0) << "a call before any bind: " << describe({calls[i]});
      uploads[current].push_back(calls[i]);
    }

    int expectedLoaded = 0;
    for (int i = 0; i < count; ++i) {
      SCOPED_TRACE(paths[i]);
      expectedLoaded += single[i].loaded;
      EXPECT_EQ(names[i] != 0, single[i].loaded);
      EXPECT_EQ(infos[i].width, single[i].info.width);
      EXPECT_EQ(infos[i].depth, single[i].info.depth);
      EXPECT_EQ(infos[i].alpha, single[i].info.alpha);
      const std::vector<Call>& got = uploads[i];  // none: failed before its upload
      ASSERT_EQ(got.size(), single[i].upload.size())
          << "batch: " << describe(got) << "\nsingle: " << describe(single[i].upload);
      for (std::size_t k = 0; k < got.size(); ++k)
        EXPECT_TRUE(sameCall(got[k], single[i].upload[k]))
            << "call " << k << ": " << describe({got[k]});
    }
    EXPECT_EQ(loaded, expectedLoaded);
    EXPECT_EQ(recording_gl::integer(GL_UNPACK_ALIGNMENT), 4);
  }
  testing::internal::GetCapturedStderr();
}

// A palette rejected on the colour-index route, last in the batch: its
// reason is the batch's, and its ImageInfo holds alpha 0 as the single
// load leaves it.
TEST_F(BatchRecordingTest, ARejectedPaletteIsTheBatchsLastFailure) {
  const std::string good = writeTempFile(everyIndexOnce(8, 256, false, Gamma::None));
  const std::string rejected = writeTempFile(everyIndexOnce(8, 15, false, Gamma::None));
  const char* paths[] = {rejected.c_str(), good.c_str(), rejected.c_str(), good.c_str()};
  GLuint names[4] = {};
  tavix::ImageInfo infos[4] = {};
  for (tavix::ImageInfo& i : infos) i = {-1, -1, -1, -1};
  EXPECT_EQ(tavix::bindPngTextures(paths, 4, 0, tavix::ALPHA_NONE, infos, names, GL_REPEAT,
                                   GL_LINEAR, GL_LINEAR, 2),
            2);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_PALETTE);
  EXPECT_EQ(names[0], 0u);
  EXPECT_NE(names[1], 0u);
  EXPECT_EQ(names[2], 0u);
  EXPECT_EQ(infos[2].width, 15);
  EXPECT_EQ(infos[2].alpha, 0);
  EXPECT_EQ(recording_gl::count("glColorTableEXT"), 2u);
}

}  // namespace
