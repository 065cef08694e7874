// The loader's process-wide state put back as a fresh process has it, so
// that tests pass also when a whole test program runs in one process.
// Header-only: the recording-GL programs build the loader's sources
// themselves and link none of the support libraries.
#ifndef TAVIX_TEST_LOADER_STATE_H
#define TAVIX_TEST_LOADER_STATE_H

#include <cstdlib>

#include "portable.h"

#include "core/settings.h"
#include "gl/caps.h"

namespace tavix_test {

// The settings: no VIEWING_GAMMA, screen gamma 2.2 unlocked, black colour
// key, the default alpha callback.
inline void resetLoaderSettings() {
  unsetenv("VIEWING_GAMMA");
  tavix::detail::screenGamma = 2.2;
  tavix::detail::screenGammaLocked = false;
  tavix::setColorKey(0, 0, 0);
  tavix::setAlphaCallback(nullptr);
}

// The settings and the GL capability caches: the next load asks the GL
// again, through the window system's lookup.
inline void resetLoaderState() {
  resetLoaderSettings();
#if !TAVIX_GLES2  // the ES build has no paletted path
  std::free(const_cast<char*>(tavix::detail::extensionString));
  tavix::detail::extensionString = nullptr;
  tavix::detail::palettedTextures = -1;
  tavix::detail::colorTableProc = nullptr;
#endif
  tavix::detail::maxTextureSize = 0;
  tavix::detail::glMaxTextureSize = 0;
  tavix::setGlProcLookup(nullptr);
}

}  // namespace tavix_test

#endif
