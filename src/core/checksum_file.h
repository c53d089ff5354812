// The checksum files published beside a firmware file: SHA256SUMS, as sha256sum writes it, and
// <file>.sha256. What they say the file's SHA-256 must be.
//
// Threads: any thread; nothing is shared. ReadPublishedDigests and NamesFile ask the file system
// and block the calling thread while it answers (each checksum file is read once,
// kMaxChecksumFileSize at most, and each of its names looked up, never opened); the rest reads only
// the text it is given.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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
  // When `digests` is empty: the checksum file beside the firmware whose lines all name other
  // files (SHA256SUMS), "" when there is none. The operator may think the file checked.
  std::string namingOthersOnly;
};

// What the checksum files in the folder of `firmwarePath` say of it. A line names it when its
// name, taken from that folder, leads to that very file (NamesFile). A folder whose checksum
// files name other files only, or no checksum file at all, leaves `digests` empty.
PublishedDigests ReadPublishedDigests(const std::string& firmwarePath);

// Whether `name`, read from a checksum file in `folder`, names the existing file `file`: by file
// identity when the name leads to a file; otherwise when the two paths are the same once made
// absolute and lexically normal (without regard to letter case on Windows, as its file systems
// compare names), since Windows itself reads "missing/../x" as "x".
bool NamesFile(const std::filesystem::path& folder, const std::string& name, const std::filesystem::path& file);

// One line of a checksum file as `sha256sum --check` reads it (GNU coreutils), and where the
// loader is stricter: a NUL byte makes a line improper, and so does a line that
// `sha256sum --check` would read as naming a file whose name starts with " " or "*" (the space or
// star it takes for a separator in other lines of the file).
struct ChecksumLine {
  enum Kind {
    kPassedOver,  // empty, or a comment ('#' in its first column)
    kImproper,    // what sha256sum calls an improperly formatted checksum line
    kNamed,
  } kind = kImproper;
  std::string sha256;  // kNamed: 64 lower-case hexadecimal digits
  std::string name;    // kNamed: unescaped; "" only from "SHA256 () = HEX"
};

// Reads a checksum file's lines in turn: like sha256sum, it refuses a file that mixes "HEX NAME"
// (one blank) with "HEX  NAME" or "HEX *NAME".
class ChecksumLineReader {
 public:
  // `line` without its line feed.
  ChecksumLine Read(std::string_view line);

 private:
  enum class Form { kUnknown, kOneBlank, kTypeMark } untaggedForm_ = Form::kUnknown;
};

// The digest of one checksum file's `content` for the firmware, each line's name asked of
// `namesFirmware`: "" when it names other files only; `*faultyLine` is set, and "" returned, for
// an improper line, a second digest for the firmware that differs from the first, or, in a file
// of `ownFile` (<name>.sha256), a line for another file or no digest at all. A bare hash, alone
// on its line, stands for the firmware in such a file only.
std::string DigestInChecksumFile(std::string_view content, const std::function<bool(const std::string&)>& namesFirmware,
                                 bool ownFile, int* faultyLine);
// The same for a checksum file in the working directory and the firmware `fileName` there, the
// names compared lexically only (no file is looked at).
std::string DigestInChecksumFile(std::string_view content, const std::string& fileName, bool ownFile,
                                 int* faultyLine);

// `text` as 64 lower-case hexadecimal digits, or "" if it is not 64 hexadecimal digits.
std::string NormalizedSha256(std::string_view text);
