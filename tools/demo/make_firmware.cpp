// qelt5-make-firmware: writes a stand-in firmware image (not real firmware), so that the demo
// and benchmarks need no instrument maker's files.
// Usage: qelt5-make-firmware FILE SIZE
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "stand_in_firmware.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qelt5-make-firmware FILE SIZE\n");
    return 2;
  }
  char* end = nullptr;
  const unsigned long long size = std::strtoull(argv[2], &end, 10);
  if (*argv[2] == '\0' || *end != '\0' || size > (1ull << 32)) {
    std::fprintf(stderr, "qelt5-make-firmware: bad size '%s'\n", argv[2]);
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "qelt5-make-firmware: cannot create %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  const char* name = std::strrchr(argv[1], '/') ? std::strrchr(argv[1], '/') + 1 : argv[1];
  const std::string bytes = StandInFirmware(name, size);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written ? 0 : 1;
}
