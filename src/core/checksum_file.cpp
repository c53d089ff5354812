// Reading the checksum files published beside a firmware file, in the forms sha256sum writes.
#include "core/checksum_file.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/file.h"

namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimmedBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// sha256sum escapes a name that holds a backslash or a line break, and marks the line with a
// leading backslash.
std::optional<std::string> Unescaped(std::string_view name) {
  std::string plain;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '\\') {
      plain.push_back(name[i]);
      continue;
    }
    if (++i == name.size()) return std::nullopt;
    switch (name[i]) {
      case '\\': plain.push_back('\\'); break;
      case 'n': plain.push_back('\n'); break;
      case 'r': plain.push_back('\r'); break;
      default: return std::nullopt;
    }
  }
  return plain;
}

struct ChecksumLine {
  enum Kind { kBlank, kBad, kBareHash, kNamed } kind = kBad;
  std::string sha256;
  std::string name;
};

ChecksumLine ParseLine(std::string_view line) {
  ChecksumLine parsed;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  // sha256sum --check passes over comment lines too.
  if (TrimmedBlanks(line).empty() || line.front() == '#') {
    parsed.kind = ChecksumLine::kBlank;
    return parsed;
  }
  const bool escaped = line.front() == '\\';
  if (escaped) line.remove_prefix(1);

  std::string_view name;
  constexpr std::string_view kTag = "SHA256 (";
  if (line.starts_with(kTag)) {
    // SHA256 (NAME) = HEX: the name ends at the last ") = ", since a name may hold one.
    const std::size_t end = line.rfind(") = ");
    if (end == std::string_view::npos || end < kTag.size()) return parsed;
    parsed.sha256 = NormalizedSha256(TrimmedBlanks(line.substr(end + 4)));
    name = line.substr(kTag.size(), end - kTag.size());
  } else {
    // HEX, then "  NAME" (text mode) or " *NAME" (binary mode), or nothing.
    parsed.sha256 = NormalizedSha256(line.substr(0, 64));
    const std::string_view rest = line.size() > 64 ? line.substr(64) : std::string_view();
    if (!parsed.sha256.empty() && !escaped && TrimmedBlanks(rest).empty()) {
      parsed.kind = ChecksumLine::kBareHash;
      return parsed;
    }
    if (rest.size() < 3 || rest[0] != ' ' || (rest[1] != ' ' && rest[1] != '*')) return parsed;
    name = rest.substr(2);
  }
  if (parsed.sha256.empty() || name.empty()) return parsed;
  std::optional<std::string> plain = escaped ? Unescaped(name) : std::string(name);
  if (!plain) return parsed;
  while (plain->starts_with("./")) plain->erase(0, 2);
  parsed.name = std::move(*plain);
  parsed.kind = ChecksumLine::kNamed;
  return parsed;
}

enum class ReadResult { kRead, kAbsent, kUnreadable };

// The whole of a small regular file, never more than kMaxChecksumFileSize bytes read.
ReadResult ReadSmallFile(const std::filesystem::path& file, std::string* content) {
  std::error_code error;
  if (std::filesystem::symlink_status(file, error).type() == std::filesystem::file_type::not_found) {
    return ReadResult::kAbsent;
  }
  // Checked before any open: opening a pipe or a device could wait without end. A link that leads
  // nowhere is a checksum file that cannot be read, not one that is absent.
  const std::filesystem::file_status status = std::filesystem::status(file, error);
  if (error || status.type() != std::filesystem::file_type::regular) return ReadResult::kUnreadable;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error || size > kMaxChecksumFileSize) return ReadResult::kUnreadable;
  const File stream = OpenFile(Utf8OfPath(file), "rb");
  if (!stream) return ReadResult::kUnreadable;
  // One byte more than allowed tells a file that grew past the limit since it was sized.
  content->resize(kMaxChecksumFileSize + 1);
  content->resize(std::fread(content->data(), 1, content->size(), stream.get()));
  if (std::ferror(stream.get()) || content->size() > kMaxChecksumFileSize) return ReadResult::kUnreadable;
  return ReadResult::kRead;
}

}  // namespace

std::string NormalizedSha256(std::string_view text) {
  if (text.size() != 64) return "";
  std::string digest(text);
  for (char& c : digest) {
    if (!IsHexDigit(c)) return "";
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return digest;
}

std::string DigestInChecksumFile(std::string_view content, const std::string& fileName, bool ownFile,
                                 int* faultyLine) {
  std::string found;
  int number = 0;
  while (!content.empty()) {
    ++number;
    const std::size_t end = content.find('\n');
    const ChecksumLine line = ParseLine(content.substr(0, end));
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    if (line.kind == ChecksumLine::kBlank) continue;
    const bool forTheFile = line.kind == ChecksumLine::kBareHash ? ownFile : line.name == fileName;
    // A bare hash in a list says nothing of which file it is for; <name>.sha256 is for one file.
    const bool bad = line.kind == ChecksumLine::kBad || (line.kind == ChecksumLine::kBareHash && !ownFile) ||
                     (ownFile && !forTheFile) || (forTheFile && !found.empty() && found != line.sha256);
    if (bad) {
      *faultyLine = number;
      return "";
    }
    if (forTheFile) found = line.sha256;
  }
  // A checksum file of the firmware's own that gives no digest is no checksum at all.
  if (ownFile && found.empty()) *faultyLine = number == 0 ? 1 : number;
  return found;
}

PublishedDigests ReadPublishedDigests(const std::string& firmwarePath) {
  PublishedDigests published;
  const std::filesystem::path firmware = PathFromUtf8(firmwarePath);
  const std::string name = Utf8OfPath(firmware.filename());
  for (const bool ownFile : {false, true}) {
    const std::filesystem::path file =
        firmware.parent_path() / PathFromUtf8(ownFile ? name + kChecksumSuffix : kChecksumListName);
    std::string content;
    const ReadResult read = ReadSmallFile(file, &content);
    if (read == ReadResult::kAbsent) continue;
    published.faultySource = Utf8OfPath(file);
    if (read == ReadResult::kUnreadable) {
      published.fault = ChecksumFileFault::kUnreadable;
      return published;
    }
    std::string digest = DigestInChecksumFile(content, name, ownFile, &published.faultyLine);
    if (published.faultyLine != 0) {
      published.fault = ChecksumFileFault::kMalformed;
      return published;
    }
    if (!digest.empty()) published.digests.push_back({std::move(digest), Utf8OfPath(file)});
  }
  published.faultySource.clear();
  return published;
}
