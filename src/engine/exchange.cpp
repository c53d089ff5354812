// Reactions to "START OK", "LOAD CRC", "LOAD DATA", "SUCCESSFUL UPDATE" and "ERROR".
#include "engine/exchange.h"

#include "engine/block_sender.h"
#include "engine/loader_state.h"
#include "image/firmware_image.h"
#include "loaderQelt5.h"
#include "platform/format.h"
#include "platform/panels.h"
#include "platform/serial.h"
#include "platform/utility.h"
#include "ui/languages.h"

namespace {

void Log(const std::string& line) { SetCtrlVal(state.mainPanel, MAIN_LOG, line); }

void OnStartOk(std::string& text) {
  state.deviceStage = kStageErasing;
  Log(Latin1ToUtf8(text));
  Log("Erasing FLASH ...\n");
  text.clear();

  // A repeated "START OK" restarts the transfer: the worker of the first one must be gone before
  // its image is replaced.
  const int wasActive = EndWorker();
  if (ChargerFichier(state.firmwarePath.c_str()) != 0) {
    Log(Text(kImageUnreadable));
    state.deviceStage = kStageFinished;
    return;
  }
  if (wasActive) SetTransferActive(1);

  SendNumber(static_cast<std::uint32_t>(state.blockCount));
  SetSendGate(1);
  text = "Number of blocks to transfer: " + std::to_string(state.blockCount) + "\n";
  StartWorker();
}

void OnLoadCrc() {
  const std::uint32_t cursor = state.blockCursor.load();
  // Answer only for a whole block inside the image: before the first image or after the last
  // block there is nothing to answer for.
  if (state.imageBuffer && cursor <= state.imageSize && state.imageSize - cursor >= kBlockSize) {
    SendNumber(SommeBloc(state.imageBuffer.get() + cursor, kBlockSize));
  }
  state.deviceStage = kStageProgramming;
  state.blockCounter += 1;
  Log(std::to_string(state.blockCounter) + " - ");
}

}  // namespace

void SendNumber(std::uint32_t value) {
  const std::string digits = Hex8(value);
  Delay(0.1);
  ComWrt(state.bootPort.load(), digits.data(), static_cast<int>(digits.size()));
}

void OnBootMessage(BootMessage message, std::string& text) {
  // After the bootloader's last word the update is over: a request that comes after it gets no
  // answer, so nothing more reaches the instrument. Only the last word itself may still change.
  const bool request = message == BootMessage::kStartOk || message == BootMessage::kLoadCrc ||
                       message == BootMessage::kLoadData;
  if (request && state.deviceStage == kStageFinished) return;
  switch (message) {
    case BootMessage::kStartOk:
      OnStartOk(text);
      break;
    case BootMessage::kLoadCrc:
      OnLoadCrc();
      break;
    case BootMessage::kLoadData:
      SetSendGate(0);
      Log(std::to_string(state.blockCounter) + " - ");
      break;
    case BootMessage::kSuccess:
      SetTransferActive(0);  // a worker still waiting for data (success came early) ends too
      state.finalWord = FinalWord::kSuccess;
      state.deviceStage = kStageFinished;
      break;
    case BootMessage::kError:
      SetTransferActive(0);
      state.finalWord = FinalWord::kError;
      state.deviceStage = kStageFinished;
      break;
    case BootMessage::kBanner:
    case BootMessage::kNone:
      break;
  }
}
