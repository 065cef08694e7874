// tavix demo viewer: loads "Stunt.png" from the working directory into a
// texture with one tavix call, prints what the loader reports, and shows the
// picture on a square turning about the vertical axis, one degree per idle
// tick. Keys: Esc quits; every other key is ignored.
#include <GL/freeglut.h>
#include <GL/glu.h>
#include <tavix/loader.h>

#include <cstdio>
#include <cstdlib>

namespace {

int spinAngle = 0;  // whole degrees, 0 to 359

void display() {
  glClear(GL_COLOR_BUFFER_BIT);
  glLoadIdentity();
  glTranslatef(0.0f, 0.0f, -10.0f);
  glRotatef(static_cast<GLfloat>(spinAngle), 0.0f, 1.0f, 0.0f);
  glBegin(GL_QUADS);
  // Front face, counter-clockwise as seen from the viewer; t = 0 is the top
  // edge, matching the loader's top-row-first pixels.
  glTexCoord2f(1, 1); glVertex3f(2, -2, 0);
  glTexCoord2f(1, 0); glVertex3f(2, 2, 0);
  glTexCoord2f(0, 0); glVertex3f(-2, 2, 0);
  glTexCoord2f(0, 1); glVertex3f(-2, -2, 0);
  // Back face, clockwise from the front, so after a half turn the picture is
  // upright and not mirrored.
  glTexCoord2f(1, 1); glVertex3f(-2, -2, 0);
  glTexCoord2f(1, 0); glVertex3f(-2, 2, 0);
  glTexCoord2f(0, 0); glVertex3f(2, 2, 0);
  glTexCoord2f(0, 1); glVertex3f(2, -2, 0);
  glEnd();
  glutSwapBuffers();
}

void reshape(int width, int height) {
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // A window shrunk to no height keeps an aspect of 1 rather than dividing by zero.
  const double aspect = height > 0 ? static_cast<double>(width) / static_cast<double>(height) : 1.0;
  gluPerspective(30.0, aspect, 1.0, 100.0);
  glMatrixMode(GL_MODELVIEW);
  display();
}

void keyboard(unsigned char key, int, int) {
  if (key == 27) {
    glutDestroyWindow(glutGetWindow());
    std::exit(0);
  }
}

void idle() {
  spinAngle = (spinAngle + 1) % 360;
  glutPostRedisplay();
}

}  // namespace

int main(int, char**, char**) {
  // freeglut must be initialised before a window exists; the program's own
  // arguments are not handed to it.
  int glutArgc = 1;
  char glutName[] = "tavix-demo";
  char* glutArgv[] = {glutName, nullptr};
  glutInit(&glutArgc, glutArgv);

  glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE);
  glutInitWindowSize(300, 300);
  glutCreateWindow("tavix test");

  tavix::ImageInfo info{};
  const GLuint texture = tavix::bindPngTexture("Stunt.png", 0, tavix::ALPHA_NONE, &info,
                                               GL_CLAMP, GL_NEAREST, GL_NEAREST);
  if (texture == 0) {
    std::puts("Can't load file");
    std::exit(1);
  }
  std::printf("Size=%i,%i Depth=%i Alpha=%i\n", info.width, info.height, info.depth, info.alpha);
  std::fflush(stdout);  // seen at once when stdout is a pipe or a file, not at exit

  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
  glEnable(GL_CULL_FACE);
  glColor3f(1.0f, 1.0f, 1.0f);

  glutKeyboardFunc(keyboard);
  glutIdleFunc(idle);
  glutDisplayFunc(display);
  glutReshapeFunc(reshape);
  glutMainLoop();
  return 0;
}
