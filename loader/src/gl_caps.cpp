// What the current GL context is and offers, and which formats a texture
// gets there. Every upload asks here; nothing else reads GL_VERSION,
// extension lists or the profile, and nothing else picks an internal format.
//
// The kind is found afresh on every load with the cheapest queries there
// are: GL_VERSION, and GL_CONTEXT_PROFILE_MASK where the version has it. A
// feature is asked about only when a load needs it, and only in the way the
// kind offers: glGetString(GL_EXTENSIONS) is an error in a core profile, so
// there the list is walked with glGetStringi.
#include "internal.h"

#include <cstdio>
#include <cstring>

#ifndef GL_COLOR_INDEX1_EXT
#define GL_COLOR_INDEX1_EXT 0x80E2
#define GL_COLOR_INDEX2_EXT 0x80E3
#define GL_COLOR_INDEX4_EXT 0x80E4
#define GL_COLOR_INDEX8_EXT 0x80E5
#define GL_COLOR_INDEX12_EXT 0x80E6
#define GL_COLOR_INDEX16_EXT 0x80E7
#endif

namespace tavix {
namespace detail {

namespace {

using GetStringiProc = const GLubyte*(APIENTRY*)(GLenum name, GLuint index);

const char* glText(GLenum name) {
  const GLubyte* value = glGetString(name);
  return value ? reinterpret_cast<const char*>(value) : "";
}

bool atLeast(const GlCaps& caps, int major, int minor) {
  return caps.major > major || (caps.major == major && caps.minor >= minor);
}

bool desktop(const GlCaps& caps) { return caps.kind == GlKind::Legacy || caps.kind == GlKind::Core; }

// `name` as a whole word of a space-separated list.
bool listed(const char* list, const char* name) {
  const std::size_t length = std::strlen(name);
  for (const char* p = std::strstr(list, name); p; p = std::strstr(p + 1, name))
    if ((p == list || p[-1] == ' ') && (p[length] == '\0' || p[length] == ' ')) return true;
  return false;
}

// A feature of the kind's version, or else of an extension.
bool hasFeature(const GlCaps& caps, GlFeature feature) {
  const bool gl = desktop(caps);
  switch (feature) {
    case kFeatureAnySize:
      if (gl) return atLeast(caps, 2, 0) || glExtension(caps, "GL_ARB_texture_non_power_of_two");
      return caps.kind == GlKind::Es3 || glExtension(caps, "GL_OES_texture_npot");
    case kFeatureSrgb:
      if (gl) return atLeast(caps, 2, 1) || glExtension(caps, "GL_EXT_texture_sRGB");
      return caps.kind == GlKind::Es3 || glExtension(caps, "GL_EXT_sRGB");
    case kFeatureSwizzle:
      if (!gl) return caps.kind == GlKind::Es3;
      return atLeast(caps, 3, 3) || glExtension(caps, "GL_ARB_texture_swizzle") ||
             glExtension(caps, "GL_EXT_texture_swizzle");
    case kFeatureNorm16: return gl || glExtension(caps, "GL_EXT_texture_norm16");
    case kFeatureCubeMap:
      return !gl || atLeast(caps, 1, 3) || glExtension(caps, "GL_ARB_texture_cube_map");
    case kFeatureArray:
      if (!gl) return caps.kind == GlKind::Es3;
      return atLeast(caps, 3, 0) || glExtension(caps, "GL_EXT_texture_array");
    case kFeatureLevelQuery:  // glGetTexLevelParameteriv: ES has it from 3.1 on
      return gl || atLeast(caps, 3, 1);
    default: return false;
  }
}

}  // namespace

GlCaps queryGlCaps(unsigned features) { return glCapsFor(glText(GL_VERSION), features); }

GlCaps glCapsFor(const char* version, unsigned features) {
  GlCaps caps;
  const char* numbers = version;
  static const char kEs[] = "OpenGL ES";
  const bool es = std::strncmp(version, kEs, sizeof kEs - 1) == 0;
  if (es) {
    numbers = version + sizeof kEs - 1;
    while (*numbers != '\0' && (*numbers < '0' || *numbers > '9')) ++numbers;  // "-CM ", " "
  }
  if (std::sscanf(numbers, "%d.%d", &caps.major, &caps.minor) != 2) caps.major = caps.minor = 0;
  if (es) {
    caps.kind = caps.major >= 3 ? GlKind::Es3 : GlKind::Es2;
  } else if (atLeast(caps, 3, 2)) {
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    caps.kind = (profile & GL_CONTEXT_CORE_PROFILE_BIT) != 0 ? GlKind::Core : GlKind::Legacy;
  }
  for (unsigned bit = 1; bit < kFeatureEnd; bit <<= 1)
    if ((features & bit) != 0 && hasFeature(caps, static_cast<GlFeature>(bit))) caps.features |= bit;
  if (caps.has(kFeatureCubeMap))  // the third coordinate of GL 1.2 and ES 3.0
    caps.cubeWrapR = caps.kind == GlKind::Es3 || (desktop(caps) && atLeast(caps, 1, 2)) ||
                     (caps.kind == GlKind::Es2 && glExtension(caps, "GL_OES_texture_3D"));
  if (caps.has(kFeatureArray)) {
    // glTexImage3D is GL 1.2 and ES 3.0: no GL 1.1 library exports it.
    caps.texImage3D = reinterpret_cast<TexImage3DProc>(lookupGlProc("glTexImage3D"));
    caps.texSubImage3D = reinterpret_cast<TexSubImage3DProc>(lookupGlProc("glTexSubImage3D"));
    GLint layers = 0;
    glGetIntegerv(GL_MAX_ARRAY_TEXTURE_LAYERS, &layers);
    caps.maxArrayLayers = layers;
    if (!caps.texImage3D || !caps.texSubImage3D || layers < 1) caps.features &= ~kFeatureArray;
  }
  if ((features & kFeatureGenerateMipmap) != 0) {
    // GL 3.0 and ES 2.0 have it; before that GL_EXT_framebuffer_object does.
    if (caps.kind != GlKind::Legacy || atLeast(caps, 3, 0))
      caps.generateMipmap = reinterpret_cast<GenerateMipmapProc>(lookupGlProc("glGenerateMipmap"));
    else if (glExtension(caps, "GL_EXT_framebuffer_object"))
      caps.generateMipmap =
          reinterpret_cast<GenerateMipmapProc>(lookupGlProc("glGenerateMipmapEXT"));
  }
  return caps;
}

bool glExtension(const GlCaps& caps, const char* name) {
  // GL 3.0 and later (every profile) and ES 3.0 have the indexed list; it is
  // the only one a core profile has.
  if ((desktop(caps) && caps.major >= 3) || caps.kind == GlKind::Es3) {
    auto getStringi = reinterpret_cast<GetStringiProc>(lookupGlProc("glGetStringi"));
    if (getStringi) {
      GLint count = 0;
      glGetIntegerv(GL_NUM_EXTENSIONS, &count);
      for (GLint i = 0; i < count; ++i) {
        const GLubyte* entry = getStringi(GL_EXTENSIONS, static_cast<GLuint>(i));
        if (entry && std::strcmp(reinterpret_cast<const char*>(entry), name) == 0) return true;
      }
      return false;
    }
    if (caps.kind == GlKind::Core) return false;
  }
  return listed(glText(GL_EXTENSIONS), name);
}

// One- and two-channel formats without swizzle (GL_LUMINANCE and friends)
// exist in legacy contexts and in ES 2.0; core profiles dropped them.
TextureFormat textureFormat(const GlCaps& caps, const TextureRequest& request) {
  if ((request.srgb && !caps.has(kFeatureSrgb)) || (request.sixteen && !caps.has(kFeatureNorm16)))
    return TextureFormat{};
  TextureFormat f;
  f.channels = request.channels;
  f.sampleBytes = request.sixteen ? 2 : 1;
  f.type = request.sixteen ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
  const bool alpha = request.channels == 2 || request.channels == 4;

  if (request.channels <= 2) {
    if (caps.kind == GlKind::Legacy) {
      f.format = alpha ? GL_LUMINANCE_ALPHA : GL_LUMINANCE;
      if (request.srgb)
        f.internalFormat = alpha ? GL_SLUMINANCE8_ALPHA8 : GL_SLUMINANCE8;
      else if (request.sixteen)
        f.internalFormat = alpha ? GL_LUMINANCE16_ALPHA16 : GL_LUMINANCE16;
      else
        f.internalFormat = static_cast<GLint>(f.format);
      return f;
    }
    if (caps.kind == GlKind::Es2 && !request.srgb) {
      f.format = alpha ? GL_LUMINANCE_ALPHA : GL_LUMINANCE;
      f.internalFormat = static_cast<GLint>(f.format);
      return f;
    }
    if (!request.srgb && caps.has(kFeatureSwizzle)) {
      f.format = alpha ? GL_RG : GL_RED;
      f.swizzle = alpha ? Swizzle::GreyAlpha : Swizzle::Grey;
      if (request.sixteen)
        f.internalFormat = alpha ? GL_RG16 : GL_R16;
      else
        f.internalFormat = alpha ? GL_RG8 : GL_R8;
      return f;
    }
    // No such one- or two-channel format here: grey goes up as RGB(A).
    f.channels = alpha ? 4 : 3;
  }

  const bool rgba = f.channels == 4;
  f.format = rgba ? GL_RGBA : GL_RGB;
  if (request.srgb) {
    if (caps.kind == GlKind::Es2) {
      // GL_EXT_sRGB: the format names the colour space too.
      f.format = rgba ? GL_SRGB_ALPHA_EXT : GL_SRGB_EXT;
      f.internalFormat = static_cast<GLint>(f.format);
    } else {
      f.internalFormat = rgba ? GL_SRGB8_ALPHA8 : GL_SRGB8;
    }
  } else if (request.sixteen) {
    f.internalFormat = rgba ? GL_RGBA16 : GL_RGB16;
  } else if (caps.kind == GlKind::Legacy) {
    f.internalFormat = f.channels;  // the classic component count
  } else if (caps.kind == GlKind::Es2) {
    f.internalFormat = static_cast<GLint>(f.format);  // unsized, as ES 2.0 wants
  } else {
    f.internalFormat = rgba ? GL_RGBA8 : GL_RGB8;
  }
  return f;
}

// ---- Caches of the classic loads (legacy contexts) ----
//
// Filled once per process and kept, as a GL 1.1 program expects: the
// maximum texture size, and whether palette images go up as colour-index
// textures. Only a legacy context settles the paletted decision.

std::int32_t maxTextureSize = 0;

void settleMaxTextureSize() {
  if (maxTextureSize != 0) return;
  GLint size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
  // A maximum that is not a power of two is rounded down to one, so that
  // every fitted side is a size the GL accepts.
  maxTextureSize = largestPowerOfTwoAtMost(size);
}

int palettedTextures = -1;
const char* extensionString = nullptr;
ColorTableProc colorTableProc = nullptr;

int hasGlExtension(const char* name) {
  if (!extensionString) {
    // Kept as our own copy (never freed): the GL's string lives only as long
    // as its context. Without memory for it nothing counts as listed.
    const char* gl = glText(GL_EXTENSIONS);
    char* copy = static_cast<char*>(std::malloc(std::strlen(gl) + 1));
    if (!copy) return 0;
    extensionString = std::strcpy(copy, gl);
  }
  const std::size_t length = std::strlen(name);
  for (const char* p = extensionString; *p != '\0'; ++p)
    if (std::strncmp(p, name, length) == 0 && (p[length] == '\0' || p[length] == ' ')) return 1;
  return 0;
}

void settlePalettedTextures(const char* version) {
  if (palettedTextures == -1) {
    palettedTextures = hasGlExtension("GL_EXT_paletted_texture") &&
                               std::strstr(version, "1.1.0 3Dfx Beta") == nullptr
                           ? 1
                           : 0;
  }
  if (palettedTextures != 0 && !colorTableProc) {
    colorTableProc = reinterpret_cast<ColorTableProc>(lookupGlProc("glColorTableEXT"));
    if (!colorTableProc) palettedTextures = 0;
  }
}

GLenum paletteIndexFormat(int entries) {
  switch (entries) {
    case 2: return GL_COLOR_INDEX1_EXT;
    case 4: return GL_COLOR_INDEX2_EXT;
    case 16: return GL_COLOR_INDEX4_EXT;
    case 256: return GL_COLOR_INDEX8_EXT;
    case 4096: return GL_COLOR_INDEX12_EXT;
    case 65536: return GL_COLOR_INDEX16_EXT;
    default: return 0;
  }
}

void settleGlSettings(LoadSettings& settings, unsigned features) {
  // One read of GL_VERSION serves the kind and the renderer test.
  const char* version = glText(GL_VERSION);
  settings.caps = glCapsFor(version, features);
  settleMaxTextureSize();
  settings.maxTextureSize = maxTextureSize;
  settings.palettedTextures = 0;
#if !TAVIX_GLES2
  if (settings.caps.kind == GlKind::Legacy) {
    settlePalettedTextures(version);
    settings.palettedTextures = palettedTextures;
  }
#endif
}

const char* glErrorName(GLenum error) {
  switch (error) {
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
    case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
    default: return "an unknown GL error";
  }
}

}  // namespace detail
}  // namespace tavix
