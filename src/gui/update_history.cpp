// The window's lines in the update history.
#include "gui/update_history.h"

#include <cstdio>

#include "core/firmware_image.h"
#include "core/history.h"
#include "gui/loader_state.h"
#include "platform/file.h"
#include "platform/journal.h"

void OpenHistoryLine(int port, const std::string& text) {
  HistoryEntry& entry = state.history;
  entry = HistoryEntry{};
  entry.start = std::chrono::system_clock::now();
  state.boundAt = std::chrono::steady_clock::now();
  entry.port = port;
  entry.device = state.ports.Device(port);
  entry.banner = text;
  state.historyOpen = true;
}

void CloseHistoryLine(Outcome outcome, EndReason reason) {
  if (!state.historyOpen) return;
  state.historyOpen = false;
  HistoryEntry& entry = state.history;
  entry.end = std::chrono::system_clock::now();
  entry.durationSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - state.boundAt).count();
  entry.program = "loaderQelt5";
  entry.frontEnd = "window";
  entry.host = HostName();
  entry.variant = state.bootloaderVariant;
  if (state.bootloaderVariant == kVariantB && reason != EndReason::kNoPack) entry.pack = state.packChoice;
  if (reason != EndReason::kNoPack && !state.firmwarePath.empty()) {
    entry.firmwarePath = AbsoluteUtf8Path(state.firmwarePath);
  }
  // A refused file leaves the results of an earlier check in place: they are not this file's.
  const FirmwareImage& image = state.update.Image();
  if (outcome != Outcome::kNotStarted) {
    entry.firmwareSize = static_cast<std::int64_t>(image.FileSize());
    entry.blocksTotal = image.BlockCount();
    entry.firmwareSha256 = image.Sha256();
    entry.blocksSent = state.update.BytesSent() / kBlockSize;
  }
  entry.outcome = outcome;
  entry.reason = reason;
  const std::string path = DefaultHistoryPath();
  if (std::string why; AppendHistory(path, entry, why) != 0) {
    std::fprintf(stderr, "loaderQelt5: cannot write the history %s: %s\n", path.c_str(), why.c_str());
  }
}
