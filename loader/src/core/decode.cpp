// The core: read the PNG with libpng, plan the image once the header is
// known, and hand the decoded rows, top to bottom, to the row pipeline,
// which runs the stages and stores the levels or streams them into the
// sink the destination chooses. On a batch's worker threads the whole
// image is always prepared first and delivered after.
#include "core/decode.h"

#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstring>
#include <thread>
#include <utility>

#include "core/boundary.h"
#include "core/load_error.h"
#include "core/settings.h"

namespace tavix {

using namespace detail;

namespace {

// The most libpng may allocate for one ancillary chunk (zTXt text, say);
// anything longer is dropped with a warning.
constexpr png_alloc_size_t kMaxChunkBytes = 8u << 20;

// What libpng may take during one load: no single block above the chunk
// limit, and no more than the budget at once, its own state included. The
// chunk limit alone only makes libpng warn, then allocate and clear a
// chunk's declared length (a 45-byte file whose zTXt chunk claims 2 GiB),
// and the zTXt texts libpng keeps add up chunk after chunk; both are
// refused here, the chunk skipped with a warning. The widest image libpng
// accepts (1,000,000 pixels of up to 8 bytes) needs two row buffers of about
// 8,000,057 bytes each, within both limits.
constexpr std::size_t kMaxPngBlock = kMaxChunkBytes;
constexpr std::size_t kPngMemoryBudget = std::size_t{32} << 20;

// Each block libpng takes carries its size in front, so that frees give
// back to the budget. The budget is the read state's mem pointer.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

// Who refused libpng's last refused block: the budget (the file asks for
// more than a load may take) or the machine (malloc returned nothing).
// libpng words both failures alike ("Out of memory"); the error handler
// tells them apart by this.
enum class Refusal : unsigned char { None, Budget, Machine };

struct PngBudget {
  std::size_t left = kPngMemoryBudget;
  Refusal lastRefusal = Refusal::None;
};

png_voidp budgetedMalloc(png_structp png, png_alloc_size_t size) {
  auto* budget = static_cast<PngBudget*>(png_get_mem_ptr(png));
  if (size > kMaxPngBlock || size + kBlockHeader > budget->left) {
    budget->lastRefusal = Refusal::Budget;
    return nullptr;
  }
  auto* block = static_cast<unsigned char*>(std::malloc(kBlockHeader + size));
  if (!block) {
    budget->lastRefusal = Refusal::Machine;
    return nullptr;
  }
  std::memcpy(block, &size, sizeof size);
  budget->left -= kBlockHeader + size;
  return block + kBlockHeader;
}

void budgetedFree(png_structp png, png_voidp pointer) {
  if (!pointer) return;
  unsigned char* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
  std::size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  static_cast<PngBudget*>(png_get_mem_ptr(png))->left += kBlockHeader + size;
  std::free(block);
}

// The reason for libpng's error `message`: out of memory when libpng could
// not get a block the machine refused (its own, or zlib's through it);
// damaged for every other error, a block the budget refused included: a
// file whose chunks ask for more than a load may take is not helped by
// memory freed elsewhere, and such files have always been damaged ones here.
LoadError readFailure(png_structp png, png_const_charp message) {
  if (!namesFailedAllocation(message)) return LOAD_ERROR_DAMAGED;
  const auto* budget = static_cast<const PngBudget*>(png_get_mem_ptr(png));
  return budget && budget->lastRefusal == Refusal::Budget ? LOAD_ERROR_DAMAGED
                                                          : LOAD_ERROR_OUT_OF_MEMORY;
}

// Everything libpng may jump over: plain pointers and numbers only. The
// frame that owns it releases it (ReleasePngRead) after the jump, or when
// an exception passes.
struct PngRead {
  png_structp png;
  png_infop info;
  png_infop endInfo;
  png_bytep* rows;       // interlaced images: the row table,
  unsigned char* whole;  //   and the whole image they are decoded into
  PngHeader header;
  Plan plan;
  std::size_t rowbytes;  // as libpng decodes them
  int paletteEntries;
  unsigned char palette[256 * 3];
  const std::atomic<bool>* abandon;  // the settings': another thread gave up on the load
};

// Another thread has given up on this load (a cancelled ticket).
bool abandoned(const PngRead& r) { return r.abandon && r.abandon->load(std::memory_order_relaxed); }

// Up to `length` bytes from the source into `out`; how many it got. A memory
// source never reads past its end.
std::size_t readSource(PngSource& source, unsigned char* out, std::size_t length) {
  if (source.file) return std::fread(out, 1, length, source.file);
  const std::size_t left = source.size - source.offset;
  if (length > left) length = left;
  if (length != 0) std::memcpy(out, source.data + source.offset, length);
  source.offset += length;
  return length;
}

// libpng's reader for a memory source. A read past the end is a libpng
// error with the message libpng's own file reader gives for a short read.
void readMemory(png_structp png, png_bytep out, png_size_t length) {
  if (readSource(*static_cast<PngSource*>(png_get_io_ptr(png)), out, length) != length)
    png_error(png, "Read Error");
}

// libpng's error handler: records the load's failure reason (a damaged
// file with libpng's message, or memory the machine refused), prints
// exactly what libpng's default handler prints, and jumps back to the
// core's setjmp as that handler does. Warnings keep libpng's default handler.
[[noreturn]] void pngError(png_structp png, png_const_charp message) {
  const LoadError reason = readFailure(png, message);
  loadFailed(reason, reason == LOAD_ERROR_DAMAGED ? message : nullptr);
  std::fprintf(stderr, "libpng error: %s\n", message ? message : "undefined");
  png_longjmp(png, 1);
}

// Only IHDR, PLTE, IDAT and gAMA shape a texture (zTXt is decoded and left
// unused), and tRNS where transparency is asked for. Every other chunk,
// sRGB, iCCP and cHRM among them, is skipped after its CRC is checked, so
// it can neither add alpha nor supply a file gamma.
void restrictChunks(png_structp png, bool transparency) {
  static const png_byte kTransparency[] = "tRNS";
  static const png_byte kHonoured[] = "gAMA\0zTXt";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_keep_unknown_chunks(png, transparency ? PNG_HANDLE_CHUNK_AS_DEFAULT : PNG_HANDLE_CHUNK_NEVER,
                              kTransparency, 1);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, kHonoured, 2);
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
}

bool littleEndian() {
  const std::uint16_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

// libpng's conversions for the plan.
void setTransforms(png_structp png, const Plan& plan, const PngHeader& header) {
  if (header.depth == 16) {
    if (!plan.keep16)
      png_set_scale_16(png);
    else if (littleEndian())
      png_set_swap(png);  // the GL reads 16-bit samples in the machine's order
  }
  if (header.colorType == PNG_COLOR_TYPE_GRAY || header.colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
    if (header.depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (plan.grayToRgb) png_set_gray_to_rgb(png);
  }
  if (plan.stripAlpha) png_set_strip_alpha(png);
  if (header.colorType == PNG_COLOR_TYPE_PALETTE) {
    if (!plan.paletted) {
      png_set_expand(png);
    } else {
      // Indices of 1, 2 or 4 bits are unpacked to one per byte, which is
      // what the fitting and a GL_COLOR_INDEX / GL_UNSIGNED_BYTE upload read.
      if (header.depth < 8) png_set_packing(png);
      // libpng (1.6.39 as Debian ships it) gamma-corrects its own copy of the
      // palette and copies that into the info record png_get_PLTE reads only
      // when some transformation is still set after png_read_update_info has
      // settled them; gamma is dropped once the palette is corrected, so an
      // 8-bit palette with nothing else to do came back uncorrected. Scaling
      // 16-bit samples does nothing to indices but keeps a transformation set.
      png_set_scale_16(png);
    }
  }
  if (plan.transparency) png_set_tRNS_to_alpha(png);
  if (header.interlaced) png_set_interlace_handling(png);
}

// Every libpng call that can raise an error runs in one of the two guarded
// frames below. libpng's error handler prints "libpng error: ..." and jumps
// back to the frame's setjmp, so these frames hold nothing with a
// destructor and store all they make in `r`; the receiver (a pipeline, the
// faces of a picture) and the image belong to the caller's frame, and none
// of their calls is under way when libpng jumps.

// The chunks up to the image data, the plan, libpng's conversions, and the
// receiver started: 1 when the rows can come.
int readHeadGuarded(PngRead& r, PngSource& source, const LoadOptions& options,
                    LoadSettings& settings, RowReceiver& receiver) {
  if (setjmp(png_jmpbuf(r.png))) return 0;  // pngError has recorded why

  if (source.file)
    png_init_io(r.png, source.file);
  else
    png_set_read_fn(r.png, &source, readMemory);
  png_set_sig_bytes(r.png, 8);
  restrictChunks(r.png, options.useTransparency && options.alphaMode == ALPHA_FROM_FILE);
  png_read_info(r.png, r.info);

  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int depth = 0;
  int colorType = 0;
  png_get_IHDR(r.png, r.info, &width, &height, &depth, &colorType, nullptr, nullptr, nullptr);
  PngHeader& header = r.header;
  header.width = static_cast<std::int32_t>(width);
  header.height = static_cast<std::int32_t>(height);
  header.depth = depth;
  header.colorType = colorType;
  header.interlaced = png_get_interlace_type(r.png, r.info) != PNG_INTERLACE_NONE;
  header.transparency = png_get_valid(r.png, r.info, PNG_INFO_tRNS) != 0;
  png_colorp palette = nullptr;
  if (colorType == PNG_COLOR_TYPE_PALETTE &&
      png_get_PLTE(r.png, r.info, &palette, &header.paletteEntries) == 0)
    header.paletteEntries = 0;

  if (!receiver.planRows(header, r.plan)) return 0;
  const Plan& plan = r.plan;
  if (settings.planOnly) return 1;
  setTransforms(r.png, plan, header);

  if (plan.gamma) {
    double fileGamma = 1.0 / 2.2;
    double gamma = 0.0;
    if (png_get_gAMA(r.png, r.info, &gamma) != 0 && gamma > 0.0) fileGamma = gamma;
    png_set_gamma(r.png, settings.screenGamma, fileGamma);
  }

  png_read_update_info(r.png, r.info);
  r.rowbytes = png_get_rowbytes(r.png, r.info);
  if (r.rowbytes != static_cast<std::size_t>(width) * static_cast<std::size_t>(plan.channels) *
                        static_cast<std::size_t>(plan.sampleBytes))
    return loadFailed(LOAD_ERROR_DAMAGED);
  if (height > kMaxDecodedBytes / r.rowbytes) return loadFailed(LOAD_ERROR_TOO_LARGE);
  return receiver.startRows(plan);
}

// The rows, the palette and the chunks after the image data. May run on a
// worker thread of its own while the calling thread uploads (the pipeline
// then hands its bands over and makes no GL call).
int readRowsGuarded(PngRead& r, RowReceiver& receiver) {
  if (setjmp(png_jmpbuf(r.png))) return 0;  // pngError has recorded why
  const PngHeader& header = r.header;
  const png_uint_32 height = static_cast<png_uint_32>(header.height);
  if (header.interlaced) {
    // The passes fill the whole image; its rows go on once it is complete.
    r.whole = static_cast<unsigned char*>(std::malloc(r.rowbytes * height));
    r.rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
    if (!r.whole || !r.rows) return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
    for (png_uint_32 y = 0; y < height; ++y) r.rows[y] = r.whole + r.rowbytes * y;
    png_read_image(r.png, r.rows);
    if (abandoned(r)) return 0;
    for (png_uint_32 y = 0; y < height; ++y)
      if (!receiver.rowReady(static_cast<std::int32_t>(y), r.rows[y])) return 0;
  } else {
    for (png_uint_32 y = 0; y < height; ++y) {
      if (abandoned(r)) return 0;
      unsigned char* row = receiver.rowTarget(static_cast<std::int32_t>(y));
      png_read_row(r.png, row, nullptr);
      if (!receiver.rowReady(static_cast<std::int32_t>(y), row)) return 0;
    }
  }

  if (r.plan.paletted) {
    png_colorp palette = nullptr;
    int entries = 0;
    if (png_get_PLTE(r.png, r.info, &palette, &entries) == 0 || !palette || entries < 0 ||
        entries > PNG_MAX_PALETTE_LENGTH)
      entries = 0;  // no usable palette: no index format, so the load fails
    r.paletteEntries = entries;
    static_assert(sizeof r.palette >= sizeof(png_color) * PNG_MAX_PALETTE_LENGTH, "palette");
    if (entries > 0)
      std::memcpy(r.palette, palette, sizeof(png_color) * static_cast<std::size_t>(entries));
  }

  // The trailing chunks are read before a prepared image is uploaded, so a
  // file cut short after its image data fails without touching the texture.
  png_read_end(r.png, r.endInfo);
  return 1;
}

// The rows on a worker thread while this thread hands the bands the
// pipeline hands over to its sink; the worker's reason for a failure comes
// back to this thread.
int readRowsAlongside(PngRead& r, RowReceiver& receiver, RowPipeline& pipeline) {
  int decoded = 0;
  LoadError reason = LOAD_ERROR_NONE;
  char message[256] = {};
  std::thread worker;
  try {
    worker = std::thread([&] {
      decoded = atBoundary(0, [&] { return readRowsGuarded(r, receiver); });
      if (!decoded) {
        reason = lastLoadError();
        std::strncpy(message, lastLoadErrorMessage(), sizeof message - 1);
      }
      pipeline.producerDone();
    });
  } catch (...) {
    pipeline.stopHandingOver();
    return readRowsGuarded(r, receiver);  // no thread to be had: all here
  }
  const int taken = pipeline.sinkHandedBands();
  worker.join();
  pipeline.stopHandingOver();  // the last bands go to the sink from here
  if (!taken) return 0;  // the sink's reason is this thread's already
  if (!decoded) return loadFailed(reason, message[0] != '\0' ? message : nullptr);
  return 1;
}

// All of libpng's state and the interlaced image's blocks, released when
// the frame that owns the read is left, however it is left.
class ReleasePngRead {
 public:
  explicit ReleasePngRead(PngRead& r) : r_(r) {}
  ReleasePngRead(const ReleasePngRead&) = delete;
  ReleasePngRead& operator=(const ReleasePngRead&) = delete;
  ~ReleasePngRead() {
    std::free(r_.rows);
    std::free(r_.whole);
    png_destroy_read_struct(&r_.png, &r_.info, &r_.endInfo);
  }

 private:
  PngRead& r_;
};

}  // namespace

namespace detail {

int readPng(PngSource& source, const LoadOptions& options, LoadSettings& settings,
            RowReceiver& receiver, Image* image) {
  unsigned char signature[8];
  if (readSource(source, signature, sizeof signature) != sizeof signature ||
      !png_check_sig(signature, sizeof signature))
    return loadFailed(LOAD_ERROR_NOT_PNG);

  PngBudget budget;  // outlives the read: libpng's frees give back to it
  PngRead r{};
  const ReleasePngRead release(r);
  r.abandon = settings.abandon;
  r.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, pngError, nullptr, &budget,
                                   budgetedMalloc, budgetedFree);
  if (!r.png) return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
  r.info = png_create_info_struct(r.png);
  r.endInfo = png_create_info_struct(r.png);
  int ok = r.info && r.endInfo ? readHeadGuarded(r, source, options, settings, receiver)
                               : loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
  if (ok && !settings.planOnly) {
    RowPipeline* overlap = receiver.handingOver();
    ok = overlap ? readRowsAlongside(r, receiver, *overlap) : readRowsGuarded(r, receiver);
  }
  if (!ok) return 0;
  if (settings.planOnly) {
    if (image) image->plan = r.plan;
    return 1;
  }
  if (image && r.plan.paletted) {
    image->paletteEntries = r.paletteEntries;
    std::memcpy(image->palette, r.palette, sizeof image->palette);
  }
  return 1;
}

bool validModes(const LoadOptions& options, bool classicModes) {
  const MipmapMode lowest = classicModes ? MIP_BUILD_SUBSAMPLED : MIP_GENERATE_GL;
  return options.mipmapMode >= lowest && options.alphaMode >= ALPHA_FROM_CALLBACK &&
         options.alphaMode <= ALPHA_MAGNITUDE;
}

int Destination::settle(LoadSettings&) { return 1; }

int ImageRows::planRows(const PngHeader& header, Plan& plan) {
  if (info_) {
    info_->width = header.width;
    info_->height = header.height;
    info_->depth = header.depth;
  }
  if (destination_ && !destination_->settle(settings_)) return 0;
  if (!planImage(header, options_, settings_.target, plan)) return 0;
  writeTextureInfo(plan, info_);
  return 1;
}

int ImageRows::startRows(const Plan& plan) {
  RowSink* sink = nullptr;
  if (destination_ && !destination_->sinkFor(plan, &sink)) return 0;
  return pipeline_.start(plan, settings_, sink, sink ? nullptr : image_);
}

void takeAlphaSettings(LoadSettings& settings) {
  std::lock_guard<std::mutex> lock(moduleSettingsMutex());
  settings.colorKey[0] = colorKey[0];
  settings.colorKey[1] = colorKey[1];
  settings.colorKey[2] = colorKey[2];
  settings.alphaCallback = alphaCallback;
}

void takeModuleSettings(LoadSettings& settings) {
  takeAlphaSettings(settings);
  settings.screenGamma = takeScreenGamma();
}

int preparePng(PngSource& source, const LoadOptions& options, ImageInfo* info,
               LoadSettings& settings, Image& image) {
  if (!validModes(options, settings.classicModes)) return loadFailed(LOAD_ERROR_INVALID_MODE);
  RowPipeline pipeline;
  ImageRows rows(options, info, settings, nullptr, pipeline, &image);
  return atBoundary(0, [&] { return readPng(source, options, settings, rows, &image); });
}

int planPng(PngSource& source, const LoadOptions& options, ImageInfo* info, LoadSettings settings,
            Plan& plan) {
  settings.planOnly = true;
  Image image;
  if (!preparePng(source, options, info, settings, image)) return 0;
  plan = image.plan;
  return 1;
}

int decodeThrough(PngSource& source, const LoadOptions& options, ImageInfo* info,
                  LoadSettings& settings, Destination& destination, Image& image) {
  if (!validModes(options, settings.classicModes)) return loadFailed(LOAD_ERROR_INVALID_MODE);
  return decodeRowsThrough(options, info, settings, destination, image, [&](RowReceiver& rows) {
    return readPng(source, options, settings, rows, &image);
  });
}

}  // namespace detail
}  // namespace tavix
