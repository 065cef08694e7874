// The few C library calls the tests make that Windows spells otherwise.
#ifndef TAVIX_TEST_PORTABLE_H
#define TAVIX_TEST_PORTABLE_H

#include <cstdlib>

#if defined(_WIN32)
// The C runtime's environment, which getenv reads (the library's
// VIEWING_GAMMA included).
inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && std::getenv(name)) return 0;
  return _putenv_s(name, value);
}
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
#endif

// Skips the case, with the reason printed, on Windows, which lacks what it
// needs: `what` names the mechanism ("an address-space limit", ...).
#if defined(_WIN32)
#define TAVIX_TEST_SKIP_ON_WINDOWS(what) GTEST_SKIP() << "needs " what ", which Windows has not"
#else
#define TAVIX_TEST_SKIP_ON_WINDOWS(what) static_cast<void>(0)
#endif

#endif  // TAVIX_TEST_PORTABLE_H
