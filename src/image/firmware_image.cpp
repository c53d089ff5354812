// The firmware image: file choice, checks, padded image and block checksum.
#include "image/firmware_image.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

#include "engine/loader_state.h"
#include "platform/file.h"
#include "platform/panels.h"
#include "ui/languages.h"

const char* const kBaseFirmwareFile = "K61520R00_P_CODE_V1_07_QELT5_100Kpts.bin";
const char* const kPackFirmwareFiles[4] = {
    "K61588B01_P_CODE_v1_00_QELT5B_GB_FR.bin",
    "K61588B03_P_CODE_v1_00_QELT5B_GB_DE.bin",
    "K61588B04_P_CODE_v1_00_QELT5B_GB_IT.bin",
    "K61588B05_P_CODE_v1_00_QELT5B_GB_ES.bin",
};

namespace {

// Size of a regular file, or -1.
long long RegularFileSize(const char* path) {
  struct stat info {};
  if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return info.st_size;
}

}  // namespace

std::uint64_t BlockCountForSize(std::uint64_t fileSize) { return fileSize / kBlockSize + 1; }

void SelectFirmwareFile(int bootloaderVariant, int packChoice) {
  if (bootloaderVariant == kVariantBase) {
    state.firmwarePath = kBaseFirmwareFile;
  } else if (packChoice >= 0 && packChoice < 4) {
    state.firmwarePath = kPackFirmwareFiles[packChoice];
  }
}

int VerifierFichier(const char* path) {
  long long size = RegularFileSize(path);
  File readable(size >= 0 ? std::fopen(path, "rb") : nullptr);
  if (!readable || static_cast<std::uint64_t>(size) > kMaxFirmwareSize) {
    MessagePopup(Text(kErrorTitle), Text(kFileNotFound));
    return -1;
  }
  state.fileSize = static_cast<std::uint64_t>(size);
  state.blockCount = static_cast<int>(BlockCountForSize(state.fileSize));
  state.imageSize = static_cast<std::uint32_t>(state.blockCount) * kBlockSize;
  return 0;
}

int ChargerFichier(const char* path) {
  // No image at all is better than an image that is not the firmware.
  state.imageBuffer.reset();
  state.blockCursor = 0;

  File file(std::fopen(path, "rb"));
  if (!file) return -1;
  if (RegularFileSize(path) != static_cast<long long>(state.fileSize) || state.fileSize > state.imageSize)
    return -1;

  auto buffer = std::make_unique<std::uint8_t[]>(state.imageSize);
  std::memset(buffer.get(), 0xFF, state.imageSize);
  std::size_t read = std::fread(buffer.get(), 1, state.fileSize, file.get());
  // The file must end exactly where it did when it was checked: not shorter, not longer.
  if (read != state.fileSize || std::fgetc(file.get()) != EOF || std::ferror(file.get())) return -1;

  state.imageBuffer = std::move(buffer);
  state.blockCursor = 0;
  return 0;
}

std::uint32_t SommeBloc(const std::uint8_t* data, std::size_t length) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum += data[i];
  return ~sum;
}
