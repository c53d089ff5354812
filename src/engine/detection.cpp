// The banner reaction: bind the port, light the boot lamp, start the update for the model found.
#include "engine/detection.h"

#include "engine/loader_state.h"
#include "engine/update_session.h"
#include "image/pack_chooser.h"
#include "loaderQelt5.h"
#include "platform/format.h"
#include "platform/panels.h"
#include "ui/languages.h"

void OnBanner(int port, std::string& text) {
  const BootloaderVariant variant = ContainsIgnoreCase(text, "Qelt5 Bootloader v") ? kVariantBase : kVariantB;
  // Once a port is bound, only its own instrument may say which model it is: a banner from
  // another instrument must not decide which firmware the bound one receives.
  if (state.bootDetected == 1) {
    if (port == state.bootPort.load()) state.bootloaderVariant = variant;
    return;
  }
  state.bootloaderVariant = variant;

  state.bootDetected = 1;
  state.bootPort = port;
  SetCtrlVal(state.mainPanel, MAIN_BOOT_LED, 1);
  SetCtrlAttribute(state.mainPanel, MAIN_BOOT_LED, ATTR_LABEL_TEXT,
                   "Boot : On - COM" + std::to_string(port) + " " + Text(kDetected));
  SetCtrlVal(state.mainPanel, MAIN_LOG, Latin1ToUtf8(text));
  text.clear();
  state.blockCounter = 0;

  if (state.bootloaderVariant == kVariantBase) {
    DemarrerMiseAJour();
  } else {
    ShowPackChooser();
  }
}
