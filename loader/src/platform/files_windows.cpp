// The platform room on Windows: paths are UTF-8, converted to UTF-16 and
// handed to the wide calls; a path whose full form passes MAX_PATH goes in
// the long-path form (\\?\C:\... or \\?\UNC\server\...), which lifts that
// limit. A path that is not UTF-8 names no file.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>

#include "core/buffer.h"
#include "platform/files.h"
#include "platform/utf8.h"

namespace tavix {
namespace detail {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t is UTF-16 on Windows");

// A path as the wide calls take it; null when the path is not UTF-8 (or
// memory ran out).
class WidePath {
 public:
  explicit WidePath(const char* path) {
    errno = EINVAL;  // no path, or not UTF-8; ENOMEM when memory runs out
    if (!path) return;
    const std::size_t units = utf8ToUtf16(path, nullptr, 0);
    if (units == kNotUtf8) return;
    std::unique_ptr<wchar_t, FreeDeleter> wide(
        static_cast<wchar_t*>(std::malloc((units + 1) * sizeof(wchar_t))));
    errno = ENOMEM;
    if (!wide) return;
    utf8ToUtf16(path, reinterpret_cast<char16_t*>(wide.get()), units);
    wide.get()[units] = L'\0';
    text_ = longForm(std::move(wide));
    if (text_) errno = 0;
  }

  const wchar_t* get() const { return text_.get(); }
  explicit operator bool() const { return text_ != nullptr; }

 private:
  // The path itself while its full form is shorter than the system's
  // limit for a directory's name (MAX_PATH less room for an 8.3 name), else
  // the long-path form of the full path.
  static std::unique_ptr<wchar_t, FreeDeleter> longForm(std::unique_ptr<wchar_t, FreeDeleter> wide) {
    if (std::wcsncmp(wide.get(), L"\\\\?\\", 4) == 0) return wide;  // already
    const DWORD full = GetFullPathNameW(wide.get(), 0, nullptr, nullptr);
    if (full == 0 || full < MAX_PATH - 12) return wide;
    static const wchar_t kLocal[] = L"\\\\?\\";
    static const wchar_t kUnc[] = L"\\\\?\\UNC";
    std::unique_ptr<wchar_t, FreeDeleter> out(
        static_cast<wchar_t*>(std::malloc((full + sizeof kUnc / sizeof(wchar_t)) * sizeof(wchar_t))));
    if (!out) return nullptr;
    // \\server\share\x becomes \\?\UNC\server\share\x: the full path is
    // written over the prefix's last two characters and its first
    // backslash put back.
    wchar_t* at = out.get();
    std::wcscpy(at, kUnc);
    wchar_t* body = at + (sizeof kUnc / sizeof(wchar_t) - 1);
    const DWORD written = GetFullPathNameW(wide.get(), full, body, nullptr);
    if (written == 0 || written >= full) return nullptr;
    if (body[0] == L'\\' && body[1] == L'\\') {
      std::memmove(body, body + 1, written * sizeof(wchar_t));  // one backslash of two
    } else {
      std::wcscpy(at, kLocal);
      std::memmove(at + 4, body, (written + 1) * sizeof(wchar_t));
    }
    return out;
  }

  std::unique_ptr<wchar_t, FreeDeleter> text_;
};

}  // namespace

std::FILE* openForReading(const char* path) {
  const WidePath wide(path);
  return wide ? _wfopen(wide.get(), L"rb") : nullptr;
}

bool isDirectory(const char* path) {
  const WidePath wide(path);
  if (!wide) return false;
  const DWORD attributes = GetFileAttributesW(wide.get());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::FILE* createNewFile(const char* name, bool* exists) {
  *exists = false;
  const WidePath wide(name);
  if (!wide) return nullptr;
  const int fd =
      _wopen(wide.get(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    *exists = errno == EEXIST;
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "wb");
  if (!file) {  // no FILE for it (no memory for one, say): the file made goes again
    const int error = errno;
    _close(fd);
    _wremove(wide.get());
    errno = error;
  }
  return file;
}

bool replaceFile(const char* from, const char* to) {
  const WidePath wideFrom(from);
  const WidePath wideTo(to);
  return wideFrom && wideTo &&
         MoveFileExW(wideFrom.get(), wideTo.get(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool removeFile(const char* name) {
  const WidePath wide(name);
  return wide && _wremove(wide.get()) == 0;
}

unsigned long long processId() { return static_cast<unsigned long long>(_getpid()); }

}  // namespace detail
}  // namespace tavix
