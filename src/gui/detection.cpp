// The banner reaction: bind the port, light the boot lamp, start the update for the model found.
#include "gui/detection.h"

#include "core/line_reception.h"
#include "core/serial_link.h"
#include "gui/languages.h"
#include "gui/loaderQelt5.h"
#include "gui/loader_state.h"
#include "gui/pack_chooser.h"
#include "gui/update_history.h"
#include "gui/update_session.h"
#include "platform/panels.h"

void OnBanner(int port, const std::string& text, BootloaderVariant variant) {
  // Once a port is bound, only its own instrument may say which model it is: a banner from
  // another instrument must not decide which firmware the bound one receives, nor be shown
  // among the bound one's words.
  if (state.bootDetected == 1 && port != state.bootPort.load()) return;
  SetCtrlVal(state.mainPanel, MAIN_LOG, ReceivedTextForLog(text));
  if (state.bootDetected == 1) {
    state.bootloaderVariant = variant;
    return;
  }
  state.bootloaderVariant = variant;

  state.bootDetected = 1;
  state.bootPort = port;
  state.update.Bind(SerialLinkTo(port));
  OpenHistoryLine(port, text);
  SetCtrlVal(state.mainPanel, MAIN_BOOT_LED, 1);
  SetCtrlAttribute(state.mainPanel, MAIN_BOOT_LED, ATTR_LABEL_TEXT,
                   "Boot : On - COM" + std::to_string(port) + " " + Text(kDetected));

  if (state.bootloaderVariant == kVariantBase) {
    DemarrerMiseAJour();
  } else {
    ShowPackChooser();
  }
}
