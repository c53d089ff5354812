// Checksum files beside the firmware: the forms sha256sum writes, what makes one malformed or
// unreadable, and the firmware check that holds the file, and the bytes later sent, to them.
#include "core/checksum_file.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <utility>

#include "core/firmware_image.h"
#include "core/sha256.h"
#include "gui/firmware_choice.h"
#include "gui/loader_state.h"
#include "gui_support.h"

namespace {

const std::string kContent = "firmware bytes";
const std::string kDigest = Sha256Hex(kContent);
const std::string kOther = Sha256Hex("other bytes");

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

void Write(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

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
      {"other files, blank lines and comments", "\n# release 1.07\n" + kOther + "  other.bin\n\n   \n" + kDigest +
           "  fw.bin\n", false, kDigest, 0},
      {"the same digest twice", kDigest + "  fw.bin\n" + Upper(kDigest) + " *./fw.bin\n", false, kDigest, 0},
      {"names other files only", kOther + "  other.bin\nSHA256 (sub/fw.bin) = " + kOther + "\n", false, "", 0},
      {"names the file in another case", kOther + "  FW.BIN\n", false, "", 0},
      {"empty list", "", false, "", 0},
      {"own file, bare hash", kDigest + "\n", true, kDigest, 0},
      {"own file, bare hash amid blanks", "\n  " + Upper(kDigest) + " \r\n", true, kDigest, 0},
      {"own file, named", kDigest + "  fw.bin\n", true, kDigest, 0},
      {"a line that is no checksum", kDigest + "  fw.bin\nnot a checksum\n", false, "", 2},
      {"two digests for the file", kOther + "  other.bin\n" + kDigest + "  fw.bin\n" + kOther + "  fw.bin\n", false,
       "", 3},
      {"bare hash in a list", kDigest + "\n", false, "", 1},
      {"one space only", kDigest + " fw.bin\n", false, "", 1},
      {"no name", kDigest + "  \n" + kDigest + "  fw.bin\n", false, "", 1},
      {"too short", kDigest.substr(1) + "  fw.bin\n", false, "", 1},
      {"too long", kDigest + "0  fw.bin\n", false, "", 1},
      {"not hexadecimal", "g" + kDigest.substr(1) + "  fw.bin\n", false, "", 1},
      {"--tag without its digest", "SHA256 (fw.bin) = \n", false, "", 1},
      {"another algorithm", "MD5 (fw.bin) = 0123456789abcdef0123456789abcdef\n", false, "", 1},
      {"an unknown escape", "\\" + kDigest + "  fw\\t.bin\n", false, "", 1},
      {"own file naming another", kDigest + "  other.bin\n", true, "", 1},
      {"own file with no digest", "\n\n", true, "", 2},
      {"own file, empty", "", true, "", 1},
  };
  for (const Case& c : cases) {
    int faultyLine = 0;
    EXPECT_EQ(DigestInChecksumFile(c.content, c.name, c.ownFile, &faultyLine), c.expected) << c.what;
    EXPECT_EQ(faultyLine, c.faultyLine) << c.what;
  }
}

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
    if (c.refusal == FileRefusal::kChecksumMismatch) {
      EXPECT_EQ(image.ExpectedSha256(), kOther);
      EXPECT_EQ(image.ActualSha256(), kDigest);
    }
    const bool held = !c.list.empty() || !c.own.empty() || !c.explicitDigest.empty();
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
