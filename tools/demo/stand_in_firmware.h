// Stand-in firmware (not real firmware): deterministic pseudo-random bytes seeded by the file's
// bare name, so that each of the five files differs and every run makes the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline std::string StandInFirmware(std::string_view bareName, std::size_t size) {
  std::uint32_t seed = 2166136261u;
  for (char c : bareName) seed = (seed ^ static_cast<unsigned char>(c)) * 16777619u;
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<char>(seed >> 24);
  }
  return bytes;
}
