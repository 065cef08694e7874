// The async queue against the recording GL, which offers paletted textures
// (no real GL here does): a palette ticket's texture gets exactly the
// colour table and index image its single load uploads, at alignment 1; a
// palette the colour-index route rejects fails its ticket with the single
// load's reason, and the ticket's texture object is deleted.
#include <gtest/gtest.h>
#include <tavix/async.h>

#include <map>
#include <set>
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

class AsyncRecordingTest : public recording_gl::RecordingTest {
 protected:
  AsyncRecordingTest() : RecordingTest(kGl) {}
};

// The calls that put pixels into a texture, with their bytes.
bool pixelCall(const Call& c) {
  return c.name == "glColorTableEXT" || c.name == "glTexImage2D" || c.name == "glTexSubImage2D";
}

bool sameCall(const Call& a, const Call& b) {
  return a.name == b.name && a.args == b.args && a.bytes == b.bytes &&
         a.unpackAlignment == b.unpackAlignment;
}

// The pixel calls made for each texture name: each call belongs to the
// texture bound last before it.
std::map<long long, std::vector<Call>> pixelCallsByTexture(const std::vector<Call>& calls) {
  std::map<long long, std::vector<Call>> out;
  long long bound = 0;
  for (const Call& c : calls) {
    if (c.name == "glBindTexture") bound = c.args[1];
    if (pixelCall(c)) out[bound].push_back(c);
  }
  return out;
}

TEST_F(AsyncRecordingTest, PaletteTicketsUploadWhatTheirSingleLoadsUpload) {
  const std::vector<std::string> paths = {
      writeTempFile(everyIndexOnce(4, 16, false, Gamma::None)),
      writeTempFile(everyIndexOnce(8, 200, false, Gamma::None)),            // no index format
      writeTempFile(everyIndexOnce(8, 256, true, Gamma::GamaChunkLinear)),  // 256 x 1 > 64
      writeTempFile(everyIndexOnce(1, 2, false, Gamma::None)),
      writeTempFile(everyIndexOnce(2, 4, false, Gamma::None)),
  };
  const bool rejected[] = {false, true, false, false, false};
  tavix::LoadOptions options;  // level 0, ALPHA_NONE: the colour-index route

  std::vector<std::vector<Call>> single;
  std::vector<tavix::LoadError> singleReasons;
  for (const std::string& path : paths) {
    recording_gl::clearCalls();
    const GLuint name =
        tavix::bindPngTexture(path.c_str(), options, nullptr, GL_REPEAT, GL_LINEAR, GL_NEAREST);
    singleReasons.push_back(name != 0 ? tavix::LOAD_ERROR_NONE : tavix::lastLoadError());
    std::vector<Call> pixels;
    for (const Call& c : recording_gl::calls())
      if (pixelCall(c)) pixels.push_back(c);
    single.push_back(pixels);
  }
  ASSERT_EQ(single[0].size(), 2u) << "a colour table and an index image";
  ASSERT_EQ(single[0][0].name, "glColorTableEXT");
  EXPECT_EQ(singleReasons[1], tavix::LOAD_ERROR_PALETTE);

  freshGl();
  testing::internal::CaptureStderr();
  std::vector<int> tickets;
  std::vector<Call> calls;
  std::map<int, GLuint> names;
  {
    tavix::AsyncLoader loader(2);
    for (const std::string& path : paths)
      tickets.push_back(loader.submit(path.c_str(), options, GL_REPEAT, GL_LINEAR, GL_NEAREST));
    while (loader.pending() > 0) loader.upload(0);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      SCOPED_TRACE(paths[i]);
      GLuint name = 0;
      tavix::LoadError error = -1;
      const tavix::AsyncState state = loader.state(tickets[i], &name, nullptr, &error);
      EXPECT_EQ(state, rejected[i] ? tavix::ASYNC_FAILED : tavix::ASYNC_DONE);
      EXPECT_EQ(error, singleReasons[i]);
      names[static_cast<int>(i)] = name;
    }
    calls = recording_gl::calls();
  }
  testing::internal::GetCapturedStderr();

  std::map<long long, std::vector<Call>> byTexture = pixelCallsByTexture(calls);
  std::set<long long> deleted;
  for (const Call& c : calls)
    if (c.name == "glDeleteTextures") deleted.insert(c.args[1]);
  std::set<long long> made;
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (calls[i].name == "glGenTextures" && i + 1 < calls.size()) made.insert(calls[i + 1].args[1]);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    if (rejected[i]) continue;
    const std::vector<Call>& got = byTexture[names[static_cast<int>(i)]];
    ASSERT_EQ(got.size(), single[i].size());
    for (std::size_t k = 0; k < got.size(); ++k) EXPECT_TRUE(sameCall(got[k], single[i][k])) << k;
    EXPECT_EQ(deleted.count(names[static_cast<int>(i)]), 0u) << "a done texture was deleted";
  }
  // The rejected ticket's texture object: made, given nothing, deleted.
  ASSERT_EQ(made.size(), paths.size());
  ASSERT_EQ(deleted.size(), 1u);
  const long long lost = *deleted.begin();
  EXPECT_TRUE(made.count(lost));
  EXPECT_TRUE(byTexture[lost].empty());
  for (const auto& n : names) EXPECT_NE(static_cast<long long>(n.second), lost);
  EXPECT_EQ(recording_gl::integer(GL_UNPACK_ALIGNMENT), 4) << "the alignment is restored";
}

}  // namespace
