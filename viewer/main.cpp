// tavix-view: shows what tavix makes of PNG files.
//   tavix-view FILE...
// Each file is loaded with tavix at its own size (LoadOptions::keepSize) and
// drawn flat over a grey checkerboard so that alpha shows (blended). The
// window takes level 0's sides, scaled down with the aspect kept where they
// would not fit the screen, but is never smaller than 256 x 256. The picture
// starts at "fit": scaled down to the window with the aspect kept (never
// up) and centred, so a smaller picture is drawn at 1:1 in the window's
// middle. Zoomed, it is drawn at a power of two from 1/64x to 64x; where it
// is no larger than the window along a side it is centred along that side,
// elsewhere it covers the window, leaving no gap at either end. Magnified
// texels are sharp blocks of pixels (GL_NEAREST); a minified picture is
// sampled with the chain mode's filter (GL_NEAREST, or
// GL_NEAREST_MIPMAP_NEAREST within the level shown). The viewer starts on
// the first file that loads, with the file's own alpha, as a single level,
// upright, at fit.
//
// Keys:
//   Right, Left  next, previous file, wrapping round at the ends, at fit (the
//                window takes the new file's sides). A file that fails to
//                load is skipped: its reason goes to standard error and into
//                the title of the file shown instead.
//   a            the next alpha mode, in this order: "file alpha"
//                (ALPHA_FROM_FILE), "no alpha" (ALPHA_NONE), "colour key"
//                (ALPHA_COLOR_KEY with the loader's default key, black), then
//                the rules computed from the colour: "sum", "sum/2", "sum/3",
//                "squares", "squares/2", "squares/3", "magnitude" (ALPHA_SUM
//                to ALPHA_MAGNITUDE), and round to "file alpha". The callback
//                mode is left out: its default callback makes every pixel
//                opaque, which "no alpha" shows already.
//   m            the next chain mode: "single level", "averaged chain"
//                (MIP_BUILD_AVERAGED), "subsampled chain"
//                (MIP_BUILD_SUBSAMPLED). The level shown stays where the new
//                chain has it, so the two chains compare level by level.
//   ] and [      with a chain: the next smaller, the next larger level. The
//                level is drawn alone (GL_TEXTURE_BASE_LEVEL and _MAX_LEVEL)
//                where the picture is, each texel a block of pixels.
//   f            upside down and back: the file is loaded again with
//                flipVertically, so texture coordinate t = 0 addresses the
//                picture's bottom row; the picture is drawn with t = 0 at its
//                top edge as always, so it stands on its head.
//   s            saves a screenshot of the window (RGB) beside the file with
//                savePngScreenshot: FILE-view.png, or FILE-view-N.png with
//                the first N from 2 that names no file yet (FILE is the path
//                without ".png"). Its name goes to standard error and into
//                the title.
//   i            prints one line to standard output:
//                  PATH: Size=W,H Depth=D Alpha=A Texture=TWxTH Levels=L
//                  Format=F Time=T ms
//                the ImageInfo (sides and depth as stored in the file, alpha
//                bits, level 0's sides as loaded, the levels loaded, the
//                internal format, e.g. "3 (RGB)") and the load's time.
//   + (or =), -  zoom in, out: twice, half the scale, keeping the picture's
//                point at the window's centre where it is (within the rule
//                above). From fit they go to the nearest power of two above,
//                below the fit scale (1:1 fit gives 2x and 1/2x). Past 64x
//                and 1/64x they do nothing.
//   0            back to fit.
//   Esc, q       quits, with status 0.
// Keys change the mode of every file shown after them, not of the one only;
// a, m and f keep the zoom and where the picture is.
//
// Mouse:
//   wheel        up, down: zoom in, out as + and - do, about the pointer: the
//                texel under it stays under it.
//   left drag    moves the picture with the pointer where it is larger than
//                the window, as far as its edges (at fit, nothing moves).
//
// The title: "NAME WxH D-bit | alpha mode | chain mode[, level L of N
// (WxH)][ | flipped] | ZOOM | T ms" with the file's name, sides and depth,
// the modes, the zoom ("fit", "zoom 4x", "zoom 1/2x") and the load's time
// (the load itself and glFinish), then what the last key skipped or saved
// ("| skipped NAME: reason").
//
// Exit status: 0 after Esc or q; 1 when none of the files loads (each one's
// reason and a last line on standard error); 2 without a file (usage).
#include <GL/freeglut.h>
#include <tavix/loader.h>
#include <tavix/save.h>

#include "checkerboard.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace {

struct AlphaChoice {
  tavix::AlphaMode mode;
  const char* name;
};
constexpr AlphaChoice kAlphaChoices[] = {
    {tavix::ALPHA_FROM_FILE, "file alpha"},  {tavix::ALPHA_NONE, "no alpha"},
    {tavix::ALPHA_COLOR_KEY, "colour key"},  {tavix::ALPHA_SUM, "sum"},
    {tavix::ALPHA_SUM_HALF, "sum/2"},        {tavix::ALPHA_SUM_THIRD, "sum/3"},
    {tavix::ALPHA_SQUARES, "squares"},       {tavix::ALPHA_SQUARES_HALF, "squares/2"},
    {tavix::ALPHA_SQUARES_THIRD, "squares/3"}, {tavix::ALPHA_MAGNITUDE, "magnitude"},
};

struct ChainChoice {
  tavix::MipmapMode mode;
  const char* name;
};
constexpr ChainChoice kChainChoices[] = {
    {0, "single level"},
    {tavix::MIP_BUILD_AVERAGED, "averaged chain"},
    {tavix::MIP_BUILD_SUBSAMPLED, "subsampled chain"},
};

// Names for the internal formats a load reports; others print in hex.
struct FormatName {
  GLint format;
  const char* name;
};
constexpr FormatName kFormatNames[] = {
    {3, "3 (RGB)"},           {4, "4 (RGBA)"},           {GL_RGB, "GL_RGB"},
    {GL_RGBA, "GL_RGBA"},     {GL_RGB8, "GL_RGB8"},     {GL_RGBA8, "GL_RGBA8"},
    {GL_LUMINANCE, "GL_LUMINANCE"}, {GL_LUMINANCE_ALPHA, "GL_LUMINANCE_ALPHA"},
};

// What is shown: the file and the modes it is loaded and drawn with.
struct View {
  std::size_t file = 0;   // index into files
  std::size_t alpha = 0;  // index into kAlphaChoices
  std::size_t chain = 0;  // index into kChainChoices
  bool flipped = false;
  int level = 0;          // the level drawn (0 for a single level)
};

std::vector<const char*> files;
View view;
GLuint texture = 0;  // files[view.file] as view asks, 0 before the first load
tavix::ImageInfo info{};
double loadMilliseconds = 0.0;
std::string note;  // what the last key skipped or saved, for the title
int windowWidth = 1;
int windowHeight = 1;

constexpr int kMinWindow = 256;             // the window's smallest side
constexpr int kMinStep = -6, kMaxStep = 6;  // zooms 1/64x to 64x

// A rectangle of window pixels, x to the right and y down from the window's
// top-left corner, as GLUT gives the pointer.
struct Rect {
  int x, y, width, height;
};

// How level 0 is scaled: to fit the window, or by 2^step with its top-left
// corner at (left, top) in window pixels (fractions kept, so that zooming
// out and in again about one point comes back to the same place).
struct Zoom {
  bool fit = true;
  int step = 0;
  double left = 0.0;
  double top = 0.0;
};

Zoom zoom;
bool dragging = false;     // the left button is down
int dragX = 0, dragY = 0;  // the pointer where the drag was last seen

std::string baseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The reason the thread's last load or save failed, with libpng's or the
// GL's message where there is one.
std::string failureReason() {
  std::string reason = tavix::loadErrorText(tavix::lastLoadError());
  const char* message = tavix::lastLoadErrorMessage();
  if (message[0] != '\0') reason = reason + " (" + message + ")";
  return reason;
}

// Loads the file `wanted` names with its modes into a new texture, which
// replaces the one shown when the load succeeds. On failure the texture
// shown stays, bound.
bool load(const View& wanted) {
  tavix::LoadOptions options;
  options.mipmapMode = kChainChoices[wanted.chain].mode;
  options.alphaMode = kAlphaChoices[wanted.alpha].mode;
  options.keepSize = true;
  options.flipVertically = wanted.flipped;
  const GLint minFilter = options.mipmapMode == 0 ? GL_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
  tavix::ImageInfo loaded{};
  const auto start = std::chrono::steady_clock::now();
  GLuint name = tavix::createTextureObject(GL_CLAMP_TO_EDGE, GL_NEAREST, minFilter);
  const int ok = tavix::loadPngFile(files[wanted.file], options, &loaded);
  glFinish();
  const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
  if (!ok) {
    glDeleteTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, texture);
    return false;
  }
  glDeleteTextures(1, &texture);
  texture = name;
  info = loaded;
  loadMilliseconds = spent.count();
  return true;
}

// Draws the level view.level alone.
void selectLevel() {
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, view.level);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, view.level);
}

void updateTitle() {
  const std::string path = files[view.file];
  char text[160];
  std::snprintf(text, sizeof text, "%s %dx%d %d-bit | %s | %s", baseName(path).c_str(),
                info.width, info.height, info.depth, kAlphaChoices[view.alpha].name,
                kChainChoices[view.chain].name);
  std::string title = text;
  if (view.chain != 0) {
    GLint width = 0, height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, view.level, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, view.level, GL_TEXTURE_HEIGHT, &height);
    std::snprintf(text, sizeof text, ", level %d of %d (%dx%d)", view.level, info.levels, width,
                  height);
    title += text;
  }
  if (view.flipped) title += " | flipped";
  if (zoom.fit)
    title += " | fit";
  else if (zoom.step >= 0)
    title += " | zoom " + std::to_string(1 << zoom.step) + "x";
  else
    title += " | zoom 1/" + std::to_string(1 << -zoom.step) + "x";
  std::snprintf(text, sizeof text, " | %.2f ms", loadMilliseconds);
  title += text;
  if (!note.empty()) title += " | " + note;
  glutSetWindowTitle(title.c_str());
}

// The window takes level 0's sides, scaled down to the screen with the
// aspect kept, and at least kMinWindow on each side.
void fitWindow() {
  const double width = info.textureWidth, height = info.textureHeight;
  const double screenWidth = glutGet(GLUT_SCREEN_WIDTH), screenHeight = glutGet(GLUT_SCREEN_HEIGHT);
  double scale = 1.0;
  if (screenWidth > 0 && screenHeight > 0)
    scale = std::min({1.0, screenWidth / width, screenHeight / height});
  glutReshapeWindow(std::max(kMinWindow, static_cast<int>(std::lround(width * scale))),
                    std::max(kMinWindow, static_cast<int>(std::lround(height * scale))));
}

// Fit: level 0 scaled down to the window with the aspect kept (never up).
double fitScale() {
  return std::min({1.0, static_cast<double>(windowWidth) / info.textureWidth,
                   static_cast<double>(windowHeight) / info.textureHeight});
}

double zoomScale() { return zoom.fit ? fitScale() : std::ldexp(1.0, zoom.step); }

// A side of level 0 at the zoom, in whole pixels.
int zoomed(int side) { return std::max(1, static_cast<int>(std::lround(side * zoomScale()))); }

int toPixel(double at) { return static_cast<int>(std::floor(at + 0.5)); }

// Where the picture is drawn: centred when it fits, else where zoom puts it.
Rect pictureRect() {
  const int width = zoomed(info.textureWidth), height = zoomed(info.textureHeight);
  if (zoom.fit) return {(windowWidth - width) / 2, (windowHeight - height) / 2, width, height};
  return {toPixel(zoom.left), toPixel(zoom.top), width, height};
}

// Along one side: centred where the picture is no larger than the window,
// else covering the window, with no gap at either end.
double clampSide(double at, int size, int window) {
  if (size <= window) return (window - size) / 2;
  return std::clamp(at, static_cast<double>(window - size), 0.0);
}

void clampZoom() {
  if (zoom.fit) return;
  zoom.left = clampSide(zoom.left, zoomed(info.textureWidth), windowWidth);
  zoom.top = clampSide(zoom.top, zoomed(info.textureHeight), windowHeight);
}

// Zooms in (direction 1) or out (-1) by a power of two about window pixel
// (x, y): the point of the picture at its top-left corner stays there, as
// far as clampZoom lets it. From fit the zoom goes to the nearest power of
// two above or below the fit scale. Past 1/64x and 64x nothing changes.
void zoomAbout(int direction, int x, int y) {
  int step = zoom.step + direction;
  double left = zoom.left, top = zoom.top;
  if (zoom.fit) {
    const double fit = fitScale();
    const int below = static_cast<int>(std::floor(std::log2(fit)));  // 2^below <= fit
    step = direction > 0 ? std::max(below + 1, kMinStep)
                         : (std::ldexp(1.0, below) < fit ? below : below - 1);
    const Rect shown = pictureRect();
    left = shown.x;
    top = shown.y;
  }
  if (step < kMinStep || step > kMaxStep) return;
  const double factor = std::ldexp(1.0, step) / zoomScale();
  zoom = Zoom{false, step, x - (x - left) * factor, y - (y - top) * factor};
  clampZoom();
  updateTitle();
  glutPostRedisplay();
}

void zoomToFit() {
  zoom = Zoom{};
  updateTitle();
  glutPostRedisplay();
}

// Shows the file `wanted` names, or else the first after it (step 1) or
// before it (step -1) that loads, with the same modes. Each file that fails
// is reported on standard error and in the note. When none loads, what was
// shown stays, and the result is false.
bool show(View wanted, int step) {
  std::string skipped;
  for (std::size_t tried = 0; tried < files.size(); ++tried) {
    if (load(wanted)) {
      if (wanted.file != view.file) zoom = Zoom{};
      view = wanted;
      view.level = std::min(view.level, view.chain == 0 ? 0 : info.levels - 1);
      note = skipped;
      selectLevel();
      fitWindow();
      clampZoom();
      updateTitle();
      glutPostRedisplay();
      return true;
    }
    const std::string reason = failureReason();
    std::fprintf(stderr, "tavix-view: %s: %s\n", files[wanted.file], reason.c_str());
    skipped += (skipped.empty() ? "skipped " : "; ") + baseName(files[wanted.file]) + ": " + reason;
    const std::size_t count = files.size();
    wanted.file = step > 0 ? (wanted.file + 1) % count : (wanted.file + count - 1) % count;
    wanted.level = 0;
  }
  if (texture != 0) {
    note = "none loads: " + skipped;
    updateTitle();
  }
  return false;
}

// Another file, same modes, from its first level.
void stepFile(int step) {
  View wanted = view;
  const std::size_t count = files.size();
  wanted.file = step > 0 ? (view.file + 1) % count : (view.file + count - 1) % count;
  wanted.level = 0;
  show(wanted, step);
}

void drawScene() {
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_BLEND);
  glBegin(GL_QUADS);
  for (int y = 0; y < windowHeight; y += checkerboard::kSquare)
    for (int x = 0; x < windowWidth; x += checkerboard::kSquare) {
      const GLubyte grey = checkerboard::greyAt(x, y);
      glColor3ub(grey, grey, grey);
      glVertex2i(x, y);
      glVertex2i(x + checkerboard::kSquare, y);
      glVertex2i(x + checkerboard::kSquare, y + checkerboard::kSquare);
      glVertex2i(x, y + checkerboard::kSquare);
    }
  glEnd();

  glEnable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
  const Rect r = pictureRect();
  const int left = r.x, right = r.x + r.width;
  const int top = windowHeight - r.y, bottom = top - r.height;  // the GL counts y up
  glBegin(GL_QUADS);
  // t = 0 along the picture's top edge: the texture's first row, which is
  // the picture's top row, or its bottom row when loaded flipped.
  glTexCoord2f(0, 1); glVertex2i(left, bottom);
  glTexCoord2f(1, 1); glVertex2i(right, bottom);
  glTexCoord2f(1, 0); glVertex2i(right, top);
  glTexCoord2f(0, 0); glVertex2i(left, top);
  glEnd();
}

void display() {
  drawScene();
  glutSwapBuffers();
}

void reshape(int width, int height) {
  windowWidth = std::max(1, width);
  windowHeight = std::max(1, height);
  glViewport(0, 0, windowWidth, windowHeight);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0.0, windowWidth, 0.0, windowHeight, -1.0, 1.0);  // one unit a pixel
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  clampZoom();
}

// FILE-view.png beside the file, or FILE-view-N.png when that is taken.
std::string screenshotPath(const std::string& path) {
  std::string stem = path;
  if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".png") == 0) stem.resize(stem.size() - 4);
  std::string candidate = stem + "-view.png";
  std::error_code error;
  for (int n = 2; std::filesystem::exists(candidate, error); ++n)
    candidate = stem + "-view-" + std::to_string(n) + ".png";
  return candidate;
}

void saveScreenshot() {
  const std::string path = screenshotPath(files[view.file]);
  drawScene();  // the back buffer's contents are undefined after a swap
  glReadBuffer(GL_BACK);
  if (tavix::savePngScreenshot(path.c_str(), 0, 0, windowWidth, windowHeight, 0)) {
    std::fprintf(stderr, "tavix-view: saved %s\n", path.c_str());
    note = "saved " + baseName(path);
  } else {
    const std::string reason = failureReason();
    std::fprintf(stderr, "tavix-view: cannot save %s: %s\n", path.c_str(), reason.c_str());
    note = "cannot save " + baseName(path) + ": " + reason;
  }
  glutSwapBuffers();
  updateTitle();
}

void printInfo() {
  char format[32];
  std::snprintf(format, sizeof format, "0x%04X", static_cast<unsigned>(info.internalFormat));
  for (const FormatName& known : kFormatNames)
    if (known.format == info.internalFormat) std::snprintf(format, sizeof format, "%s", known.name);
  std::printf("%s: Size=%d,%d Depth=%d Alpha=%d Texture=%dx%d Levels=%d Format=%s Time=%.2f ms\n",
              files[view.file], info.width, info.height, info.depth, info.alpha,
              info.textureWidth, info.textureHeight, info.levels, format, loadMilliseconds);
  std::fflush(stdout);  // seen at once when stdout is a pipe or a file
}

void quit() {
  glDeleteTextures(1, &texture);
  glutDestroyWindow(glutGetWindow());
  std::exit(0);
}

void keyboard(unsigned char key, int, int) {
  View wanted = view;
  switch (key) {
    case 27:
    case 'q': quit(); return;
    case 'a':
      wanted.alpha = (view.alpha + 1) % std::size(kAlphaChoices);
      show(wanted, 1);
      return;
    case 'm':
      wanted.chain = (view.chain + 1) % std::size(kChainChoices);
      show(wanted, 1);
      return;
    case 'f':
      wanted.flipped = !view.flipped;
      show(wanted, 1);
      return;
    case ']':
    case '[': {
      const int level = view.level + (key == ']' ? 1 : -1);
      if (view.chain == 0 || level < 0 || level >= info.levels) return;
      view.level = level;
      note.clear();
      selectLevel();
      updateTitle();
      glutPostRedisplay();
      return;
    }
    case '+':
    case '=':
    case '-': zoomAbout(key == '-' ? -1 : 1, windowWidth / 2, windowHeight / 2); return;
    case '0': zoomToFit(); return;
    case 's': saveScreenshot(); return;
    case 'i': printInfo(); return;
    default: return;
  }
}

// The wheel (GLUT buttons 3 and 4, pressed and released at each notch)
// zooms about the pointer; the left button drags.
void mouse(int button, int state, int x, int y) {
  if (button == GLUT_LEFT_BUTTON) {
    dragging = state == GLUT_DOWN;
    dragX = x;
    dragY = y;
  } else if ((button == 3 || button == 4) && state == GLUT_DOWN) {
    zoomAbout(button == 3 ? 1 : -1, x, y);
  }
}

// A drag moves the picture with the pointer, as far as clampZoom lets it.
void motion(int x, int y) {
  if (!dragging) return;
  if (!zoom.fit) {
    zoom.left += x - dragX;
    zoom.top += y - dragY;
    clampZoom();
    glutPostRedisplay();
  }
  dragX = x;
  dragY = y;
}

void special(int key, int, int) {
  if (key == GLUT_KEY_RIGHT) stepFile(1);
  if (key == GLUT_KEY_LEFT) stepFile(-1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tavix-view FILE...\n");
    return 2;
  }
  files.assign(argv + 1, argv + argc);

  // The program's own arguments are files, not freeglut's options.
  int glutArgc = 1;
  char glutName[] = "tavix-view";
  char* glutArgv[] = {glutName, nullptr};
  glutInit(&glutArgc, glutArgv);
  glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE);
  glutInitWindowPosition(0, 0);
  glutInitWindowSize(256, 256);  // until the first picture gives the sides
  glutCreateWindow("tavix-view");
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);

  if (!show(View{}, 1)) {
    std::fprintf(stderr, "tavix-view: none of the %zu files loads\n", files.size());
    return 1;
  }
  glutKeyboardFunc(keyboard);
  glutSpecialFunc(special);
  glutMouseFunc(mouse);
  glutMotionFunc(motion);
  glutDisplayFunc(display);
  glutReshapeFunc(reshape);
  glutMainLoop();
  return 0;
}
