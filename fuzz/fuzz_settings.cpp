// libFuzzer target: the settings file reader over arbitrary file contents.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gui/settings.h"

namespace {
// Overwrites one scratch file with each input and checks that ReadLanguageSetting answers within
// -1 to 4. LLVMFuzzerInitialize has to run first, as it makes the directory and sets this path,
// which the runs then share.
std::string path;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/qelt5-fuzz-settings-XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  path = std::string(dir) + "/loaderQelt5.ini";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
  const int language = ReadLanguageSetting(path);
  if (language < -1 || language > 4) std::abort();
  return 0;
}
