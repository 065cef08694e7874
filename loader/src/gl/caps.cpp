// What the current GL context is and offers, and which formats a texture
// gets there. Every upload asks here; nothing else reads GL_VERSION,
// extension lists or the profile, and nothing else picks an internal format.
//
// The kind is found afresh on every load with the cheapest queries there
// are: GL_VERSION, and GL_CONTEXT_PROFILE_MASK where the version has it
// (GL_CONTEXT_FLAGS in 3.0 and 3.1, whose forward-compatible contexts are
// core ones in all but name). A
// feature is asked about only when a load needs it, and only in the way the
// kind offers: glGetString(GL_EXTENSIONS) is an error in a core profile, so
// there the list is walked with glGetStringi.
#include "gl/caps.h"

#include <cstdio>
#include <cstring>

// Names an ES header (or GL 1.1 one) may lack.
#ifndef GL_SRGB
#define GL_SRGB 0x8C40
#define GL_SRGB_ALPHA 0x8C42
#endif
#ifndef GL_SLUMINANCE
#define GL_SLUMINANCE 0x8C46
#define GL_SLUMINANCE_ALPHA 0x8C44
#endif
#ifndef GL_LUMINANCE8
#define GL_LUMINANCE8 0x8040
#define GL_LUMINANCE8_ALPHA8 0x8045
#endif

#if !TAVIX_GLES2 && !defined(GL_COLOR_INDEX1_EXT)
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
  } else if (atLeast(caps, 3, 0)) {
    // GL 3.0 and 3.1 have no profiles, but a forward-compatible context, and
    // a 3.1 one without GL_ARB_compatibility, has lost what 3.0 deprecated
    // (component counts as formats, GL_CLAMP, glGetString(GL_EXTENSIONS)),
    // as a core profile has.
    GLint flags = 0;
    glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
    caps.kind = GlKind::Legacy;
    if ((flags & GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT) != 0 ||
        (caps.major == 3 && caps.minor == 1 && !glExtension(caps, "GL_ARB_compatibility")))
      caps.kind = GlKind::Core;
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
TextureFormat textureFormat(const GlCaps& caps, const PixelRequest& request) {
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
std::int32_t glMaxTextureSize = 0;

void settleMaxTextureSize() {
  if (maxTextureSize != 0) return;
  GLint size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
  // A maximum that is not a power of two is rounded down to one, so that
  // every fitted side is a size the GL accepts. Textures of any size go up
  // to the maximum itself.
  maxTextureSize = largestPowerOfTwoAtMost(size);
  glMaxTextureSize = size;
}

#if !TAVIX_GLES2
// The paletted path is legacy GL alone: left out of the ES build.
int palettedTextures = -1;
const char* extensionString = nullptr;
ColorTableProc colorTableProc = nullptr;

int hasGlExtension(const char* name) {
  const char* list = extensionString;
  if (!list) {
    // Kept as our own copy (never freed): the GL's string lives only as long
    // as its context. Without memory for the copy this answer comes from
    // the GL's string itself, and a later call tries to copy it again.
    const char* gl = glText(GL_EXTENSIONS);
    char* copy = static_cast<char*>(std::malloc(std::strlen(gl) + 1));
    list = copy ? (extensionString = std::strcpy(copy, gl)) : gl;
  }
  const std::size_t length = std::strlen(name);
  for (const char* p = list; *p != '\0'; ++p)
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
#endif  // !TAVIX_GLES2

unsigned featuresFor(const LoadOptions& options) {
  unsigned features = kFeatureLevelQuery;
  if (options.keepSize) features |= kFeatureAnySize;
  if (options.srgb) features |= kFeatureSrgb;
  if (options.keepChannels) features |= kFeatureSwizzle;
  if (options.keep16Bit) features |= kFeatureNorm16;
  if (options.mipmapMode == MIP_GENERATE_GL) features |= kFeatureGenerateMipmap;
  return features;
}

std::int32_t fitTextureSize(std::int32_t n) { return fitTextureSize(n, maxTextureSize); }

// The GL's format in the target's words: its pixel format, type and swizzle.
TextureFormat planFormat(const Plan& plan) {
  TextureFormat f;
  f.channels = plan.format.channels;
  f.sampleBytes = plan.sampleBytes;
  f.internalFormat = plan.format.code;
  f.format = static_cast<GLenum>(plan.format.words[0]);
  f.type = static_cast<GLenum>(plan.format.words[1]);
  f.swizzle = static_cast<Swizzle>(plan.format.words[2]);
  return f;
}

TargetFormat targetFormat(const TextureFormat& f) {
  TargetFormat t;
  if (f.internalFormat == 0) return t;
  t.channels = f.channels;
  t.code = f.internalFormat;
  t.words[0] = f.format;
  t.words[1] = f.type;
  t.words[2] = static_cast<std::uint32_t>(f.swizzle);
  return t;
}

void glTarget(const GlCaps& caps, bool paletted, Target& target) {
  target.maxSide = maxTextureSize;
  target.maxKeptSide = glMaxTextureSize > 0 ? glMaxTextureSize : maxTextureSize;
  target.anySize = caps.has(kFeatureAnySize);
  target.generate = caps.generateMipmap != nullptr;
  target.paletted = paletted;
  target.minChannels = 0;
  target.rowAlignment = 1;
  for (int c = 1; c <= 4; ++c)
    for (int sixteen = 0; sixteen < 2; ++sixteen)
      for (int srgb = 0; srgb < 2; ++srgb) {
        const PixelRequest request{c, sixteen != 0, srgb != 0};
        target.formats[c - 1][sixteen][srgb] = targetFormat(textureFormat(caps, request));
      }
  for (int k = 0; k <= 8; ++k) {
#if !TAVIX_GLES2
    target.paletteCodes[k] = paletted ? static_cast<std::int32_t>(paletteIndexFormat(1 << k)) : 0;
#else
    target.paletteCodes[k] = 0;
#endif
  }
}

void settleGlSettings(LoadSettings& settings, GlCaps& caps, unsigned features) {
  // One read of GL_VERSION serves the kind and the renderer test.
  const char* version = glText(GL_VERSION);
  caps = glCapsFor(version, features);
  settleMaxTextureSize();
  bool paletted = false;
#if !TAVIX_GLES2
  if (caps.kind == GlKind::Legacy) {
    settlePalettedTextures(version);
    paletted = palettedTextures != 0;
  }
#endif
  glTarget(caps, paletted, settings.target);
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

// ---- Reading pixels back (the save room asks here) ----
//
// glGetTexImage reads any level in any format in legacy and core contexts;
// ES has no such call, so there a level is attached to a framebuffer and
// read with glReadPixels, which ES guarantees for GL_RGBA only (with
// GL_UNSIGNED_SHORT for 16-bit normalised attachments). A level ES cannot
// render into (luminance, GL_SRGB8) is drawn into one that it can.

namespace {

struct StoredFormatEntry {
  GLint internalFormat;
  StoredFormat stored;  // channels, 16-bit, sRGB, luminance
};
constexpr StoredFormatEntry kStoredFormats[] = {
    {3, {3}},
    {GL_RGB, {3}},
    {GL_RGB8, {3}},
    {4, {4}},
    {GL_RGBA, {4}},
    {GL_RGBA8, {4}},
    {GL_SRGB, {3, false, true}},
    {GL_SRGB8, {3, false, true}},
    {GL_SRGB_ALPHA, {4, false, true}},
    {GL_SRGB8_ALPHA8, {4, false, true}},
    {GL_RGB16, {3, true}},
    {GL_RGBA16, {4, true}},
    {GL_RED, {1}},
    {GL_R8, {1}},
    {GL_RG, {2}},
    {GL_RG8, {2}},
    {GL_R16, {1, true}},
    {GL_RG16, {2, true}},
    {1, {1, false, false, true}},
    {GL_LUMINANCE, {1, false, false, true}},
    {GL_LUMINANCE8, {1, false, false, true}},
    {2, {2, false, false, true}},
    {GL_LUMINANCE_ALPHA, {2, false, false, true}},
    {GL_LUMINANCE8_ALPHA8, {2, false, false, true}},
    {GL_SLUMINANCE, {1, false, true, true}},
    {GL_SLUMINANCE8, {1, false, true, true}},
    {GL_SLUMINANCE_ALPHA, {2, false, true, true}},
    {GL_SLUMINANCE8_ALPHA8, {2, false, true, true}},
    {GL_LUMINANCE16, {1, true, false, true}},
    {GL_LUMINANCE16_ALPHA16, {2, true, false, true}},
};

}  // namespace

StoredFormat storedFormat(GLint internalFormat) {
  for (const StoredFormatEntry& entry : kStoredFormats)
    if (entry.internalFormat == internalFormat) return entry.stored;
  return StoredFormat{};
}

ReadBack readBackFor(const GlCaps& caps) {
  ReadBack r;
  const bool gl = desktop(caps);
#if !TAVIX_GLES2
  r.texImage = gl;
#endif
  r.levelQuery = hasFeature(caps, kFeatureLevelQuery);
  r.packRows = gl || caps.kind == GlKind::Es3;
  r.packSwap = gl;
  r.packBuffer = (gl && atLeast(caps, 2, 1)) || caps.kind == GlKind::Es3;
  r.readFramebuffer = (gl && atLeast(caps, 3, 0)) || caps.kind == GlKind::Es3;
  if (caps.kind == GlKind::Es3) r.draw = DrawPass::Glsl300;
  if (caps.kind == GlKind::Es2) r.draw = DrawPass::Glsl100;
  return r;
}

bool levelAttaches(const GlCaps& caps, GLint level) {
  return level == 0 || caps.kind != GlKind::Es2 || glExtension(caps, "GL_OES_fbo_render_mipmap");
}

GLenum drawTargetFormat(const GlCaps& caps, const StoredFormat& stored) {
  const bool es3 = caps.kind == GlKind::Es3;
  if (stored.sixteen) return glExtension(caps, "GL_EXT_texture_norm16") ? GL_RGBA16 : 0;
  // Sampling an sRGB level decodes it; an sRGB target encodes it again.
  if (stored.srgb) return es3 || glExtension(caps, "GL_EXT_sRGB") ? GL_SRGB8_ALPHA8 : 0;
  return es3 || glExtension(caps, "GL_OES_rgb8_rgba8") ? GL_RGBA8 : 0;
}

namespace {

PixelRead pixelRead(GLenum format, int readChannels, const StoredFormat& stored, int channels) {
  PixelRead p;
  p.format = format;
  p.type = stored.sixteen ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
  p.sampleBytes = stored.sixteen ? 2 : 1;
  p.readChannels = readChannels;
  p.channels = channels;
  for (int i = 0; i < 4; ++i) p.pick[i] = i;
  return p;
}

}  // namespace

PixelRead texImageRead(const StoredFormat& stored, int channels) {
  if (channels >= 3) return pixelRead(channels == 4 ? GL_RGBA : GL_RGB, channels, stored, channels);
  if (stored.luminance)
    return pixelRead(channels == 2 ? GL_LUMINANCE_ALPHA : GL_LUMINANCE, channels, stored, channels);
  if (channels == 1 || stored.channels == 2)
    return pixelRead(channels == 2 ? GL_RG : GL_RED, channels, stored, channels);
  // One red channel with alpha: GL_RG would give green, so read RGBA.
  PixelRead p = pixelRead(GL_RGBA, 4, stored, 2);
  p.pick[1] = 3;
  return p;
}

PixelRead framebufferRead(const StoredFormat& stored, int channels) {
  PixelRead p = pixelRead(GL_RGBA, 4, stored, channels);
  // Red and red-green levels read as (r, 0, 0, 1) and (r, g, 0, 1); drawn
  // luminance ones as (l, l, l, 1) and (l, l, l, a).
  if (channels == 2) p.pick[1] = stored.channels == 2 && !stored.luminance ? 1 : 3;
  return p;
}

PixelRead screenRead(const GlCaps& caps, int channels) {
  const StoredFormat bytes;
  if (desktop(caps)) return pixelRead(channels == 4 ? GL_RGBA : GL_RGB, channels, bytes, channels);
  return pixelRead(GL_RGBA, 4, bytes, channels);
}

}  // namespace detail
}  // namespace tavix
