// The engine behind every load of many files: the files are prepared
// (decoded, fitted, alpha synthesised, levels halved) on worker threads and
// handed to the calling thread, the one that owns the GL context, which
// uploads them. On it: bindPngTextures here, many 2D textures at once, each
// uploaded as soon as it is ready, and the cube maps and array textures of
// cube_array.cpp.
//
// Workers make no GL call and touch no module state: what a load reads of
// the caches and settings is settled on the calling thread first and handed
// to them as one LoadSettings. At most one prepared image per slot exists
// at once, and there are as many slots as worker threads asked for: a
// worker takes a free slot before it starts a file, and the calling thread
// gives the slot back once the image is in the GL. The worker that takes
// the slot next frees that image, so that freeing costs the GL thread nothing.
#include "drivers.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace tavix {

using namespace detail;

namespace detail {

void copyMessage(char (&to)[kMessageBytes], const char* from) {
  std::size_t length = from ? std::strlen(from) : 0;
  if (length > kMessageBytes - 1) length = kMessageBytes - 1;
  if (length != 0) std::memcpy(to, from, length);
  to[length] = '\0';
}

void keepReason(Slot& slot) {
  slot.reason = lastLoadError();
  copyMessage(slot.message, lastLoadErrorMessage());
}

bool openSource(const PrepareJob& job, int i, PngSource& source) {
  source = PngSource{nullptr, nullptr, 0, 0};
  if (job.sources.paths) {
    const char* path = job.sources.paths[i];
    source.file = path ? std::fopen(path, "rb") : nullptr;
    if (!source.file) {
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

// What loadPngFile (or loadPngMemory) does around the core, with the core's
// GL calls left out: open, prepare, close. Runs on a worker thread (or,
// without one, on the calling thread).
void prepareFile(const PrepareJob& job, Slot& slot) {
  slot.prepared = 0;
  slot.closeFailed = false;
  slot.reason = LOAD_ERROR_NONE;
  slot.message[0] = '\0';
  const int i = slot.file;
  PngSource source;
  if (openSource(job, i, source)) {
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
      while (p.next < job.count && job.names && job.names[p.next] == 0) ++p.next;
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
    s.image = Image();  // the slot's last image, delivered: freed here, off the GL thread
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
    if (!job.names || job.names[i] != 0) ++pending;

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
      if (job.names && job.names[i] == 0) continue;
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

namespace {

// One thread: what bindPngTexture does after its texture object is made,
// with the batch's settings. Returns 1 when the file loaded; else the
// reason is kept in `slot`.
int loadInTurn(const char* path, const LoadOptions& options, ImageInfo* info,
               LoadSettings settings, GLuint name, Slot& slot) {
  glBindTexture(GL_TEXTURE_2D, name);
  std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
  int loaded = 0;
  if (!file) {
    loadFailed(LOAD_ERROR_CANNOT_OPEN);
  } else {
    PngSource source{file, nullptr, 0, 0};
    settings.newTexture = true;
    loaded = loadWithSettings(source, options, info, settings);
    if (std::fclose(file) != 0 && loaded) loaded = loadFailed(LOAD_ERROR_CLOSE_FAILED);
  }
  if (!loaded) keepReason(slot);
  return loaded;
}

// The last failure of the batch in paths order: what lastLoadError()
// reports on the calling thread afterwards.
struct LastFailure {
  int file = -1;
  LoadError reason = LOAD_ERROR_NONE;
  char message[kMessageBytes] = {};

  void note(int index, LoadError why, const char* text) {
    if (index < file) return;
    file = index;
    reason = why;
    copyMessage(message, text);
  }
};

// The calling thread's part for one prepared file: the upload into its
// texture object, the file's result in names, and the slot's memory freed.
// Returns 1 when the file loaded.
int uploadFile(Slot& slot, GLuint* names, const GlCaps& caps, LastFailure& last) {
  int loaded = 0;
  if (slot.prepared) {
    glBindTexture(GL_TEXTURE_2D, names[slot.file]);
    if (!uploadPrepared(slot.image, caps)) {
      keepReason(slot);
    } else if (slot.closeFailed) {
      // As loadPngFile: the image is in the texture, the load still fails.
      slot.reason = LOAD_ERROR_CLOSE_FAILED;
      slot.message[0] = '\0';
    } else {
      loaded = 1;
    }
  }
  if (!loaded) {
    names[slot.file] = 0;
    last.note(slot.file, slot.reason, slot.message);
  }
  return loaded;
}

// Every file into its own 2D texture object, in any order.
class TextureBatch final : public FileDelivery {
 public:
  TextureBatch(GLuint* names, const GlCaps& caps, LastFailure& last)
      : names_(names), caps_(caps), last_(last) {}
  int loaded = 0;

  bool deliver(Slot& slot) override {
    loaded += uploadFile(slot, names_, caps_, last_);
    return true;
  }
  // One thread: straight into the texture object, as a single load does.
  bool inTurn(const PrepareJob& job, Slot& slot) override {
    const int i = slot.file;
    if (loadInTurn(job.sources.paths[i], job.options, job.infos ? &job.infos[i] : nullptr,
                   job.settings, names_[i], slot)) {
      ++loaded;
    } else {
      names_[i] = 0;
      last_.note(i, slot.reason, slot.message);
    }
    return true;
  }

 private:
  GLuint* names_;
  const GlCaps& caps_;
  LastFailure& last_;
};

int bindBatch(const char* const* paths, int count, const LoadOptions& options, bool classicModes,
              ImageInfo* infos, GLuint* names, GLint wrap, GLint minFilter, GLint magFilter,
              int threads) {
  if (count <= 0) {
    loadSucceeded();
    return 0;
  }
  if (!paths || !names) return loadFailed(LOAD_ERROR_CANNOT_OPEN);

  // The bookkeeping first, so that running out of memory here leaves the GL
  // as it was.
  Preparer preparer;
  if (!preparer.reserve(count, threads)) return 0;

  // The texture objects, in paths order, each as bindPngTexture makes it.
  LastFailure last;
  for (int i = 0; i < count; ++i) {
    names[i] = createTextureObject(wrap, magFilter, minFilter);
    if (names[i] == 0) last.note(i, LOAD_ERROR_NO_TEXTURE, nullptr);
  }
  const GLuint lastCreated = names[count - 1];

  PrepareJob job;
  job.sources.paths = paths;
  job.count = count;
  job.options = options;
  job.infos = infos;
  job.names = names;
  job.settings = workerSettings(options, classicModes);
  TextureBatch batch(names, job.settings.caps, last);
  preparer.run(job, batch);

  // Sequential bindPngTexture calls leave the last texture they created bound.
  glBindTexture(GL_TEXTURE_2D, lastCreated);
  if (last.file >= 0) {
    loadFailed(last.reason, last.message[0] != '\0' ? last.message : nullptr);
    setLoadErrorIndex(last.file);
  } else {
    loadSucceeded();
  }
  return batch.loaded;
}

}  // namespace

int bindPngTextures(const char* const* paths, int count, MipmapMode mipmapMode, AlphaMode alphaMode,
                    ImageInfo* infos, GLuint* names, GLint wrap, GLint minFilter, GLint magFilter,
                    int threads) {
  return bindBatch(paths, count, classicOptions(mipmapMode, alphaMode), true, infos, names, wrap,
                   minFilter, magFilter, threads);
}

int bindPngTextures(const char* const* paths, int count, const LoadOptions& options,
                    ImageInfo* infos, GLuint* names, GLint wrap, GLint minFilter,
                    GLint magFilter, int threads) {
  return bindBatch(paths, count, options, false, infos, names, wrap, minFilter, magFilter,
                   threads);
}

}  // namespace tavix
