// The engine behind every load of many files: the files are prepared
// (decoded, fitted, alpha synthesised, levels halved) on worker threads and
// handed to the calling thread, which delivers them (uploads them, or hands
// them to the caller). On it: the GL's bindPngTextures, cube maps and
// arrays, the Vulkan entries of many files, and decodePngFiles.
//
// Workers make no graphics call and touch no module state: what a load
// reads of the target and the settings is settled on the calling thread
// first and handed to them as one LoadSettings. At most one prepared image
// per slot exists at once, and there are as many slots as worker threads
// asked for: a worker takes a free slot before it starts a file, and the
// calling thread gives the slot back once the image is delivered. The
// worker that takes the slot next frees that image, so that freeing costs
// the calling thread nothing.
#include "core/batch.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "core/pixels.h"
#include "platform/files.h"

namespace tavix {

using namespace detail;

namespace detail {

void copyMessage(char (&to)[kMessageBytes], const char* from) {
  std::size_t length = from ? std::strlen(from) : 0;
  if (length > kMessageBytes - 1) length = kMessageBytes - 1;
  if (length != 0) std::memcpy(to, from, length);
  to[length] = '\0';
}

bool FileFailure::note(int index, LoadError why, const char* text) {
  const bool tells = file_ < 0 || (which_ == Last ? index >= file_ : index < file_);
  if (tells) {
    file_ = index;
    reason_ = why;
    copyMessage(message_, text);
  }
  return false;
}

bool FileFailure::noteNow(int index) { return note(index, lastLoadError(), lastLoadErrorMessage()); }

int FileFailure::tell() const {
  if (file_ < 0) {
    loadSucceeded();
    return 1;
  }
  loadFailed(reason_, message_[0] != '\0' ? message_ : nullptr);
  setLoadErrorIndex(file_);
  return 0;
}

void keepReason(Slot& slot) {
  slot.reason = lastLoadError();
  copyMessage(slot.message, lastLoadErrorMessage());
}

bool openSource(const PrepareJob& job, int i, PngSource& source) {
  source = PngSource{nullptr, nullptr, 0, 0};
  if (job.sources.paths) {
    const char* path = job.sources.paths[i];
    source.file = openForReading(path);
    if (!source.file) {
      if (path)
        openFailed();
      else
        loadFailed(LOAD_ERROR_CANNOT_OPEN);
      return false;
    }
  } else {
    source.data = static_cast<const unsigned char*>(job.sources.data[i]);
    source.size = job.sources.sizes[i];
    if (!source.data) {
      loadFailed(LOAD_ERROR_CANNOT_OPEN);
      return false;
    }
  }
  return true;
}

int planFirstLayer(const PrepareJob& job, bool cube, Plan& first, FileFailure& failure) {
  PngSource source;
  bool planned = openSource(job, 0, source);
  if (planned) planned = planPng(source, job.options, job.infos, job.settings, first) != 0;
  if (source.file) std::fclose(source.file);
  if (!planned) return failure.noteNow(0);
  if (cube && first.levels[0].width != first.levels[0].height)
    return failure.note(0, LOAD_ERROR_SIZE_MISMATCH, nullptr);
  return 1;
}

// What loadPngFile (or loadPngMemory) does around the core, with the core's
// graphics calls left out: open, prepare, close. Runs on a worker thread (or,
// without one, on the calling thread).
void prepareFile(const PrepareJob& job, Slot& slot) {
  slot.prepared = 0;
  slot.closeFailed = false;
  slot.reason = LOAD_ERROR_NONE;
  slot.message[0] = '\0';
  const int i = slot.file;
  PngSource source;
  if (job.sources.pixels) {
    const PixelImage& p = job.sources.pixels[i];
    LoadSettings settings = job.settings;
    slot.prepared = preparePixels(
        pixelSource(p.pixels, p.width, p.height, p.channels, p.bytesPerSample, p.rowBytes),
        job.options, job.infos ? &job.infos[i] : nullptr, settings, slot.image);
  } else if (openSource(job, i, source)) {
    LoadSettings settings = job.settings;
    slot.prepared =
        preparePng(source, job.options, job.infos ? &job.infos[i] : nullptr, settings, slot.image);
    if (source.file) slot.closeFailed = std::fclose(source.file) != 0;
  }
  if (!slot.prepared) keepReason(slot);
}

bool FileDelivery::begin(const PrepareJob&) { return true; }

bool FileDelivery::inTurn(const PrepareJob& job, Slot& slot) {
  slot.image = Image();  // the last file's image, delivered
  prepareFile(job, slot);
  return deliver(slot);
}

}  // namespace detail

namespace {

// The work shared by the workers and the calling thread, under one mutex.
struct Shared {
  const PrepareJob* job = nullptr;
  Slot* slots = nullptr;
  int slotCount = 0;

  std::mutex mutex;
  std::condition_variable slotFreed;  // workers wait for a slot
  std::condition_variable fileReady;  // the calling thread waits for an image
  int next = 0;                       // the next file no worker has taken
  bool stop = false;                  // no further file is wanted
  int live = 0;                       // workers running
  int* freeSlots = nullptr;           // a stack of slot indices
  int freeCount = 0;
  int* ready = nullptr;  // a ring of prepared slots, oldest first
  int readyHead = 0;
  int readyCount = 0;
};

// A worker: take a free slot, then the next file that is wanted, prepare
// it, hand the slot to the calling thread; until no file is left.
void work(Shared& p) noexcept {
  const PrepareJob& job = *p.job;
  for (;;) {
    int slot = 0;
    int file = 0;
    {
      std::unique_lock<std::mutex> lock(p.mutex);
      p.slotFreed.wait(lock, [&p, &job] { return p.freeCount > 0 || p.next >= job.count || p.stop; });
      while (p.next < job.count && job.wanted && job.wanted[p.next] == 0) ++p.next;
      if (p.next >= job.count || p.stop) {
        --p.live;
        lock.unlock();
        p.slotFreed.notify_all();  // the others end too
        p.fileReady.notify_one();
        return;
      }
      file = p.next++;
      slot = p.freeSlots[--p.freeCount];
    }
    Slot& s = p.slots[slot];
    s.image = Image();  // the slot's last image, delivered: freed here, off the calling thread
    s.file = file;
    prepareFile(job, s);
    {
      std::lock_guard<std::mutex> lock(p.mutex);
      p.ready[(p.readyHead + p.readyCount) % p.slotCount] = slot;
      ++p.readyCount;
    }
    p.fileReady.notify_one();
  }
}

template <typename T>
T* newArray(int n) {
  return new (std::nothrow) T[static_cast<std::size_t>(n)];
}

}  // namespace

namespace detail {

int Preparer::reserve(int count, int threads) {
  // At most one worker per file, and one per core when the caller leaves
  // it to us.
  int wanted = threads;
  if (wanted <= 0) {
    const unsigned cores = std::thread::hardware_concurrency();
    wanted = cores == 0 ? 1 : cores > 1024 ? 1024 : static_cast<int>(cores);
  }
  if (wanted > count) wanted = count;
  threads_ = wanted;
  slots_.reset(newArray<Slot>(wanted));
  freeSlots_.reset(newArray<int>(wanted));
  ready_.reset(newArray<int>(wanted));
  workers_.reset(newArray<std::thread>(wanted));
  if (!slots_ || !freeSlots_ || !ready_ || !workers_) return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
  return 1;
}

void Preparer::run(const PrepareJob& job, FileDelivery& delivery) {
  int pending = 0;
  for (int i = 0; i < job.count; ++i)
    if (!job.wanted || job.wanted[i] != 0) ++pending;

  Shared p;
  p.job = &job;
  p.slots = slots_.get();
  p.slotCount = threads_;
  p.freeSlots = freeSlots_.get();
  for (int s = 0; s < threads_; ++s) p.freeSlots[s] = s;
  p.freeCount = threads_;
  p.ready = ready_.get();

  // One slot allows no overlap: the calling thread would only wait for a
  // lone worker, so with one thread it prepares the files itself.
  int started = 0;
  if (pending > 1 && threads_ > 1) {
    for (; started < threads_ && started < pending; ++started) {
      {
        std::lock_guard<std::mutex> lock(p.mutex);
        ++p.live;
      }
      try {
        workers_[started] = std::thread(work, std::ref(p));
      } catch (...) {
        std::lock_guard<std::mutex> lock(p.mutex);
        --p.live;
        break;  // go on with the workers there are
      }
    }
  }

  if (started == 0) {
    // One thread, or no worker could be started: this thread does each
    // file in turn.
    if (!delivery.begin(job)) return;
    Slot& slot = slots_[0];
    for (int i = 0; i < job.count; ++i) {
      if (job.wanted && job.wanted[i] == 0) continue;
      slot.file = i;
      if (!delivery.inTurn(job, slot)) break;
    }
    return;
  }

  bool wanted = delivery.begin(job);
  bool stopped = false;
  for (;;) {
    if (!wanted && !stopped) {
      stopped = true;
      {
        std::lock_guard<std::mutex> lock(p.mutex);
        p.stop = true;
      }
      p.slotFreed.notify_all();
    }
    int slot = 0;
    {
      std::unique_lock<std::mutex> lock(p.mutex);
      p.fileReady.wait(lock, [&p] { return p.readyCount > 0 || p.live == 0; });
      if (p.readyCount == 0) break;  // every file taken is delivered, the workers ended
      slot = p.ready[p.readyHead];
      p.readyHead = (p.readyHead + 1) % p.slotCount;
      --p.readyCount;
    }
    // Every file taken is delivered, wanted or not.
    if (!delivery.deliver(slots_[slot])) wanted = false;
    {
      std::lock_guard<std::mutex> lock(p.mutex);
      p.freeSlots[p.freeCount++] = slot;
    }
    p.slotFreed.notify_one();
  }
  for (int w = 0; w < started; ++w) workers_[w].join();
}

}  // namespace detail

}  // namespace tavix
