// The checksum files published beside a firmware file: SHA256SUMS, as sha256sum writes it, and
// <file>.sha256. What they say the file's SHA-256 must be.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* kChecksumListName = "SHA256SUMS";
inline constexpr const char* kChecksumSuffix = ".sha256";
// Far above any list of files one folder publishes; a bigger file is not read.
inline constexpr std::uint64_t kMaxChecksumFileSize = 1024 * 1024;

// One published digest of the file, and where it was published.
struct PublishedDigest {
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::string source;  // the checksum file's path
};

enum class ChecksumFileFault {
  kNone,
  kUnreadable,  // not a regular file, larger than kMaxChecksumFileSize, or it cannot be read
  kMalformed,   // a line that is no checksum, or that contradicts an earlier one
};

struct PublishedDigests {
  ChecksumFileFault fault = ChecksumFileFault::kNone;
  std::string faultySource;  // the checksum file at fault
  int faultyLine = 0;        // kMalformed: its line, from 1
  // What each checksum file that names the firmware file says; empty when none does.
  std::vector<PublishedDigest> digests;
};

// What the checksum files in the folder of `firmwarePath` say of it, by its bare name. A file
// that names other files only, or no checksum file at all, leaves `digests` empty.
PublishedDigests ReadPublishedDigests(const std::string& firmwarePath);

// The digest of one checksum file's `content` for `fileName`: "" when it names other files only;
// `*faultyLine` is set, and "" returned, for a line that does not parse, a second digest that
// differs from the first, or, in a file of `ownFile` (<name>.sha256), a line for another file or
// no digest at all. A bare hash stands for `fileName` in such a file only.
std::string DigestInChecksumFile(std::string_view content, const std::string& fileName, bool ownFile,
                                 int* faultyLine);

// `text` as 64 lower-case hexadecimal digits, or "" if it is not 64 hexadecimal digits.
std::string NormalizedSha256(std::string_view text);
