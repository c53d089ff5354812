// Language-pack chooser.
#include "gui/pack_chooser.h"

#include "gui/loaderQelt5.h"
#include "gui/loader_state.h"
#include "gui/port_scan.h"
#include "gui/update_history.h"
#include "gui/update_session.h"
#include "platform/panels.h"

namespace {

// The popup has one button per pack, in pack order.
static_assert(PACK_ES - PACK_FR + 1 == kPackCount);

void RemovePackChooser() {
  RemovePopup(0);
  DiscardPanel(state.packPanel);
  state.packPanel = 0;
}

// Exactly one pack button is on: the one for `pack`.
void TickPack(int panel, int pack) {
  for (int id = PACK_FR; id <= PACK_ES; ++id) SetCtrlVal(panel, id, id - PACK_FR == pack ? 1 : 0);
}

}  // namespace

void ShowPackChooser() {
  state.packPanel = LoadPanel(0, state.uirPath.c_str(), PACK);
  if (state.packPanel <= 0) return;
  // OK sends the remembered pack, so that is the one the popup shows ticked.
  TickPack(state.packPanel, state.packChoice);
  InstallPopup(state.packPanel);
}

void PackChooserCommit(int panel, int control) {
  if (panel != state.packPanel) return;
  if (control == PACK_OK) {
    RemovePackChooser();
    DemarrerMiseAJour();
  } else if (control >= PACK_FR && control <= PACK_ES) {
    state.packChoice = control - PACK_FR;
    TickPack(panel, state.packChoice);
  }
}

void CancelPackChooser() {
  CloseHistoryLine(Outcome::kNotStarted, EndReason::kNoPack);
  RemovePackChooser();
  EndScan();
  FinConnexion();
}
