// Replays fuzz inputs without the fuzzer, so that a crash it found can be
// reproduced and debugged in an ordinary build:
//   fuzz_replay FILE_OR_DIRECTORY...          each file as a fuzz input
//   fuzz_replay --every-mode FILE_OR_DIR...   each file as a PNG, once with
//                                             every leading byte 0..255
//   fuzz_replay --every-option FILE_OR_DIR... each file as a PNG, once with
//                                             every options byte 1..255 (the
//                                             modes byte varying with it)
// Prints how many inputs loaded and failed; a broken check aborts.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_load.h"

namespace {

void collect(const std::string& path, std::vector<std::string>& files) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "fuzz_replay: cannot read %s\n", path.c_str());
    std::exit(2);
  }
  if (!S_ISDIR(st.st_mode)) {
    files.push_back(path);
    return;
  }
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (const dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') names.push_back(path + "/" + entry->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) collect(name, files);
}

}  // namespace

int main(int argc, char** argv) {
  bool everyMode = false;
  bool everyOption = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--every-mode") == 0)
      everyMode = true;
    else if (std::strcmp(argv[i], "--every-option") == 0)
      everyOption = true;
    else
      collect(argv[i], files);
  }
  long loaded = 0;
  long failed = 0;
  for (const std::string& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(1, 0);
    bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (everyOption) {
      // The modes byte runs through every mode and both GLs as the options do.
      std::vector<std::uint8_t> input(2, 0);
      input.insert(input.end(), bytes.begin() + 1, bytes.end());
      for (int o = 1; o < 256; ++o) {
        input[0] = static_cast<std::uint8_t>(o * 37 + o / 16);
        input[1] = static_cast<std::uint8_t>(o);
        const int result = tavix_fuzz::loadOnce(input.data(), input.size());
        (result == 1 ? loaded : failed) += 1;
      }
      continue;
    }
    const int selectors = everyMode ? 256 : 1;
    for (int s = 0; s < selectors; ++s) {
      bytes[0] = static_cast<std::uint8_t>(s);
      const std::uint8_t* data = everyMode ? bytes.data() : bytes.data() + 1;
      const std::size_t size = everyMode ? bytes.size() : bytes.size() - 1;
      const int result = tavix_fuzz::loadOnce(data, size);
      (result == 1 ? loaded : failed) += 1;
    }
  }
  std::printf("replayed %ld inputs from %zu files: %ld loaded, %ld failed, every check held\n",
              loaded + failed, files.size(), loaded, failed);
  return 0;
}
