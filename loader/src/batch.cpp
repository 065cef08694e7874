// Many textures at once: the files are prepared (decoded, fitted, alpha
// synthesised, levels halved) on worker threads and uploaded on the calling
// thread, the one that owns the GL context, each as soon as it is ready.
//
// Workers make no GL call and touch no module state: what a load reads of
// the caches and settings is settled on the calling thread first and handed
// to them as one LoadSettings. At most one prepared image per slot exists
// at once, and there are as many slots as worker threads asked for: a
// worker takes a free slot before it starts a file, and the calling thread
// gives the slot back once the image is in the GL. The worker that takes
// the slot next frees that image, so that freeing costs the GL thread nothing.
#include "internal.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace tavix {

using namespace detail;

namespace {

constexpr std::size_t kMessageBytes = 256;

// Where one file is prepared and how that went: the image waiting for its
// upload, or the reason preparing it failed.
struct Slot {
  Image image;
  int file = -1;             // index into the batch's paths
  int prepared = 0;          // 1: image holds the pixels to upload
  bool closeFailed = false;  // fclose failed after preparing
  LoadError reason = LOAD_ERROR_NONE;
  char message[kMessageBytes] = {};
};

// A message kept in `to`, cut to fit.
void copyMessage(char (&to)[kMessageBytes], const char* from) {
  std::size_t length = from ? std::strlen(from) : 0;
  if (length > kMessageBytes - 1) length = kMessageBytes - 1;
  if (length != 0) std::memcpy(to, from, length);
  to[length] = '\0';
}

// The calling thread's reason for its last failure, kept in `slot`.
void keepReason(Slot& slot) {
  slot.reason = lastLoadError();
  copyMessage(slot.message, lastLoadErrorMessage());
}

// What loadPngFile does around the core, with the core's GL part left out:
// open, prepare, close. Runs on a worker thread (or, without one, on the
// calling thread); writes only `slot` and the file's ImageInfo.
void prepareFile(const char* path, const LoadOptions& options, ImageInfo* info,
                 LoadSettings settings, Slot& slot) {
  slot.prepared = 0;
  slot.closeFailed = false;
  slot.reason = LOAD_ERROR_NONE;
  slot.message[0] = '\0';
  std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
  if (!file) {
    loadFailed(LOAD_ERROR_CANNOT_OPEN);
  } else {
    PngSource source{file, nullptr, 0, 0};
    slot.prepared = preparePng(source, options, info, settings, slot.image);
    slot.closeFailed = std::fclose(file) != 0;
  }
  if (!slot.prepared) keepReason(slot);
}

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

// The work shared by the workers and the calling thread, under one mutex.
struct Pipeline {
  // Fixed for the whole batch.
  const char* const* paths = nullptr;
  int count = 0;
  LoadOptions options;
  ImageInfo* infos = nullptr;
  const GLuint* names = nullptr;  // read by workers: only names of files not yet taken
  LoadSettings settings;
  Slot* slots = nullptr;
  int slotCount = 0;

  std::mutex mutex;
  std::condition_variable slotFreed;  // workers wait for a slot
  std::condition_variable fileReady;  // the calling thread waits for an image
  int next = 0;                       // the next file no worker has taken
  int* freeSlots = nullptr;           // a stack of slot indices
  int freeCount = 0;
  int* ready = nullptr;  // a ring of prepared slots, oldest first
  int readyHead = 0;
  int readyCount = 0;
};

// A worker: take a free slot, then the next file with a texture object,
// prepare it, hand the slot to the calling thread; until no file is left.
void work(Pipeline& p) noexcept {
  for (;;) {
    int slot = 0;
    int file = 0;
    {
      std::unique_lock<std::mutex> lock(p.mutex);
      p.slotFreed.wait(lock, [&p] { return p.freeCount > 0 || p.next >= p.count; });
      while (p.next < p.count && p.names[p.next] == 0) ++p.next;
      if (p.next >= p.count) {
        lock.unlock();
        p.slotFreed.notify_all();  // the others end too
        return;
      }
      file = p.next++;
      slot = p.freeSlots[--p.freeCount];
    }
    Slot& s = p.slots[slot];
    s.image = Image();  // the slot's last image, uploaded: freed here, off the GL thread
    s.file = file;
    prepareFile(p.paths[file], p.options, p.infos ? &p.infos[file] : nullptr,
                p.settings, s);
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

int bindBatch(const char* const* paths, int count, const LoadOptions& options, bool classicModes,
              ImageInfo* infos, GLuint* names, GLint wrap, GLint minFilter, GLint magFilter,
              int threads) {
  if (count <= 0) {
    loadSucceeded();
    return 0;
  }
  if (!paths || !names) return loadFailed(LOAD_ERROR_CANNOT_OPEN);

  // Every file with a texture object is prepared; at most one worker per
  // such file, and one per core when the caller leaves it to us.
  int wanted = threads;
  if (wanted <= 0) {
    const unsigned cores = std::thread::hardware_concurrency();
    wanted = cores == 0 ? 1 : cores > 1024 ? 1024 : static_cast<int>(cores);
  }
  if (wanted > count) wanted = count;

  // The bookkeeping first, so that running out of memory here leaves the GL
  // as it was.
  std::unique_ptr<Slot[]> slots(newArray<Slot>(wanted));
  std::unique_ptr<int[]> freeSlots(newArray<int>(wanted));
  std::unique_ptr<int[]> ready(newArray<int>(wanted));
  std::unique_ptr<std::thread[]> workers(newArray<std::thread>(wanted));
  if (!slots || !freeSlots || !ready || !workers) return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);

  // The texture objects, in paths order, each as bindPngTexture makes it.
  LastFailure last;
  int pending = 0;
  for (int i = 0; i < count; ++i) {
    names[i] = createTextureObject(wrap, magFilter, minFilter);
    if (names[i] != 0)
      ++pending;
    else
      last.note(i, LOAD_ERROR_NO_TEXTURE, nullptr);
  }
  const GLuint lastCreated = names[count - 1];

  Pipeline p;
  p.paths = paths;
  p.count = count;
  p.options = options;
  p.infos = infos;
  p.names = names;
  p.settings = workerSettings(options, classicModes);
  p.slots = slots.get();
  p.slotCount = wanted;
  p.freeSlots = freeSlots.get();
  for (int s = 0; s < wanted; ++s) p.freeSlots[s] = s;
  p.freeCount = wanted;
  p.ready = ready.get();

  // One slot allows no overlap: the calling thread would only wait for a
  // lone worker, so with one thread it prepares the files itself.
  int started = 0;
  if (pending > 1 && wanted > 1) {
    for (; started < wanted && started < pending; ++started) {
      try {
        workers[started] = std::thread(work, std::ref(p));
      } catch (...) {
        break;  // go on with the workers there are
      }
    }
  }

  int loaded = 0;
  if (started == 0) {
    // One thread, or no worker could be started: this thread loads each
    // file in turn straight into its texture object, as a single load does.
    Slot& slot = slots[0];
    for (int i = 0; i < count; ++i) {
      if (names[i] == 0) continue;
      slot.file = i;
      if (loadInTurn(paths[i], options, infos ? &infos[i] : nullptr, p.settings, names[i], slot)) {
        ++loaded;
      } else {
        names[i] = 0;
        last.note(i, slot.reason, slot.message);
      }
    }
  } else {
    for (; pending > 0; --pending) {
      int slot = 0;
      {
        std::unique_lock<std::mutex> lock(p.mutex);
        p.fileReady.wait(lock, [&p] { return p.readyCount > 0; });
        slot = p.ready[p.readyHead];
        p.readyHead = (p.readyHead + 1) % p.slotCount;
        --p.readyCount;
      }
      loaded += uploadFile(slots[slot], names, p.settings.caps, last);
      {
        std::lock_guard<std::mutex> lock(p.mutex);
        p.freeSlots[p.freeCount++] = slot;
      }
      p.slotFreed.notify_one();
    }
    for (int w = 0; w < started; ++w) workers[w].join();
  }

  // Sequential bindPngTexture calls leave the last texture they created bound.
  glBindTexture(GL_TEXTURE_2D, lastCreated);
  if (last.file >= 0)
    loadFailed(last.reason, last.message[0] != '\0' ? last.message : nullptr);
  else
    loadSucceeded();
  return loaded;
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
