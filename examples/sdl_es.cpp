// A PNG on screen with OpenGL ES: an SDL2 window with an OpenGL ES 2.0
// context, the picture loaded with tavix and drawn on a quad that fills the
// window, with GLSL ES shaders. The same program runs on devices that have
// only OpenGL ES (build tavix with -DTAVIX_GL_API=GLES2 there).
//
//   sdl_es PICTURE.png
//
// The window takes the picture's sides (halved until it fits in 1024 x 768).
// The program prints "Size=W,H Depth=D Alpha=A" (the file's sides and bit
// depth, the texture's alpha bits) and shows the picture until Esc is
// pressed or the window is closed: exit status 0. A file that does not load
// prints why and ends with status 1.
//
// Build it against an installed tavix with examples/CMakeLists.txt (SDL 2;
// Debian: libsdl2-dev). It links libGLESv2, which exports every ES 2.0
// entry point, so nothing needs looking up.
#include <tavix/loader.h>

#include <SDL.h>
#include <SDL_opengles2.h>

#include <cstdio>

namespace {

// Texture coordinate t = 0 is the picture's top row (tavix uploads the top
// row first), so the top of the quad takes t = 0.
const char* const kVertexShader = R"(#version 100
attribute vec2 position;
varying vec2 uv;
void main() {
  uv = vec2(position.x * 0.5 + 0.5, 0.5 - position.y * 0.5);
  gl_Position = vec4(position, 0.0, 1.0);
}
)";

const char* const kFragmentShader = R"(#version 100
precision mediump float;
varying vec2 uv;
uniform sampler2D picture;
void main() { gl_FragColor = texture2D(picture, uv); }
)";

GLuint compile(GLenum kind, const char* source) {
  const GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = "";
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    std::fprintf(stderr, "shader: %s\n", log);
  }
  return shader;
}

GLuint makeProgram() {
  const GLuint program = glCreateProgram();
  const GLuint vertex = compile(GL_VERTEX_SHADER, kVertexShader);
  const GLuint fragment = compile(GL_FRAGMENT_SHADER, kFragmentShader);
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glBindAttribLocation(program, 0, "position");
  glLinkProgram(program);
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  return ok ? program : 0;
}

int fail(const char* what, const char* why) {
  std::fprintf(stderr, "%s: %s\n", what, why);
  SDL_Quit();
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sdl_es PICTURE.png\n");
    return 2;
  }
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return fail("SDL", SDL_GetError());
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  // Hidden until it has the picture's sides.
  SDL_Window* window = SDL_CreateWindow("tavix SDL example", SDL_WINDOWPOS_UNDEFINED,
                                        SDL_WINDOWPOS_UNDEFINED, 640, 480,
                                        SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!window) return fail("SDL", SDL_GetError());
  SDL_GLContext context = SDL_GL_CreateContext(window);
  if (!context) return fail("SDL", SDL_GetError());
  SDL_GL_SetSwapInterval(1);

  // Any size and any kind of PNG; the chain of smaller levels is built by
  // tavix. GL_CLAMP_TO_EDGE is the one clamp ES has.
  tavix::ImageInfo info{};
  const GLuint texture = tavix::bindPngTexture(argv[1], tavix::MIP_BUILD_AVERAGED,
                                               tavix::ALPHA_FROM_FILE, &info, GL_CLAMP_TO_EDGE,
                                               GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR);
  if (texture == 0) return fail(argv[1], tavix::loadErrorText(tavix::lastLoadError()));
  std::printf("Size=%d,%d Depth=%d Alpha=%d\n", info.width, info.height, info.depth, info.alpha);
  std::fflush(stdout);

  int width = info.width, height = info.height;
  while (width > 1024 || height > 768) width /= 2, height /= 2;
  SDL_SetWindowSize(window, width > 0 ? width : 1, height > 0 ? height : 1);
  SDL_ShowWindow(window);

  const GLuint program = makeProgram();
  if (program == 0) return fail("GLSL ES", "the shaders do not link");
  glUseProgram(program);
  glUniform1i(glGetUniformLocation(program, "picture"), 0);
  const GLfloat corners[] = {-1, -1, 1, -1, -1, 1, 1, 1};  // a strip over the viewport
  GLuint quad = 0;
  glGenBuffers(1, &quad);
  glBindBuffer(GL_ARRAY_BUFFER, quad);
  glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(0);
  glEnable(GL_BLEND);  // a picture with alpha over the dark background
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

  for (bool running = true; running;) {
    int drawableWidth = 0, drawableHeight = 0;
    SDL_GL_GetDrawableSize(window, &drawableWidth, &drawableHeight);
    glViewport(0, 0, drawableWidth, drawableHeight);
    glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindTexture(GL_TEXTURE_2D, texture);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    SDL_GL_SwapWindow(window);

    SDL_Event event;
    if (!SDL_WaitEvent(&event)) break;
    do {
      if (event.type == SDL_QUIT ||
          (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE))
        running = false;
    } while (SDL_PollEvent(&event));
  }

  glDeleteBuffers(1, &quad);
  glDeleteProgram(program);
  glDeleteTextures(1, &texture);
  SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
