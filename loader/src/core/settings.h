// The process-wide settings every load takes when it starts: the screen
// gamma (gamma.cpp), the colour key and the alpha callback (alpha.cpp).
#ifndef TAVIX_CORE_SETTINGS_H
#define TAVIX_CORE_SETTINGS_H

#include <tavix/image.h>

#include <mutex>

namespace tavix {
namespace detail {

// ---- Module state: process lifetime, never freed, under one lock. ----

extern double screenGamma;       // display gamma handed to libpng; 2.2 at start
extern bool screenGammaLocked;   // set by setViewingGamma: VIEWING_GAMMA ignored
extern int colorKey[3];              // red, green, blue; compared by low 8 bits
extern AlphaCallback alphaCallback;  // never null

// The lock held around every read and write of the module's settings (the
// screen gamma, its lock, VIEWING_GAMMA's reading, the colour key and the
// callback): async submits take them on any thread while loads and setters
// run on others.
std::mutex& moduleSettingsMutex();
// Reads VIEWING_GAMMA into screenGamma; 1 when it changed the setting.
int readViewingGamma();
// readViewingGamma, then the screen gamma, under that lock.
double takeScreenGamma();
// 2.2 / viewingGamma into *screen when that is a screen gamma libpng accepts.
bool screenGammaFor(double viewingGamma, double* screen);

std::uint8_t defaultAlphaCallback(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

}  // namespace detail
}  // namespace tavix

#endif  // TAVIX_CORE_SETTINGS_H
