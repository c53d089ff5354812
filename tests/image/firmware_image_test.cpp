// Firmware image: file table, block count, padding, checksum, SHA-256, refused files, and files
// that are not what was checked.
#include "gui/firmware_choice.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/sha256.h"
#include "gui/loader_state.h"
#include "gui/update_session.h"
#include "gui_support.h"

namespace {

// The window's check of a firmware file, with the popups it shows.
int VerifierFichier(const char* path) {
  WindowFrontEnd frontEnd;
  return state.session.VerifierFichier(path, frontEnd);
}

std::string WriteFile(const QTemporaryDir& dir, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

// Qt's SHA-256 of `length` bytes, as lower-case hexadecimal.
std::string QtSha256(const void* data, std::size_t length) {
  const QByteArray bytes(static_cast<const char*>(data), static_cast<int>(length));
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

// A sparse file of `size` bytes: it costs no disk.
std::string SparseFile(const QTemporaryDir& dir, const std::string& name, off_t size) {
  const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
  std::ofstream(path).close();
  EXPECT_EQ(truncate(path.c_str(), size), 0);
  return path;
}

}  // namespace

TEST(Sha256, FipsVectors) {
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Two blocks: the padding no longer fits after the 56 bytes of the message.
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// Every length around the block and padding boundaries, and data given in pieces, against Qt's
// own SHA-256.
TEST(Sha256, AgreesWithAnIndependentImplementationAcrossBoundaries) {
  std::string data;
  for (int length = 0; length <= 200; ++length) {
    const std::string expected = QtSha256(data.data(), data.size());
    ASSERT_EQ(Sha256Hex(data), expected) << "length " << length;
    Sha256 pieces;
    for (std::size_t at = 0; at < data.size(); at += 7) pieces.Add(data.data() + at, std::min<std::size_t>(7, data.size() - at));
    ASSERT_EQ(pieces.HexDigest(), expected) << "length " << length << " in pieces";
    data.push_back(static_cast<char>(length * 37 + 11));
  }
}

TEST(SommeBloc, ComplementsTheSumOfTheBytes) {
  std::vector<std::uint8_t> ones(kBlockSize, 0xFF), zeros(kBlockSize, 0);
  EXPECT_EQ(SommeBloc(ones.data(), ones.size()), 0xFF807FFFu);
  EXPECT_EQ(SommeBloc(zeros.data(), zeros.size()), 0xFFFFFFFFu);
  EXPECT_EQ(SommeBloc(reinterpret_cast<const std::uint8_t*>("abc"), 3), 0xFFFFFED9u);
  EXPECT_EQ(SommeBloc(nullptr, 0), 0xFFFFFFFFu);
  // The sum wraps at 2^32: 2^24 + 1 bytes of 0xFF sum to 0xFF000000 + 0xFF... without overflow traps.
  std::vector<std::uint8_t> big((1u << 24) + 1, 0xFF);
  EXPECT_EQ(SommeBloc(big.data(), big.size()), ~static_cast<std::uint32_t>(0xFFull * big.size()));
}

TEST(FirmwareFile, TableByVariantAndPack) {
  struct Case {
    int variant, pack;
    const char* expected;
  } cases[] = {
      {1, 0, "K61520R00_P_CODE_V1_07_QELT5_100Kpts.bin"}, {1, 3, "K61520R00_P_CODE_V1_07_QELT5_100Kpts.bin"},
      {1, 9, "K61520R00_P_CODE_V1_07_QELT5_100Kpts.bin"}, {2, 0, "K61588B01_P_CODE_v1_00_QELT5B_GB_FR.bin"},
      {2, 1, "K61588B03_P_CODE_v1_00_QELT5B_GB_DE.bin"},  {2, 2, "K61588B04_P_CODE_v1_00_QELT5B_GB_IT.bin"},
      {2, 3, "K61588B05_P_CODE_v1_00_QELT5B_GB_ES.bin"},  {0, 1, "K61588B03_P_CODE_v1_00_QELT5B_GB_DE.bin"},
  };
  for (const Case& c : cases) EXPECT_STREQ(FirmwareFileFor(c.variant, c.pack), c.expected) << c.variant << "/" << c.pack;
  // A pack with no file chooses none: the session refuses such an update (no language pack).
  for (int pack : {-1, 4}) EXPECT_EQ(FirmwareFileFor(2, pack), nullptr) << pack;
}

TEST(FirmwareImage, BlockCountAndPadding) {
  QTemporaryDir dir;
  for (std::size_t size : {1u, 100u, 32767u, 32768u, 65535u, 65536u}) {
    SCOPED_TRACE(size);
    const std::vector<std::uint8_t> content = Pattern(size);
    const std::string path = WriteFile(dir, "image.bin", content);
    FirmwareImage image;
    ASSERT_EQ(image.VerifierFichier(path), 0);
    const std::uint32_t blocks = size / kBlockSize + 1;
    EXPECT_EQ(image.BlockCount(), static_cast<int>(blocks));
    EXPECT_EQ(image.ImageSize(), blocks * kBlockSize);
    ASSERT_EQ(image.ChargerFichier(), 0);
    ASSERT_TRUE(image.Data());
    EXPECT_TRUE(std::equal(content.begin(), content.end(), image.Data()));
    for (std::uint32_t i = size; i < image.ImageSize(); ++i) ASSERT_EQ(image.Data()[i], 0xFF) << i;
    // The digest is the file's: the bytes read, not the padding.
    EXPECT_EQ(image.Sha256(), QtSha256(content.data(), content.size()));
    // The next check, of whatever file, leaves no image behind.
    EXPECT_EQ(image.VerifierFichier(path), 0);
    EXPECT_FALSE(image.Data());
    EXPECT_EQ(image.Sha256(), "");
  }
  // A file of exactly one block gets a second block of 0xFF, answered with FF807FFF.
  FirmwareImage image;
  ASSERT_EQ(image.VerifierFichier(WriteFile(dir, "one.bin", Pattern(kBlockSize))), 0);
  ASSERT_EQ(image.ChargerFichier(), 0);
  EXPECT_EQ(SommeBloc(image.Data() + kBlockSize, kBlockSize), 0xFF807FFFu);
}

TEST(FirmwareFile, TheCheckSaysWhatStandsInTheWay) {
  QTemporaryDir dir;
  const std::string readable = WriteFile(dir, "readable.bin", Pattern(100));
  const std::string locked = WriteFile(dir, "locked.bin", Pattern(100));
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  // Others may reach the files, so that only the file's own mode keeps a reader out.
  ASSERT_EQ(chmod(dir.path().toLocal8Bit().constData(), 0755), 0);
  struct Case {
    std::string path;
    FileRefusal refusal;
  } cases[] = {
      {readable, FileRefusal::kNone},
      {dir.filePath("absent.bin").toStdString(), FileRefusal::kMissing},
      {dir.filePath("absent/inside.bin").toStdString(), FileRefusal::kMissing},
      {dir.path().toStdString(), FileRefusal::kNotRegularFile},
      {"/dev/null", FileRefusal::kNotRegularFile},
      {locked, FileRefusal::kUnreadable},
      {SparseFile(dir, "largest.bin", kMaxFirmwareSize), FileRefusal::kNone},
      {SparseFile(dir, "huge.bin", kMaxFirmwareSize + 1), FileRefusal::kTooLarge},
      {WriteFile(dir, "empty.bin", {}), FileRefusal::kEmpty},
  };
  // Root reads any file whatever its mode: check as an ordinary account would.
  const uid_t account = geteuid();
  if (account == 0) {
    ASSERT_EQ(seteuid(65534), 0);
  }
  for (const Case& c : cases) EXPECT_EQ(CheckFirmwareFile(c.path), c.refusal) << c.path;
  if (account == 0) {
    ASSERT_EQ(seteuid(account), 0);
  }
}

// The truly absent file keeps its own popup; a file that is there but refused is named, with what
// is wrong with it. Nothing of a refused file is sized.
TEST(FirmwareImage, ARefusedFileIsReportedAndNothingIsSized) {
  QTemporaryDir dir;
  MessagePopupAnswerer popups;
  const std::string good = WriteFile(dir, "good.bin", Pattern(100));
  const std::string huge = SparseFile(dir, "huge.bin", kMaxFirmwareSize + 1);
  const std::string empty = WriteFile(dir, "empty.bin", {});
  ASSERT_EQ(VerifierFichier(good.c_str()), 0);
  struct Case {
    std::string path;
    std::string text;
  } cases[] = {
      {dir.filePath("absent.bin").toStdString(), "Fichier introuvable."},
      {dir.path().toStdString(),
       dir.path().toStdString() + " n'est pas un fichier ordinaire : mettre le fichier de firmware à sa place."},
      {huge, huge + " dépasse 16 Mo : ce n'est pas un fichier de firmware."},
      {empty, empty + " est vide : télécharger à nouveau le fichier de firmware."},
  };
  for (const Case& c : cases) {
    const std::size_t before = popups.count();
    EXPECT_EQ(VerifierFichier(c.path.c_str()), -1) << c.path;
    EXPECT_EQ(state.update.Image().Path(), good);
    EXPECT_EQ(state.update.Image().BlockCount(), 1);
    ASSERT_EQ(popups.count(), before + 1) << c.path;
    EXPECT_EQ(popups.messages().back().title, "Erreur");
    EXPECT_EQ(popups.messages().back().text, c.text);
  }
}

TEST(FirmwareImage, AFileChangedSinceItsCheckBuildsNoImage) {
  QTemporaryDir dir;
  for (std::size_t changedSize : {1000u, 3000u, 0u}) {
    SCOPED_TRACE(changedSize);
    const std::string path = WriteFile(dir, "fw.bin", Pattern(2000));
    FirmwareImage image;
    ASSERT_EQ(image.VerifierFichier(path), 0);
    ASSERT_EQ(image.ChargerFichier(), 0);
    WriteFile(dir, "fw.bin", Pattern(changedSize));
    EXPECT_EQ(image.ChargerFichier(), -1);
    EXPECT_FALSE(image.Data());  // the earlier image is gone too
  }
  FirmwareImage image;
  const std::string path = WriteFile(dir, "gone.bin", Pattern(10));
  ASSERT_EQ(image.VerifierFichier(path), 0);
  std::remove(path.c_str());
  EXPECT_EQ(image.ChargerFichier(), -1);
  EXPECT_FALSE(image.Data());
}
