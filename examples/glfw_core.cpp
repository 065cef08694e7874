// A PNG on screen in a program of today: a GLFW window with an OpenGL 3.3
// core profile context, the picture loaded with tavix and drawn on a quad
// that fills the window, with a vertex and a fragment shader and a vertex
// array object.
//
//   glfw_core PICTURE.png
//
// The window takes the picture's sides (halved until it fits in 1024 x 768).
// The program prints "Size=W,H Depth=D Alpha=A" (the file's sides and bit
// depth, the texture's alpha bits) and shows the picture until Esc is
// pressed or the window is closed: exit status 0. A file that does not load
// prints why and ends with status 1.
//
// Build it against an installed tavix with examples/CMakeLists.txt (GLFW 3.3
// or later; Debian: libglfw3-dev). The GL entry points past 1.1 come from
// libGL's own prototypes (GL_GLEXT_PROTOTYPES), as is usual on Linux; where
// the GL library does not export them, load them with glfwGetProcAddress or
// a loader such as glad.
#define GL_GLEXT_PROTOTYPES
#include <tavix/loader.h>

#include <GL/glext.h>
#include <GLFW/glfw3.h>

#include <cstdio>

namespace {

// Texture coordinate t = 0 is the picture's top row (tavix uploads the top
// row first), so the top of the quad takes t = 0.
const char* const kVertexShader = R"(#version 330 core
layout(location = 0) in vec2 position;
out vec2 uv;
void main() {
  uv = vec2(position.x * 0.5 + 0.5, 0.5 - position.y * 0.5);
  gl_Position = vec4(position, 0.0, 1.0);
}
)";

const char* const kFragmentShader = R"(#version 330 core
in vec2 uv;
uniform sampler2D picture;
out vec4 colour;
void main() { colour = texture(picture, uv); }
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
  glLinkProgram(program);
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  return ok ? program : 0;
}

// Two triangles over the whole viewport, as a strip.
GLuint makeQuad() {
  const GLfloat corners[] = {-1, -1, 1, -1, -1, 1, 1, 1};
  GLuint vao = 0, buffer = 0;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(0);
  return vao;
}

void onKey(GLFWwindow* window, int key, int, int action, int) {
  if (key == GLFW_KEY_ESCAPE && action == GLFW_PRESS) glfwSetWindowShouldClose(window, GLFW_TRUE);
}

void onError(int, const char* description) { std::fprintf(stderr, "GLFW: %s\n", description); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: glfw_core PICTURE.png\n");
    return 2;
  }
  glfwSetErrorCallback(onError);
  if (!glfwInit()) return 1;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);  // shown once it has the picture's sides
  GLFWwindow* window = glfwCreateWindow(640, 480, "tavix GLFW example", nullptr, nullptr);
  if (!window) {
    glfwTerminate();
    return 1;
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);

  // Any size and any kind of PNG; the chain of smaller levels is built by
  // tavix, and GL_CLAMP_TO_EDGE keeps the borders clean.
  tavix::ImageInfo info{};
  const GLuint texture = tavix::bindPngTexture(argv[1], tavix::MIP_BUILD_AVERAGED,
                                               tavix::ALPHA_FROM_FILE, &info, GL_CLAMP_TO_EDGE,
                                               GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR);
  if (texture == 0) {
    std::fprintf(stderr, "%s: %s\n", argv[1], tavix::loadErrorText(tavix::lastLoadError()));
    glfwTerminate();
    return 1;
  }
  std::printf("Size=%d,%d Depth=%d Alpha=%d\n", info.width, info.height, info.depth, info.alpha);
  std::fflush(stdout);

  int width = info.width, height = info.height;
  while (width > 1024 || height > 768) width /= 2, height /= 2;
  glfwSetWindowSize(window, width > 0 ? width : 1, height > 0 ? height : 1);
  glfwSetKeyCallback(window, onKey);
  glfwShowWindow(window);

  const GLuint program = makeProgram();
  if (program == 0) {
    std::fprintf(stderr, "the shaders do not link\n");
    glfwTerminate();
    return 1;
  }
  const GLuint quad = makeQuad();
  glUseProgram(program);
  glUniform1i(glGetUniformLocation(program, "picture"), 0);
  glEnable(GL_BLEND);  // a picture with alpha over the dark background
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

  while (!glfwWindowShouldClose(window)) {
    int fbWidth = 0, fbHeight = 0;
    glfwGetFramebufferSize(window, &fbWidth, &fbHeight);
    glViewport(0, 0, fbWidth, fbHeight);
    glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindVertexArray(quad);
    glBindTexture(GL_TEXTURE_2D, texture);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glfwSwapBuffers(window);
    glfwWaitEvents();
  }

  glDeleteTextures(1, &texture);
  glDeleteProgram(program);
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
