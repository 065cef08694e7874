// The core: decode a whole PNG with libpng, fit it, pick the upload path and
// hand the pixels to the GL. Preparing (everything up to the pixels the GL
// gets) and uploading are apart, so that a batch can prepare on worker
// threads and upload on the GL thread; a single load does one, then the other.
#include "internal.h"

#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstring>
#include <utility>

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
// back to the budget. The budget's counter is the read state's mem pointer.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

png_voidp budgetedMalloc(png_structp png, png_alloc_size_t size) {
  auto* left = static_cast<std::size_t*>(png_get_mem_ptr(png));
  if (size > kMaxPngBlock || size + kBlockHeader > *left) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(kBlockHeader + size));
  if (!block) return nullptr;
  std::memcpy(block, &size, sizeof size);
  *left -= kBlockHeader + size;
  return block + kBlockHeader;
}

void budgetedFree(png_structp png, png_voidp pointer) {
  if (!pointer) return;
  unsigned char* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
  std::size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  *static_cast<std::size_t*>(png_get_mem_ptr(png)) += kBlockHeader + size;
  std::free(block);
}

bool validModes(MipmapMode mipmapMode, AlphaMode alphaMode) {
  return mipmapMode >= MIP_BUILD_SUBSAMPLED && alphaMode >= ALPHA_FROM_CALLBACK &&
         alphaMode <= ALPHA_MAGNITUDE;
}

// Everything libpng may jump over: plain pointers and numbers only. The
// frame that owns it releases it after the jump.
struct PngRead {
  png_structp png;
  png_infop info;
  png_infop endInfo;
  png_bytep* rows;
  unsigned char* pixels;
  std::int32_t width;
  std::int32_t height;
  std::int32_t bpp;
  int colorType;
  bool paletted;
  int paletteEntries;
  unsigned char palette[256 * 3];
};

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

// libpng's error handler: keeps the message as the load's failure reason,
// prints exactly what libpng's default handler prints, and jumps back to the
// core's setjmp as that handler does. Warnings keep libpng's default handler.
[[noreturn]] void pngError(png_structp png, png_const_charp message) {
  loadFailed(LOAD_ERROR_DAMAGED, message);
  std::fprintf(stderr, "libpng error: %s\n", message ? message : "undefined");
  png_longjmp(png, 1);
}

// Only IHDR, PLTE, IDAT and gAMA shape a texture (zTXt is decoded and left
// unused). Every other chunk, tRNS, sRGB, iCCP and cHRM among them, is
// skipped after its CRC is checked, so it can neither add alpha nor supply
// a file gamma.
void restrictChunks(png_structp png) {
  static const png_byte kTransparency[] = "tRNS";
  static const png_byte kHonoured[] = "gAMA\0zTXt";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kTransparency, 1);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, kHonoured, 2);
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
}

// Every libpng call that can raise an error runs here. libpng's default
// handler prints "libpng error: ..." and jumps back to the setjmp below, so
// this frame holds nothing with a destructor and stores all it makes in `r`.
// Returns 1 with r.pixels holding the decoded image, 0 on any failure.
int decodeGuarded(PngRead& r, PngSource& source, MipmapMode mipmapMode, AlphaMode alphaMode,
                  ImageInfo* info, LoadSettings& settings) {
  if (setjmp(png_jmpbuf(r.png))) return 0;  // pngError has recorded why

  if (source.file)
    png_init_io(r.png, source.file);
  else
    png_set_read_fn(r.png, &source, readMemory);
  png_set_sig_bytes(r.png, 8);
  restrictChunks(r.png);
  png_read_info(r.png, r.info);

  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int depth = 0;
  int colorType = 0;
  png_get_IHDR(r.png, r.info, &width, &height, &depth, &colorType, nullptr, nullptr, nullptr);
  if (info) {
    info->width = static_cast<std::int32_t>(width);
    info->height = static_cast<std::int32_t>(height);
    info->depth = depth;
  }

  if (settings.settleAfterHeader) settleGlSettings(settings);

  const bool paletted = settings.palettedTextures != 0 && mipmapMode >= 0 &&
                        alphaMode == ALPHA_NONE && colorType == PNG_COLOR_TYPE_PALETTE;
  int coreType = colorType;
  if (depth == 16) png_set_scale_16(r.png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
    if (depth < 8) png_set_expand_gray_1_2_4_to_8(r.png);
    png_set_gray_to_rgb(r.png);
  }
  if ((colorType & PNG_COLOR_MASK_ALPHA) != 0 && alphaMode != ALPHA_FROM_FILE) {
    png_set_strip_alpha(r.png);
    coreType &= ~PNG_COLOR_MASK_ALPHA;
  }
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    if (!paletted) {
      png_set_expand(r.png);
    } else {
      // Indices of 1, 2 or 4 bits are unpacked to one per byte, which is
      // what the fitting and a GL_COLOR_INDEX / GL_UNSIGNED_BYTE upload read.
      if (depth < 8) png_set_packing(r.png);
      // libpng (1.6.39 as Debian ships it) gamma-corrects its own copy of the
      // palette and copies that into the info record png_get_PLTE reads only
      // when some transformation is still set after png_read_update_info has
      // settled them; gamma is dropped once the palette is corrected, so an
      // 8-bit palette with nothing else to do came back uncorrected. Scaling
      // 16-bit samples does nothing to indices but keeps a transformation set.
      png_set_scale_16(r.png);
    }
  }
  if (png_get_interlace_type(r.png, r.info) != PNG_INTERLACE_NONE)
    png_set_interlace_handling(r.png);

  if (settings.settleAfterHeader) {
    readViewingGamma();
    settings.screenGamma = screenGamma;
  }
  double fileGamma = 1.0 / 2.2;
  double gamma = 0.0;
  if (png_get_gAMA(r.png, r.info, &gamma) != 0 && gamma > 0.0) fileGamma = gamma;
  png_set_gamma(r.png, settings.screenGamma, fileGamma);

  png_read_update_info(r.png, r.info);
  const std::size_t rowbytes = png_get_rowbytes(r.png, r.info);
  const std::int32_t bpp = paletted ? 1 : (coreType & PNG_COLOR_MASK_ALPHA) != 0 ? 4 : 3;
  if (rowbytes != static_cast<std::size_t>(width) * static_cast<std::size_t>(bpp))
    return loadFailed(LOAD_ERROR_DAMAGED);
  if (height > kMaxDecodedBytes / rowbytes) return loadFailed(LOAD_ERROR_TOO_LARGE);

  r.pixels = static_cast<unsigned char*>(std::malloc(rowbytes * height));
  r.rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
  if (!r.pixels || !r.rows) return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
  for (png_uint_32 y = 0; y < height; ++y) r.rows[y] = r.pixels + rowbytes * y;
  png_read_image(r.png, r.rows);
  std::free(r.rows);
  r.rows = nullptr;

  if (paletted) {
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

  // The trailing chunks are read before anything is uploaded, so a file cut
  // short after its image data fails without touching the texture.
  png_read_end(r.png, r.endInfo);

  r.width = static_cast<std::int32_t>(width);
  r.height = static_cast<std::int32_t>(height);
  r.bpp = bpp;
  r.colorType = coreType;
  r.paletted = paletted;
  return 1;
}

// Signature test, then the guarded decode; releases all of libpng's state.
int decodePng(PngSource& source, MipmapMode mipmapMode, AlphaMode alphaMode, ImageInfo* info,
              LoadSettings& settings, Image& image) {
  unsigned char signature[8];
  if (readSource(source, signature, sizeof signature) != sizeof signature ||
      !png_check_sig(signature, sizeof signature))
    return loadFailed(LOAD_ERROR_NOT_PNG);

  std::size_t budgetLeft = kPngMemoryBudget;
  PngRead r{};
  r.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, pngError, nullptr, &budgetLeft,
                                   budgetedMalloc, budgetedFree);
  if (!r.png) return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
  r.info = png_create_info_struct(r.png);
  r.endInfo = png_create_info_struct(r.png);
  const int ok = r.info && r.endInfo
                     ? decodeGuarded(r, source, mipmapMode, alphaMode, info, settings)
                     : loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
  std::free(r.rows);
  png_destroy_read_struct(&r.png, &r.info, &r.endInfo);
  if (!ok) {
    std::free(r.pixels);
    return 0;
  }
  image.pixels.reset(r.pixels);
  image.width = r.width;
  image.height = r.height;
  image.bpp = r.bpp;
  image.colorType = r.colorType;
  image.paletted = r.paletted;
  image.paletteEntries = r.paletteEntries;
  std::memcpy(image.palette, r.palette, sizeof image.palette);
  return 1;
}

// Power-of-two sides within the GL's maximum; a copy only when a side changes.
int fitImage(Image& image, std::int32_t maxSize) {
  const std::int32_t width = fitTextureSize(image.width, maxSize);
  const std::int32_t height = fitTextureSize(image.height, maxSize);
  if (width == image.width && height == image.height) return 1;
  if (width < 1 || height < 1) return loadFailed(LOAD_ERROR_TOO_LARGE);
  const std::size_t row = static_cast<std::size_t>(width) * static_cast<std::size_t>(image.bpp);
  if (static_cast<std::size_t>(height) > kMaxDecodedBytes / row)
    return loadFailed(LOAD_ERROR_TOO_LARGE);
  Buffer fitted(static_cast<unsigned char*>(std::malloc(row * static_cast<std::size_t>(height))));
  if (!fitted) return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
  if (!resampleNearest(image.bpp, image.pixels.get(), image.width, image.height, fitted.get(),
                       width, height))
    return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
  image.pixels = std::move(fitted);
  image.width = width;
  image.height = height;
  return 1;
}

// Chooses the upload path, reports the texture's alpha bits and, for the
// synthesised modes, replaces the RGB pixels by their RGBA copy.
int preparePath(Image& image, AlphaMode alphaMode, ImageInfo* info,
                const LoadSettings& settings) {
  if (image.paletted) {
    if (info) info->alpha = 0;
    return 1;
  }
  if (alphaMode == ALPHA_NONE || alphaMode == ALPHA_FROM_FILE ||
      (image.colorType & PNG_COLOR_MASK_ALPHA) != 0) {
    if (info) info->alpha = image.bpp == 4 ? 8 : 0;
    return 1;
  }
  if (info) info->alpha = 8;
  const std::size_t pixels =
      static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  Buffer rgba = synthesizeAlpha(image.pixels.get(), pixels, alphaMode, settings.colorKey,
                                settings.alphaCallback);
  if (!rgba) return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
  image.pixels = std::move(rgba);
  image.bpp = 4;
  return 1;
}

}  // namespace

namespace detail {

LoadSettings singleLoadSettings() {
  LoadSettings settings;
  settings.settleAfterHeader = true;
  settings.colorKey[0] = colorKey[0];
  settings.colorKey[1] = colorKey[1];
  settings.colorKey[2] = colorKey[2];
  settings.alphaCallback = alphaCallback;
  return settings;
}

int preparePng(PngSource& source, MipmapMode mipmapMode, AlphaMode alphaMode, ImageInfo* info,
               LoadSettings& settings, Image& image) {
  if (!validModes(mipmapMode, alphaMode)) return loadFailed(LOAD_ERROR_INVALID_MODE);
  if (!decodePng(source, mipmapMode, alphaMode, info, settings, image)) return 0;
  if (!fitImage(image, settings.maxTextureSize)) return 0;
  if (!preparePath(image, alphaMode, info, settings)) return 0;
  if (!image.paletted) {
    image.format = textureFormat(settings.caps, TextureRequest{image.bpp, false, false});
    if (image.format.internalFormat == 0) return loadFailed(LOAD_ERROR_UNSUPPORTED);
  }
  if (settings.levelsAhead && isChainMode(mipmapMode)) {
    image.levels = halveAllLevels(image.bpp, image.width, image.height, image.pixels.get(),
                                  mipmapMode == MIP_BUILD_AVERAGED);
    if (!image.levels) return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
  }
  return 1;
}

// Every failing step has recorded its reason; success clears it.
int loadPngSource(PngSource& source, MipmapMode mipmapMode, AlphaMode alphaMode,
                  ImageInfo* info) {
  LoadSettings settings = singleLoadSettings();
  Image image;
  if (!preparePng(source, mipmapMode, alphaMode, info, settings, image)) return 0;
  if (!uploadPrepared(image, mipmapMode)) return 0;
  loadSucceeded();
  return 1;
}

}  // namespace detail

int loadPngStream(std::FILE* file, MipmapMode mipmapMode, AlphaMode alphaMode, ImageInfo* info) {
  if (!file) return loadFailed(LOAD_ERROR_CANNOT_OPEN);
  PngSource source{file, nullptr, 0, 0};
  return loadPngSource(source, mipmapMode, alphaMode, info);
}

}  // namespace tavix
