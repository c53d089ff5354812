// Which firmware file an instrument receives, its checks, the 0xFF-padded block image and the
// block checksum.
//
// Threads: the free functions may run on any thread. A FirmwareImage is its update's, called on
// the update's own thread (the window's panel thread, a reader thread of the command line); the
// block sender only reads Data() while the update keeps the image still. The file calls
// (CheckFirmwareFile, VerifierFichier, ChargerFichier) block that thread while they read: a look
// at the file and its checksum files beside it, and, where a digest is asked for or published, or
// for the image, one read and SHA-256 of the whole file (16 MiB at most, some hundredths of a
// second from the page cache; as long as a slow disk or network folder takes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/protocol.h"

// The five firmware files, by their fixed names.
extern const char* const kBaseFirmwareFile;
extern const char* const kPackFirmwareFiles[kPackCount];

// The file for a model and pack; nullptr for a B model with no pack of that index.
const char* FirmwareFileFor(BootloaderVariant variant, int pack);

// Blocks sent for a file of `fileSize` bytes: whole blocks in the file, plus one. The instrument
// expects exactly this count, also when the size is a multiple of the block size.
std::uint64_t BlockCountForSize(std::uint64_t fileSize);
// Largest file accepted: 16 MiB, far above any firmware of the instrument. Anything bigger is not
// firmware, and is refused before any memory is set aside for its image.
constexpr std::uint64_t kMaxFirmwareSize = 16ull * 1024 * 1024;

// Bitwise complement of the 32-bit sum of `length` bytes.
std::uint32_t SommeBloc(const std::uint8_t* data, std::size_t length);

// Why a firmware file cannot be sent. Only kMissing means that there is no file of that name: the
// others name a file that the operator must mend or replace, or a checksum file beside it
// (core/checksum_file.h) that must be mended before the file can be held to it.
enum class FileRefusal {
  kNone,
  kMissing,
  kNotRegularFile,
  kUnreadable,
  kEmpty,  // 0 bytes: a download that failed, or a browser's placeholder under the final name
  kTooLarge,
  kChecksumMismatch,        // its SHA-256 is not the one expected or published
  kChecksumFileUnreadable,  // a checksum file beside it cannot be read (or is no regular file)
  kChecksumFileMalformed,   // a checksum file beside it has a line that does not parse
};
// What stands in the way of sending the file at `path`; kNone, with its size in `size` if given,
// when nothing does. Looks at the file only (its kind, its size, that it opens, and opens no pipe
// or device, which could wait without end), reads none of it.
FileRefusal CheckFirmwareFile(const std::string& path, std::uint64_t* size = nullptr);

// One firmware file and, once loaded, its image. Not shared between threads while it changes:
// whoever replaces the image makes sure no worker reads it meanwhile.
class FirmwareImage {
 public:
  // The file check itself, the lowest of three: it reads and checks, and shows nothing. The
  // update's (InstrumentUpdate::VerifierFichier, core/update.h) first ends the update's worker, so
  // that the image it drops is read by nobody; the window's (gui/firmware_choice.h) adds the
  // popups that tell the operator.
  // Drops any earlier image: an image belongs to the check it was built after. Then 0 if the file
  // exists, is a regular file, can be read, fits an image, and its SHA-256 is `expectedSha256`
  // (when not "") and the digest of every checksum file beside it that names it: remembers the
  // path, its size, the block count, the image size and the digest it was held to. -1 otherwise,
  // Refusal() and the checksum accessors say why, and the earlier check's results stay.
  int VerifierFichier(const std::string& path, const std::string& expectedSha256 = "");
  // Builds the image from the file checked last, and the SHA-256 of the bytes read for it, in one
  // read of the file. -1, and no image, if the file cannot be read whole, its size has changed
  // since the check, or its bytes are not those of the digest the check held it to. No worker may
  // be reading the image meanwhile.
  int ChargerFichier();
  // Drops the image (the check's results stay).
  void Release();

  // Why the last check refused its file; kNone after a check that accepted it.
  FileRefusal Refusal() const { return refusal_; }
  // After a checksum refusal: the checksum file at fault, or whose digest the file does not match
  // ("" for the check's `expectedSha256`); the faulty line of a malformed one; the digest expected
  // and the file's own, 64 lower-case hexadecimal digits each.
  const std::string& ChecksumSource() const { return checksumSource_; }
  int ChecksumLine() const { return checksumLine_; }
  const std::string& ExpectedSha256() const { return expectedSha256_; }
  const std::string& ActualSha256() const { return actualSha256_; }
  // The digest that the last accepted check held the file to; "" when none was asked or published.
  const std::string& CheckedSha256() const { return checkedSha256_; }
  // After an accepted check: the checksum file beside the file none of whose lines names it, when
  // no checksum file does; "" otherwise.
  const std::string& ChecksumFileNamingOthers() const { return checksumFileNamingOthers_; }

  const std::string& Path() const { return path_; }
  std::uint64_t FileSize() const { return fileSize_; }
  int BlockCount() const { return blockCount_; }
  std::uint32_t ImageSize() const { return imageSize_; }
  // The padded image, ImageSize() bytes, or nullptr before ChargerFichier succeeds.
  const std::uint8_t* Data() const { return image_.get(); }
  // The SHA-256 of the file's bytes that the image holds, as 64 hexadecimal digits; "" while there
  // is no image.
  const std::string& Sha256() const { return sha256_; }

 private:
  std::string path_;
  std::uint64_t fileSize_ = 0;
  int blockCount_ = 0;
  std::uint32_t imageSize_ = 0;
  FileRefusal refusal_ = FileRefusal::kNone;
  std::string checksumSource_;
  int checksumLine_ = 0;
  std::string expectedSha256_;
  std::string actualSha256_;
  std::string checkedSha256_;
  std::string checksumFileNamingOthers_;
  std::unique_ptr<std::uint8_t[]> image_;
  std::string sha256_;

  FileRefusal CheckDigests(const std::string& path, std::uint64_t size, const std::string& expectedSha256,
                           std::string* checked, std::string* namingOthers);
};
