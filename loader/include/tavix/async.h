// tavix: loading textures while the program keeps drawing.
//
//   #include <tavix/async.h>
//   tavix::AsyncLoader loader;                  // worker threads: one per core, less one
//   int wall = loader.submit("wall.png", tavix::LoadOptions(), GL_REPEAT, GL_LINEAR, GL_LINEAR);
//   for (;;) {                                  // the render loop, on the GL thread
//     drawScene();
//     loader.upload(4.0);                       // at most about 4 ms of uploads this frame
//     GLuint name = 0;
//     if (loader.state(wall, &name, nullptr, nullptr) == tavix::ASYNC_DONE) useTexture(name);
//     swapBuffers();
//   }
//
// bindPngTextures decodes on worker threads too, but blocks until every file
// is in. An AsyncLoader is a queue instead: files (or PNGs in memory) go in
// from any thread, worker threads decode them, and the thread that owns the
// GL context hands the loader a time budget now and then (once a frame, say)
// in which it uploads what is ready, in steps small enough that no frame is
// late. Each file gets a ticket, through which any thread can follow it.
//
// Threads:
// - The thread that owns the GL context (the "GL thread") constructs and
//   destroys the loader and calls upload() and finish(). The GL settings are
//   settled there, once, in the first upload() or finish(): the context's
//   kind and what it offers, GL_MAX_TEXTURE_SIZE, the paletted-texture
//   decision (see loader.h). Workers start decoding only after that.
// - submit(), submitMemory(), state(), cancel() and pending() may be called
//   from any thread, at the same time; they never call the GL.
// - `threads` worker threads (0 or less: one per core, as
//   std::thread::hardware_concurrency tells, less one for the GL thread; at
//   least 1, at most 1024) open, decode, fit, synthesise alpha and, for the chain modes,
//   halve every level. They make no GL call. A worker that cannot be started
//   is done without; with none at all, upload() and finish() decode on the
//   GL thread themselves, one file as one step (see upload()), so frames
//   then wait for whole decodes.
//
// What a ticket becomes:
// - A done ticket's texture is, texel for texel and level for level, what
//   bindPngTexture(path, options, &info, wrap, minFilter, magFilter) (or
//   bindPngMemory, or bindPixelsTexture for submitPixels) would have made
//   at the moment of the submit: the same
//   sides, internal format, levels, wrap and filters (GL_CLAMP becomes
//   GL_CLAMP_TO_EDGE outside legacy contexts, as createTextureObject does),
//   and the same ImageInfo. The texture then belongs to the program: the
//   loader never deletes it, not even in its destructor.
// - A failed ticket has the reason that single call would have given
//   (LOAD_ERROR_CANNOT_OPEN, _NOT_PNG, _DAMAGED, _INVALID_MODE, _TOO_LARGE,
//   _UNSUPPORTED, _OUT_OF_MEMORY, _CLOSE_FAILED, ...), and no texture
//   object: one is made only once the image is decoded. A failure to close
//   the file fails the ticket with LOAD_ERROR_CLOSE_FAILED before anything
//   is uploaded. When the GL refuses an upload (it cannot allocate the
//   storage, say), the ticket fails with LOAD_ERROR_GL_REFUSED and its
//   partial texture object is deleted. libpng's messages still go to
//   standard error.
// - The settings a ticket uses are those in force when it was submitted:
//   VIEWING_GAMMA is read then (as every load reads it, so the screen gamma
//   it sets stays), and the screen gamma, the colour key and the alpha
//   callback are taken then. Changing them afterwards changes only later
//   submits. The settings are read and set under one lock, so submits on
//   any threads may run while the GL thread makes single loads or calls the
//   setters.
// - The alpha callback (ALPHA_FROM_CALLBACK) is called on the worker
//   threads, for several images at once: it must be thread-safe.
//
// Memory:
// - At most threads + 1 images exist at once, decoded or being decoded: one
//   for each worker, plus the one the GL thread is uploading, however many
//   tickets are queued. A decoded image waits for its upload in memory;
//   uploaded images are freed by the workers, not on the GL thread (freeing
//   a 48 MB image takes about 10 ms here).
// - The queue itself keeps about 130 bytes a ticket, for every ticket
//   handed out (so that its state can always be asked) until the loader is
//   destroyed, plus a queued file's path or a queued memory or pixels
//   ticket's copy of its bytes (see submitMemory, submitPixels) until its
//   decoding ends.
#ifndef TAVIX_ASYNC_H
#define TAVIX_ASYNC_H

#include <tavix/loader.h>

#include <cstddef>

namespace tavix {

class AsyncLoader;
namespace detail {  // the queue's counters, for the loader's own tests and benchmark
struct AsyncCounters;
AsyncCounters asyncCounters(const AsyncLoader& loader);
}  // namespace detail

// A ticket's state. Tickets the loader never handed out (0, negative ones,
// ones above the last one handed out) are ASYNC_UNKNOWN.
enum AsyncState {
  ASYNC_UNKNOWN,    // no such ticket
  ASYNC_PENDING,    // queued, being decoded, decoded and waiting, or going up
  ASYNC_DONE,       // every level is up; the texture name is the program's
  ASYNC_FAILED,     // it failed, with the reason a single load would give
  ASYNC_CANCELLED,  // cancel() took it back before it was done
};

class AsyncLoader {
 public:
  // Starts the worker threads (0 or less: one per core, less one; at least
  // 1, at most 1024). Call it on the GL thread. No exception leaves it (nor
  // any member): when a thread cannot be started the loader works with
  // fewer, down to none.
  TAVIX_API explicit AsyncLoader(int threads = 0);
  // On the GL thread. Cancels every pending ticket (as cancel() does, and
  // deletes the texture object of the one going up), waits for the
  // workers, which stop decoding at their next row, and frees everything.
  // Textures of done tickets belong to the program and are never deleted.
  TAVIX_API ~AsyncLoader();
  AsyncLoader(const AsyncLoader&) = delete;
  AsyncLoader& operator=(const AsyncLoader&) = delete;

  // Any thread. Queues the file at `path` for a texture made as
  // bindPngTexture(path, options, &info, wrap, minFilter, magFilter) makes
  // it; the path is copied. Returns a ticket > 0 (tickets count up from 1,
  // in submit order), or 0 when refused: a null path, no memory for the
  // queue's entry, or more than INT_MAX tickets. A refused submit sets the
  // calling thread's lastLoadError(): LOAD_ERROR_CANNOT_OPEN for a null
  // path, else LOAD_ERROR_OUT_OF_MEMORY; an accepted one leaves it alone.
  // Options are checked when the file is decoded: invalid modes fail the
  // ticket, as a single load fails. A ticket whose decode runs out of
  // memory (on a worker, or in anything the C++ library throws there)
  // fails with LOAD_ERROR_OUT_OF_MEMORY; a worker never ends the process.
  TAVIX_API int submit(const char* path, const LoadOptions& options, GLint wrap, GLint minFilter,
             GLint magFilter);
  // Any thread. The same with the `size` bytes of a PNG at `data`, as
  // bindPngMemory takes them. The bytes are COPIED before the call returns:
  // the caller may free them at once. (Borrowing them would save the copy,
  // but a worker decoding a ticket just cancelled may still be reading
  // them, and the caller could not tell when it stops; the copy costs a
  // memcpy of the compressed bytes on the submitting thread and holds their
  // size until the ticket's decoding ends or it is cancelled.) Returns 0
  // for a null `data` (LOAD_ERROR_CANNOT_OPEN) or when the copy cannot be
  // allocated (LOAD_ERROR_OUT_OF_MEMORY), as submit tells it.
  TAVIX_API int submitMemory(const void* data, std::size_t size, const LoadOptions& options, GLint wrap,
                   GLint minFilter, GLint magFilter);

  // Any thread. The same for the program's own pixels, as
  // bindPixelsTexture takes them (<tavix/loader.h>): the ticket's texture is
  // what that call would make at the moment of the submit. The pixels are
  // COPIED before the call returns (their rows packed, padding left out),
  // for the reason submitMemory copies, so the program may change or free
  // them at once; the copy is held until the ticket's decoding ends or it is
  // cancelled. Returns 0 for pixels bindPixelsTexture would refuse (null, a
  // side below 1, channels outside 1..4, bytesPerSample not 1 or 2, rowBytes
  // below a row) or when the copy cannot be allocated.
  TAVIX_API int submitPixels(const void* pixels, int width, int height, int channels,
                             int bytesPerSample, std::size_t rowBytes, const LoadOptions& options,
                             GLint wrap, GLint minFilter, GLint magFilter);

  // GL thread. Uploads what is ready for about `budgetMilliseconds`, one
  // step at a time, and returns how many textures became done in the call.
  // - It returns within the budget plus at most one step: a step is begun
  //   only while the time it is expected to take fits in what is left of
  //   the budget (the first step of a call excepted), and the loader stops
  //   once the budget is spent.
  // - Steps: a small level goes up whole in one step. A larger one has its
  //   storage allocated once (one step: the GL's allocation, which nobody
  //   can divide; on Mesa's llvmpipe 33-60 ms for a fresh 4096 x 4096
  //   level, 8-15 ms for 2048 x 2048, much less where freed memory is
  //   reused), then its rows go up in horizontal bands with
  //   glTexSubImage2D. A band is sized from the upload rate the loader
  //   measures (time per byte, smoothed) to take about a quarter of the
  //   budget (at least 64 KiB, at least one row). glGenerateMipmap
  //   (MIP_GENERATE_GL) is one step too. An allocation is begun only where
  //   its expected time fits or as the first step of a call, glGenerateMipmap
  //   only as the first step, and no band is started after either once the
  //   budget is spent. Without workers, decoding a file is one step as well
  //   (the first of a call). A paletted texture (legacy contexts with
  //   GL_EXT_paletted_texture; always a single level) goes up whole, colour
  //   table and indices, in one step: its indices take a byte a pixel.
  // - Deleting the partial texture object of a ticket cancelled while going
  //   up is a step of its own.
  // - Bands go up straight from the decoded image in memory. Through a pixel
  //   buffer object they were no faster on Mesa's llvmpipe, where such a
  //   buffer is plain memory the GL copies from as it would from ours
  //   (bench_async measures it), so none is used.
  // - A budget of 0 (or less, or NaN) does exactly one step, so progress
  //   never stops.
  // - Images go up one at a time, in the order they became ready; a
  //   texture's name is handed out (ASYNC_DONE) only when all its levels
  //   are up (and its mipmaps generated and swizzle set).
  // - GL state: the texture being uploaded is bound while its steps run;
  //   the GL_TEXTURE_2D binding of the active unit, GL_PACK_ALIGNMENT and
  //   GL_UNPACK_ALIGNMENT are as the program left them when the call
  //   returns. Errors the program left queued on the GL are taken off the
  //   queue, as single loads do. lastLoadError() on the GL thread keeps
  //   telling about its own last load: a ticket's reason is in state().
  TAVIX_API int upload(double budgetMilliseconds);

  // Any thread. The ticket's state. `name`, `info` and `error` may each be
  // null. *name is the texture name when done and 0 for every other state.
  // *error is the reason when failed, else LOAD_ERROR_NONE. *info is written
  // for done and failed tickets only: the ImageInfo the single load would
  // have written (fields that load never reached are 0).
  TAVIX_API AsyncState state(int ticket, GLuint* name, ImageInfo* info, LoadError* error) const;

  // Any thread. Takes a pending ticket back: true when it was pending and is
  // now ASYNC_CANCELLED (for good, with name 0); false for done, failed,
  // cancelled or unknown tickets. A cancelled ticket leaves no texture
  // object and its memory is freed at once: a queued ticket's path or copy
  // of bytes, or its decoded image waiting for upload, by this call; an
  // image being decoded by its worker at its next row (or, for an
  // interlaced file, once the passes are decoded), and the partial texture
  // object of one going up by the GL thread in its next upload(), finish()
  // or the destructor.
  TAVIX_API bool cancel(int ticket);

  // GL thread. Uploads everything submitted so far, waiting for the workers
  // as needed, levels whole (no bands); blocks until every ticket handed out
  // before the call is done, failed or cancelled. Returns at once when
  // nothing is pending.
  TAVIX_API void finish();

  // Any thread. Tickets submitted and neither done, failed nor cancelled.
  TAVIX_API int pending() const;

 private:
  friend detail::AsyncCounters detail::asyncCounters(const AsyncLoader& loader);
  struct Queue;
  Queue* queue_;  // null when even it could not be allocated: then every submit is refused
};

}  // namespace tavix

#endif  // TAVIX_ASYNC_H
