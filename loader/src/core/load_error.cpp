// Why the last load on this thread failed: a reason and libpng's message.
#include "core/load_error.h"

#include <cerrno>
#include <cstring>

namespace tavix {

namespace {

// Per thread, so that loads on one thread never change another's reason.
// libpng's messages are at most about 200 characters; longer ones are cut.
thread_local LoadError lastReason = LOAD_ERROR_NONE;
thread_local char lastMessage[256];
// -1 means that the reason belongs to no particular file of a batch.
thread_local int lastIndex = -1;

}  // namespace

namespace detail {

// Replaces reason, index and message together, so nothing of an earlier failure remains. A null
// message leaves an empty string.
int loadFailed(LoadError reason, const char* message) {
  lastReason = reason;
  lastIndex = -1;
  lastMessage[0] = '\0';
  if (message) {
    std::strncpy(lastMessage, message, sizeof lastMessage - 1);
    // strncpy writes no terminator when the message fills the space: one of 300 characters is cut
    // to 255 and ended here.
    lastMessage[sizeof lastMessage - 1] = '\0';
  }
  return 0;
}

void loadSucceeded() { loadFailed(LOAD_ERROR_NONE); }

// Must come after loadFailed, which sets the index back to -1.
void setLoadErrorIndex(int index) { lastIndex = index; }

int openFailed() {
  // errno is read as the argument is worked out, before loadFailed runs.
  return loadFailed(errno == ENOMEM ? LOAD_ERROR_OUT_OF_MEMORY : LOAD_ERROR_CANNOT_OPEN);
}

namespace {

char lowerCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `words` (lower case) anywhere in `text`, compared without case (ASCII).
bool containsWords(const char* text, const char* words) {
  // Tries each position of the text as a start. The end of the text matches no character of the
  // words, so the inner loop stops there and reads no further.
  for (; *text != '\0'; ++text) {
    std::size_t i = 0;
    while (words[i] != '\0' && lowerCase(text[i]) == words[i]) ++i;
    if (words[i] == '\0') return true;
  }
  return false;
}

}  // namespace

// A null message names nothing and gives false.
bool namesFailedAllocation(const char* message) {
  return message && (containsWords(message, "out of memory") ||
                     containsWords(message, "insufficient memory"));
}

}  // namespace detail

LoadError lastLoadError() { return lastReason; }

// Points into this thread's own buffer, so the next recorded result overwrites it; copy the text
// to keep it. It is never null.
const char* lastLoadErrorMessage() { return lastMessage; }

int lastLoadErrorIndex() { return lastIndex; }

const char* loadErrorText(LoadError error) {
  switch (error) {
    case LOAD_ERROR_NONE: return "no error";
    case LOAD_ERROR_CANNOT_OPEN: return "cannot open the file";
    case LOAD_ERROR_NOT_PNG: return "not a PNG file";
    case LOAD_ERROR_DAMAGED: return "damaged or unsupported PNG file";
    case LOAD_ERROR_PALETTE: return "palette size unusable for a paletted texture";
    case LOAD_ERROR_INVALID_MODE: return "invalid mipmap or alpha mode";
    case LOAD_ERROR_OUT_OF_MEMORY: return "out of memory";
    case LOAD_ERROR_TOO_LARGE: return "image too large to load";
    case LOAD_ERROR_CLOSE_FAILED: return "cannot close the file";
    case LOAD_ERROR_NO_TEXTURE: return "no texture (or no such level)";
    case LOAD_ERROR_GL_REFUSED: return "the GL refused the texture";
    case LOAD_ERROR_UNSUPPORTED: return "this GL cannot hold such a texture";
    case LOAD_ERROR_SIZE_MISMATCH: return "the images differ in size or format";
    case LOAD_ERROR_WRITE_FAILED: return "writing the file failed";
    case LOAD_ERROR_STOPPED: return "the caller stopped the load";
    case LOAD_ERROR_DEVICE_REFUSED: return "the graphics device refused an operation";
    default: return "unknown load error";
  }
}

}  // namespace tavix
