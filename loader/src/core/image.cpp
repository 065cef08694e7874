// Decoding with no graphics API: the whole image into memory, or band by
// band into the caller's sink, one file or many on worker threads. The
// target is memory: every request stored as asked (widened to minChannels),
// sides fitted to maxSide, rows at the caller's alignment.
#include <tavix/image.h>

#include <cstring>
#include <memory>
#include <new>

#include "core/batch.h"
#include "core/boundary.h"
#include "core/decode.h"
#include "core/load_error.h"
#include "core/pixels.h"
#include "platform/files.h"

namespace tavix {

using namespace detail;

namespace {

// A power of two has one bit set, so clearing the lowest one leaves zero: 16 & 15 is 0, while 12 &
// 11 is 8 and fails. The test for n > 0 comes first because 0 would pass the bit test.
bool powerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

// Every public decode runs this before it opens a file or allocates. Sides go from 1 to 65536 and
// row alignments from 1 to 4096, powers of two only; a minChannels of 0 is accepted too.
bool validOptions(const DecodeOptions& options) {
  return powerOfTwo(options.maxSide) && options.maxSide <= 65536 &&
         powerOfTwo(options.rowAlignment) && options.rowAlignment <= 4096 &&
         options.minChannels >= 0 && options.minChannels <= 4;
}

// Memory as the target, and the settings as they are now.
LoadSettings decodeSettings(const DecodeOptions& options) {
  LoadSettings settings;
  settings.classicModes = false;
  Target& target = settings.target;
  target.maxSide = options.maxSide;
  target.maxKeptSide = options.maxSide;
  target.anySize = true;
  target.minChannels = options.minChannels;
  target.rowAlignment = options.rowAlignment;
  target.storeAsAsked();
  // Module-wide settings are copied in at this point, so a decode works from the values found when
  // it starts.
  takeModuleSettings(settings);
  return settings;
}

// The image's description (its pixels left out), as a prepared image or
// a plan gives it.
DecodedImage layoutOf(const Plan& plan, const ImageInfo& info) {
  // Value-initialised, so pixels stays null and the entries of levels past levelCount stay zero.
  DecodedImage d{};
  d.info = info;
  // No GL texture is made here, so the copy carries no internal format; the caller's own info is
  // left as it was.
  d.info.internalFormat = 0;
  d.channels = plan.storedChannels;
  d.bytesPerSample = plan.sampleBytes;
  d.srgb = plan.request.srgb;
  d.levelCount = plan.levelCount;
  std::size_t offsets[kMaxLevels] = {};
  d.size = levelOffsets(plan, offsets);
  for (int k = 0; k < plan.levelCount; ++k)
    d.levels[k] = ImageLevel{plan.levels[k].width, plan.levels[k].height, offsets[k],
                             plan.rowBytes(k)};
  return d;
}

// A prepared image handed over: the caller owns its pixels from here.
void handOver(Image& image, const ImageInfo& info, DecodedImage* out) {
  *out = layoutOf(image.plan, info);
  // The assignment above replaces the whole struct, null pixels included, so the pointer can only
  // be stored after it. Once released, the buffer is freed through freeDecodedImage.
  out->pixels = image.pixels.release();
  out->size = image.size;
}

// On failure the image is not touched, so it stays as empty as the callers made it. Success is not
// recorded here, because a file's caller must first see whether the close worked.
int decodeSource(PngSource& source, const DecodeOptions& options, DecodedImage* image) {
  LoadSettings settings = decodeSettings(options);
  ImageInfo info{};
  Image prepared;
  if (!preparePng(source, options.load, &info, settings, prepared)) return 0;
  handOver(prepared, info, image);
  return 1;
}

// The caller's callbacks as the core's sink, on the calling thread.
class CallbackSink final : public Destination, public RowSink {
 public:
  // Both arguments are kept by reference and must outlive the sink. The info may still be blank
  // here; it is read only when sinkFor runs.
  CallbackSink(const DecodeSink& sink, const ImageInfo& info) : sink_(sink), info_(info) {}

  // Tells the caller the layout before any rows. The begin callback is optional, but one that
  // returns false ends the decode with LOAD_ERROR_STOPPED and leaves the row sink null.
  int sinkFor(const Plan& plan, RowSink** sink) override {
    *sink = nullptr;
    if (sink_.begin && !sink_.begin(sink_.user, layoutOf(plan, info_)))
      return loadFailed(LOAD_ERROR_STOPPED);
    *sink = this;
    return 1;
  }
  int rows(int level, std::int32_t y, std::int32_t count, const unsigned char* data,
           bool) override {
    // A false return from the caller's callback becomes a recorded LOAD_ERROR_STOPPED, and the 0
    // it yields is the failure result.
    return sink_.rows(sink_.user, level, y, count, data) ? 1 : loadFailed(LOAD_ERROR_STOPPED);
  }
  int finish() override { return 1; }
  void abandon() override {}

 private:
  const DecodeSink& sink_;
  const ImageInfo& info_;  // as far as the decode has written it
};

int decodeToSink(PngSource& source, const DecodeOptions& options, const DecodeSink& sink,
                 ImageInfo* info) {
  LoadSettings settings = decodeSettings(options);
  settings.mayOverlap = true;  // the callbacks stay on this thread all the same
  ImageInfo local{};
  // The sink needs an ImageInfo to describe the image in begin, so a local one stands in when the
  // caller passed null.
  ImageInfo* written = info ? info : &local;
  CallbackSink destination(sink, *written);
  Image image;
  if (!decodeThrough(source, options.load, written, settings, destination, image)) return 0;
  loadSucceeded();
  return 1;
}

// Each prepared file into its DecodedImage, as it comes.
class ImageBatch final : public FileDelivery {
 public:
  ImageBatch(DecodedImage* images, FileFailure& last) : images_(images), last_(last) {}
  int decoded = 0;

  // Runs once a file's outcome is known. It returns true for a failed file as well; the failure is
  // only noted, and the file's entry stays the empty image set before the run.
  bool deliver(Slot& slot) override {
    const int i = slot.file;
    if (slot.prepared && !slot.closeFailed) {
      handOver(slot.image, infos[i], &images_[i]);
      ++decoded;
      return true;
    }
    // A file that decoded but did not close still holds pixels here; assigning an empty image
    // drops them.
    slot.image = Image();
    // The close is blamed only when the decode itself worked. Otherwise the slot already holds the
    // decode's own reason and message.
    if (slot.prepared) slot.reason = LOAD_ERROR_CLOSE_FAILED, slot.message[0] = '\0';
    last_.note(i, slot.reason, slot.message);
    return true;
  }

  std::unique_ptr<ImageInfo[]> infos;

 private:
  DecodedImage* images_;
  FileFailure& last_;
};

}  // namespace

int decodePngFile(const char* path, const DecodeOptions& options, DecodedImage* image) {
  return atBoundary(0, [&] {
    // Emptied before any check, so every failure leaves an image that can be passed to
    // freeDecodedImage. Pixels it still owned are not freed by this, so free an image before
    // reusing it.
    if (image) *image = DecodedImage{};
    if (!image || !validOptions(options)) return loadFailed(LOAD_ERROR_INVALID_MODE);
    if (!path) return loadFailed(LOAD_ERROR_CANNOT_OPEN);
    std::FILE* file = openForReading(path);
    if (!file) return openFailed();
    PngSource source{file, nullptr, 0, 0};
    int decoded = decodeSource(source, options, image);
    // A failed close after a failed decode keeps the decode's own reason.
    if (std::fclose(file) != 0 && decoded) {
      // The pixels were already handed over, so they are freed again: a return of 0 never comes
      // with an image.
      freeDecodedImage(image);
      decoded = loadFailed(LOAD_ERROR_CLOSE_FAILED);
    }
    if (decoded) loadSucceeded();
    return decoded;
  });
}

// The stream stays the caller's: it is not closed here, whether the decode succeeds or fails.
int decodePngStream(std::FILE* file, const DecodeOptions& options, DecodedImage* image) {
  return atBoundary(0, [&] {
    if (image) *image = DecodedImage{};
    if (!image || !validOptions(options)) return loadFailed(LOAD_ERROR_INVALID_MODE);
    if (!file) return loadFailed(LOAD_ERROR_CANNOT_OPEN);
    PngSource source{file, nullptr, 0, 0};
    if (!decodeSource(source, options, image)) return 0;
    loadSucceeded();
    return 1;
  });
}

int decodePngMemory(const void* data, std::size_t size, const DecodeOptions& options,
                    DecodedImage* image) {
  return atBoundary(0, [&] {
    if (image) *image = DecodedImage{};
    if (!image || !validOptions(options)) return loadFailed(LOAD_ERROR_INVALID_MODE);
    if (!data) return loadFailed(LOAD_ERROR_CANNOT_OPEN);
    // The bytes are not copied at this point, so the buffer must stay valid and unchanged until
    // the call returns.
    PngSource source{nullptr, static_cast<const unsigned char*>(data), size, 0};
    if (!decodeSource(source, options, image)) return 0;
    loadSucceeded();
    return 1;
  });
}

int decodePixels(const void* pixels, int width, int height, int channels, int bytesPerSample,
                 std::size_t rowBytes, const DecodeOptions& options, DecodedImage* image) {
  return atBoundary(0, [&] {
    if (image) *image = DecodedImage{};
    if (!image || !validOptions(options)) return loadFailed(LOAD_ERROR_INVALID_MODE);
    const PixelSource source =
        pixelSource(pixels, width, height, channels, bytesPerSample, rowBytes);
    LoadSettings settings = decodeSettings(options);
    ImageInfo info{};
    Image prepared;
    if (!preparePixels(source, options.load, &info, settings, prepared)) return 0;
    handOver(prepared, info, image);
    loadSucceeded();
    return 1;
  });
}

void freeDecodedImage(DecodedImage* image) {
  // The struct is reset after the free, so a second call on the same image frees a null pointer,
  // which does nothing.
  if (!image) return;
  std::free(image->pixels);
  *image = DecodedImage{};
}

int decodePngFileToSink(const char* path, const DecodeOptions& options, const DecodeSink& sink,
                        ImageInfo* info) {
  return atBoundary(0, [&] {
    // The rows callback is called without a null check later on, so it is required here; begin may
    // be null.
    if (!validOptions(options) || !sink.rows) return loadFailed(LOAD_ERROR_INVALID_MODE);
    if (!path) return loadFailed(LOAD_ERROR_CANNOT_OPEN);
    std::FILE* file = openForReading(path);
    if (!file) return openFailed();
    PngSource source{file, nullptr, 0, 0};
    const int decoded = decodeToSink(source, options, sink, info);
    // By now the callbacks have had all the rows, so the caller must go by the return value. This
    // failure replaces the success decodeToSink recorded.
    if (std::fclose(file) != 0 && decoded) return loadFailed(LOAD_ERROR_CLOSE_FAILED);
    return decoded;
  });
}

int decodePngMemoryToSink(const void* data, std::size_t size, const DecodeOptions& options,
                          const DecodeSink& sink, ImageInfo* info) {
  return atBoundary(0, [&] {
    if (!validOptions(options) || !sink.rows) return loadFailed(LOAD_ERROR_INVALID_MODE);
    if (!data) return loadFailed(LOAD_ERROR_CANNOT_OPEN);
    PngSource source{nullptr, static_cast<const unsigned char*>(data), size, 0};
    return decodeToSink(source, options, sink, info);
  });
}

int decodePngFiles(const char* const* paths, int count, const DecodeOptions& options,
                   DecodedImage* images, int threads) {
  return atBoundary(0, [&] {
    // Nothing to do counts as success, so a return of 0 alone does not mean failure; the recorded
    // reason tells the two apart.
    if (count <= 0) {
      loadSucceeded();
      return 0;
    }
    if (!paths || !images) return loadFailed(LOAD_ERROR_CANNOT_OPEN);
    // Done before the options are checked, so invalid options also leave every entry empty.
    for (int i = 0; i < count; ++i) images[i] = DecodedImage{};
    if (!validOptions(options)) return loadFailed(LOAD_ERROR_INVALID_MODE);

    FileFailure last(FileFailure::Last);
    ImageBatch batch(images, last);
    batch.infos.reset(new (std::nothrow) ImageInfo[static_cast<std::size_t>(count)]());
    Preparer preparer;
    if (!batch.infos) return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
    if (!preparer.reserve(count, threads)) return 0;

    PrepareJob job;
    job.sources.paths = paths;
    job.count = count;
    job.options = options.load;
    job.infos = batch.infos.get();
    // Taken once for the whole batch, so a settings change during the run does not split the files
    // between old and new values.
    job.settings = decodeSettings(options);
    preparer.run(job, batch);

    last.tell();
    // The number of files decoded, which may be below count: with 5 paths and 2 failures it is 3,
    // and the failed entries are empty.
    return batch.decoded;
  });
}

}  // namespace tavix
