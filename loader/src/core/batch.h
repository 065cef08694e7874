// The engine every load of many files shares (batch.cpp): files prepared
// on worker threads, each prepared image handed to the calling thread (the
// one that owns the GL context, or the Vulkan queue). The GL's
// bindPngTextures, cube maps and arrays, the Vulkan entries and
// decodePngFiles each supply what differs: where a file's bytes are, and
// what the calling thread does with a prepared image.
#ifndef TAVIX_CORE_BATCH_H
#define TAVIX_CORE_BATCH_H

#include <memory>
#include <thread>

#include "core/decode.h"
#include "core/load_error.h"

namespace tavix {
namespace detail {

// The reason a call of many files tells afterwards, and the file it
// belongs to: a batch tells the failed file that comes last in paths order
// (each file fails alone), a cube map or an array the first (the first
// failure ends the call).
class FileFailure {
 public:
  enum Which { First, Last };
  explicit FileFailure(Which which) : which_(which) {}
  // Keeps file `index`'s reason if it is the one to tell. Always false, so
  // that a failing step can `return note(...)`.
  bool note(int index, LoadError why, const char* text);
  // The same with the calling thread's reason now.
  bool noteNow(int index);
  bool any() const { return file_ >= 0; }
  // The calling thread's reason from it: the kept one with its file's
  // index (0 returned), or success (1) when no file failed.
  int tell() const;

 private:
  Which which_;
  int file_ = -1;
  LoadError reason_ = LOAD_ERROR_NONE;
  char message_[kMessageBytes] = {};
};

// Where one file is prepared and how that went: the image waiting for the
// calling thread, or the reason preparing it failed.
struct Slot {
  Image image;
  int file = -1;             // index into the call's files
  int prepared = 0;          // 1: image holds the pixels to upload
  bool closeFailed = false;  // fclose failed after preparing
  LoadError reason = LOAD_ERROR_NONE;
  char message[kMessageBytes] = {};
};

// The calling thread's reason for its last failure, kept in `slot`.
void keepReason(Slot& slot);

// The files of one call: paths, or PNGs in memory (data[i], sizes[i]
// bytes), or the program's own pixels (no file: pixels[i] is the image).
struct FileSources {
  const char* const* paths = nullptr;
  const void* const* data = nullptr;
  const std::size_t* sizes = nullptr;
  const PixelImage* pixels = nullptr;
};

// Everything the workers read, fixed for the whole call.
struct PrepareJob {
  FileSources sources;
  int count = 0;
  LoadOptions options;
  ImageInfo* infos = nullptr;
  LoadSettings settings;
  // Files whose entry is 0 are not prepared (bindPngTextures: those whose
  // texture object could not be made); null: every file is. Workers read
  // only the entries of files not yet taken.
  const unsigned* wanted = nullptr;
};

// File i's bytes (not for pixels): true with `source` ready to read (its `file`, when not
// null, to be closed by the caller); false, with LOAD_ERROR_CANNOT_OPEN
// recorded, when the file cannot be opened or its path or bytes are null
// (LOAD_ERROR_OUT_OF_MEMORY when there was no memory for its FILE).
bool openSource(const PrepareJob& job, int i, PngSource& source);
// The plan every face of a cube map (`cube`) or layer of an array must
// match: the first file's, from its header alone. 0 with the failure noted
// for file 0 (its reason, as its whole load would fail; a cube map's face
// that is not square: LOAD_ERROR_SIZE_MISMATCH).
int planFirstLayer(const PrepareJob& job, bool cube, Plan& first, FileFailure& failure);
// What open, prepare, close do for the slot's file, with no GL call: writes
// only the slot and the file's ImageInfo.
void prepareFile(const PrepareJob& job, Slot& slot);

// What a driver does with each file, on the calling thread.
class FileDelivery {
 public:
  // Once, on the calling thread, as soon as the workers have started (with
  // one thread: before the first file). False: no file is wanted.
  virtual bool begin(const PrepareJob& job);
  // The slot's file is prepared (slot.prepared), or failed with the reason
  // kept in the slot; files come as they are ready, in any order. The slot
  // is taken back afterwards, its image freed later: an image the driver
  // keeps must be moved out. False: no further file is to be taken. Files
  // are taken in order, so when one returns false every file before it has
  // been taken, and each is still delivered.
  virtual bool deliver(Slot& slot) = 0;
  // With one thread: the slot's file prepared and delivered on the calling
  // thread.
  virtual bool inTurn(const PrepareJob& job, Slot& slot);

 protected:
  ~FileDelivery() = default;
};

// The slots, queues and worker threads of one call.
class Preparer {
 public:
  // The bookkeeping for `count` files (at least 1) on `threads` threads (0
  // or less: one per core; never more than there are files). 0, with
  // LOAD_ERROR_OUT_OF_MEMORY recorded, when it cannot be allocated.
  int reserve(int count, int threads);
  // Prepares the job's files on worker threads and hands each to
  // `delivery` on the calling thread; at most one prepared image per slot
  // exists at once. With one thread, or when no worker can be started, the
  // calling thread does each file in turn (delivery.inTurn) until one
  // returns false. Returns once every file taken has been delivered and
  // the workers ended.
  void run(const PrepareJob& job, FileDelivery& delivery);

 private:
  int threads_ = 0;
  std::unique_ptr<Slot[]> slots_;
  std::unique_ptr<int[]> freeSlots_;
  std::unique_ptr<int[]> ready_;
  std::unique_ptr<std::thread[]> workers_;
};

}  // namespace detail
}  // namespace tavix

#endif  // TAVIX_CORE_BATCH_H
