// Checksum files beside the firmware: the forms sha256sum writes, what makes one malformed or
// unreadable, and the firmware check that holds the file, and the bytes later sent, to them.
#include "core/checksum_file.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "core/firmware_image.h"
#include "core/sha256.h"
#include "gui/firmware_choice.h"
#include "gui/loader_state.h"
#include "gui/update_session.h"
#include "gui_support.h"

namespace {

// The window's check of a firmware file, with the popups it shows.
int VerifierFichier(const char* path) {
  WindowFrontEnd frontEnd;
  return state.session.VerifierFichier(path, frontEnd);
}

const std::string kContent = "firmware bytes";
const std::string kDigest = Sha256Hex(kContent);
const std::string kOther = Sha256Hex("other bytes");

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

void Write(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a checksum file says of fw.bin beside it, the names read as paths (no file is looked at
// here: see the differential test below for names that lead through the file system).
TEST(ChecksumFile, TheFormsOfSha256sumAndWhatIsMalformed) {
  struct Case {
    const char* what;
    std::string content;
    bool ownFile;           // <name>.sha256 rather than SHA256SUMS
    std::string expected;   // the digest for fw.bin; "" none
    int faultyLine;         // 0: not malformed
    std::string name = "fw.bin";
  } cases[] = {
      {"text mode", kDigest + "  fw.bin\n", false, kDigest, 0},
      {"binary mode", kDigest + " *fw.bin\n", false, kDigest, 0},
      {"leading ./", kDigest + "  ./fw.bin\n", false, kDigest, 0},
      {"upper case, CR LF, no last line feed", Upper(kDigest) + "  fw.bin\r\n", false, kDigest, 0},
      {"--tag", "SHA256 (fw.bin) = " + kDigest + "\n", false, kDigest, 0},
      {"--tag with a name holding ') = '", "SHA256 (a) = b.bin) = " + kDigest, false, kDigest, 0, "a) = b.bin"},
      {"escaped name", "\\" + kDigest + "  a\\\\b\\nc.bin\n", false, kDigest, 0, "a\\b\nc.bin"},
      {"escaped --tag", "\\SHA256 (a\\\\b.bin) = " + kDigest + "\n", false, kDigest, 0, "a\\b.bin"},
      {"other files, empty lines and comments", "\n# release 1.07\n" + kOther + "  other.bin\n\n\r\n" + kDigest +
           "  fw.bin\n", false, kDigest, 0},
      {"the same digest twice", kDigest + "  fw.bin\n" + Upper(kDigest) + " *./fw.bin\n", false, kDigest, 0},
      {"names other files only", kOther + "  other.bin\nSHA256 (sub/fw.bin) = " + kOther + "\n", false, "", 0},
      // The forms that sha256sum --check also reads.
      {"one blank only", kDigest + " fw.bin\n", false, kDigest, 0},
      {"a TAB", kDigest + "\tfw.bin\n", false, kDigest, 0},
      {"--tag without blanks", "SHA256(fw.bin)=" + kDigest + "\n", false, kDigest, 0},
      {"--tag, blank after '=' only", "SHA256(fw.bin)= " + kDigest + "\n", false, kDigest, 0},
      {"--tag, no blank after '='", "SHA256 (fw.bin) =" + kDigest + "\n", false, kDigest, 0},
      {"--tag, TABs", "SHA256 (fw.bin)\t=\t" + kDigest + "\n", false, kDigest, 0},
      {"blanks before the line", " \t" + kDigest + "  fw.bin\n", false, kDigest, 0},
      // Names by a path: the same file once lexically normal.
      {"./ twice", kDigest + "  .//fw.bin\n", false, kDigest, 0},
      {"a folder and back", kDigest + "  ./sub/../fw.bin\n", false, kDigest, 0},
      {"another folder's fw.bin", kDigest + "  sub/fw.bin\n", false, "", 0},
      {"a path in --tag", "SHA256 (./fw.bin) = " + kDigest + "\n", false, kDigest, 0},
      {"own file, by a path", kDigest + "  .//fw.bin\n", true, kDigest, 0},
#ifdef _WIN32
      {"another case", kOther + "  FW.BIN\n", false, kOther, 0},
#else
      {"another case", kOther + "  FW.BIN\n", false, "", 0},
#endif
      {"empty list", "", false, "", 0},
      {"own file, bare hash", kDigest + "\n", true, kDigest, 0},
      {"own file, bare hash amid blanks", "\n  " + Upper(kDigest) + " \r\n", true, kDigest, 0},
      {"own file, named", kDigest + "  fw.bin\n", true, kDigest, 0},
      {"a line that is no checksum", kDigest + "  fw.bin\nnot a checksum\n", false, "", 2},
      {"two digests for the file", kOther + "  other.bin\n" + kDigest + "  fw.bin\n" + kOther + "  ./fw.bin\n", false,
       "", 3},
      {"bare hash in a list", kDigest + "\n", false, "", 1},
      {"a digest and one blank", kDigest + " \n", false, "", 1},
      {"a line of blanks", kDigest + "  fw.bin\n \t \n", false, "", 2},
      {"a comment after blanks", " # release 1.07\n", false, "", 1},
      {"one blank, then two", kOther + " other.bin\n" + kDigest + "  fw.bin\n", false, "", 2},
      {"two blanks, then one", kOther + "  other.bin\n" + kDigest + " fw.bin\n", false, "", 2},
      {"a NUL byte", kDigest + "  fw.bin" + std::string(1, '\0') + "x\n", false, "", 1},
      {"too short", kDigest.substr(1) + "  fw.bin\n", false, "", 1},
      {"too long", kDigest + "0  fw.bin\n", false, "", 1},
      {"not hexadecimal", "g" + kDigest.substr(1) + "  fw.bin\n", false, "", 1},
      {"--tag without its digest", "SHA256 (fw.bin) = \n", false, "", 1},
      {"--tag with blanks after its digest", "SHA256 (fw.bin) = " + kDigest + " \n", false, "", 1},
      {"another algorithm", "MD5 (fw.bin) = 0123456789abcdef0123456789abcdef\n", false, "", 1},
      {"an unknown escape", "\\" + kDigest + "  fw\\t.bin\n", false, "", 1},
      {"own file naming another", kDigest + "  other.bin\n", true, "", 1},
      {"own file naming another folder's", kDigest + "  sub/fw.bin\n", true, "", 1},
      {"own file with no digest", "\n\n", true, "", 2},
      {"own file, empty", "", true, "", 1},
  };
  for (const Case& c : cases) {
    int faultyLine = 0;
    EXPECT_EQ(DigestInChecksumFile(c.content, c.name, c.ownFile, &faultyLine), c.expected) << c.what;
    EXPECT_EQ(faultyLine, c.faultyLine) << c.what;
  }
}

#ifndef _WIN32
// Each line, in a SHA256SUMS of its own beside fw.bin, read by the loader and by GNU
// `sha256sum --check` run in that folder: what one calls improperly formatted the other calls
// malformed, what one passes over so does the other, and a line names fw.bin for the loader
// exactly when sha256sum opens fw.bin for it (and finds it matches exactly when sha256sum does).
TEST(ChecksumFile, EveryLineReadsAsSha256sumReadsIt) {
  QTemporaryDir scratch;
  const std::filesystem::path root = scratch.path().toStdString();
  const std::filesystem::path dir = root / "dir";
  std::filesystem::create_directories(dir / "sub");
  std::filesystem::create_directories(root / "elsewhere" / "deep");
  Write(dir / "fw.bin", kContent);
  // Every other file holds bytes of its own, so that an "OK" from sha256sum means fw.bin.
  Write(dir / "other.bin", "other.bin bytes");
  Write(dir / "sub" / "fw.bin", "sub/fw.bin bytes");
  Write(dir / " fw.bin", "' fw.bin' bytes");
  Write(root / "elsewhere" / "fw.bin", "elsewhere bytes");
  std::filesystem::create_symlink(dir / "fw.bin", dir / "link.bin");
  std::filesystem::create_hard_link(dir / "fw.bin", dir / "hard.bin");
  std::filesystem::create_directory_symlink(root / "elsewhere" / "deep", dir / "away");
  const std::filesystem::path firmware = dir / "fw.bin";
  const std::string whole = firmware.string();  // its absolute path

  enum Verdict { kImproper, kPassedOver, kMatches, kMismatches, kOtherFile, kNoFile };
  const char* const verdictNames[] = {"improperly formatted", "passed over", "fw.bin: OK", "fw.bin: FAILED",
                                      "another file: FAILED", "FAILED open or read"};
  struct Case {
    const char* what;
    std::vector<std::string> lines;  // the last one is the case's; "{D}" is fw.bin's digest
    // Where the loader is knowingly stricter (README: "Checksum files"): what each says.
    std::optional<Verdict> loaderSays = std::nullopt;
    std::optional<Verdict> sha256sumSays = std::nullopt;
  };
  const std::string d = "{D}";
  const std::string wrong = kOther;
  const std::string nul(1, '\0');
  const Case cases[] = {
      {"text mode", {d + "  fw.bin"}},
      {"binary mode", {d + " *fw.bin"}},
      {"one blank", {d + " fw.bin"}},
      {"a TAB", {d + "\tfw.bin"}},
      {"a TAB, then a blank", {d + "\t fw.bin"}},
      {"a blank, then a TAB", {d + " \tfw.bin"}},
      {"a TAB and a star", {d + "\t*fw.bin"}},
      {"upper-case digest", {Upper(d) + "  fw.bin"}},
      {"wrong digest", {wrong + "  fw.bin"}},
      {"wrong digest, one blank", {wrong + " fw.bin"}},
      {"CR LF", {d + "  fw.bin\r"}},
      {"two CRs", {d + "  fw.bin\r\r"}},
      {"blanks before", {" \t " + d + "  fw.bin"}},
      {"blank after the name", {d + "  fw.bin "}},
      {"three blanks", {d + "   fw.bin"}},
      {"a name of one character", {d + "  x"}},
      {"a blank for a name", {d + "  "}},
      {"a digest and a blank", {d + " "}},
      {"a digest alone", {d}},
      {"short digest", {d.substr(0, 3) + kDigest.substr(4) + "  fw.bin"}},
      {"long digest", {d + "0  fw.bin"}},
      {"not hexadecimal", {"z" + kDigest.substr(1) + "  fw.bin"}},
      {"--tag", {"SHA256 (fw.bin) = " + d}},
      {"--tag without blanks", {"SHA256(fw.bin)=" + d}},
      {"--tag, blank after '='", {"SHA256(fw.bin)= " + d}},
      {"--tag, no blank after '='", {"SHA256 (fw.bin) =" + d}},
      {"--tag, TABs", {"SHA256 (fw.bin)\t=\t" + d}},
      {"--tag, two blanks before '('", {"SHA256  (fw.bin) = " + d}},
      {"--tag, blank after the digest", {"SHA256 (fw.bin) = " + d + " "}},
      {"--tag, wrong digest", {"SHA256 (fw.bin) = " + wrong}},
      {"--tag, lower case", {"sha256 (fw.bin) = " + d}},
      {"--tag of SHA-1", {"SHA1 (fw.bin) = " + kDigest.substr(0, 40)}},
      {"--tag, ') = ' in the name", {"SHA256 (fw.bin) = x) = " + d}},
      {"--tag, no name", {"SHA256 () = " + d}},
      {"--tag, blanks before", {"  SHA256 (fw.bin) = " + d}},
      {"--tag, no '='", {"SHA256 (fw.bin) " + d}},
      {"--tag, no ')'", {"SHA256 (fw.bin = " + d}},
      {"escaped", {"\\" + d + "  fw.bin"}},
      {"escaped, a backslash", {"\\" + d + "  fw\\\\.bin"}},
      {"escaped, a line feed", {"\\" + d + "  fw\\n.bin"}},
      {"escaped, unknown escape", {"\\" + d + "  fw\\x.bin"}},
      {"escaped, a last backslash", {"\\" + d + "  fw.bin\\"}},
      {"escaped --tag", {"\\SHA256 (fw.bin) = " + d}},
      {"escaped --tag, a backslash", {"\\SHA256 (fw\\\\.bin) = " + d}},
      {"a backslash, not escaped", {d + "  .\\fw.bin"}},
      {"a comment", {"# " + d + "  fw.bin"}},
      {"a comment after a blank", {" # " + d + "  fw.bin"}},
      {"an empty line", {""}},
      {"a CR alone", {"\r"}},
      {"blanks alone", {" \t "}},
      {"garbage", {"not a checksum line"}},
      {"./", {d + "  ./fw.bin"}},
      {".//", {d + "  .//fw.bin"}},
      {"././", {d + "  ././fw.bin"}},
      {"absolute", {d + "  " + whole}},
      {"absolute, doubled slashes", {d + "  /" + dir.string() + "//./fw.bin"}},
      {"absolute, a last slash", {d + "  " + whole + "/"}},
      {"absolute, in --tag", {"SHA256 (" + whole + ") = " + d}},
      {"absolute, wrong digest", {wrong + "  " + whole}},
      {"through a folder and back", {d + "  ./sub/../fw.bin"}},
      {"the folder itself and back", {d + "  ../dir/fw.bin"}},
      {"another folder's fw.bin", {d + "  sub/fw.bin"}},
      {"a link to it", {d + "  link.bin"}},
      {"a hard link to it", {d + "  hard.bin"}},
      // "away" leads to elsewhere/deep, so away/.. is elsewhere, and its fw.bin is another file.
      {"through a linked folder and back", {d + "  away/../fw.bin"}},
      {"another file", {d + "  other.bin"}},
      {"a folder", {d + "  sub"}},
      {"another case", {d + "  FW.BIN"}},
      {"no such file", {d + "  absent.bin"}},
      {"one blank, then one blank", {kDigest + " other.bin", d + " fw.bin"}},
      {"two blanks, then two blanks", {kDigest + "  other.bin", d + "  fw.bin"}},
      {"two blanks, then one", {kDigest + "  other.bin", d + " fw.bin"}},
      {"two blanks, then a TAB", {kDigest + "  other.bin", d + "\tfw.bin"}},
      {"--tag, then one blank", {"SHA256 (other.bin) = " + kDigest, d + " fw.bin"}},
      // Knowingly stricter. sha256sum takes the name up to the NUL only.
      {"a NUL after the name", {d + "  fw.bin" + nul + "x"}, kImproper, kMatches},
      // Once a line had one blank, sha256sum keeps the blank or the star as the name's first
      // character: " fw.bin" here, a file of its own.
      {"one blank, then two", {kDigest + " other.bin", d + "  fw.bin"}, kImproper, kOtherFile},
      {"one blank, then a star", {kDigest + " other.bin", d + " *fw.bin"}, kImproper, kNoFile},
      // Linux cannot go through a folder that is not there; Windows reads the name as fw.bin.
      {"through a missing folder and back", {d + "  missing/../fw.bin"}, kMatches, kNoFile},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string content;
    for (std::string line : c.lines) {
      for (std::size_t at; (at = line.find(d)) != std::string::npos;) line.replace(at, d.size(), kDigest);
      content += line + "\n";
    }
    Write(dir / "SHA256SUMS", content);

    // The loader: the case's line after the others, and what the whole file says of fw.bin.
    ChecksumLineReader reader;
    ChecksumLine line;
    for (std::size_t start = 0; start < content.size();) {
      const std::size_t end = content.find('\n', start);
      line = reader.Read(std::string_view(content).substr(start, end - start));
      start = end + 1;
    }
    Verdict loader = kImproper;
    if (line.kind == ChecksumLine::kPassedOver) loader = kPassedOver;
    if (line.kind == ChecksumLine::kNamed) {
      const std::filesystem::path named = dir / line.name;
      if (NamesFile(dir, line.name, firmware)) {
        loader = line.sha256 == kDigest ? kMatches : kMismatches;
      } else {
        loader = std::filesystem::is_regular_file(named) ? kOtherFile : kNoFile;
      }
    }
    const PublishedDigests published = ReadPublishedDigests(firmware.string());
    EXPECT_EQ(published.fault == ChecksumFileFault::kMalformed, loader == kImproper);
    const bool names = loader == kMatches || loader == kMismatches;
    EXPECT_EQ(published.digests.size(), names ? 1u : 0u);
    EXPECT_EQ(published.namingOthersOnly.empty(), names || loader == kImproper);

    // sha256sum: one result line per line that it reads as a checksum, in order.
    const int status = std::system(("cd '" + dir.string() + "' && LC_ALL=C sha256sum --check --warn SHA256SUMS" +
                                    " >../out.txt 2>../err.txt")
                                       .c_str());
    ASSERT_NE(status, -1);
    const std::string out = ReadAll(root / "out.txt");
    const std::string err = ReadAll(root / "err.txt");
    const std::size_t caseLine = c.lines.size();
    Verdict gnu = kPassedOver;
    if (err.find("SHA256SUMS: " + std::to_string(caseLine) + ": improperly formatted") != std::string::npos) {
      gnu = kImproper;
    } else if (std::count(out.begin(), out.end(), '\n') == static_cast<long>(caseLine)) {
      const std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
      if (last.ends_with(": OK\n")) gnu = kMatches;
      if (last.ends_with(": FAILED open or read\n")) gnu = kNoFile;
      // Another file that sha256sum could read, or fw.bin held to another digest: the rows with
      // a wrong digest name fw.bin as rows with its digest show that sha256sum reads it.
      if (last.ends_with(": FAILED\n")) gnu = loader == kMismatches ? kMismatches : kOtherFile;
    }
    // The lines before the case's are checksum lines to both.
    for (std::size_t before = 1; before < caseLine; ++before) {
      EXPECT_EQ(err.find("SHA256SUMS: " + std::to_string(before) + ":"), std::string::npos) << err;
    }
    if (c.loaderSays) {
      EXPECT_EQ(verdictNames[loader], verdictNames[*c.loaderSays]);
      EXPECT_EQ(verdictNames[gnu], verdictNames[*c.sha256sumSays]) << out << err;
    } else {
      EXPECT_EQ(verdictNames[loader], verdictNames[gnu]) << out << err;
    }
  }
}
#endif

// Whatever stands at SHA256SUMS is either read whole within its bound or is a clear error: a
// folder, a pipe (never opened: it would wait for a writer), a link to nothing, a huge file.
TEST(ChecksumFile, AChecksumFileThatCannotBeReadIsAnErrorNeverSkipped) {
  QTemporaryDir dir;
  const std::string firmware = dir.filePath("fw.bin").toStdString();
  const std::string list = dir.filePath("SHA256SUMS").toStdString();
  Write(firmware, kContent);
  EXPECT_EQ(ReadPublishedDigests(firmware).fault, ChecksumFileFault::kNone);
  EXPECT_TRUE(ReadPublishedDigests(firmware).digests.empty());

  const std::pair<const char*, std::function<void()>> makes[] = {
      {"a folder", [&] { std::filesystem::create_directory(list); }},
      {"a pipe", [&] { ASSERT_EQ(mkfifo(list.c_str(), 0644), 0); }},
      {"a link to nothing", [&] { std::filesystem::create_symlink(dir.filePath("nowhere").toStdString(), list); }},
      {"over 1 MiB",
       [&] {
         Write(list, kDigest + "  fw.bin\n");
         std::filesystem::resize_file(list, kMaxChecksumFileSize + 1);
       }},
  };
  for (const auto& [what, make] : makes) {
    std::filesystem::remove_all(list);
    make();
    const PublishedDigests published = ReadPublishedDigests(firmware);
    EXPECT_EQ(published.fault, ChecksumFileFault::kUnreadable) << what;
    EXPECT_EQ(published.faultySource, list);
  }
  // At the bound it is still read.
  std::filesystem::remove_all(list);
  Write(list, kDigest + "  fw.bin\n");
  std::filesystem::resize_file(list, kMaxChecksumFileSize);  // the rest are NUL bytes: one bad line
  EXPECT_EQ(ReadPublishedDigests(firmware).fault, ChecksumFileFault::kMalformed);

  // Both files, each giving its digest and its path.
  Write(list, kOther + "  other.bin\n" + kDigest + "  fw.bin\n");
  Write(firmware + ".sha256", kDigest + "\n");
  const PublishedDigests both = ReadPublishedDigests(firmware);
  ASSERT_EQ(both.digests.size(), 2u);
  EXPECT_EQ(both.digests[0].sha256, kDigest);
  EXPECT_EQ(both.digests[0].source, list);
  EXPECT_EQ(both.digests[1].source, firmware + ".sha256");
}

TEST(ChecksumFile, TheCheckHoldsTheFileToEveryDigestAndTheImageToTheCheckedBytes) {
  QTemporaryDir dir;
  const std::string firmware = dir.filePath("fw.bin").toStdString();
  const std::string list = dir.filePath("SHA256SUMS").toStdString();
  const std::string own = firmware + ".sha256";
  Write(firmware, kContent);
  struct Case {
    const char* what;
    std::string list, own, explicitDigest;
    FileRefusal refusal;
    std::string source;  // the checksum file named by the refusal
    int line = 0;
    bool namesOthersOnly = false;  // the list names other files only, and no checksum file names it
  } cases[] = {
      {"no checksum file", "", "", "", FileRefusal::kNone, ""},
      {"matching list", kDigest + "  fw.bin\n", "", "", FileRefusal::kNone, ""},
      {"matching list, own file and --sha256", kDigest + "  fw.bin\n", kDigest, Upper(kDigest), FileRefusal::kNone,
       ""},
      {"mismatching list", kOther + "  fw.bin\n", "", "", FileRefusal::kChecksumMismatch, list},
      {"matching list, mismatching own file", kDigest + "  fw.bin\n", kOther, "", FileRefusal::kChecksumMismatch,
       own},
      {"mismatching --sha256", kDigest + "  fw.bin\n", "", kOther, FileRefusal::kChecksumMismatch, ""},
      {"--sha256 matches, the list does not", kOther + "  fw.bin\n", "", kDigest, FileRefusal::kChecksumMismatch,
       list},
      {"malformed own file", "", "fw.bin " + kDigest, kDigest, FileRefusal::kChecksumFileMalformed, own, 1},
      {"mismatching list, by the file's path", kOther + "  " + firmware + "\n", "", "",
       FileRefusal::kChecksumMismatch, list},
      {"mismatching own file, by the file's path", "", kOther + " *" + firmware, "", FileRefusal::kChecksumMismatch,
       own},
      {"matching own file, by ./", "", kDigest + "  ./fw.bin", "", FileRefusal::kNone, ""},
      {"a list of other files", kOther + "  other.bin\n", "", "", FileRefusal::kNone, "", 0, true},
      {"a list of other files and --sha256", kOther + "  other.bin\n", "", kDigest, FileRefusal::kNone, "", 0, true},
      {"a list of other files and an own file", kOther + "  other.bin\n", kDigest, "", FileRefusal::kNone, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(list);
    std::filesystem::remove(own);
    if (!c.list.empty()) Write(list, c.list);
    if (!c.own.empty()) Write(own, c.own);
    FirmwareImage image;
    EXPECT_EQ(image.VerifierFichier(firmware, c.explicitDigest), c.refusal == FileRefusal::kNone ? 0 : -1);
    EXPECT_EQ(image.Refusal(), c.refusal);
    EXPECT_EQ(image.ChecksumSource(), c.source);
    EXPECT_EQ(image.ChecksumLine(), c.line);
    EXPECT_EQ(image.ChecksumFileNamingOthers(), c.namesOthersOnly ? list : "");
    if (c.refusal == FileRefusal::kChecksumMismatch) {
      EXPECT_EQ(image.ExpectedSha256(), kOther);
      EXPECT_EQ(image.ActualSha256(), kDigest);
    }
    const bool held = (!c.namesOthersOnly && (!c.list.empty() || !c.own.empty())) || !c.explicitDigest.empty();
    if (c.refusal == FileRefusal::kNone) {
      EXPECT_EQ(image.CheckedSha256(), held ? kDigest : "");
    }
  }

  // Replaced after its check by other bytes of the same size: the image is refused when the file
  // was held to a digest, and built from the new bytes (as before) when it was not.
  for (const bool published : {true, false}) {
    SCOPED_TRACE(published);
    std::filesystem::remove(own);
    Write(firmware, kContent);
    Write(list, published ? kDigest + "  fw.bin\n" : "");
    FirmwareImage image;
    ASSERT_EQ(image.VerifierFichier(firmware), 0);
    std::string replacement = kContent;
    replacement[0] = 'F';
    Write(firmware, replacement);
    EXPECT_EQ(image.ChargerFichier(), published ? -1 : 0);
    EXPECT_EQ(image.Data() == nullptr, published);
    EXPECT_EQ(image.Sha256(), published ? "" : Sha256Hex(replacement));
  }
}

// The window's popups name the firmware file and the checksum file in every language.
TEST(ChecksumFile, TheWindowSaysWhichChecksumFileRefusedTheFirmware) {
  QTemporaryDir dir;
  MessagePopupAnswerer popups;
  const std::string firmware = dir.filePath("fw.bin").toStdString();
  const std::string list = dir.filePath("SHA256SUMS").toStdString();
  Write(firmware, kContent);
  const std::string texts[][3] = {
      {"ne correspond pas à la somme de contrôle publiée dans", "Impossible de lire le fichier de sommes de contrôle",
       "est mal formé à la ligne 2"},
      {"does not match its published checksum in", "Cannot read the checksum file", "is malformed at line 2"},
      {"stimmt nicht mit der in", "kann nicht gelesen werden", "ist in Zeile 2 fehlerhaft"},
      {"no coincide con la suma de control publicada en", "No se puede leer el fichero de sumas de control",
       "es incorrecto en la línea 2"},
      {"non corrisponde al checksum pubblicato in", "Impossibile leggere il file dei checksum",
       "non è valido alla riga 2"},
  };
  for (int language = 0; language < 5; ++language) {
    state.languageIndex = language;
    SCOPED_TRACE(language);
    const std::function<void()> makes[] = {
        [&] { Write(list, kOther + "  fw.bin\n"); },
        [&] { std::filesystem::create_directory(list); },
        [&] { Write(list, kDigest + "  fw.bin\n?\n"); },
    };
    for (int kind = 0; kind < 3; ++kind) {
      std::filesystem::remove_all(list);
      makes[kind]();
      ASSERT_EQ(VerifierFichier(firmware.c_str()), -1);
      ASSERT_FALSE(popups.messages().empty());
      const std::string& text = popups.messages().back().text;
      EXPECT_NE(text.find(texts[language][kind]), std::string::npos) << text;
      EXPECT_NE(text.find(list), std::string::npos) << text;
      if (kind == 0) {
        EXPECT_EQ(text.find(firmware), 0u) << text;
      }
    }
  }
  state.languageIndex = 0;
  EXPECT_EQ(popups.count(), 15u);
}

}  // namespace
