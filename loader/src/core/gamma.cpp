// The screen gamma handed to libpng, and VIEWING_GAMMA.
#include "core/boundary.h"
#include "core/settings.h"

#include <cmath>
#include <cstdio>

namespace tavix {
namespace detail {

double screenGamma = 2.2;
bool screenGammaLocked = false;

bool screenGammaFor(double viewingGamma, double* screen) {
  if (!std::isfinite(viewingGamma) || !(viewingGamma > 0.0)) return false;
  const double gamma = 2.2 / viewingGamma;
  // libpng keeps gammas as signed 32-bit fixed point (x 100000, rounded) and
  // raises an error for 0 or for one that overflows.
  const double fixed = std::floor(gamma * 100000.0 + 0.5);
  if (!(fixed >= 1.0 && fixed <= 2147483647.0)) return false;
  *screen = gamma;
  return true;
}

int readViewingGamma() {
  const char* value = std::getenv("VIEWING_GAMMA");
  if (!value) return 0;
  if (screenGammaLocked) return 0;
  double viewing = 0.0;
  if (std::sscanf(value, "%lf", &viewing) != 1) return 0;
  return screenGammaFor(viewing, &screenGamma) ? 1 : 0;
}

std::mutex& moduleSettingsMutex() {
  static std::mutex mutex;
  return mutex;
}

double takeScreenGamma() {
  std::lock_guard<std::mutex> lock(moduleSettingsMutex());
  readViewingGamma();
  return screenGamma;
}

}  // namespace detail

int setViewingGamma(double gamma) {
  return detail::atBoundary(0, [&] {
    std::lock_guard<std::mutex> lock(detail::moduleSettingsMutex());
    if (!detail::screenGammaFor(gamma, &detail::screenGamma)) return 0;
    detail::screenGammaLocked = true;
    return 1;
  }, detail::Tells::Nothing);
}

void unlockViewingGamma() {
  detail::atBoundary([&] {
    std::lock_guard<std::mutex> lock(detail::moduleSettingsMutex());
    detail::screenGammaLocked = false;
  });
}

}  // namespace tavix
