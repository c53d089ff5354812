// The window's one state record: its panels, its scan, its bound bootloader, and the update it
// drives. Everything here belongs to the panel thread; the update shares with its own worker only
// what it guards itself.
#pragma once

#include <array>
#include <string>

#include "core/instrument_session.h"
#include "core/update.h"
#include "platform/port_watch.h"

using LanguageIndex = int;  // 0 French, 1 English, 2 German, 3 Spanish, 4 Italian

// What the update reports, shown on the main panel.
class WindowEvents : public UpdateEvents {
 public:
  void Log(const std::string& text) override;
  void Ended(EndReason reason) override;
  void Progress(std::int64_t bytesSent, unsigned percent) override;
  void TransferDone(std::int64_t bytesSent) override;
  void WorkerJoined() override;
};

struct LoaderState {
  // The scan: the ports it listens on, the periodic call that watches for devices, and the one that
  // takes in the opens that have returned (only while some are under way).
  PortWatch ports;
  int scanWatch = 0;
  int scanCollect = 0;
  // What each port's last read left for the recognition of its next (see ReceiveMessage); emptied
  // when the port is opened.
  std::array<std::string, kLastPort + 1> receivedTails;
  DeviceStage shownStage = kStageNone;

  // Firmware choice: the operator's last pack, kept from one update to the next.
  int packChoice = 0;
  // Where the firmware is looked for after the working directory: the folder named on the
  // command line, then the one the operator chose last ("" when none).
  std::string firmwareFolderArgument;
  std::string rememberedFirmwareFolder;

  // The update, and the session of the one instrument it is bound to: the first banner binds its
  // port, and nothing is bound while session.Port() is 0.
  WindowEvents events;
  InstrumentUpdate update{events};
  InstrumentSession session{update, "loaderQelt5", "window"};

  // Timing.
  int tickCount = 0;
  int ticksPerSecond = 1;
  int elapsedSeconds = 0;

  // Operator interface.
  LanguageIndex languageIndex = 0;
  int mainPanel = 0;
  int helpPanel = 0;
  int packPanel = 0;
  std::string uirPath;
  std::string projectDir;
};

extern LoaderState state;
