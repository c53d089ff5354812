// qelt5-make-firmware: writes a stand-in firmware image of deterministic pseudo-random bytes
// (not real firmware), so that the demo and benchmarks need no instrument maker's files.
// Usage: qelt5-make-firmware FILE SIZE
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
  // The bare file name seeds the bytes, so each of the five files differs and every run is the same.
  std::uint32_t seed = 2166136261u;
  const char* name = std::strrchr(argv[1], '/') ? std::strrchr(argv[1], '/') + 1 : argv[1];
  for (const char* c = name; *c; ++c) seed = (seed ^ static_cast<unsigned char>(*c)) * 16777619u;
  for (unsigned long long i = 0; i < size; ++i) {
    seed = seed * 1664525u + 1013904223u;
    std::fputc(static_cast<int>(seed >> 24), file);
  }
  return std::fclose(file) == 0 ? 0 : 1;
}
