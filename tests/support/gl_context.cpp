/*
 * Makes and switches between the GL contexts the tests run in, one per kind at most, driven by a
 * table of kinds. The process's own context is created once, from the environment, after the
 * overrides are set and the window system opened; every other kind is made on first demand and
 * kept. A new context is accepted only if its GL_VERSION fits its table row. The kind made current
 * last is remembered, and the helpers that give expected formats and wrap modes answer for it.
 */
#include "gl_context.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl_context_native.h"

#ifndef GL_RGB8
#define GL_RGB8 0x8051
#endif
#ifndef GL_RGBA8
#define GL_RGBA8 0x8058
#endif
#ifndef GL_CLAMP
// The ES headers do not define GL_CLAMP, yet createdWrap compares against it in every build.
#define GL_CLAMP 0x2900
#endif
#ifndef GL_CLAMP_TO_EDGE
#define GL_CLAMP_TO_EDGE 0x812F
#endif

namespace tavix_test {

namespace {

// Rows must stand in the order of ContextKind, because about() and the `made` array index by the
// enum's value.
constexpr KindInfo kKinds[] = {
    {ContextKind::Compat, "compat", nullptr, nullptr, false, 0, 0, false, 3, 2},
    {ContextKind::Gl21, "gl21", "MESA_GL_VERSION_OVERRIDE", "2.1", false, 0, 0, false, 2, 1},
    {ContextKind::Core33, "core33", "MESA_GL_VERSION_OVERRIDE", "3.3", false, 3, 3, true, 3, 3},
    {ContextKind::Core45, "core45", nullptr, nullptr, false, 4, 5, true, 4, 5},
    {ContextKind::Es20, "es20", "MESA_GLES_VERSION_OVERRIDE", "2.0", true, 2, 0, false, 2, 0},
    {ContextKind::Es30, "es30", "MESA_GLES_VERSION_OVERRIDE", "3.0", true, 3, 0, false, 3, 0},
    {ContextKind::Es32, "es32", nullptr, nullptr, true, 3, 2, false, 3, 2},
    // For contexts that lack a feature: the extensions they hide.
    {ContextKind::Gl20, "gl20", "MESA_GL_VERSION_OVERRIDE", "2.0", false, 0, 0, false, 2, 0},
    {ContextKind::Gl14, "gl14", "MESA_GL_VERSION_OVERRIDE", "1.4", false, 0, 0, false, 1, 4,
     "-GL_ARB_texture_non_power_of_two -GL_EXT_texture_sRGB -GL_EXT_framebuffer_object"},
    {ContextKind::Core32, "core32", "MESA_GL_VERSION_OVERRIDE", "3.2", false, 3, 2, true, 3, 2,
     "-GL_ARB_texture_swizzle -GL_EXT_texture_swizzle"},
    {ContextKind::Es20Pot, "es20pot", "MESA_GLES_VERSION_OVERRIDE", "2.0", true, 2, 0, false, 2, 0,
     "-GL_OES_texture_npot"},
    {ContextKind::Gl21NoArray, "gl21noarray", "MESA_GL_VERSION_OVERRIDE", "2.1", false, 0, 0,
     false, 2, 1, "-GL_EXT_texture_array"},
    {ContextKind::Gl31Fc, "gl31fc", "MESA_GL_VERSION_OVERRIDE", "3.1FC", false, 0, 0, true, 3, 1},
};
constexpr std::size_t kKindCount = sizeof kKinds / sizeof kKinds[0];

const KindInfo& about(ContextKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

// At most one context of each kind per process, and beside each the
// read-back's context sharing its objects.
struct Made {
  native::Context context = nullptr;
  native::Context reader = nullptr;
  // Framebuffer objects are not shared between contexts, so these names belong to `reader` and are
  // kept per kind.
  SharedReader objects;
};
std::array<Made, kKindCount> made;
ContextKind ownKind = ContextKind::Compat;
ContextKind currentKind = ContextKind::Compat;

// Kinds with an override must match exactly, so gl21 takes only 2.1; the others accept their
// version or later, so compat (3.2) takes 4.5. For ES the ten-character prefix is skipped before
// the numbers are read.
bool versionIsTheKinds(const KindInfo& k, const char* version) {
  static const char kEs[] = "OpenGL ES ";
  const bool es = std::strncmp(version, kEs, sizeof kEs - 1) == 0;
  int major = 0;
  int minor = 0;
  if (es != k.es ||
      std::sscanf(es ? version + sizeof kEs - 1 : version, "%d.%d", &major, &minor) != 2)
    return false;
  const bool exact = k.overrideVariable != nullptr;
  if (exact ? major != k.major || minor != k.minor
            : major < k.major || (major == k.major && minor < k.minor))
    return false;
  if (es) return true;
  const bool core = std::strstr(version, "(Core Profile)") != nullptr;
  const bool compatibility = std::strstr(version, "(Compatibility Profile)") != nullptr;
  // Profiles exist from GL 3.2 on, so a legacy context below that needs no profile mark: 3.1 gives
  // 31 and passes, while 4.5 without the compatibility mark gives 45 and is refused.
  return k.core ? core : !core && (compatibility || major * 10 + minor < 32);
}

bool makeCurrent(ContextKind kind) {
  if (!native::makeCurrent(made[static_cast<std::size_t>(kind)].context)) return false;
  currentKind = kind;
  return true;
}

// A context of `k` made current and checked; false (and nothing kept) when
// the window system refuses it or its GL_VERSION is not the kind's.
bool makeKind(const KindInfo& k) {
  Made& m = made[static_cast<std::size_t>(k.kind)];
  // Stored before the check, since makeCurrent finds the context through `made`.
  m.context = native::create(k, nullptr);
  if (!m.context) return false;
  const GLubyte* version = nullptr;
  if (makeCurrent(k.kind)) version = glGetString(GL_VERSION);
  const char* text = version ? reinterpret_cast<const char*>(version) : "";
  if (versionIsTheKinds(k, text)) return true;
  std::fprintf(stderr, "tavix tests: a %s context says GL_VERSION \"%s\"\n", k.name, text);
  // EGL puts off destroying a context while it is current, so it is released first.
  native::makeCurrent(nullptr);
  native::destroy(m.context);
  m.context = nullptr;
  return false;
}

// The kind TAVIX_TEST_CONTEXT names (unset: the build's default); null for
// a name that is none.
const KindInfo* requestedKind() {
  const char* name = std::getenv("TAVIX_TEST_CONTEXT");
  // An empty variable counts as unset.
  if (!name || *name == '\0') name = TAVIX_GLES2 ? "es32" : "compat";
  for (const KindInfo& k : kKinds)
    if (std::strcmp(k.name, name) == 0) return &k;
  return nullptr;
}

bool createOwnContext() {
  const KindInfo* own = requestedKind();
  if (!own) {
    std::fprintf(stderr, "tavix tests: TAVIX_TEST_CONTEXT=%s names no context kind\n",
                 std::getenv("TAVIX_TEST_CONTEXT"));
    return false;
  }
  ownKind = own->kind;
  // The order matters: the overrides have to be in the environment before the driver starts, and a
  // failed step stops the later ones.
  return native::applyOverrides(*own) && native::open() && makeKind(*own);
}

}  // namespace

bool ensureGlContext() {
  // Creation is tried once per process; a failure is remembered, and every later call returns
  // false.
  static const bool ready = createOwnContext();
  return ready && makeCurrent(ownKind);
}

bool useContext(ContextKind kind) {
  // Also sets ownKind, which the override test below reads.
  if (!ensureGlContext()) return false;
  if (made[static_cast<std::size_t>(kind)].context) return makeCurrent(kind);
  // With an override in the environment, every context of that API gets it
  // (and some cannot be made at all).
  if (about(kind).overrideVariable || about(ownKind).overrideVariable) return false;
  if (makeKind(about(kind))) return true;
  // The failed attempt may have left no context current and currentKind changed; this restores
  // both.
  ensureGlContext();
  return false;
}

ContextKind testContextKind() { return currentKind; }

std::vector<ContextKind> kindsOfThisRun() {
  const KindInfo* own = requestedKind();
  if (!own) return {ContextKind::Compat};
  if (own->kind == ContextKind::Compat)
    return {ContextKind::Compat, ContextKind::Core45, ContextKind::Es32};
  return {own->kind};
}

const char* contextKindName(ContextKind kind) { return about(kind).name; }

bool isLegacyKind(ContextKind kind) { return !about(kind).es && !about(kind).core; }
// True for gl31fc as well, whose row has the core flag set.
bool isCoreKind(ContextKind kind) { return about(kind).core; }
bool isEsKind(ContextKind kind) { return about(kind).es; }
bool isEs2Kind(ContextKind kind) { return about(kind).es && about(kind).major == 2; }
bool hasLevelQuery(ContextKind kind) {
  const KindInfo& k = about(kind);
  // For ES, 3.2 gives 32 and passes, 3.0 gives 30 and does not.
  return !k.es || k.major * 10 + k.minor >= 31;
}

GLint classicInternalFormat(int components) {
  const bool rgba = components == 4;
  const KindInfo& k = about(testContextKind());
  if (isLegacyKind(k.kind)) return components;
  if (k.es && k.major == 2) return rgba ? GL_RGBA : GL_RGB;
  return rgba ? GL_RGBA8 : GL_RGB8;
}

GLint createdWrap(GLint wrap) {
  return wrap == GL_CLAMP && !isLegacyKind(testContextKind()) ? GL_CLAMP_TO_EDGE : wrap;
}

bool inSharedContext(const std::function<void(SharedReader&)>& read) {
  Made& m = made[static_cast<std::size_t>(currentKind)];
  if (!m.context) return false;
  if (!m.reader) m.reader = native::create(about(currentKind), m.context);
  // Calls the native function directly, so currentKind stays the test's kind while `read` runs.
  if (!m.reader || !native::makeCurrent(m.reader)) return false;
  read(m.objects);
  return native::makeCurrent(m.context);
}

}  // namespace tavix_test
