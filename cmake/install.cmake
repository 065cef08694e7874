# Install rules: the headers, the libraries (static unless BUILD_SHARED_LIBS),
# the CMake package (find_package(tavix CONFIG) gives tavix::core,
# tavix::loader unless the build is the core alone, and tavix::vulkan where
# the Vulkan headers were found) and the pkg-config files tavix-core.pc,
# tavix.pc and tavix-vulkan.pc.
include(CMakePackageConfigHelpers)

set(TAVIX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tavix)
set(TAVIX_HEADERS ${PROJECT_SOURCE_DIR}/loader/include/tavix)
if(TAVIX_GL_API STREQUAL "NONE")
  set(TAVIX_INSTALLED_TARGETS tavix_core)
  set(TAVIX_INSTALLED_HEADERS ${TAVIX_HEADERS}/image.h ${TAVIX_HEADERS}/export.h)
else()
  set(TAVIX_INSTALLED_TARGETS tavix_core tavix_loader)
  set(TAVIX_INSTALLED_HEADERS ${TAVIX_HEADERS}/image.h ${TAVIX_HEADERS}/export.h ${TAVIX_HEADERS}/loader.h
    ${PROJECT_BINARY_DIR}/loader/include/tavix/config.h ${TAVIX_HEADERS}/save.h
    ${TAVIX_HEADERS}/cube_array.h ${TAVIX_HEADERS}/async.h)
endif()
# The Vulkan back end, where it was built (in any TAVIX_GL_API): tavix::vulkan,
# <tavix/vulkan.h> and tavix-vulkan.pc.
if(TARGET tavix_vulkan)
  list(APPEND TAVIX_INSTALLED_TARGETS tavix_vulkan)
  list(APPEND TAVIX_INSTALLED_HEADERS ${TAVIX_HEADERS}/vulkan.h)
endif()

install(TARGETS ${TAVIX_INSTALLED_TARGETS} EXPORT tavixTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${TAVIX_INSTALLED_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tavix)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The pages the README links to, beside it.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
  FILES_MATCHING PATTERN "*.md" PATTERN "*.png" PATTERN "*.svg" PATTERN "*.txt")

# A static library links libpng privately, but the program that links the
# library must link libpng too: the exported target names PNG::PNG, so the
# package config has to find it.
get_target_property(TAVIX_LIBRARY_TYPE tavix_core TYPE)
if(TAVIX_LIBRARY_TYPE STREQUAL "STATIC_LIBRARY")
  # The static library needs libpng and the thread library in the program's link.
  set(TAVIX_FIND_PNG "find_dependency(PNG)\nfind_dependency(Threads)")
else()
  set(TAVIX_FIND_PNG "# libpng: linked into the shared library, not needed here")
endif()
set(tavix_DLL "NO")
if(WIN32 AND NOT TAVIX_LIBRARY_TYPE STREQUAL "STATIC_LIBRARY")
  set(tavix_DLL "YES")
endif()

# The GL the exported target links: OpenGL::GL, or in the ES build
# tavix::GLESv2 and tavix::EGL from our own find module, installed beside
# the config. tavix.pc names the same (gl, or glesv2 and egl).
if(TAVIX_GL_API STREQUAL "NONE")
  set(TAVIX_FIND_GL "# the core alone: no GL")
elseif(TAVIX_GL_API STREQUAL "GLES2")
  set(TAVIX_FIND_GL [=[set(_tavix_module_path "${CMAKE_MODULE_PATH}")
list(PREPEND CMAKE_MODULE_PATH "${CMAKE_CURRENT_LIST_DIR}")
find_dependency(tavixGLES2)
set(CMAKE_MODULE_PATH "${_tavix_module_path}")]=])
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/FindtavixGLES2.cmake DESTINATION ${TAVIX_CMAKE_DIR})
  set(TAVIX_PC_REQUIRES "glesv2")
  set(TAVIX_PC_REQUIRES_PRIVATE "libpng egl")
elseif(WIN32)
  # Windows has no gl.pc: the GL is opengl32, named in Libs.
  set(TAVIX_FIND_GL "find_dependency(OpenGL)")
  set(TAVIX_PC_REQUIRES "")
  set(TAVIX_PC_REQUIRES_PRIVATE "libpng")
  set(TAVIX_PC_GL_LIBS " -lopengl32")
else()
  set(TAVIX_FIND_GL "find_dependency(OpenGL)")
  set(TAVIX_PC_REQUIRES "gl")
  set(TAVIX_PC_REQUIRES_PRIVATE "libpng")
endif()

# A shared back end holds the core itself (tavix_library in
# loader/CMakeLists.txt): tavix.pc requires tavix-core only in a static
# build. A program that links a DLL is told so (TAVIX_DLL: the
# declarations are dllimport); the CMake targets carry the same.
if(TAVIX_LIBRARY_TYPE STREQUAL "STATIC_LIBRARY")
  set(TAVIX_PC_REQUIRES "tavix-core ${TAVIX_PC_REQUIRES}")
  set(TAVIX_PC_CFLAGS "")
elseif(WIN32)
  set(TAVIX_PC_CFLAGS " -DTAVIX_DLL")
else()
  set(TAVIX_PC_CFLAGS "")
endif()
string(STRIP "${TAVIX_PC_REQUIRES}" TAVIX_PC_REQUIRES)

install(EXPORT tavixTargets NAMESPACE tavix:: FILE tavixTargets.cmake
  DESTINATION ${TAVIX_CMAKE_DIR})
if(TARGET tavix_vulkan)
  set(TAVIX_PACKAGE_VULKAN ON)
else()
  set(TAVIX_PACKAGE_VULKAN OFF)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/tavixConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tavixConfig.cmake @ONLY)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tavixConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tavixConfig.cmake ${PROJECT_BINARY_DIR}/tavixConfigVersion.cmake
  DESTINATION ${TAVIX_CMAKE_DIR})

# pkg-config: the prefix is found from the .pc file's own place, so the
# installed tree works wherever `cmake --install --prefix` puts it.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(TAVIX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(TAVIX_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(TAVIX_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH TAVIX_PC_UP "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" TAVIX_PC_UP "${TAVIX_PC_UP}")
  set(TAVIX_PC_PREFIX "\${pcfiledir}/${TAVIX_PC_UP}")
  set(TAVIX_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(TAVIX_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/tavix-core.pc.in ${PROJECT_BINARY_DIR}/tavix-core.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tavix-core.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(TARGET tavix_vulkan)
  # A static back end links the core's library; a shared one holds the
  # core's objects itself (tavix_library in loader/CMakeLists.txt).
  if(TAVIX_LIBRARY_TYPE STREQUAL "STATIC_LIBRARY")
    set(TAVIX_PC_VULKAN_REQUIRES "tavix-core")
  else()
    set(TAVIX_PC_VULKAN_REQUIRES "")
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/tavix-vulkan.pc.in ${PROJECT_BINARY_DIR}/tavix-vulkan.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/tavix-vulkan.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
if(NOT TAVIX_GL_API STREQUAL "NONE")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/tavix.pc.in ${PROJECT_BINARY_DIR}/tavix.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/tavix.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
