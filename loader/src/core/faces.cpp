// A cube map's six faces from one picture: the picture is decoded once and
// each decoded row is cut into the faces whose cells it crosses, each slice
// handed at once to that face's own pipeline. A face stored turned (half a
// turn) arrives bottom row first, so its rows wait, turned back, until the
// cell's last row; then they go on in order. So no more of the picture is
// held than one row, the turned face, and what the pipelines hold (a few
// bands each when they stream).
#include "core/faces.h"

#include <cstring>

#include "core/load_error.h"

namespace tavix {
namespace detail {

namespace {

struct Layout {
  int columns;
  int rows;
  FaceCell cells[kCubeFaces];
};

// Each face's cell, in the GL's face order: +X, -X, +Y, -Y, +Z, -Z.
constexpr Layout kLayouts[] = {
    // CUBE_CROSS_HORIZONTAL
    {4, 3, {{2, 1, false}, {0, 1, false}, {1, 0, false},  //
            {1, 2, false}, {1, 1, false}, {3, 1, false}}},
    // CUBE_CROSS_VERTICAL: -Z below -Y, turned
    {3, 4, {{2, 1, false}, {0, 1, false}, {1, 0, false},  //
            {1, 2, false}, {1, 1, false}, {1, 3, true}}},
    // CUBE_STRIP_HORIZONTAL
    {6, 1, {{0, 0, false}, {1, 0, false}, {2, 0, false},  //
            {3, 0, false}, {4, 0, false}, {5, 0, false}}},
    // CUBE_STRIP_VERTICAL
    {1, 6, {{0, 0, false}, {0, 1, false}, {0, 2, false},  //
            {0, 3, false}, {0, 4, false}, {0, 5, false}}},
};

const Layout* layoutOf(CubeLayout layout) {
  if (layout < 0 || layout >= static_cast<CubeLayout>(sizeof kLayouts / sizeof kLayouts[0]))
    return nullptr;
  return &kLayouts[layout];
}

std::int32_t sideIn(const Layout& l, std::int32_t width, std::int32_t height) {
  if (width < l.columns || width % l.columns != 0) return 0;
  const std::int32_t side = width / l.columns;
  return height % l.rows == 0 && height / l.rows == side ? side : 0;
}

// The picture's rows into the six faces' pipelines.
class FaceRows final : public RowReceiver {
 public:
  FaceRows(const Layout& layout, const LoadOptions& options, ImageInfo* infos,
           LoadSettings& settings, FaceDestination& destination, Image* images)
      : layout_(layout),
        options_(options),
        infos_(infos),
        settings_(settings),
        destination_(destination),
        images_(images) {}

  int planRows(const PngHeader& header, Plan& plan) override {
    const std::int32_t side = sideIn(layout_, header.width, header.height);
    if (side == 0) return loadFailed(LOAD_ERROR_SIZE_MISMATCH);
    side_ = side;
    PngHeader face = header;
    face.width = side;
    face.height = side;
    if (infos_)
      for (int i = 0; i < kCubeFaces; ++i) {
        infos_[i].width = side;
        infos_[i].height = side;
        infos_[i].depth = header.depth;
      }
    if (!destination_.settle(settings_)) return 0;
    settings_.target.paletted = false;  // the colour-index route is a 2D texture's alone
    if (!planImage(face, options_, settings_.target, plan)) return 0;
    if (infos_)
      for (int i = 0; i < kCubeFaces; ++i) writeTextureInfo(plan, &infos_[i]);
    return 1;
  }

  int startRows(const Plan& plan) override {
    pixelBytes_ =
        static_cast<std::size_t>(plan.channels) * static_cast<std::size_t>(plan.sampleBytes);
    const std::size_t faceRow = static_cast<std::size_t>(side_) * pixelBytes_;
    std::size_t bytes = faceRow * static_cast<std::size_t>(layout_.columns);  // one picture row
    for (const FaceCell& cell : layout_.cells)
      if (cell.turned) bytes += faceRow * static_cast<std::size_t>(side_);
    rows_.reset(static_cast<unsigned char*>(std::malloc(bytes)));
    if (!rows_) return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
    unsigned char* at = rows_.get() + faceRow * static_cast<std::size_t>(layout_.columns);
    for (int i = 0; i < kCubeFaces; ++i) {
      if (layout_.cells[i].turned) {
        turned_[i] = at;
        at += faceRow * static_cast<std::size_t>(side_);
      }
      RowSink* sink = nullptr;
      if (!destination_.sinkFor(i, plan, &sink)) return 0;
      if (!pipelines_[i].start(plan, settings_, sink, sink ? nullptr : &images_[i])) return 0;
    }
    return 1;
  }

  unsigned char* rowTarget(std::int32_t) override { return rows_.get(); }

  int rowReady(std::int32_t y, const unsigned char* row) override {
    const int cellRow = y / side_;
    const std::int32_t r = y % side_;
    const std::size_t faceRow = static_cast<std::size_t>(side_) * pixelBytes_;
    for (int i = 0; i < kCubeFaces; ++i) {
      const FaceCell& cell = layout_.cells[i];
      if (cell.row != cellRow) continue;
      const unsigned char* slice = row + faceRow * static_cast<std::size_t>(cell.column);
      if (!cell.turned) {
        if (!pipelines_[i].rowReady(r, slice)) return 0;
        continue;
      }
      // Turned back: the cell's row r is the face's row side - 1 - r, its
      // pixels in reverse order.
      unsigned char* out = turned_[i] + faceRow * static_cast<std::size_t>(side_ - 1 - r);
      const unsigned char* in = slice + faceRow;
      for (std::int32_t x = 0; x < side_; ++x, out += pixelBytes_) {
        in -= pixelBytes_;
        std::memcpy(out, in, pixelBytes_);
      }
      if (r == side_ - 1)
        for (std::int32_t k = 0; k < side_; ++k)
          if (!pipelines_[i].rowReady(k, turned_[i] + faceRow * static_cast<std::size_t>(k)))
            return 0;
    }
    return 1;
  }

  int finish() {
    for (RowPipeline& pipeline : pipelines_)
      if (!pipeline.finish()) return 0;
    return 1;
  }
  void abandon() {
    for (RowPipeline& pipeline : pipelines_) pipeline.abandon();
  }

 private:
  const Layout& layout_;
  const LoadOptions& options_;
  ImageInfo* infos_;
  LoadSettings& settings_;
  FaceDestination& destination_;
  Image* images_;
  std::int32_t side_ = 0;
  std::size_t pixelBytes_ = 0;
  Buffer rows_;  // one decoded row of the picture, then any turned face
  unsigned char* turned_[kCubeFaces] = {};
  RowPipeline pipelines_[kCubeFaces];
};

}  // namespace

int FaceDestination::settle(LoadSettings&) { return 1; }

const FaceCell* faceCells(CubeLayout layout) {
  const Layout* l = layoutOf(layout);
  return l ? l->cells : nullptr;
}

std::int32_t faceSide(CubeLayout layout, std::int32_t width, std::int32_t height) {
  const Layout* l = layoutOf(layout);
  return l ? sideIn(*l, width, height) : 0;
}

int decodeFacesThrough(PngSource& source, CubeLayout layout, const LoadOptions& options,
                       ImageInfo* infos, LoadSettings& settings, FaceDestination& destination,
                       Image images[kCubeFaces]) {
  const Layout* l = layoutOf(layout);
  if (!l || !validModes(options, settings.classicModes)) return loadFailed(LOAD_ERROR_INVALID_MODE);
  // Six pipelines feed their sinks from this thread as the rows come: no
  // decoding thread of its own.
  settings.mayOverlap = false;
  FaceRows rows(*l, options, infos, settings, destination, images);
  int ok = readPng(source, options, settings, rows, nullptr);
  if (ok) ok = rows.finish();
  if (!ok) {
    rows.abandon();
    for (int i = 0; i < kCubeFaces; ++i) images[i] = Image();
  }
  return ok;
}

}  // namespace detail
}  // namespace tavix
