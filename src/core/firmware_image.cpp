// The firmware image: file choice, checks, padded image and block checksum.
#include "core/firmware_image.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/file.h"

const char* const kBaseFirmwareFile = "K61520R00_P_CODE_V1_07_QELT5_100Kpts.bin";
const char* const kPackFirmwareFiles[4] = {
    "K61588B01_P_CODE_v1_00_QELT5B_GB_FR.bin",
    "K61588B03_P_CODE_v1_00_QELT5B_GB_DE.bin",
    "K61588B04_P_CODE_v1_00_QELT5B_GB_IT.bin",
    "K61588B05_P_CODE_v1_00_QELT5B_GB_ES.bin",
};

namespace {

// Size of a regular file, or -1.
long long RegularFileSize(const std::string& path) {
  std::error_code error;
  const std::filesystem::path file = PathFromUtf8(path);
  if (!std::filesystem::is_regular_file(file, error)) return -1;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  return error ? -1 : static_cast<long long>(size);
}

}  // namespace

const char* FirmwareFileFor(BootloaderVariant variant, int pack) {
  if (variant == kVariantBase) return kBaseFirmwareFile;
  return pack >= 0 && pack < 4 ? kPackFirmwareFiles[pack] : nullptr;
}

std::uint64_t BlockCountForSize(std::uint64_t fileSize) { return fileSize / kBlockSize + 1; }

int FirmwareImage::VerifierFichier(const std::string& path) {
  const long long size = RegularFileSize(path);
  const File readable = size >= 0 ? OpenFile(path, "rb") : nullptr;
  if (!readable || static_cast<std::uint64_t>(size) > kMaxFirmwareSize) return -1;
  path_ = path;
  fileSize_ = static_cast<std::uint64_t>(size);
  blockCount_ = static_cast<int>(BlockCountForSize(fileSize_));
  imageSize_ = static_cast<std::uint32_t>(blockCount_) * kBlockSize;
  return 0;
}

int FirmwareImage::ChargerFichier() {
  // No image at all is better than an image that is not the firmware.
  image_.reset();

  const File file = OpenFile(path_, "rb");
  if (!file) return -1;
  if (RegularFileSize(path_) != static_cast<long long>(fileSize_) || fileSize_ > imageSize_) return -1;

  auto buffer = std::make_unique<std::uint8_t[]>(imageSize_);
  std::memset(buffer.get(), 0xFF, imageSize_);
  const std::size_t read = std::fread(buffer.get(), 1, fileSize_, file.get());
  // The file must end exactly where it did when it was checked: not shorter, not longer.
  if (read != fileSize_ || std::fgetc(file.get()) != EOF || std::ferror(file.get())) return -1;

  image_ = std::move(buffer);
  return 0;
}

std::uint32_t SommeBloc(const std::uint8_t* data, std::size_t length) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum += data[i];
  return ~sum;
}
