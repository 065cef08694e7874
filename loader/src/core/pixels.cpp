// The program's own pixels as a source. A PNG's rows come out of libpng
// converted for the plan (grey to RGB, alpha stripped, 16-bit samples
// scaled to 8 or kept, gamma); here the same conversions are made on the
// program's rows, in libpng's arithmetic, and the rows then go through the
// same pipeline, so that pixels give what a PNG file of them gives.
#include "core/pixels.h"

#include <cstring>

#include "core/load_error.h"
#include "core/pipeline.h"

namespace tavix {
namespace detail {

namespace {

template <typename T>
T load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void save(unsigned char* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// One row of `width` pixels of `from` channels (samples In) into the
// plan's pixels (samples Out): colour samples through `colour`, alpha
// through `alpha` or dropped, grey copied to RGB.
template <typename In, typename Out, typename Colour, typename Alpha>
void convertRow(const unsigned char* in, std::size_t width, int from, bool toRgb, bool dropAlpha,
                Colour colour, Alpha alpha, unsigned char* out) {
  const int colours = from <= 2 ? 1 : 3;
  const bool hasAlpha = from == 2 || from == 4;
  for (std::size_t i = 0; i < width; ++i) {
    Out c[3];
    for (int k = 0; k < colours; ++k, in += sizeof(In)) c[k] = colour(load<In>(in));
    if (toRgb) c[1] = c[2] = c[0];
    const int written = toRgb ? 3 : colours;
    for (int k = 0; k < written; ++k, out += sizeof(Out)) save<Out>(out, c[k]);
    if (hasAlpha) {
      if (!dropAlpha) {
        save<Out>(out, alpha(load<In>(in)));
        out += sizeof(Out);
      }
      in += sizeof(In);
    }
  }
}

// The conversions a plan asks of the decoder, for the source's pixels.
struct Conversion {
  int from = 0;
  int sourceBytes = 1;
  bool toRgb = false;
  bool dropAlpha = false;
  bool keep16 = false;
  const GammaTable* gamma = nullptr;  // null: no correction

  bool none() const { return !toRgb && !dropAlpha && !gamma && (sourceBytes == 1 || keep16); }

  void row(const unsigned char* in, std::size_t width, unsigned char* out) const {
    const GammaTable* g = gamma;
    const auto same8 = [](std::uint8_t v) { return v; };
    const auto same16 = [](std::uint16_t v) { return v; };
    const auto scale = [](std::uint16_t v) { return scale16to8(v); };
    if (sourceBytes == 1) {
      if (g)
        convertRow<std::uint8_t, std::uint8_t>(
            in, width, from, toRgb, dropAlpha, [g](std::uint8_t v) { return g->correct8(v); },
            same8, out);
      else
        convertRow<std::uint8_t, std::uint8_t>(in, width, from, toRgb, dropAlpha, same8, same8,
                                               out);
    } else if (keep16) {
      if (g)
        convertRow<std::uint16_t, std::uint16_t>(
            in, width, from, toRgb, dropAlpha, [g](std::uint16_t v) { return g->correct16(v); },
            same16, out);
      else
        convertRow<std::uint16_t, std::uint16_t>(in, width, from, toRgb, dropAlpha, same16, same16,
                                                 out);
    } else if (g) {
      convertRow<std::uint16_t, std::uint8_t>(
          in, width, from, toRgb, dropAlpha, [g](std::uint16_t v) { return g->correct16to8(v); },
          scale, out);
    } else {
      convertRow<std::uint16_t, std::uint8_t>(in, width, from, toRgb, dropAlpha, scale, scale, out);
    }
  }
};

// The whole read of the pixels into `rows`, as readPng reads a PNG: the
// header, the plan, the rows.
int readPixels(const PixelSource& source, const LoadOptions& options, LoadSettings& settings,
               RowReceiver& rows) {
  if (!validModes(options, false) || !validPixels(source))
    return loadFailed(LOAD_ERROR_INVALID_MODE);
  // Converting rows costs too little for a decoding thread to pay.
  settings.mayOverlap = false;
  Plan plan;
  if (!rows.planRows(pixelHeader(source), plan)) return 0;
  const std::size_t decodedRow = static_cast<std::size_t>(plan.srcWidth) *
                                 static_cast<std::size_t>(plan.channels) *
                                 static_cast<std::size_t>(plan.sampleBytes);
  if (static_cast<std::size_t>(plan.srcHeight) > kMaxDecodedBytes / decodedRow)
    return loadFailed(LOAD_ERROR_TOO_LARGE);

  Conversion convert;
  convert.from = source.channels;
  convert.sourceBytes = source.bytesPerSample;
  convert.toRgb = plan.grayToRgb;
  convert.dropAlpha = plan.stripAlpha;
  convert.keep16 = plan.keep16;
  GammaTable gamma;
  if (plan.gamma && options.correctPixelGamma) {
    // As for a file without gAMA: its gamma taken as 1 / 2.2.
    if (!gamma.make(settings.screenGamma, 1.0 / 2.2, source.bytesPerSample == 2, plan.keep16) &&
        lastLoadError() == LOAD_ERROR_OUT_OF_MEMORY)
      return 0;
    if (gamma.on()) convert.gamma = &gamma;
  }

  if (!rows.startRows(plan)) return 0;
  const std::size_t width = static_cast<std::size_t>(source.width);
  const bool asGiven = convert.none();
  for (std::int32_t y = 0; y < source.height; ++y) {
    const unsigned char* row = source.pixels + static_cast<std::size_t>(y) * source.rowBytes;
    if (!asGiven) {
      unsigned char* converted = rows.rowTarget(y);
      convert.row(row, width, converted);
      row = converted;
    }
    if (!rows.rowReady(y, row)) return 0;
  }
  return 1;
}

}  // namespace

PixelSource pixelSource(const void* pixels, int width, int height, int channels, int bytesPerSample,
                        std::size_t rowBytes) {
  PixelSource source;
  source.pixels = static_cast<const unsigned char*>(pixels);
  source.width = width;
  source.height = height;
  source.channels = channels;
  source.bytesPerSample = bytesPerSample;
  source.rowBytes = rowBytes;
  return source;
}

bool validPixels(const PixelSource& source) {
  if (!source.pixels || source.width < 1 || source.height < 1 || source.channels < 1 ||
      source.channels > 4 || (source.bytesPerSample != 1 && source.bytesPerSample != 2))
    return false;
  const std::size_t row = static_cast<std::size_t>(source.width) *
                          static_cast<std::size_t>(source.channels) *
                          static_cast<std::size_t>(source.bytesPerSample);
  return source.rowBytes >= row;
}

PngHeader pixelHeader(const PixelSource& source) {
  static constexpr int kColorTypes[4] = {0, 4, 2, 6};  // grey, grey and alpha, RGB, RGBA
  PngHeader header;
  header.width = source.width;
  header.height = source.height;
  header.depth = 8 * source.bytesPerSample;
  header.colorType = kColorTypes[source.channels - 1];
  return header;
}

int decodePixelsThrough(const PixelSource& source, const LoadOptions& options, ImageInfo* info,
                        LoadSettings& settings, Destination& destination, Image& image) {
  return decodeRowsThrough(options, info, settings, destination, image, [&](RowReceiver& rows) {
    return readPixels(source, options, settings, rows);
  });
}

int preparePixels(const PixelSource& source, const LoadOptions& options, ImageInfo* info,
                  LoadSettings& settings, Image& image) {
  RowPipeline pipeline;
  ImageRows rows(options, info, settings, nullptr, pipeline, &image);
  return readPixels(source, options, settings, rows);
}

}  // namespace detail
}  // namespace tavix
