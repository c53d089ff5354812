// libFuzzer target: the panel resource reader over arbitrary file contents.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/panels.h"
#include "platform/panels_resource.h"

// Hands the same bytes to ParsePanelResource as resources 1, 2 and 3 and aborts when an answer
// breaks the reader's contract: a code outside the three accepted ones, an error text that
// disagrees with the code, or an accepted panel whose sizes, ids, timer intervals or control
// rectangles are out of range.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (int resource = 1; resource <= 3; ++resource) {
    PanelDef panel;
    std::string error;
    const int result = ParsePanelResource(text, "fuzz.uir", resource, &panel, &error);
    if (result != 0 && result != PANEL_ERROR_FORMAT && result != PANEL_ERROR_RESOURCE) std::abort();
    if ((result == 0) != error.empty()) std::abort();
    if (result != 0) {
      if (error.rfind("fuzz.uir: ", 0) != 0) std::abort();
      continue;
    }
    // What a panel layer builds from must hold what the reader promised.
    if (panel.resource != resource || panel.width < 50 || panel.height < 50) std::abort();
    for (const ControlDef& c : panel.controls) {
      if (c.id < 1) std::abort();
      if (c.kind == ControlKind::Timer) {
        // Written as a negated range so that a NaN interval, for which the comparisons are false,
        // aborts as well.
        if (!(c.interval >= 0.001 && c.interval < 2.0)) std::abort();
        continue;
      }
      const PanelRect& g = c.geometry;
      if (g.x < 0 || g.y < 0 || g.width < 1 || g.height < 1 || g.x + g.width > panel.width ||
          g.y + g.height > panel.height)
        std::abort();
    }
  }
  return 0;
}
