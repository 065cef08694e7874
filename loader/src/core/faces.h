// The six faces of a cube map cut from one picture (faces.cpp): the
// layouts' cells, and a decode that reads the picture once and hands each
// face's rows, as they arrive, to a pipeline of its own, so that each face
// runs the stages as a file of that face would. GL-free: any back end's
// cube map code takes the faces through a FaceDestination.
#ifndef TAVIX_CORE_FACES_H
#define TAVIX_CORE_FACES_H

#include <tavix/image.h>

#include <cstdint>

#include "core/decode.h"
#include "core/pipeline.h"
#include "core/plan.h"

namespace tavix {
namespace detail {

constexpr int kCubeFaces = 6;

// Where one face lies in a layout, in faces from the picture's top-left.
struct FaceCell {
  int column;
  int row;
  bool turned;  // stored rotated by 180 degrees
};

// The six cells of a layout in the GL's face order; null for a value that
// is no layout.
const FaceCell* faceCells(CubeLayout layout);
// The faces' side for a picture of these sides in the layout; 0 when the
// sides are not the layout's multiples of one square side.
std::int32_t faceSide(CubeLayout layout, std::int32_t width, std::int32_t height);

// Where the faces of one picture go, asked as its header is read: a back
// end's cube map.
class FaceDestination {
 public:
  // The picture's header has been read and fits the layout: the settings'
  // target settled now. 0 fails the load, the reason recorded.
  virtual int settle(LoadSettings& settings);
  // The faces' plan is made (one plan for all six, from the header of a
  // file of one face): the sink face `face`'s rows stream into, or null to
  // prepare that face whole into its Image. Asked for faces 0 to 5 in
  // turn, before any row. 0 fails the load, the reason recorded.
  virtual int sinkFor(int face, const Plan& plan, RowSink** sink) = 0;

 protected:
  ~FaceDestination() = default;
};

// Decodes the picture at `source` once, in `layout`, on the calling
// thread: each face is cut from the picture's rows as they are decoded
// (a turned face once its cell's rows are all there) and goes through a
// pipeline of its own, planned as a file of that face would be (the
// picture's header with the face's sides): fitting or the kept size,
// alpha, options, chain, flip, its sink's bands in the order
// RowSink describes. On success every face's sink is finished (faces
// prepared whole are in images[face]). On failure every face's sink is
// abandoned, images are emptied, and the reason is recorded: a layout
// that is none or invalid modes (LOAD_ERROR_INVALID_MODE, nothing read),
// sides that are not the layout's (LOAD_ERROR_SIZE_MISMATCH), or anything
// a load of the picture fails for. infos (may be null) is six records,
// each written as the load of a file of that face writes its ImageInfo
// (width and height the face's side), untouched when the sides do not
// fit. Palette images are decoded as RGB.
int decodeFacesThrough(PngSource& source, CubeLayout layout, const LoadOptions& options,
                       ImageInfo* infos, LoadSettings& settings, FaceDestination& destination,
                       Image images[kCubeFaces]);

}  // namespace detail
}  // namespace tavix

#endif  // TAVIX_CORE_FACES_H
