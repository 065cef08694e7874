// The platform room: every file the library opens, creates, renames or
// removes goes through here, and nothing else in the library calls the
// system's file functions. Paths are UTF-8 on Windows (converted to UTF-16
// and opened with the wide calls, in the long-path form where they pass
// MAX_PATH; a path that is not UTF-8 opens nothing); elsewhere they are
// bytes, handed to the system as they are.
#ifndef TAVIX_PLATFORM_FILES_H
#define TAVIX_PLATFORM_FILES_H

#include <cstdio>

namespace tavix {
namespace detail {

// The file at `path` opened for reading, in binary; null when it cannot be
// (no such file, no permission, a null path, or on Windows a path that is
// not UTF-8).
std::FILE* openForReading(const char* path);

// Whether a directory itself is at `path` (a link to one is not).
bool isDirectory(const char* path);

// A new file made at `name`, failing if anything is there already, opened
// for writing in binary. Null when none is made; `*exists` then tells
// whether because the name is taken (worth another name) or for another
// reason. Never leaves a file behind when it returns null: a file made
// whose stream cannot be had is removed again.
std::FILE* createNewFile(const char* name, bool* exists);

// Puts the file at `from` in the place of `to`, replacing what is there.
// False when it cannot (the file at `from` is left).
bool replaceFile(const char* from, const char* to);

// Removes the file at `name`; false when it cannot.
bool removeFile(const char* name);

// This process's id, for names that no other process makes at once.
unsigned long long processId();

}  // namespace detail
}  // namespace tavix

#endif  // TAVIX_PLATFORM_FILES_H
