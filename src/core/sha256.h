// SHA-256 (FIPS 180-4), for the digest of the firmware image that an update sends.
//
// Threads: plain computation on any thread, each Sha256 used by one thread at a time; it never
// blocks, and takes a few milliseconds a megabyte (a 16 MiB firmware, some hundredths of a second).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class Sha256 {
 public:
  Sha256();
  void Add(const void* data, std::size_t length);
  // The digest as 64 lower-case hexadecimal digits. Ends the hashing: call once.
  std::string HexDigest();

 private:
  void Compress(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> pending_{};
  std::size_t pendingLength_ = 0;
  std::uint64_t totalLength_ = 0;
};

// The digest of `bytes`.
std::string Sha256Hex(std::string_view bytes);
