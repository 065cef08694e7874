// The platform room on POSIX systems: paths are bytes, handed to the
// system as they are.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/files.h"

namespace tavix {
namespace detail {

std::FILE* openForReading(const char* path) {
  if (!path) {
    errno = EINVAL;
    return nullptr;
  }
  return std::fopen(path, "rb");
}

bool isDirectory(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::FILE* createNewFile(const char* name, bool* exists) {
  *exists = false;
  const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    *exists = errno == EEXIST;
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "wb");
  if (!file) {  // no FILE for it (no memory for one, say): the file made goes again
    const int error = errno;
    close(fd);
    unlink(name);
    errno = error;
  }
  return file;
}

bool replaceFile(const char* from, const char* to) { return std::rename(from, to) == 0; }

bool removeFile(const char* name) { return std::remove(name) == 0; }

unsigned long long processId() { return static_cast<unsigned long long>(getpid()); }

}  // namespace detail
}  // namespace tavix
