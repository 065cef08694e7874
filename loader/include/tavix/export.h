// TAVIX_API marks the library's interface, and nothing else: the functions
// (and the public members of AsyncLoader) a program calls. Linked as a
// Windows DLL, the declarations are dllimport (TAVIX_DLL, which the
// installed CMake package and pkg-config file define for a DLL build) and
// dllexport while the DLL itself is built; elsewhere, and for the static
// library, plain declarations. On ELF platforms the interface has default
// visibility and the library hides every other symbol.
#ifndef TAVIX_EXPORT_H
#define TAVIX_EXPORT_H

#if defined(_WIN32)
#if defined(TAVIX_BUILDING_DLL)
#define TAVIX_API __declspec(dllexport)
#elif defined(TAVIX_DLL)
#define TAVIX_API __declspec(dllimport)
#else
#define TAVIX_API
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define TAVIX_API __attribute__((visibility("default")))
#else
#define TAVIX_API
#endif

#endif  // TAVIX_EXPORT_H
