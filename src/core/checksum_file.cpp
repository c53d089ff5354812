// Reading the checksum files published beside a firmware file, in the forms sha256sum writes.
#include "core/checksum_file.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/file.h"

namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// sha256sum's white space: nothing else separates its fields.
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

constexpr std::size_t kHexDigits = 64;

// "SHA256 (NAME) = HEX" from just after its "(": the name ends at the last ")", and nothing but
// blanks and one "=" stands between it and exactly 64 digits that end the line.
ChecksumLine TaggedLine(std::string_view rest, bool escaped) {
  ChecksumLine parsed;
  const std::size_t close = rest.rfind(')');
  if (close == std::string_view::npos) return parsed;
  std::string_view after = rest.substr(close + 1);
  while (!after.empty() && IsBlank(after.front())) after.remove_prefix(1);
  if (after.empty() || after.front() != '=') return parsed;
  after.remove_prefix(1);
  while (!after.empty() && IsBlank(after.front())) after.remove_prefix(1);
  std::string sha256 = NormalizedSha256(after);
  if (sha256.empty()) return parsed;
  std::optional<std::string> name = escaped ? Unescaped(rest.substr(0, close)) : std::string(rest.substr(0, close));
  if (!name) return parsed;
  parsed.kind = ChecksumLine::kNamed;
  parsed.sha256 = std::move(sha256);
  parsed.name = std::move(*name);
  return parsed;
}

bool LexicallySame(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  const std::filesystem::path wholeA = std::filesystem::absolute(a, error).lexically_normal();
  if (error) return false;
  const std::filesystem::path wholeB = std::filesystem::absolute(b, error).lexically_normal();
  if (error) return false;
  return SameNameText(wholeA, wholeB);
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

ChecksumLine ChecksumLineReader::Read(std::string_view line) {
  ChecksumLine parsed;
  // As sha256sum: a comment starts in the first column, and one CR before the line feed goes.
  if (!line.empty() && line.front() == '#') {
    parsed.kind = ChecksumLine::kPassedOver;
    return parsed;
  }
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) {
    parsed.kind = ChecksumLine::kPassedOver;
    return parsed;
  }
  // sha256sum would read the name up to the NUL only: what follows is no name at all.
  if (line.find('\0') != std::string_view::npos) return parsed;

  std::size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  const bool escaped = i < line.size() && line[i] == '\\';
  if (escaped) ++i;
  std::string_view rest = line.substr(i);

  constexpr std::string_view kTag = "SHA256";
  if (rest.starts_with(kTag)) {
    rest.remove_prefix(kTag.size());
    if (rest.starts_with(' ')) rest.remove_prefix(1);
    if (!rest.starts_with('(')) return parsed;
    return TaggedLine(rest.substr(1), escaped);
  }

  // HEX, one blank, then " NAME" (text mode), "*NAME" (binary mode) or NAME alone (the form of
  // BSD's sha256 -r). A name is never empty: the shortest line is the digest, a blank and one
  // character.
  if (rest.size() < kHexDigits + 2) return parsed;
  std::string sha256 = NormalizedSha256(rest.substr(0, kHexDigits));
  if (sha256.empty() || !IsBlank(rest[kHexDigits])) return parsed;
  rest.remove_prefix(kHexDigits + 1);
  const bool typeMark = rest.size() > 1 && (rest.front() == ' ' || rest.front() == '*');
  if (typeMark) {
    // After a line of the one-blank form sha256sum keeps the mark as the name's first character;
    // such a name is far likelier a separator than a file of that name. (The other way round,
    // sha256sum refuses the line as well.)
    if (untaggedForm_ == Form::kOneBlank) return parsed;
    untaggedForm_ = Form::kTypeMark;
    rest.remove_prefix(1);
  } else {
    if (untaggedForm_ == Form::kTypeMark) return parsed;
    untaggedForm_ = Form::kOneBlank;
  }
  std::optional<std::string> name = escaped ? Unescaped(rest) : std::string(rest);
  if (!name) return parsed;
  parsed.kind = ChecksumLine::kNamed;
  parsed.sha256 = std::move(sha256);
  parsed.name = std::move(*name);
  return parsed;
}

bool NamesFile(const std::filesystem::path& folder, const std::string& name, const std::filesystem::path& file) {
  if (name.empty()) return false;
  const std::filesystem::path named = folder / PathFromUtf8(name);
  if (!SafeToLookUp(PathFromUtf8(name))) return LexicallySame(named, file);
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(named, error);
  if (status.type() != std::filesystem::file_type::not_found && !error) {
    const bool same = std::filesystem::equivalent(named, file, error);
    if (!error) return same;
  }
  // Nothing there, or it cannot be told what is: the name still names the file when it reads as
  // its path, which holds the file to that line's digest rather than let it go out unchecked.
  return LexicallySame(named, file);
}

std::string NormalizedSha256(std::string_view text) {
  if (text.size() != kHexDigits) return "";
  std::string digest(text);
  for (char& c : digest) {
    if (!IsHexDigit(c)) return "";
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return digest;
}

std::string DigestInChecksumFile(std::string_view content, const std::function<bool(const std::string&)>& namesFirmware,
                                 bool ownFile, int* faultyLine) {
  std::string found;
  int number = 0;
  ChecksumLineReader reader;
  while (!content.empty()) {
    ++number;
    const std::size_t end = content.find('\n');
    const std::string_view text = content.substr(0, end);
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    // <name>.sha256 is for one file: its digest alone on a line says which.
    std::string bare = ownFile ? NormalizedSha256(TrimmedBlanks(text.ends_with('\r') ? text.substr(0, text.size() - 1)
                                                                                     : text))
                               : "";
    const bool bareHash = !bare.empty();
    ChecksumLine line;
    if (bareHash) {
      line.kind = ChecksumLine::kNamed;
      line.sha256 = std::move(bare);
    } else {
      line = reader.Read(text);
    }
    if (line.kind == ChecksumLine::kPassedOver) continue;
    const bool forTheFile = line.kind == ChecksumLine::kNamed && (bareHash || namesFirmware(line.name));
    const bool bad = line.kind == ChecksumLine::kImproper || (ownFile && !forTheFile) ||
                     (forTheFile && !found.empty() && found != line.sha256);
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

std::string DigestInChecksumFile(std::string_view content, const std::string& fileName, bool ownFile,
                                 int* faultyLine) {
  const std::filesystem::path file = PathFromUtf8(fileName);
  return DigestInChecksumFile(
      content, [&file](const std::string& name) { return LexicallySame(PathFromUtf8(name), file); }, ownFile,
      faultyLine);
}

PublishedDigests ReadPublishedDigests(const std::string& firmwarePath) {
  PublishedDigests published;
  const std::filesystem::path firmware = PathFromUtf8(firmwarePath);
  const std::filesystem::path folder = firmware.parent_path();
  const std::string name = Utf8OfPath(firmware.filename());
  const auto namesFirmware = [&](const std::string& named) { return NamesFile(folder, named, firmware); };
  std::string othersOnly;
  for (const bool ownFile : {false, true}) {
    const std::filesystem::path file = folder / PathFromUtf8(ownFile ? name + kChecksumSuffix : kChecksumListName);
    std::string content;
    const ReadResult read = ReadSmallFile(file, &content);
    if (read == ReadResult::kAbsent) continue;
    published.faultySource = Utf8OfPath(file);
    if (read == ReadResult::kUnreadable) {
      published.fault = ChecksumFileFault::kUnreadable;
      return published;
    }
    std::string digest = DigestInChecksumFile(content, namesFirmware, ownFile, &published.faultyLine);
    if (published.faultyLine != 0) {
      published.fault = ChecksumFileFault::kMalformed;
      return published;
    }
    if (digest.empty()) {
      othersOnly = Utf8OfPath(file);
    } else {
      published.digests.push_back({std::move(digest), Utf8OfPath(file)});
    }
  }
  published.faultySource.clear();
  if (published.digests.empty()) published.namingOthersOnly = std::move(othersOnly);
  return published;
}
