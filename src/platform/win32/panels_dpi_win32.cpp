// DPI and fonts of the Win32 panel view: the resource's pixels (96 dots per inch) scaled for the
// window's screen, the fonts each panel makes for its controls, and the layout again when the
// window moves to a screen of another DPI.
#include <windows.h>
#include <commctrl.h>
#include <vsstyle.h>

#include <algorithm>
#include <cmath>
#include <cwchar>

#include "platform/win32/panels_win32.h"

namespace {

constexpr int kButtonIconSize = 16;  // at 96 dpi

LOGFONTW MessageFont(UINT dpi) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (!SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
    LOGFONTW font{};
    font.lfHeight = -MulDiv(9, static_cast<int>(dpi), 72);
    font.lfCharSet = DEFAULT_CHARSET;
    wcscpy(font.lfFaceName, L"Segoe UI");
    return font;
  }
  return metrics.lfMessageFont;
}

FontKey KeyOf(const ControlState& control) {
  return {control.view->fontScale, control.bold != 0, control.view->monospace};
}

// One line of the control's font, in pixels.
int LineHeight(HFONT font) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return metrics.tmHeight;
}

}  // namespace

int Scaled(int pixels, UINT dpi) { return MulDiv(pixels, static_cast<int>(dpi), 96); }

HFONT FontFor(PanelState& panel, const ControlState& control) {
  const FontKey key = KeyOf(control);
  std::map<FontKey, HFONT>& fonts = panel.view->fonts;
  if (auto it = fonts.find(key); it != fonts.end()) return it->second;
  LOGFONTW font = MessageFont(panel.view->dpi);
  if (key.monospace) {
    // Consolas where Windows has it; elsewhere any fixed-pitch face of the same size.
    wcscpy(font.lfFaceName, L"Consolas");
    font.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
  }
  font.lfHeight = static_cast<LONG>(std::lround(font.lfHeight * key.scale));
  font.lfWeight = key.bold ? FW_BOLD : FW_NORMAL;
  HFONT made = CreateFontIndirectW(&font);
  fonts[key] = made;
  return made;
}

// Edges are scaled, not sizes, so that controls designed edge to edge stay so.
RECT ChildBounds(PanelState& panel, const ControlState& control) {
  const PanelRect& g = control.view->geometry;
  const UINT dpi = panel.view->dpi;
  RECT bounds{Scaled(g.x, dpi), Scaled(g.y, dpi), Scaled(g.x + g.width, dpi), Scaled(g.y + g.height, dpi)};
  // A selectable text is a one-line edit box, which cannot centre its line itself.
  if (control.kind == ControlKind::Text && control.view->selectable) {
    const int line = LineHeight(FontFor(panel, control)) + (control.view->frame ? Scaled(6, dpi) : 0);
    const int height = bounds.bottom - bounds.top;
    if (line < height) {
      bounds.top += (height - line) / 2;
      bounds.bottom = bounds.top + line;
    }
  }
  return bounds;
}

// Corrected once against the frame Windows really draws, which may differ from what it predicts
// for another DPI.
void FitWindow(const PanelState& panel, const RECT* position) {
  const PanelView& view = *panel.view;
  RECT frame{0, 0, Scaled(view.width, view.dpi), Scaled(view.height, view.dpi)};
  AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(view.window, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(view.window, GWL_EXSTYLE)), view.dpi);
  const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | (position == nullptr ? SWP_NOMOVE : 0);
  SetWindowPos(view.window, nullptr, position != nullptr ? position->left : 0, position != nullptr ? position->top : 0,
               frame.right - frame.left, frame.bottom - frame.top, flags);
  RECT client{}, outer{};
  GetClientRect(view.window, &client);
  GetWindowRect(view.window, &outer);
  const int dx = Scaled(view.width, view.dpi) - client.right;
  const int dy = Scaled(view.height, view.dpi) - client.bottom;
  if (dx != 0 || dy != 0) {
    SetWindowPos(view.window, nullptr, 0, 0, outer.right - outer.left + dx, outer.bottom - outer.top + dy,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  }
}

void SetButtonIcon(PanelState& panel, ControlState& control) {
  ControlView& view = *control.view;
  if (view.icon.empty() || view.window == nullptr) return;
  const int size = Scaled(kButtonIconSize, panel.view->dpi);
  // One image per state of the button (normal, hot, pressed, disabled, default, the sixth):
  // a single icon would be greyed into a blot when the button is dimmed.
  HIMAGELIST icons = ImageList_Create(size, size, ILC_COLOR32, 6, 0);
  for (int state = PBS_NORMAL; state <= PBS_DEFAULTED_ANIMATING; ++state) {
    HICON icon = MakeButtonIcon(view.icon, size, state == PBS_DISABLED);
    ImageList_AddIcon(icons, icon);
    DestroyIcon(icon);
  }
  BUTTON_IMAGELIST list{icons, {0, 0, 0, 0}, BUTTON_IMAGELIST_ALIGN_LEFT};
  SendMessageW(view.window, BCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(&list));
  if (view.icons != nullptr) ImageList_Destroy(view.icons);
  view.icons = icons;
}

void ApplyDpi(PanelState& panel, UINT dpi, const RECT* suggested) {
  panel.view->dpi = dpi;
  std::map<FontKey, HFONT> old;
  old.swap(panel.view->fonts);
  for (int id : panel.order) {
    ControlState& control = panel.controls.at(id);
    HWND window = WindowOf(control);
    if (window == nullptr) continue;
    const RECT bounds = ChildBounds(panel, control);
    MoveWindow(window, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, TRUE);
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(FontFor(panel, control)), TRUE);
    SetButtonIcon(panel, control);
  }
  for (auto& [key, font] : old) DeleteObject(font);
  FitWindow(panel, suggested);
}

void CenterOn(HWND window, HWND over) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromWindow(over != nullptr ? over : window, MONITOR_DEFAULTTOPRIMARY), &info);
  const RECT area = info.rcWork;
  RECT centre = area;
  if (over != nullptr) GetWindowRect(over, &centre);
  RECT own{};
  GetWindowRect(window, &own);
  const int width = own.right - own.left, height = own.bottom - own.top;
  int x = (centre.left + centre.right - width) / 2;
  int y = (centre.top + centre.bottom - height) / 2;
  x = std::clamp<int>(x, area.left, std::max<int>(area.left, area.right - width));
  y = std::clamp<int>(y, area.top, std::max<int>(area.top, area.bottom - height));
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
