// The async queue: tickets go in from any thread, worker threads prepare
// whole images (the batch's preparing, with each ticket's own settings), and
// the GL thread uploads them step by step (SteppedUpload, in the upload
// room) within the time budgets the program hands it.
//
// One mutex guards the queue: the tickets, the tickets waiting for a worker
// and the slots. A slot holds one image from the moment a worker starts
// decoding it until a worker frees it after its upload; there are
// threads + 1 of them, which is what bounds the images in memory. A slot
// goes Free -> Decoding -> Ready -> Uploading -> Spent -> Freeing -> Free,
// from Decoding straight back to Free when preparing fails or is given up,
// and from Ready straight to Free when its ticket is cancelled (cancel frees
// the image itself). Nothing slow runs
// under the mutex: decoding, uploading and freeing images happen outside it.
#include <tavix/async.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "core/boundary.h"
#include "core/load_error.h"
#include "core/settings.h"
#include "gl/load.h"
#include "platform/files.h"
#include "gl/queue.h"
#include "gl/upload.h"

namespace tavix {

using namespace detail;

namespace detail {

std::size_t asyncBandBytesLimit = SIZE_MAX;

}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Bands below this are mostly the call's own cost: never smaller (unless a
// test asks), and not used to measure the rate.
constexpr std::size_t kMinBandBytes = std::size_t{64} << 10;
// Allocations below this say little about large ones.
constexpr std::size_t kMinMeasuredStorage = std::size_t{1} << 20;
constexpr int kMaxThreads = 1024;

enum class Phase : unsigned char { Queued, Decoding, Ready, Uploading, Done, Failed, Cancelled };

bool isPending(Phase phase) {
  return phase == Phase::Queued || phase == Phase::Decoding || phase == Phase::Ready ||
         phase == Phase::Uploading;
}

// One submit: what to load, how, and how it went.
// What a ticket's source holds.
enum class Source : unsigned char { Path, Memory, Pixels };

// The sides and samples of a pixels ticket's copy (its rows packed).
struct PixelShape {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int8_t channels = 0;
  std::int8_t bytesPerSample = 0;
};

struct Ticket {
  Phase phase = Phase::Queued;
  Source kind = Source::Path;  // the PNG's path (with its NUL), its bytes, or pixels
  PixelShape shape;            // pixels: what the copy in `source` holds
  LoadOptions options;
  GLint wrap = 0;
  GLint minFilter = 0;
  GLint magFilter = 0;
  // The module's settings when it was submitted.
  double screenGamma = 2.2;
  int colorKey[3] = {0, 0, 0};
  AlphaCallback alphaCallback = nullptr;
  Buffer source;  // the path, the bytes or the pixels, until a worker takes it
  std::size_t size = 0;
  int slot = -1;  // while decoding, ready or going up
  GLuint name = 0;
  LoadError error = LOAD_ERROR_NONE;
  ImageInfo info{};
};
static_assert(sizeof(Ticket) <= 192, "the queue costs a few hundred bytes a ticket at most");

enum class Use : unsigned char { Free, Decoding, Ready, Uploading, Spent, Freeing };

struct Slot {
  Image image;
  Use use = Use::Free;
  int ticket = -1;          // index into the tickets
  unsigned long order = 0;  // when it became ready
  // The ticket was cancelled: its worker stops decoding at the next row,
  // the GL thread stops uploading before the next step.
  std::atomic<bool> abandon{false};
};

// What loadPngFile and loadPngMemory do around the core, without the GL
// calls. Writes `info` and `image`; the reason when it fails.
bool prepareSource(const unsigned char* source, std::size_t size, Source kind,
                   const PixelShape& shape, const LoadOptions& options, LoadSettings& settings,
                   ImageInfo* info, Image& image, LoadError* reason) {
  int ok = 0;
  if (kind == Source::Pixels) {
    const std::size_t row = static_cast<std::size_t>(shape.width) *
                            static_cast<std::size_t>(shape.channels) *
                            static_cast<std::size_t>(shape.bytesPerSample);
    ok = preparePixels(pixelSource(source, shape.width, shape.height, shape.channels,
                                   shape.bytesPerSample, row),
                       options, info, settings, image);
  } else if (kind == Source::Memory) {
    PngSource png{nullptr, source, size, 0};
    ok = preparePng(png, options, info, settings, image);
  } else {
    std::FILE* file = openForReading(reinterpret_cast<const char*>(source));
    if (!file) {
      ok = openFailed();
    } else {
      PngSource png{file, nullptr, 0, 0};
      ok = preparePng(png, options, info, settings, image);
      // A failed close after a failed load keeps the load's own reason.
      if (std::fclose(file) != 0 && ok) ok = loadFailed(LOAD_ERROR_CLOSE_FAILED);
    }
  }
  if (!ok) *reason = lastLoadError();
  return ok != 0;
}

// The options that need every feature a ticket's options may ask for.
unsigned everyFeature() {
  LoadOptions every;
  every.mipmapMode = MIP_GENERATE_GL;
  every.keepSize = true;
  every.srgb = true;
  every.keepChannels = true;
  every.keep16Bit = true;
  return featuresFor(every);
}

// The program's GL state around one call's steps: the alignments (the
// session) and the GL_TEXTURE_2D binding, taken when the first step needs
// them and put back when the call ends.
class ProgramState {
 public:
  ProgramState() = default;
  ProgramState(const ProgramState&) = delete;
  ProgramState& operator=(const ProgramState&) = delete;
  ~ProgramState() {
    if (!kept_) return;
    bindTexture2D(bound_);
    session_.end();
  }
  void keep() {
    if (kept_) return;
    kept_ = true;
    bound_ = boundTexture2D();
    session_.begin();
  }

 private:
  bool kept_ = false;
  GLuint bound_ = 0;
  UploadSession session_;
};

// The calling thread's last load reason, put back when the call ends: the
// GL thread's own loads are told about by lastLoadError(), a ticket's by
// state().
class KeepReason {
 public:
  KeepReason() : reason_(lastLoadError()) {
    std::strncpy(message_, lastLoadErrorMessage(), sizeof message_ - 1);
    message_[sizeof message_ - 1] = '\0';
  }
  KeepReason(const KeepReason&) = delete;
  KeepReason& operator=(const KeepReason&) = delete;
  ~KeepReason() { loadFailed(reason_, message_[0] != '\0' ? message_ : nullptr); }

 private:
  LoadError reason_;
  char message_[256];
};

}  // namespace

struct AsyncLoader::Queue {
  mutable std::mutex mutex;
  std::condition_variable work;      // workers: a ticket and a slot, an image to free, the end
  std::condition_variable progress;  // finish(): an image ready, a ticket ended
  std::deque<Ticket> tickets;        // ticket t is tickets[t - 1]
  std::deque<int> waiting;           // ticket indices for the workers, oldest first
  std::unique_ptr<Slot[]> slots;
  int slotCount = 0;
  int pendingCount = 0;
  unsigned long readyOrder = 0;
  bool settled = false;  // gl holds the GL settings; workers may start
  bool stopping = false;
  LoadSettings gl;
  std::unique_ptr<std::thread[]> workers;
  int workerCount = 0;

  // The GL thread's own.
  bool settledHere = false;
  GlCaps glCaps;  // the context's, as `gl` was settled from it
  SteppedUpload upload;
  int current = -1;                // the slot going up
  double bandMsPerByte = 1e-6;     // 1 GB/s until measured
  double storageMsPerByte = 1e-6;  // 1 ms a megabyte until measured
  long steps = 0;
  long levelAllocations = 0;
  double allocationMs = 0;

  bool start(int threads);
  void stop();
  int submit(const unsigned char* data, std::size_t size, Source kind, const PixelShape& shape,
             const LoadOptions& options, GLint wrap, GLint minFilter, GLint magFilter);
  bool cancel(int ticket);
  AsyncState state(int ticket, GLuint* name, ImageInfo* info, LoadError* error) const;
  int uploadFor(double budgetMs, bool whole);
  void finish();

  // Under the mutex.
  int findSlot(Use use) const;
  int nextWaiting();
  void prepare(std::unique_lock<std::mutex>& lock, int ticket, int slot);
  void freeSlot(std::unique_lock<std::mutex>& lock, int slot);
  // The workers' loop.
  void workLoop() noexcept;
  // The GL thread's.
  void settle();
  bool beginNext(ProgramState& program);
  bool endCurrent(Phase outcome, LoadError reason);
  bool decodeHere();
  std::size_t bandBytes(double budgetMs, bool whole) const;
  double expectedMs(UploadStep kind, std::size_t bytes) const;
  void measure(UploadStep kind, std::size_t bytes, double ms);
};

// ---- Any thread ----

bool AsyncLoader::Queue::start(int threads) {
  int wanted = threads;
  if (wanted <= 0) {
    const unsigned cores = std::thread::hardware_concurrency();
    wanted = cores > 1 ? static_cast<int>(cores > kMaxThreads ? kMaxThreads : cores - 1) : 1;
  }
  if (wanted > kMaxThreads) wanted = kMaxThreads;
  slots.reset(new (std::nothrow) Slot[static_cast<std::size_t>(wanted) + 1]);
  workers.reset(new (std::nothrow) std::thread[static_cast<std::size_t>(wanted)]);
  if (!slots || !workers) return false;
  // The workers wait for the mutex until the slot count is known.
  std::lock_guard<std::mutex> lock(mutex);
  for (; workerCount < wanted; ++workerCount) {
    try {
      workers[workerCount] = std::thread(&Queue::workLoop, this);
    } catch (...) {
      break;  // go on with the workers there are
    }
  }
  slotCount = workerCount + 1;
  return true;
}

int AsyncLoader::Queue::submit(const unsigned char* data, std::size_t size, Source kind,
                               const PixelShape& shape, const LoadOptions& options, GLint wrap,
                               GLint minFilter, GLint magFilter) {
  Ticket ticket;
  ticket.kind = kind;
  ticket.shape = shape;
  ticket.options = options;
  ticket.wrap = wrap;
  ticket.minFilter = minFilter;
  ticket.magFilter = magFilter;
  std::size_t bytes = kind == Source::Path ? std::strlen(reinterpret_cast<const char*>(data)) + 1
                                           : size;
  // Pixels are copied with their rows packed: `size` is then their rowBytes.
  const std::size_t packedRow = static_cast<std::size_t>(shape.width) *
                                static_cast<std::size_t>(shape.channels) *
                                static_cast<std::size_t>(shape.bytesPerSample);
  if (kind == Source::Pixels) {
    if (static_cast<std::size_t>(shape.height) > SIZE_MAX / packedRow)
      return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
    bytes = packedRow * static_cast<std::size_t>(shape.height);
  }
  ticket.source.reset(static_cast<unsigned char*>(std::malloc(bytes > 0 ? bytes : 1)));
  if (!ticket.source) return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
  if (kind == Source::Pixels) {
    for (std::int32_t y = 0; y < shape.height; ++y)
      std::memcpy(ticket.source.get() + packedRow * static_cast<std::size_t>(y),
                  data + size * static_cast<std::size_t>(y), packedRow);
  } else if (bytes > 0) {
    std::memcpy(ticket.source.get(), data, bytes);
  }
  ticket.size = bytes;
  {
    LoadSettings settings;
    takeModuleSettings(settings);
    ticket.screenGamma = settings.screenGamma;
    std::memcpy(ticket.colorKey, settings.colorKey, sizeof ticket.colorKey);
    ticket.alphaCallback = settings.alphaCallback;
  }

  std::unique_lock<std::mutex> lock(mutex);
  // More than INT_MAX tickets (some 280 GB of them) is the queue's
  // bookkeeping exhausted too.
  if (stopping || tickets.size() >= static_cast<std::size_t>(INT_MAX))
    return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
  const int index = static_cast<int>(tickets.size());
  try {
    tickets.push_back(std::move(ticket));
  } catch (...) {
    return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
  }
  try {
    waiting.push_back(index);
  } catch (...) {
    tickets.pop_back();
    return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
  }
  ++pendingCount;
  lock.unlock();
  work.notify_one();
  return index + 1;
}

bool AsyncLoader::Queue::cancel(int number) {
  // A queued ticket's path or bytes, or a ready ticket's image: freed here,
  // at once, after the mutex is let go.
  Buffer dropped;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (number < 1 || static_cast<std::size_t>(number) > tickets.size()) return false;
    Ticket& ticket = tickets[static_cast<std::size_t>(number) - 1];
    switch (ticket.phase) {
      case Phase::Queued: dropped = std::move(ticket.source); break;
      case Phase::Decoding:
      case Phase::Uploading: slots[ticket.slot].abandon.store(true); break;
      case Phase::Ready: {
        Slot& slot = slots[ticket.slot];
        dropped = std::move(slot.image.pixels);
        slot.use = Use::Free;
        slot.ticket = -1;
        ticket.slot = -1;
        work.notify_one();  // a slot is free for the next file
        break;
      }
      default: return false;
    }
    ticket.phase = Phase::Cancelled;
    --pendingCount;
  }
  progress.notify_all();
  return true;
}

AsyncState AsyncLoader::Queue::state(int number, GLuint* name, ImageInfo* info,
                                     LoadError* error) const {
  std::lock_guard<std::mutex> lock(mutex);
  if (number < 1 || static_cast<std::size_t>(number) > tickets.size()) return ASYNC_UNKNOWN;
  const Ticket& ticket = tickets[static_cast<std::size_t>(number) - 1];
  switch (ticket.phase) {
    case Phase::Done:
      if (name) *name = ticket.name;
      if (info) *info = ticket.info;
      return ASYNC_DONE;
    case Phase::Failed:
      if (info) *info = ticket.info;
      if (error) *error = ticket.error;
      return ASYNC_FAILED;
    case Phase::Cancelled: return ASYNC_CANCELLED;
    default: return ASYNC_PENDING;
  }
}

// ---- Under the mutex ----

int AsyncLoader::Queue::findSlot(Use use) const {
  for (int k = 0; k < slotCount; ++k)
    if (slots[k].use == use) return k;
  return -1;
}

// The oldest ticket still queued; cancelled ones are dropped on the way.
int AsyncLoader::Queue::nextWaiting() {
  while (!waiting.empty()) {
    const int index = waiting.front();
    waiting.pop_front();
    if (tickets[static_cast<std::size_t>(index)].phase == Phase::Queued) return index;
  }
  return -1;
}

// Prepares ticket `index` in slot `k`, the mutex let go meanwhile.
void AsyncLoader::Queue::prepare(std::unique_lock<std::mutex>& lock, int index, int k) {
  Ticket& ticket = tickets[static_cast<std::size_t>(index)];  // deque: stays put
  Slot& slot = slots[k];
  slot.use = Use::Decoding;
  slot.ticket = index;
  slot.abandon.store(false);
  ticket.phase = Phase::Decoding;
  ticket.slot = k;
  Buffer source = std::move(ticket.source);
  const std::size_t size = ticket.size;
  const Source kind = ticket.kind;
  const PixelShape shape = ticket.shape;
  const LoadOptions options = ticket.options;
  LoadSettings settings = gl;
  settings.screenGamma = ticket.screenGamma;
  std::memcpy(settings.colorKey, ticket.colorKey, sizeof settings.colorKey);
  settings.alphaCallback = ticket.alphaCallback;
  settings.abandon = &slot.abandon;
  lock.unlock();

  slot.image = Image();  // nothing of the slot's last image (its pixels are gone already)
  ImageInfo info{};
  LoadError reason = LOAD_ERROR_NONE;
  const bool ok =
      prepareSource(source.get(), size, kind, shape, options, settings, &info, slot.image, &reason);
  source.reset();
  const bool cancelled = slot.abandon.load();
  Buffer dropped;
  if (!ok || cancelled) dropped = std::move(slot.image.pixels);
  dropped.reset();

  lock.lock();
  if (ticket.phase == Phase::Cancelled) {
    // The image (unless dropped already: cancelled before the flag was read) goes now.
    ticket.slot = -1;
    freeSlot(lock, k);
    return;
  }
  ticket.info = info;
  if (!ok) {
    ticket.phase = Phase::Failed;
    ticket.error = reason;
    ticket.slot = -1;
    slot.use = Use::Free;
    slot.ticket = -1;
    --pendingCount;
  } else {
    ticket.phase = Phase::Ready;
    slot.use = Use::Ready;
    slot.order = ++readyOrder;
  }
  progress.notify_all();
}

void AsyncLoader::Queue::freeSlot(std::unique_lock<std::mutex>& lock, int k) {
  Slot& slot = slots[k];
  slot.use = Use::Freeing;
  Buffer dead = std::move(slot.image.pixels);
  lock.unlock();
  dead.reset();
  lock.lock();
  slot.use = Use::Free;
  slot.ticket = -1;
}

void AsyncLoader::Queue::workLoop() noexcept {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    if (stopping) return;
    const int spent = findSlot(Use::Spent);
    if (spent >= 0) {
      freeSlot(lock, spent);
      continue;
    }
    const int free = settled ? findSlot(Use::Free) : -1;
    const int index = free >= 0 ? nextWaiting() : -1;
    if (index < 0) {
      work.wait(lock);
      continue;
    }
    prepare(lock, index, free);
  }
}

// ---- The GL thread ----

void AsyncLoader::Queue::settle() {
  if (settledHere) return;
  settledHere = true;
  LoadSettings settings;
  settings.classicModes = false;
  settleGlSettings(settings, glCaps, everyFeature());
  {
    std::lock_guard<std::mutex> lock(mutex);
    gl = settings;
    settled = true;
  }
  work.notify_all();
}

// Takes the image that became ready first and makes its texture object.
// False when none is ready.
bool AsyncLoader::Queue::beginNext(ProgramState& program) {
  GLint wrap = 0;
  GLint minFilter = 0;
  GLint magFilter = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    int first = -1;
    for (int k = 0; k < slotCount; ++k)
      if (slots[k].use == Use::Ready && (first < 0 || slots[k].order < slots[first].order))
        first = k;
    if (first < 0) return false;
    Slot& slot = slots[first];
    Ticket& ticket = tickets[static_cast<std::size_t>(slot.ticket)];
    slot.use = Use::Uploading;
    ticket.phase = Phase::Uploading;
    wrap = ticket.wrap;
    minFilter = ticket.minFilter;
    magFilter = ticket.magFilter;
    current = first;
  }
  program.keep();
  if (!upload.begin(slots[current].image, glCaps, wrap, minFilter, magFilter))
    endCurrent(Phase::Failed, LOAD_ERROR_NO_TEXTURE);
  return true;
}

// The image going up is through: done (its name handed out), failed or
// cancelled (its texture object already deleted). Its slot is spent. True
// when the ticket is now done.
bool AsyncLoader::Queue::endCurrent(Phase outcome, LoadError reason) {
  bool drop = false;
  {
    std::unique_lock<std::mutex> lock(mutex);
    Slot& slot = slots[current];
    Ticket& ticket = tickets[static_cast<std::size_t>(slot.ticket)];
    if (ticket.phase == Phase::Cancelled) {
      drop = outcome == Phase::Done;  // cancelled after the last check
    } else if (outcome == Phase::Done) {
      ticket.phase = Phase::Done;
      ticket.name = upload.name();
      --pendingCount;
    } else {
      ticket.phase = outcome;
      ticket.error = reason;
      --pendingCount;
    }
    ticket.slot = -1;
    const int k = current;
    current = -1;
    if (workerCount == 0) {
      freeSlot(lock, k);  // no worker to hand it to
    } else {
      slot.use = Use::Spent;
      work.notify_one();
    }
  }
  progress.notify_all();
  if (drop) upload.abandon();
  return outcome == Phase::Done && !drop;
}

// Without workers: the oldest queued ticket is prepared here. False when
// there is none (or no slot is free).
bool AsyncLoader::Queue::decodeHere() {
  std::unique_lock<std::mutex> lock(mutex);
  for (int spent = findSlot(Use::Spent); spent >= 0; spent = findSlot(Use::Spent))
    freeSlot(lock, spent);
  const int free = findSlot(Use::Free);
  const int index = free >= 0 ? nextWaiting() : -1;
  if (index < 0) return false;
  prepare(lock, index, free);
  return true;
}

std::size_t AsyncLoader::Queue::bandBytes(double budgetMs, bool whole) const {
  std::size_t bytes = SIZE_MAX;
  if (!whole) {
    // About a quarter of the budget; a budget of 0 gets a band of a quarter
    // of a millisecond.
    const double ms = budgetMs * 0.25 > 0.25 ? budgetMs * 0.25 : 0.25;
    const double fits = ms / bandMsPerByte;
    bytes =
        fits >= static_cast<double>(SIZE_MAX / 2) ? SIZE_MAX / 2 : static_cast<std::size_t>(fits);
    if (bytes < kMinBandBytes) bytes = kMinBandBytes;
  }
  return bytes < asyncBandBytesLimit ? bytes : asyncBandBytesLimit;
}

double AsyncLoader::Queue::expectedMs(UploadStep kind, std::size_t bytes) const {
  const double b = static_cast<double>(bytes);
  switch (kind) {
    case UploadStep::Whole: return b * (storageMsPerByte + bandMsPerByte);
    case UploadStep::Storage: return b * storageMsPerByte;
    case UploadStep::Rows: return b * bandMsPerByte;
    case UploadStep::Generate: return std::numeric_limits<double>::infinity();
    case UploadStep::Finished: return 0;
  }
  return 0;
}

// The rates, smoothed: a band's time per byte, an allocation's.
void AsyncLoader::Queue::measure(UploadStep kind, std::size_t bytes, double ms) {
  const double perByte = ms / static_cast<double>(bytes > 0 ? bytes : 1);
  if (kind == UploadStep::Rows && bytes >= kMinBandBytes)
    bandMsPerByte = 0.7 * bandMsPerByte + 0.3 * perByte;
  else if (kind == UploadStep::Storage && bytes >= kMinMeasuredStorage)
    storageMsPerByte = 0.5 * storageMsPerByte + 0.5 * perByte;
}

int AsyncLoader::Queue::uploadFor(double budgetMs, bool whole) {
  const Clock::time_point start = Clock::now();
  if (!(budgetMs > 0)) budgetMs = 0;  // NaN too
  settle();
  KeepReason reason;
  ProgramState program;
  int done = 0;
  long taken = 0;  // steps in this call
  for (;;) {
    const double elapsed = msSince(start);
    if (taken > 0 && !whole && elapsed >= budgetMs) break;
    if (current < 0) {
      if (beginNext(program)) continue;
      // Without workers a decode is a step of its own, begun only as the
      // first of a call.
      if (workerCount > 0 || (taken > 0 && !whole) || !decodeHere()) break;
      ++taken;
      ++steps;
      continue;
    }
    program.keep();
    if (slots[current].abandon.load()) {
      upload.abandon();  // the GL frees the texture's storage: a step
      endCurrent(Phase::Cancelled, LOAD_ERROR_NONE);
      ++taken;
      ++steps;
      continue;
    }
    const std::size_t band = bandBytes(budgetMs, whole);
    std::size_t bytes = 0;
    const UploadStep kind = upload.next(band, &bytes);
    if (kind == UploadStep::Finished) {
      if (endCurrent(Phase::Done, LOAD_ERROR_NONE)) ++done;
      continue;
    }
    if (taken > 0 && !whole && elapsed + expectedMs(kind, bytes) > budgetMs) break;
    const Clock::time_point stepStart = Clock::now();
    const bool ok = upload.step(band);
    const double stepMs = msSince(stepStart);
    measure(kind, bytes, stepMs);
    ++taken;
    ++steps;
    if (kind == UploadStep::Whole || kind == UploadStep::Storage) {
      ++levelAllocations;
      allocationMs += stepMs;
    }
    if (!ok) {
      const LoadError reason = lastLoadError();
      upload.abandon();
      endCurrent(Phase::Failed, reason);
    } else if (upload.finished() && endCurrent(Phase::Done, LOAD_ERROR_NONE)) {
      ++done;
    }
  }
  return done;
}

void AsyncLoader::Queue::finish() {
  std::size_t end = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    end = tickets.size();
  }
  std::size_t from = 0;  // tickets before it have ended
  for (;;) {
    uploadFor(0, true);
    std::unique_lock<std::mutex> lock(mutex);
    while (from < end && !isPending(tickets[from].phase)) ++from;
    if (from >= end) return;
    // Wait for a worker unless there is something to upload (or, without
    // workers, to decode here).
    if (workerCount > 0 && findSlot(Use::Ready) < 0) progress.wait(lock);
  }
}

void AsyncLoader::Queue::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
    for (Ticket& ticket : tickets) {
      switch (ticket.phase) {
        case Phase::Queued: ticket.source.reset(); break;
        case Phase::Decoding: slots[ticket.slot].abandon.store(true); break;
        case Phase::Ready: slots[ticket.slot].use = Use::Spent; break;
        default: break;
      }
      if (isPending(ticket.phase)) ticket.phase = Phase::Cancelled;
    }
    pendingCount = 0;
  }
  work.notify_all();
  progress.notify_all();
  if (current >= 0) {
    upload.abandon();
    current = -1;
  }
  for (int w = 0; w < workerCount; ++w) workers[w].join();
}

// ---- The class ----

AsyncLoader::AsyncLoader(int threads) : queue_(nullptr) {
  atBoundary([&] {
    std::unique_ptr<Queue> queue(new Queue);  // its deques allocate as they are made
    if (queue->start(threads)) queue_ = queue.release();
  });
}

AsyncLoader::~AsyncLoader() {
  atBoundary([&] {
    if (!queue_) return;
    queue_->stop();
    delete queue_;
  });
}

int AsyncLoader::submit(const char* path, const LoadOptions& options, GLint wrap, GLint minFilter,
                        GLint magFilter) {
  return atBoundary(0, [&] {
    if (!path) return loadFailed(LOAD_ERROR_CANNOT_OPEN);
    if (!queue_) return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
    return queue_->submit(reinterpret_cast<const unsigned char*>(path), 0, Source::Path,
                          PixelShape(), options, wrap, minFilter, magFilter);
  });
}

int AsyncLoader::submitMemory(const void* data, std::size_t size, const LoadOptions& options,
                              GLint wrap, GLint minFilter, GLint magFilter) {
  return atBoundary(0, [&] {
    if (!data) return loadFailed(LOAD_ERROR_CANNOT_OPEN);
    if (!queue_) return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
    return queue_->submit(static_cast<const unsigned char*>(data), size, Source::Memory,
                          PixelShape(), options, wrap, minFilter, magFilter);
  });
}

int AsyncLoader::submitPixels(const void* pixels, int width, int height, int channels,
                              int bytesPerSample, std::size_t rowBytes,
                              const LoadOptions& options, GLint wrap, GLint minFilter,
                              GLint magFilter) {
  return atBoundary(0, [&] {
    if (!validPixels(pixelSource(pixels, width, height, channels, bytesPerSample, rowBytes)))
      return loadFailed(LOAD_ERROR_INVALID_MODE);
    if (!queue_) return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
    PixelShape shape;
    shape.width = width;
    shape.height = height;
    shape.channels = static_cast<std::int8_t>(channels);
    shape.bytesPerSample = static_cast<std::int8_t>(bytesPerSample);
    return queue_->submit(static_cast<const unsigned char*>(pixels), rowBytes, Source::Pixels,
                          shape, options, wrap, minFilter, magFilter);
  });
}

int AsyncLoader::upload(double budgetMilliseconds) {
  return atBoundary(0, [&] { return queue_ ? queue_->uploadFor(budgetMilliseconds, false) : 0; },
                    Tells::Nothing);
}

AsyncState AsyncLoader::state(int ticket, GLuint* name, ImageInfo* info, LoadError* error) const {
  if (name) *name = 0;
  if (error) *error = LOAD_ERROR_NONE;
  return atBoundary(ASYNC_UNKNOWN, [&] {
    return queue_ ? queue_->state(ticket, name, info, error) : ASYNC_UNKNOWN;
  }, Tells::Nothing);
}

bool AsyncLoader::cancel(int ticket) {
  return atBoundary(false, [&] { return queue_ ? queue_->cancel(ticket) : false; }, Tells::Nothing);
}

void AsyncLoader::finish() {
  atBoundary([&] {
    if (queue_) queue_->finish();
  });
}

int AsyncLoader::pending() const {
  return atBoundary(0, [&] {
    if (!queue_) return 0;
    std::lock_guard<std::mutex> lock(queue_->mutex);
    return queue_->pendingCount;
  }, Tells::Nothing);
}

namespace detail {

AsyncCounters asyncCounters(const AsyncLoader& loader) {
  AsyncCounters counters;
  const AsyncLoader::Queue* q = loader.queue_;
  if (!q) return counters;
  std::lock_guard<std::mutex> lock(q->mutex);
  counters.steps = q->steps;
  counters.levelAllocations = q->levelAllocations;
  counters.allocationMs = q->allocationMs;
  counters.workers = q->workerCount;
  for (int k = 0; k < q->slotCount; ++k) {
    if (q->slots[k].use != Use::Free) ++counters.imagesHeld;
    if (q->slots[k].use == Use::Ready) ++counters.imagesReady;
  }
  counters.uploading = q->current >= 0 ? q->upload.name() : 0;
  return counters;
}

}  // namespace detail

}  // namespace tavix
