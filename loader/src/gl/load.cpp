// A single load into the bound 2D texture: the core decodes through a
// destination that settles the context once the header is read and streams
// the bands into the texture where a failure part-way destroys nothing;
// otherwise the image is prepared whole and uploaded after.
#include "gl/load.h"

#include <optional>

#include "core/boundary.h"
#include "core/load_error.h"
#include "core/settings.h"
#include "gl/upload.h"

namespace tavix {
namespace detail {

namespace {

class TextureDestination final : public Destination {
 public:
  // `caps` null: the load settles the context itself once the header is read.
  TextureDestination(const LoadOptions& options, bool newTexture, const GlCaps* caps)
      : options_(options), newTexture_(newTexture), settleHere_(!caps) {
    if (caps) caps_ = *caps;
  }
  TextureDestination(const TextureDestination&) = delete;
  TextureDestination& operator=(const TextureDestination&) = delete;

  int settle(LoadSettings& settings) override {
    if (!settleHere_) return 1;
    settleGlSettings(settings, caps_, featuresFor(options_));
    settings.screenGamma = takeScreenGamma();
    return 1;
  }

  // Streaming writes the texture part by part: only where a failure
  // part-way destroys nothing.
  int sinkFor(const Plan& plan, RowSink** sink) override {
    *sink = nullptr;
    bool stream = !plan.paletted;
    if (stream && !newTexture_) {
      const int written = plan.generate ? chainLength(plan.levels[0], true) : plan.levelCount;
      stream = caps_.has(kFeatureLevelQuery) && levelsHoldNoImage(plan.firstLevel, written);
    }
    if (stream) *sink = &sink_.emplace(plan, caps_);
    return 1;
  }

  const GlCaps& caps() const { return caps_; }

 private:
  const LoadOptions& options_;
  const bool newTexture_;
  const bool settleHere_;
  GlCaps caps_;
  std::optional<StreamSink> sink_;
};

// After the decode: a streamed image is in the texture already, a prepared
// one goes up whole now.
int finish(int decoded, const Image& image, const TextureDestination& destination) {
  if (!decoded) return 0;
  if (image.pixels && !uploadPrepared(image, destination.caps())) return 0;
  loadSucceeded();
  return 1;
}

int load(PngSource& source, const LoadOptions& options, ImageInfo* info, LoadSettings& settings,
         TextureDestination& destination) {
  Image image;
  const int decoded = decodeThrough(source, options, info, settings, destination, image);
  return finish(decoded, image, destination);
}

int loadPixels(const PixelSource& source, const LoadOptions& options, ImageInfo* info,
               LoadSettings& settings, TextureDestination& destination) {
  Image image;
  const int decoded = decodePixelsThrough(source, options, info, settings, destination, image);
  return finish(decoded, image, destination);
}

}  // namespace

// Every failing step has recorded its reason; success clears it.
int loadPngSource(PngSource& source, const LoadOptions& options, bool classicModes,
                  ImageInfo* info, bool newTexture) {
  LoadSettings settings;
  takeAlphaSettings(settings);
  settings.classicModes = classicModes;
  settings.mayOverlap = true;
  TextureDestination destination(options, newTexture, nullptr);
  return load(source, options, info, settings, destination);
}

int loadPixelSource(const PixelSource& source, const LoadOptions& options, ImageInfo* info,
                    bool newTexture) {
  LoadSettings settings;
  takeAlphaSettings(settings);
  settings.classicModes = false;
  TextureDestination destination(options, newTexture, nullptr);
  return loadPixels(source, options, info, settings, destination);
}

int loadWithSettings(PngSource& source, const LoadOptions& options, ImageInfo* info,
                     const LoadSettings& settings, const GlCaps& caps) {
  LoadSettings mine = settings;
  TextureDestination destination(options, true, &caps);
  return load(source, options, info, mine, destination);
}

int loadPixelsWithSettings(const PixelSource& source, const LoadOptions& options,
                           ImageInfo* info, const LoadSettings& settings, const GlCaps& caps) {
  LoadSettings mine = settings;
  TextureDestination destination(options, true, &caps);
  return loadPixels(source, options, info, mine, destination);
}

LoadSettings workerSettings(const LoadOptions& options, bool classicModes, GlCaps& caps) {
  LoadSettings settings;
  settings.classicModes = classicModes;
  settleGlSettings(settings, caps, featuresFor(options));
  takeModuleSettings(settings);
  return settings;
}

}  // namespace detail

using namespace detail;

namespace {

int loadStream(std::FILE* file, const LoadOptions& options, bool classicModes, ImageInfo* info) {
  if (!file) return loadFailed(LOAD_ERROR_CANNOT_OPEN);
  PngSource source{file, nullptr, 0, 0};
  return loadPngSource(source, options, classicModes, info, false);
}

}  // namespace

int loadPngStream(std::FILE* file, MipmapMode mipmapMode, AlphaMode alphaMode, ImageInfo* info) {
  return atBoundary(0, [&] {
    return loadStream(file, classicOptions(mipmapMode, alphaMode), true, info);
  });
}

int loadPngStream(std::FILE* file, const LoadOptions& options, ImageInfo* info) {
  return atBoundary(0, [&] { return loadStream(file, options, false, info); });
}

}  // namespace tavix
