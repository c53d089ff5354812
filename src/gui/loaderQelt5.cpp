// The loader's entry function and the panel callbacks that route events.
#include "gui/loaderQelt5.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/history.h"
#include "gui/languages.h"
#include "gui/loader_main.h"
#include "gui/loader_state.h"
#include "gui/pack_chooser.h"
#include "gui/port_scan.h"
#include "gui/progress_monitor.h"
#include "gui/settings.h"
#include "gui/update_history.h"
#include "gui/update_session.h"
#include "platform/file.h"
#include "platform/panels.h"
#include "platform/program_dir.h"
#include "platform/running_mark.h"
#include "platform/serial.h"

int TicksPerSecond(double timerInterval) {
  if (!(timerInterval > 0.0) || timerInterval >= 2.0) return 1;
  return static_cast<int>(1.0 / timerInterval + 0.5);
}

void RegisterLoaderCallbacks() {
  RegisterPanelCallback("Sortir", Sortir);
  RegisterCtrlCallback("Transfert", Transfert);
  RegisterCtrlCallback("Langue", Langue);
  RegisterCtrlCallback("PackLangue", PackLangue);
}

int StartUp() {
  state.uirPath = FindResourceFile(kPanelResourceFile);
  state.mainPanel = LoadPanel(0, state.uirPath.c_str(), MAIN);
  if (state.mainPanel < 0) return state.mainPanel;
  state.projectDir = GetProjectDir();
  SetPanelAttribute(state.mainPanel, ATTR_TITLE,
                    (std::string("Loader QELT5 for ZQT6610/ZQT6611 version ") + kProgramVersion).c_str());

  // A missing or unusable settings file leaves the panel in its own (French) texts; the support
  // address is kept in one place only, so it is filled in here.
  const int stored = ReadLanguageSetting(SettingsPath());
  state.rememberedFirmwareFolder = ReadFirmwareFolder(FirmwareFolderPath());
  SetCtrlVal(state.mainPanel, MAIN_CONTACT, kSupportContactFrance);
  // The language is the settings file's, or the panel's own: never one left from an earlier
  // start in this process.
  state.languageIndex = 0;
  SetToolkitLanguage(LanguageCode(state.languageIndex));
  if (stored >= 0) {
    state.languageIndex = stored;
    SetCtrlVal(state.mainPanel, MAIN_LANG_FR + stored, 1);
    Langue(state.mainPanel, MAIN_LANG_FR + stored, EVENT_COMMIT, nullptr, 0, 0);
  }

  double interval = 0.0;
  GetCtrlAttribute(state.mainPanel, MAIN_TIMER, ATTR_INTERVAL, &interval);
  state.ticksPerSecond = TicksPerSecond(interval);
  SetActiveCtrl(state.mainPanel, MAIN_SEARCH);
  return 0;
}

int ShutDown() {
  state.update.EndWorker();
  state.update.ReleaseImage();
  if (MakeSettingsDir() != 0 || WriteLanguageSetting(SettingsPath(), state.languageIndex) != 0) {
    std::fprintf(stderr, "loaderQelt5: cannot write the settings file %s\n", SettingsPath().c_str());
  }
  DiscardPanel(state.mainPanel);
  state.mainPanel = 0;
  // A line waiting for a lock another program holds gets the rest of its bound, no more.
  FinishHistoryLines(kHistoryLockWaitSeconds + 1.0);
  // A port closed just before exit may still be putting its line back, and one whose open is
  // still under way is closed as that returns; leaving then would leave the device as we set it.
  // A stalled driver is not waited out, though.
  constexpr double kReleaseWaitSeconds = 3.0;
  PortWatch::WaitForOpens(kReleaseWaitSeconds);
  ComWaitForReleases(kReleaseWaitSeconds);
  return 0;
}

int ReadCommandLine(int argc, char** argv) {
  state.firmwareFolderArgument.clear();
  if (argc < 2 || argv[1] == nullptr) return 0;
  const std::string folder = FolderArgument(argv[1]);
  if (argc > 2) std::fprintf(stderr, "loaderQelt5: only the firmware folder is used, the rest is ignored\n");
  std::error_code error;
  if (folder.empty() || folder[0] == '-' || !std::filesystem::is_directory(PathFromUtf8(folder), error)) {
    std::fprintf(stderr, "usage: loaderQelt5 [FOLDER]\n       loaderQelt5 --version\n  FOLDER: where the "
                         "firmware files are, if not in the working directory\n");
    return -1;
  }
  state.firmwareFolderArgument = folder;
  return 0;
}

int LoaderMain(int argc, char** argv) {
  // Answered before the toolkit starts, so that it needs no display.
  if (argc == 2 && argv[1] != nullptr && std::strcmp(argv[1], "--version") == 0) {
    std::printf("loaderQelt5 %s\n", QELT5_VERSION);
    return 0;
  }
  // Before anything is shown: an installer started from now on waits for this copy to end.
  MarkProgramRunning();
  InitUserInterface(argc, argv);  // takes Qt's own options out of argv first
  if (ReadCommandLine(argc, argv) != 0) {
    CloseUserInterface();
    return 2;
  }
  RegisterLoaderCallbacks();
  int status = StartUp();
  if (status < 0) return status;
  DisplayPanel(state.mainPanel);
  RunUserInterface();
  status = ShutDown();
  CloseUserInterface();
  return status;
}

int Sortir(int panel, int event, void*, int, int) {
  if (event != EVENT_CLOSE) return 0;
  if (panel == state.mainPanel) {
    // The main panel cannot be closed while a bootloader is bound.
    if (!state.session.Bound()) QuitUserInterface(0);
  } else if (panel == state.helpPanel) {
    EndScan();
  } else if (panel == state.packPanel) {
    CancelPackChooser();
  }
  return 0;
}

int Transfert(int panel, int control, int event, void*, int, int) {
  if (event == EVENT_TIMER_TICK) {
    ProgressMonitorTick();
  } else if (event == EVENT_COMMIT) {
    switch (control) {
      case MAIN_SEARCH:
        StartScan();
        break;
      case MAIN_QUIT:
        Sortir(panel, EVENT_CLOSE, nullptr, 0, 0);
        break;
      case MAIN_STOP:
        StopUpdate();
        break;
      default:
        break;
    }
  }
  return 0;
}

int Langue(int, int control, int event, void*, int, int) {
  if (event == EVENT_COMMIT) ApplyLanguage(control);
  return 0;
}

int PackLangue(int panel, int control, int event, void*, int, int) {
  if (event == EVENT_COMMIT) PackChooserCommit(panel, control);
  return 0;
}
