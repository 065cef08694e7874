// What a load may cost in memory: small files that declare huge ancillary
// chunks or pile up compressed text touch no more than a few megabytes, the
// widest image libpng accepts still loads, and hundreds of loads of valid
// and damaged files in one process leave resident memory where it was.
#include <dirent.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gl_test.h"
#include "core/plan.h"
#include "memory_probe.h"
#include "load_source.h"
#include "png_fixture.h"
#include "readback.h"

using namespace tavix_test;

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;



// The peak resident memory a load adds over what was resident before it.
class MemoryTest : public GlTest {
 protected:
  void SetUp() override {
    TAVIX_TEST_SKIP_ON_WINDOWS("the kernel's resident memory and its peak (/proc/self)");
    GlTest::SetUp();
  }
  void startMeasuring() {
    releaseFreedMemory();
    before_ = residentBytes();
    ASSERT_TRUE(resetPeakResident()) << "the kernel cannot reset the resident peak";
  }
  std::size_t peakGrowth() const {
    const std::size_t peak = peakResidentBytes();
    return peak > before_ ? peak - before_ : 0;
  }

 private:
  std::size_t before_ = 0;
};

Bytes signatureAndHeader() {
  PngImage img;
  img.rows = {1, 2, 3};
  const Bytes full = encodePng(img);
  return Bytes(full.begin(), full.begin() + 33);  // signature and IHDR
}

// 45 bytes: signature, IHDR, then a chunk that declares `length` bytes but
// holds four.
Bytes declaresHugeChunk(const char type[4], std::uint32_t length) {
  Bytes file = signatureAndHeader();
  const Bytes l = be32(length);
  file.insert(file.end(), l.begin(), l.end());
  file.insert(file.end(), type, type + 4);
  file.insert(file.end(), {'k', 0, 0, 'x'});
  return file;
}

TEST_F(MemoryTest, AncillaryChunksDeclaringHugeLengthsTouchLittle) {
  struct Case {
    const char* type;
    std::uint32_t length;
  };
  const Case cases[] = {{"zTXt", 0x7FFFFFF0u}, {"tEXt", 0x7FFFFFF0u}, {"iTXt", 0x7FFFFFF0u},
                        {"iCCP", 0x7FFFFFF0u}, {"prIv", 0x7FFFFFF0u}, {"zTXt", 30u << 20},
                        {"zTXt", 9u << 20},    {"zTXt", 8u << 20}};
  QuietStderr quiet;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " of " + std::to_string(c.length) + " bytes");
    const Bytes file = declaresHugeChunk(c.type, c.length);
    ASSERT_EQ(file.size(), 45u);
    startMeasuring();
    EXPECT_EQ(loadBytes(file, 0, tavix::ALPHA_NONE), 0) << "the file ends inside the chunk";
    EXPECT_LT(peakGrowth(), 16 * kMiB);
  }
}

// Each zTXt chunk inflates to 8,000,000 bytes of text that libpng would keep
// until the end of the load: forty of them, in a file of 300 KB, once made a
// load hold over 300 MB. Texts past the budget are dropped with a warning
// and the image loads as usual.
TEST_F(MemoryTest, CompressedTextPilingUpStaysWithinTheBudget) {
  PngImage img;
  img.width = 2;
  img.height = 1;
  img.rows = {10, 20, 30, 40, 50, 60};
  Bytes file = encodePng(img);
  {
    const std::vector<unsigned char> text(8000000, 'a');
    uLongf length = compressBound(static_cast<uLong>(text.size()));
    Bytes compressed(length);
    ASSERT_EQ(compress2(compressed.data(), &length, text.data(), static_cast<uLong>(text.size()), 9),
              Z_OK);
    compressed.resize(length);
    Bytes data = compressed;  // keyword "k", compression method 0, then the stream
    data.insert(data.begin(), {'k', 0, 0});
    for (int i = 0; i < 40; ++i) file = insertChunk(file, "zTXt", data, At::BeforeIdat);
  }
  ASSERT_LT(file.size(), 400000u);
  QuietStderr quiet;
  startMeasuring();
  EXPECT_EQ(loadBytes(file, 0, tavix::ALPHA_NONE), 1);
  EXPECT_LT(peakGrowth(), 64 * kMiB);
  const Level level = readLevel(0);
  ASSERT_EQ(level.width, 2);
  EXPECT_EQ(level.rgba, (std::vector<unsigned char>{10, 20, 30, 255, 40, 50, 60, 255}));
}

// The budget refusing libpng is the file's doing, not the machine's: texts
// that libpng keeps (three of about 8 MB) leave too little for the rows of
// the widest image (two of 8 MB), which alone loads (below). libpng words
// the refusal as it words memory that ran out ("Out of memory"); the load
// fails as damaged, with that message, never as out of memory, which would
// tell a program to free memory and try again.
TEST_F(MemoryTest, TextsThatUseUpLibpngsBudgetMakeADamagedFileNotOutOfMemory) {
  PngImage img;
  img.width = 1000000;
  img.height = 1;
  img.bitDepth = 16;
  img.colorType = 6;
  img.rows.assign(8000000, 0);
  Bytes file = encodePng(img);
  const std::vector<unsigned char> text(7900000, 't');
  uLongf length = compressBound(static_cast<uLong>(text.size()));
  Bytes data(length);
  ASSERT_EQ(compress2(data.data(), &length, text.data(), static_cast<uLong>(text.size()), 9), Z_OK);
  data.resize(length);
  data.insert(data.begin(), {'k', 0, 0});
  for (int i = 0; i < 4; ++i) file = insertChunk(file, "zTXt", data, At::BeforeIdat);
  QuietStderr quiet;
  EXPECT_EQ(loadBytes(file, 0, tavix::ALPHA_FROM_FILE), 0);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_DAMAGED);
  EXPECT_STREQ(tavix::lastLoadErrorMessage(), "Out of memory");
  EXPECT_EQ(readLevel(0).width, 0);
}

// libpng's widest row (1,000,000 pixels of 16-bit RGBA, 8 MB a row) fits in
// what the loader lets libpng allocate.
TEST_F(MemoryTest, WidestImageLibpngAcceptsStillLoads) {
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "not interlaced");
    PngImage img;
    img.width = 1000000;
    img.height = 1;
    img.bitDepth = 16;
    img.colorType = 6;
    img.interlaced = interlaced;
    img.rows.assign(8000000, 0);
    for (std::size_t x = 0; x < 1000000; x += 61)  // full red in every 61st pixel
      img.rows[x * 8] = img.rows[x * 8 + 1] = 0xFF;
    tavix::ImageInfo info{};
    const Bytes file = encodePng(img);
    std::FILE* f = openMemory(file);
    EXPECT_EQ(tavix::loadPngStream(f, 0, tavix::ALPHA_FROM_FILE, &info), 1);
    std::fclose(f);
    EXPECT_EQ(info.width, 1000000);
    EXPECT_EQ(info.depth, 16);
    const Level level = readLevel(0);
    EXPECT_EQ(level.width, 16384);
    EXPECT_EQ(level.height, 1);
    ASSERT_EQ(level.rgba.size(), 16384u * 4);
    // Shrinking keeps source column (j * 1000000) / 16384; column 0 is red.
    EXPECT_EQ(level.rgba[0], 255);
    EXPECT_EQ(level.rgba[4], (1000000 / 16384) % 61 == 0 ? 255 : 0);
  }
}

std::vector<Bytes> pngSuiteFiles() {
  std::vector<std::string> names;
  if (DIR* dir = opendir(TAVIX_PNGSUITE_DIR)) {
    while (const dirent* e = readdir(dir))
      if (std::string(e->d_name).size() > 4 && std::string(e->d_name).find(".png") != std::string::npos)
        names.push_back(std::string(TAVIX_PNGSUITE_DIR) + "/" + e->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  std::vector<Bytes> files;
  for (const std::string& n : names) files.push_back(readFile(n));
  return files;
}

// Every PngSuite file (valid ones and the suite's own broken ones), each also
// cut short and with a byte of its image data damaged, loaded in turn in
// single-level, chain and synthesised-alpha modes: after a warm-up pass,
// more passes leave resident memory within a small slack. A 2 KiB leak per
// load would add 5 MiB.
TEST_F(MemoryTest, RepeatedLoadsOfValidAndDamagedFilesDoNotGrowResidentMemory) {
  std::vector<Bytes> files;
  for (const Bytes& f : pngSuiteFiles()) {
    files.push_back(f);
    files.emplace_back(f.begin(), f.begin() + static_cast<long>(f.size() / 2));
    Bytes damaged = f;
    damaged[damaged.size() - 20] ^= 0x5A;
    files.push_back(damaged);
  }
  ASSERT_GE(files.size(), 300u);
  const std::pair<int, int> modes[] = {{0, tavix::ALPHA_NONE},
                                       {tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE},
                                       {tavix::MIP_BUILD_SUBSAMPLED, tavix::ALPHA_MAGNITUDE},
                                       {2, tavix::ALPHA_COLOR_KEY}};
  QuietStderr quiet;
  int loaded = 0;
  auto pass = [&] {
    for (std::size_t i = 0; i < files.size(); ++i) {
      GLuint texture = 0;
      glGenTextures(1, &texture);
      glBindTexture(GL_TEXTURE_2D, texture);
      const auto& m = modes[i % 4];
      loaded += loadBytes(files[i], m.first, m.second);
      glDeleteTextures(1, &texture);
    }
  };
  pass();
  pass();
  releaseFreedMemory();
  const std::size_t before = residentBytes();
  loaded = 0;
  for (int i = 0; i < 5; ++i) {
    pass();
    releaseFreedMemory();  // also keeps AddressSanitizer's quarantine from piling up
  }
  const std::size_t after = residentBytes();
  EXPECT_GT(loaded, 0);
  EXPECT_LT(after, before + 4 * kMiB) << "resident memory grew from " << before << " to " << after
                                      << " bytes over " << 5 * files.size() << " loads";
  std::printf("resident before %zu KiB, after %zu KiB, %d of %zu loads succeeded\n", before / 1024,
              after / 1024, loaded, 5 * files.size());
}

}  // namespace
