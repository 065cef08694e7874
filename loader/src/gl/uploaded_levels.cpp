// The levels tavix uploaded, kept for contexts that cannot tell a level's
// sides and format (ES 2.0 and 3.0 have no glGetTexLevelParameteriv), so
// that saving a texture there knows what to read. Written by the upload
// room's one call at the end of an upload, and only in such contexts; read
// by the save room.
#include <iterator>
#include <new>
#include <unordered_map>
#include <vector>

#include "gl/upload.h"

namespace tavix {
namespace detail {

namespace {

// Level i of a texture at index i; a width of 0 marks a level not known.
using Levels = std::vector<UploadedLevel>;

std::unordered_map<GLuint, Levels>& table() {
  static std::unordered_map<GLuint, Levels> levels;
  return levels;
}

// The table grows with every texture tavix loads, and GLs hand out new
// names rather than reuse deleted ones: each time it has doubled, the names
// the current context no longer knows as textures are dropped.
std::size_t sweepAt = 64;

void dropDeletedTextures() {
  auto& levels = table();
  for (auto it = levels.begin(); it != levels.end();)
    it = glIsTexture(it->first) ? std::next(it) : levels.erase(it);
  sweepAt = levels.size() * 2 > 64 ? levels.size() * 2 : 64;
}

}  // namespace

void rememberUploadedLevel(GLuint texture, GLint level, const UploadedLevel& sides) {
  if (level < 0) return;
  try {
    Levels& levels = table()[texture];
    if (levels.size() <= static_cast<std::size_t>(level))
      levels.resize(static_cast<std::size_t>(level) + 1);
    levels[static_cast<std::size_t>(level)] = sides;
    if (table().size() >= sweepAt) dropDeletedTextures();
  } catch (const std::bad_alloc&) {
    // Without memory for the record the level stays unknown: a save of it
    // fails as for a texture tavix did not load.
    forgetUploadedLevels(texture);
  }
}

bool uploadedLevel(GLuint texture, GLint level, UploadedLevel* out) {
  const auto it = table().find(texture);
  if (it == table().end() || level < 0 || static_cast<std::size_t>(level) >= it->second.size())
    return false;
  *out = it->second[static_cast<std::size_t>(level)];
  return out->width > 0;
}

void forgetUploadedLevels(GLuint texture) { table().erase(texture); }

void rememberUploadedLevels(const Plan& plan, const GlCaps& caps, bool uploaded) {
  if (plan.paletted || readBackFor(caps).levelQuery) return;
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  if (bound <= 0) return;
  const GLuint texture = static_cast<GLuint>(bound);
  // The levels the loader made, or with glGenerateMipmap the GL's own
  // chain, whose sides halve with the remainder dropped.
  const int count = plan.generate ? chainLength(plan.levels[0], true) : plan.levelCount;
  LevelSides sides = plan.levels[0];
  for (int k = 0; k < count; ++k) {
    if (k > 0) sides = plan.generate ? halvedSides(sides, true) : plan.levels[k];
    const GLint level = plan.firstLevel + k;
    if (uploaded) {
      rememberUploadedLevel(texture, level,
                            UploadedLevel{sides.width, sides.height, plan.format.code});
    } else if (UploadedLevel known; uploadedLevel(texture, level, &known)) {
      rememberUploadedLevel(texture, level, UploadedLevel{});
    }
  }
}

}  // namespace detail
}  // namespace tavix
