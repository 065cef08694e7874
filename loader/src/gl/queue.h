// The async queue's insides (async.cpp), for tests and the benchmark.
#ifndef TAVIX_GL_QUEUE_H
#define TAVIX_GL_QUEUE_H

#include <tavix/async.h>

#include <cstddef>

#include "gl/gl.h"

namespace tavix {
namespace detail {

// The most bytes a band of the queue's uploads may hold (no limit by
// default). Tests may set it small to put band edges anywhere.
extern std::size_t asyncBandBytesLimit;

// What the queue has done so far and holds now, for tests and the benchmark.
struct AsyncCounters {
  long steps = 0;             // upload steps on the GL thread
  long levelAllocations = 0;  // of them, levels whose storage was made (whole or alone)
  double allocationMs = 0;    // the time those steps took
  int imagesHeld = 0;         // slots holding an image (or about to)
  int imagesReady = 0;        // of them, decoded and waiting for the GL thread
  int workers = 0;            // worker threads running
  GLuint uploading = 0;       // the texture object going up, or 0
};

}  // namespace detail
}  // namespace tavix

#endif  // TAVIX_GL_QUEUE_H
