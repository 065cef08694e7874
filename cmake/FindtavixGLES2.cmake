# OpenGL ES 2.0 and EGL, for tavix's ES build and the programs that link it:
#   find_package(tavixGLES2)
# gives the imported targets tavix::GLESv2 (libGLESv2 with GLES2/gl2.h) and
# tavix::EGL (libEGL with EGL/egl.h). CMake's FindOpenGL has no ES component
# before 3.27, and its OpenGL::EGL also brings libOpenGL, which a device
# without desktop GL need not have. Installed with the ES build's package.
find_path(TAVIX_GLES2_INCLUDE_DIR GLES2/gl2.h)
find_library(TAVIX_GLES2_LIBRARY NAMES GLESv2)
find_path(TAVIX_EGL_INCLUDE_DIR EGL/egl.h)
find_library(TAVIX_EGL_LIBRARY NAMES EGL)
mark_as_advanced(TAVIX_GLES2_INCLUDE_DIR TAVIX_GLES2_LIBRARY TAVIX_EGL_INCLUDE_DIR
                 TAVIX_EGL_LIBRARY)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(tavixGLES2
  REQUIRED_VARS TAVIX_GLES2_LIBRARY TAVIX_GLES2_INCLUDE_DIR TAVIX_EGL_LIBRARY
                TAVIX_EGL_INCLUDE_DIR)

if(tavixGLES2_FOUND)
  if(NOT TARGET tavix::GLESv2)
    add_library(tavix::GLESv2 UNKNOWN IMPORTED)
    set_target_properties(tavix::GLESv2 PROPERTIES
      IMPORTED_LOCATION "${TAVIX_GLES2_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${TAVIX_GLES2_INCLUDE_DIR}")
  endif()
  if(NOT TARGET tavix::EGL)
    add_library(tavix::EGL UNKNOWN IMPORTED)
    set_target_properties(tavix::EGL PROPERTIES
      IMPORTED_LOCATION "${TAVIX_EGL_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${TAVIX_EGL_INCLUDE_DIR}")
  endif()
endif()
