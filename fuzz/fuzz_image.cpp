// libFuzzer target: the firmware image builder (VerifierFichier, ChargerFichier, SommeBloc) over
// files whose sizes lie around block boundaries. The first byte picks a whole number of blocks
// (0..4), the second a signed offset from it; the remaining bytes, repeated, fill the file.
// The file always exists and is small, so VerifierFichier never reaches its not-found popup.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/firmware_image.h"

namespace {

std::string path;

[[noreturn]] void Fail(const char* what, std::size_t size) {
  std::fprintf(stderr, "fuzz_image: %s (file of %zu bytes)\n", what, size);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/qelt5-fuzz-image-XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  path = std::string(dir) + "/firmware.bin";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const long blocks = data[0] % 5;
  const long offset = static_cast<std::int8_t>(data[1]);
  const long wanted = blocks * 32768 + offset;
  const std::size_t fileSize = wanted < 0 ? 0 : static_cast<std::size_t>(wanted);
  std::vector<std::uint8_t> bytes(fileSize, 0);
  const std::uint8_t* fill = data + 2;
  const std::size_t fillSize = size - 2;
  for (std::size_t i = 0; fillSize > 0 && i < fileSize; ++i) bytes[i] = fill[i % fillSize];

  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (fileSize > 0 && std::fwrite(bytes.data(), 1, fileSize, file) != fileSize) std::abort();
  std::fclose(file);

  FirmwareImage firmware;
  if (firmware.VerifierFichier(path) != 0) Fail("VerifierFichier refused an existing file", fileSize);
  const std::size_t blockCount = fileSize / 32768 + 1;
  if (static_cast<std::size_t>(firmware.BlockCount()) != blockCount) Fail("wrong block count", fileSize);
  if (firmware.ImageSize() != blockCount * 32768) Fail("wrong image size", fileSize);
  if (firmware.ChargerFichier() != 0) Fail("ChargerFichier failed", fileSize);
  if (!firmware.Data()) Fail("no image", fileSize);

  const std::uint8_t* image = firmware.Data();
  if (fileSize > 0 && std::memcmp(image, bytes.data(), fileSize) != 0) Fail("the image differs from the file", fileSize);
  for (std::size_t i = fileSize; i < firmware.ImageSize(); ++i) {
    if (image[i] != 0xFF) Fail("the padding is not 0xFF", fileSize);
  }
  for (std::size_t block = 0; block < blockCount; ++block) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < 32768; ++i) sum += image[block * 32768 + i];
    const std::uint32_t expected = ~static_cast<std::uint32_t>(sum);
    if (SommeBloc(image + block * 32768, 32768) != expected) Fail("wrong block checksum", fileSize);
  }
  // A block of nothing but padding always has the same checksum.
  if (fileSize % 32768 == 0 && SommeBloc(image + (blockCount - 1) * 32768, 32768) != 0xFF807FFFu)
    Fail("the all-padding block's checksum is not FF807FFF", fileSize);
  return 0;
}
