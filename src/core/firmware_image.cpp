// The firmware image: file choice, checks, padded image and block checksum.
#include "core/firmware_image.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/checksum_file.h"
#include "core/sha256.h"
#include "platform/file.h"

const char* const kBaseFirmwareFile = "K61520R00_P_CODE_V1_07_QELT5_100Kpts.bin";
const char* const kPackFirmwareFiles[kPackCount] = {
    "K61588B01_P_CODE_v1_00_QELT5B_GB_FR.bin",
    "K61588B03_P_CODE_v1_00_QELT5B_GB_DE.bin",
    "K61588B04_P_CODE_v1_00_QELT5B_GB_IT.bin",
    "K61588B05_P_CODE_v1_00_QELT5B_GB_ES.bin",
};

const char* FirmwareFileFor(BootloaderVariant variant, int pack) {
  if (variant == kVariantBase) return kBaseFirmwareFile;
  return pack >= 0 && pack < kPackCount ? kPackFirmwareFiles[pack] : nullptr;
}

std::uint64_t BlockCountForSize(std::uint64_t fileSize) { return fileSize / kBlockSize + 1; }

FileRefusal CheckFirmwareFile(const std::string& path, std::uint64_t* size) {
  std::error_code error;
  const std::filesystem::path file = PathFromUtf8(path);
  const std::filesystem::file_status status = std::filesystem::status(file, error);
  if (status.type() == std::filesystem::file_type::not_found) return FileRefusal::kMissing;
  // Whether it is there cannot be told (a folder on the way that may not be searched): it is the
  // operator's to mend, not to look for elsewhere.
  if (error) return FileRefusal::kUnreadable;
  // Checked before any open: opening a pipe or a device could wait without end.
  if (status.type() != std::filesystem::file_type::regular) return FileRefusal::kNotRegularFile;
  const std::uintmax_t bytes = std::filesystem::file_size(file, error);
  if (error || !OpenFile(path, "rb")) return FileRefusal::kUnreadable;
  if (bytes > kMaxFirmwareSize) return FileRefusal::kTooLarge;
  // Sent, it would be one block of 0xFF: the instrument would report success with its firmware
  // erased.
  if (bytes == 0) return FileRefusal::kEmpty;
  if (size != nullptr) *size = bytes;
  return FileRefusal::kNone;
}

namespace {

// The SHA-256 of the file's `size` bytes, read a piece at a time; "" if it does not read as that
// many bytes.
std::string Sha256OfFile(const std::string& path, std::uint64_t size) {
  const File file = OpenFile(path, "rb");
  if (!file) return "";
  Sha256 digest;
  std::unique_ptr<char[]> piece = std::make_unique<char[]>(kBlockSize);
  std::uint64_t total = 0;
  while (total <= size) {
    const std::size_t read = std::fread(piece.get(), 1, kBlockSize, file.get());
    if (read == 0) break;
    digest.Add(piece.get(), read);
    total += read;
  }
  if (std::ferror(file.get()) || total != size) return "";
  return digest.HexDigest();
}

}  // namespace

FileRefusal FirmwareImage::CheckDigests(const std::string& path, std::uint64_t size,
                                        const std::string& expectedSha256, std::string* checked,
                                        std::string* namingOthers) {
  const PublishedDigests published = ReadPublishedDigests(path);
  checksumSource_ = published.faultySource;
  checksumLine_ = published.faultyLine;
  if (published.fault == ChecksumFileFault::kUnreadable) return FileRefusal::kChecksumFileUnreadable;
  if (published.fault == ChecksumFileFault::kMalformed) return FileRefusal::kChecksumFileMalformed;
  *namingOthers = published.namingOthersOnly;

  std::vector<PublishedDigest> expected;
  if (!expectedSha256.empty()) {
    const std::string normalized = NormalizedSha256(expectedSha256);
    expected.push_back({normalized.empty() ? expectedSha256 : normalized, ""});
  }
  expected.insert(expected.end(), published.digests.begin(), published.digests.end());
  // A file that nobody vouches for goes out as it always has.
  if (expected.empty()) return FileRefusal::kNone;

  const std::string actual = Sha256OfFile(path, size);
  if (actual.empty()) return FileRefusal::kUnreadable;
  for (const PublishedDigest& digest : expected) {
    if (digest.sha256 == actual) continue;
    checksumSource_ = digest.source;
    expectedSha256_ = digest.sha256;
    actualSha256_ = actual;
    return FileRefusal::kChecksumMismatch;
  }
  *checked = actual;
  return FileRefusal::kNone;
}

int FirmwareImage::VerifierFichier(const std::string& path, const std::string& expectedSha256) {
  Release();
  checksumSource_.clear();
  checksumLine_ = 0;
  expectedSha256_.clear();
  actualSha256_.clear();
  std::uint64_t size = 0;
  refusal_ = CheckFirmwareFile(path, &size);
  std::string checked;
  std::string namingOthers;
  if (refusal_ == FileRefusal::kNone) refusal_ = CheckDigests(path, size, expectedSha256, &checked, &namingOthers);
  if (refusal_ != FileRefusal::kNone) return -1;
  checkedSha256_ = std::move(checked);
  checksumFileNamingOthers_ = std::move(namingOthers);
  path_ = path;
  fileSize_ = size;
  blockCount_ = static_cast<int>(BlockCountForSize(fileSize_));
  imageSize_ = static_cast<std::uint32_t>(blockCount_) * kBlockSize;
  return 0;
}

void FirmwareImage::Release() {
  image_.reset();
  sha256_.clear();
}

int FirmwareImage::ChargerFichier() {
  // No image at all is better than an image that is not the firmware.
  Release();

  std::uint64_t size = 0;
  if (CheckFirmwareFile(path_, &size) != FileRefusal::kNone || size != fileSize_ || fileSize_ > imageSize_) {
    return -1;
  }
  const File file = OpenFile(path_, "rb");
  if (!file) return -1;

  auto buffer = std::make_unique<std::uint8_t[]>(imageSize_);
  std::memset(buffer.get(), 0xFF, imageSize_);
  const std::size_t read = std::fread(buffer.get(), 1, fileSize_, file.get());
  // The file must end exactly where it did when it was checked: not shorter, not longer.
  if (read != fileSize_ || std::fgetc(file.get()) != EOF || std::ferror(file.get())) return -1;

  // The digest of exactly these bytes, so that nobody can name another file's as the one sent.
  std::string sent = Sha256Hex(std::string_view(reinterpret_cast<const char*>(buffer.get()), fileSize_));
  // Bytes other than those the check vouched for (the file replaced since) never go out.
  if (!checkedSha256_.empty() && sent != checkedSha256_) return -1;
  sha256_ = std::move(sent);
  image_ = std::move(buffer);
  return 0;
}

std::uint32_t SommeBloc(const std::uint8_t* data, std::size_t length) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum += data[i];
  return ~sum;
}
