// The banner reaction: bind the port, light the boot lamp, start the update for the model found.
#include "gui/detection.h"

#include "gui/languages.h"
#include "gui/loaderQelt5.h"
#include "gui/loader_state.h"
#include "gui/pack_chooser.h"
#include "gui/update_session.h"
#include "platform/panels.h"

void OnBanner(int port, const ReceivedText& banner) {
  InstrumentSession& session = state.session;
  // Once a port is bound, only its own instrument may say which model it is: a banner from
  // another instrument must not decide which firmware the bound one receives, nor be shown
  // among the bound one's words.
  if (session.Bound() && port != session.Port()) return;
  SetCtrlVal(state.mainPanel, MAIN_LOG, ReceivedTextForLog(banner.text));
  if (session.Bound()) {
    session.HeardAgain(banner);
    return;
  }

  session.Bind(port, state.ports.Device(port), banner);
  SetCtrlVal(state.mainPanel, MAIN_BOOT_LED, 1);
  SetCtrlAttribute(state.mainPanel, MAIN_BOOT_LED, ATTR_LABEL_TEXT,
                   "Boot : On - COM" + std::to_string(port) + " " + Text(kDetected));

  if (session.NeedsPack()) {
    ShowPackChooser();
  } else {
    DemarrerMiseAJour();
  }
}
