// The GL entry points past GL 1.1 that the tests call themselves. On
// Windows opengl32 exports GL 1.1 alone: there each name below stands for
// a pointer that loadGlFunctions() fills from wglGetProcAddress once a
// context is current. Elsewhere the GL library exports them all and this
// header adds nothing. Included by gl_context.h and readback.h, after the
// GL headers.
#ifndef TAVIX_TEST_GL_FUNCTIONS_H
#define TAVIX_TEST_GL_FUNCTIONS_H

#include <tavix/loader.h>  // the build's GL headers

#if defined(_WIN32)
#include <GL/glext.h>

// X(name, pointer type) for each entry point.
#define TAVIX_TEST_GL_FUNCTIONS(X) \
  X(glActiveTexture, PFNGLACTIVETEXTUREPROC) \
  X(glAttachShader, PFNGLATTACHSHADERPROC) \
  X(glBindAttribLocation, PFNGLBINDATTRIBLOCATIONPROC) \
  X(glBindBuffer, PFNGLBINDBUFFERPROC) \
  X(glBindFramebuffer, PFNGLBINDFRAMEBUFFERPROC) \
  X(glBindRenderbuffer, PFNGLBINDRENDERBUFFERPROC) \
  X(glBindSampler, PFNGLBINDSAMPLERPROC) \
  X(glBindVertexArray, PFNGLBINDVERTEXARRAYPROC) \
  X(glBufferData, PFNGLBUFFERDATAPROC) \
  X(glCheckFramebufferStatus, PFNGLCHECKFRAMEBUFFERSTATUSPROC) \
  X(glCompileShader, PFNGLCOMPILESHADERPROC) \
  X(glCreateProgram, PFNGLCREATEPROGRAMPROC) \
  X(glCreateShader, PFNGLCREATESHADERPROC) \
  X(glDeleteBuffers, PFNGLDELETEBUFFERSPROC) \
  X(glDeleteFramebuffers, PFNGLDELETEFRAMEBUFFERSPROC) \
  X(glDeleteProgram, PFNGLDELETEPROGRAMPROC) \
  X(glDeleteRenderbuffers, PFNGLDELETERENDERBUFFERSPROC) \
  X(glDeleteSamplers, PFNGLDELETESAMPLERSPROC) \
  X(glDeleteShader, PFNGLDELETESHADERPROC) \
  X(glDeleteVertexArrays, PFNGLDELETEVERTEXARRAYSPROC) \
  X(glDisableVertexAttribArray, PFNGLDISABLEVERTEXATTRIBARRAYPROC) \
  X(glEnableVertexAttribArray, PFNGLENABLEVERTEXATTRIBARRAYPROC) \
  X(glFramebufferRenderbuffer, PFNGLFRAMEBUFFERRENDERBUFFERPROC) \
  X(glFramebufferTexture2D, PFNGLFRAMEBUFFERTEXTURE2DPROC) \
  X(glFramebufferTextureLayer, PFNGLFRAMEBUFFERTEXTURELAYERPROC) \
  X(glGenBuffers, PFNGLGENBUFFERSPROC) \
  X(glGenFramebuffers, PFNGLGENFRAMEBUFFERSPROC) \
  X(glGenRenderbuffers, PFNGLGENRENDERBUFFERSPROC) \
  X(glGenSamplers, PFNGLGENSAMPLERSPROC) \
  X(glGenVertexArrays, PFNGLGENVERTEXARRAYSPROC) \
  X(glGetProgramiv, PFNGLGETPROGRAMIVPROC) \
  X(glGetShaderInfoLog, PFNGLGETSHADERINFOLOGPROC) \
  X(glGetShaderiv, PFNGLGETSHADERIVPROC) \
  X(glGetStringi, PFNGLGETSTRINGIPROC) \
  X(glGetUniformLocation, PFNGLGETUNIFORMLOCATIONPROC) \
  X(glGetVertexAttribPointerv, PFNGLGETVERTEXATTRIBPOINTERVPROC) \
  X(glGetVertexAttribiv, PFNGLGETVERTEXATTRIBIVPROC) \
  X(glLinkProgram, PFNGLLINKPROGRAMPROC) \
  X(glRenderbufferStorage, PFNGLRENDERBUFFERSTORAGEPROC) \
  X(glSamplerParameteri, PFNGLSAMPLERPARAMETERIPROC) \
  X(glShaderSource, PFNGLSHADERSOURCEPROC) \
  X(glTexStorage2D, PFNGLTEXSTORAGE2DPROC) \
  X(glTexSubImage3D, PFNGLTEXSUBIMAGE3DPROC) \
  X(glUniform1f, PFNGLUNIFORM1FPROC) \
  X(glUniform1i, PFNGLUNIFORM1IPROC) \
  X(glUniform2f, PFNGLUNIFORM2FPROC) \
  X(glUniform3f, PFNGLUNIFORM3FPROC) \
  X(glUseProgram, PFNGLUSEPROGRAMPROC) \
  X(glVertexAttribPointer, PFNGLVERTEXATTRIBPOINTERPROC)

namespace tavix_test {
// Declares one pointer per list entry: X(glUseProgram, PFNGLUSEPROGRAMPROC) gives extern
// PFNGLUSEPROGRAMPROC glUseProgramPointer. gl_functions.cpp expands the same list for the
// definitions and the lookups, so one new line in the list covers all three; the name still needs
// its own #define below.
#define TAVIX_TEST_GL_POINTER(name, type) extern type name##Pointer;
// Operands of ## and # are not macro-expanded first, so the list still works in gl_functions.cpp,
// where the GL names are already macros. A helper that handed name on to a further macro would
// expand it to the qualified pointer, and the pasting would break.
TAVIX_TEST_GL_FUNCTIONS(TAVIX_TEST_GL_POINTER)
#undef TAVIX_TEST_GL_POINTER
// Looks every entry point up in the current context. Those the context's
// GL has not (glGetStringi in GL 2.1, say) are null: the tests call them
// only in the kinds that have them.
void loadGlFunctions();
}  // namespace tavix_test

// From here on the preprocessor replaces the plain name everywhere, so the GL headers must come
// first: a prototype parsed later would have its name rewritten. The tavix_test:: qualifier lets
// calls work outside the namespace. Each pointer is null until loadGlFunctions() has run;
// native::makeCurrent runs it after every successful switch to a context, because with WGL an
// address belongs to the context it was looked up in.
#define glActiveTexture tavix_test::glActiveTexturePointer
#define glAttachShader tavix_test::glAttachShaderPointer
#define glBindAttribLocation tavix_test::glBindAttribLocationPointer
#define glBindBuffer tavix_test::glBindBufferPointer
#define glBindFramebuffer tavix_test::glBindFramebufferPointer
#define glBindRenderbuffer tavix_test::glBindRenderbufferPointer
// Sampler objects need GL 3.3, ES 3.0 or ARB_sampler_objects, so this pointer and its gen, delete
// and parameter companions may be null in older kinds.
#define glBindSampler tavix_test::glBindSamplerPointer
// A core context refuses to draw without a vertex array object bound, while a GL 2.1 context may
// lack this call.
#define glBindVertexArray tavix_test::glBindVertexArrayPointer
#define glBufferData tavix_test::glBufferDataPointer
#define glCheckFramebufferStatus tavix_test::glCheckFramebufferStatusPointer
#define glCompileShader tavix_test::glCompileShaderPointer
#define glCreateProgram tavix_test::glCreateProgramPointer
#define glCreateShader tavix_test::glCreateShaderPointer
#define glDeleteBuffers tavix_test::glDeleteBuffersPointer
#define glDeleteFramebuffers tavix_test::glDeleteFramebuffersPointer
#define glDeleteProgram tavix_test::glDeleteProgramPointer
#define glDeleteRenderbuffers tavix_test::glDeleteRenderbuffersPointer
#define glDeleteSamplers tavix_test::glDeleteSamplersPointer
#define glDeleteShader tavix_test::glDeleteShaderPointer
#define glDeleteVertexArrays tavix_test::glDeleteVertexArraysPointer
#define glDisableVertexAttribArray tavix_test::glDisableVertexAttribArrayPointer
#define glEnableVertexAttribArray tavix_test::glEnableVertexAttribArrayPointer
#define glFramebufferRenderbuffer tavix_test::glFramebufferRenderbufferPointer
#define glFramebufferTexture2D tavix_test::glFramebufferTexture2DPointer
#define glFramebufferTextureLayer tavix_test::glFramebufferTextureLayerPointer
#define glGenBuffers tavix_test::glGenBuffersPointer
#define glGenFramebuffers tavix_test::glGenFramebuffersPointer
#define glGenRenderbuffers tavix_test::glGenRenderbuffersPointer
#define glGenSamplers tavix_test::glGenSamplersPointer
#define glGenVertexArrays tavix_test::glGenVertexArraysPointer
#define glGetProgramiv tavix_test::glGetProgramivPointer
#define glGetShaderInfoLog tavix_test::glGetShaderInfoLogPointer
#define glGetShaderiv tavix_test::glGetShaderivPointer
// A core context rejects glGetString(GL_EXTENSIONS); extension names are read there by index
// through this call.
#define glGetStringi tavix_test::glGetStringiPointer
#define glGetUniformLocation tavix_test::glGetUniformLocationPointer
// Macros match whole tokens, so the define of glVertexAttribPointer below leaves this longer name
// alone.
#define glGetVertexAttribPointerv tavix_test::glGetVertexAttribPointervPointer
#define glGetVertexAttribiv tavix_test::glGetVertexAttribivPointer
#define glLinkProgram tavix_test::glLinkProgramPointer
#define glRenderbufferStorage tavix_test::glRenderbufferStoragePointer
#define glSamplerParameteri tavix_test::glSamplerParameteriPointer
#define glShaderSource tavix_test::glShaderSourcePointer
// Storage made by this call is immutable: a later glTexImage2D on the same texture fails, so
// another size or format needs a new texture object.
#define glTexStorage2D tavix_test::glTexStorage2DPointer
// Dates from GL 1.2, so even this early call is outside what opengl32 exports.
#define glTexSubImage3D tavix_test::glTexSubImage3DPointer
#define glUniform1f tavix_test::glUniform1fPointer
#define glUniform1i tavix_test::glUniform1iPointer
#define glUniform2f tavix_test::glUniform2fPointer
#define glUniform3f tavix_test::glUniform3fPointer
#define glUseProgram tavix_test::glUseProgramPointer
// The doubled suffix is intended: the list macros paste Pointer onto a name that already ends in
// it. The spelling must match the pasted one exactly, or calls name an undeclared variable.
#define glVertexAttribPointer tavix_test::glVertexAttribPointerPointer
#endif  // _WIN32

#endif  // TAVIX_TEST_GL_FUNCTIONS_H
