// libFuzzer target: the records the loader reads back from files anyone may have written, the
// published checksum files beside the firmware and the update history, over arbitrary contents.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/checksum_file.h"
#include "core/history.h"

namespace {

std::string historyPath;

bool IsDigest(const std::string& digest) {
  if (digest.size() != 64) return false;
  for (char c : digest) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/qelt5-fuzz-records-XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  historyPath = std::string(dir) + "/history.jsonl";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);

  // A checksum list and a file's own checksum file: a digest is 64 lower-case hexadecimal digits,
  // and a refusal names a line of the content.
  std::size_t lines = 1;
  for (char c : content) lines += c == '\n';
  for (bool ownFile : {false, true}) {
    int faultyLine = 0;
    const std::string digest =
        DigestInChecksumFile(content, "K61520R00_P_CODE_V1_07_QELT5_100Kpts.bin", ownFile, &faultyLine);
    if (!digest.empty() && !IsDigest(digest)) std::abort();
    if (faultyLine < 0 || static_cast<std::size_t>(faultyLine) > lines) std::abort();
    if (faultyLine > 0 && !digest.empty()) std::abort();
  }

  // The history: whatever the file holds, the table shows no control character but its line ends.
  std::FILE* file = std::fopen(historyPath.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
  const HistoryListing listing = ReadHistory(historyPath, 20);
  if (listing.rows.size() > 20) std::abort();
  for (char c : HistoryTable(listing.rows)) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\n') std::abort();
    if (c == '\x7f') std::abort();
  }
  return 0;
}
