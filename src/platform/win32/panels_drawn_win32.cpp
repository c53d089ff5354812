// The controls that Windows has no ready window for, drawn by one window class of our own: text
// and caption (plain, aligned, centred vertically), gauge with its label, lamp, activity dots,
// numeric field with its label, frames and separators. Every drawing follows the window's DPI.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "text/numbers.h"
#include "platform/win32/panels_win32.h"
#include "platform/file.h"

namespace {

// Controls of this class carry their whole appearance in a DrawnState held by the window itself.
// RegisterDrawnControlClass must run before CreateDrawnControl, whose initial state is copied when
// the window comes into being; DrawnOf hands out that copy for later changes, and Redraw then
// queues a WM_PAINT that Paint answers by the state's kind. MakeButtonIcon stands apart: it
// computes icons pixel by pixel and uses no window.
constexpr const wchar_t* kDrawnClass = L"Qelt5Drawn";
ATOM drawnAtom = 0;

// `alpha` runs from 0 (all `bottom`) to 255 (all `top`). With top 0, bottom 240 and alpha 70, a
// channel becomes 240 * 185 / 255 = 174.
COLORREF Blend(COLORREF top, COLORREF bottom, int alpha) {
  auto mix = [&](int a, int b) { return (a * alpha + b * (255 - alpha)) / 255; };
  return RGB(mix(GetRValue(top), GetRValue(bottom)), mix(GetGValue(top), GetGValue(bottom)),
             mix(GetBValue(top), GetBValue(bottom)));
}

// An unlit lamp keeps a hint of its colour, as an unlit LED does: its hue, a quarter of its
// saturation, a fixed darkness.
COLORREF Unlit(COLORREF lit) {
  // For a lit RGB(0, 200, 0), saturation is 1 / 4 = 0.25, so green becomes 110 and red and blue
  // 110 * 0.75 = 82.5, rounded to 83. Greys and black have no hue: their share is taken as 1,
  // which avoids dividing by zero and gives 110 in each channel.
  const int r = GetRValue(lit), g = GetGValue(lit), b = GetBValue(lit);
  const int high = std::max({r, g, b}), low = std::min({r, g, b});
  const double saturation = high == 0 ? 0.0 : double(high - low) / high / 4.0;
  constexpr double kValue = 110.0;
  auto channel = [&](int c) {
    const double share = high == low ? 1.0 : double(c - low) / (high - low);
    return static_cast<int>(std::lround(kValue * (1.0 - saturation * (1.0 - share))));
  };
  return RGB(channel(r), channel(g), channel(b));
}

// Owns a GDI brush for one scope. It is not copyable, since two owners would delete the same
// handle. Code that selects it into a DC must select the old brush back before the scope ends,
// because GDI does not delete a selected object properly.
class Brush {
 public:
  explicit Brush(COLORREF color) : brush_(CreateSolidBrush(color)) {}
  ~Brush() { DeleteObject(brush_); }
  Brush(const Brush&) = delete;
  Brush& operator=(const Brush&) = delete;
  operator HBRUSH() const { return brush_; }

 private:
  HBRUSH brush_;
};

// Fills `shape` with `color`, outlined with `outline` (or not at all).
void FillEllipse(HDC dc, const RECT& shape, COLORREF color, const COLORREF* outline = nullptr) {
  Brush brush(color);
  HPEN pen = outline != nullptr ? CreatePen(PS_SOLID, 1, *outline) : nullptr;
  HGDIOBJ oldPen = SelectObject(dc, pen != nullptr ? static_cast<HGDIOBJ>(pen) : GetStockObject(NULL_PEN));
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  // With the null pen GDI leaves out the last column and row that the outline would have covered,
  // so the shape is widened by one pixel each way to keep its size.
  Ellipse(dc, shape.left, shape.top, shape.right + (pen == nullptr ? 1 : 0), shape.bottom + (pen == nullptr ? 1 : 0));
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  if (pen != nullptr) DeleteObject(pen);
}

void RoundedBox(HDC dc, const RECT& box, int radius, COLORREF fill, COLORREF outline) {
  Brush brush(fill);
  HPEN pen = CreatePen(PS_SOLID, 1, outline);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  // RoundRect takes the full width and height of the corner ellipse, hence twice the radius.
  RoundRect(dc, box.left, box.top, box.right, box.bottom, radius * 2, radius * 2);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(pen);
}

void FillBox(HDC dc, const RECT& box, COLORREF color) {
  Brush brush(color);
  FillRect(dc, &box, brush);
}

// Being disabled wins over a colour set by the program; kNoColor means the system's text colour,
// looked up at each painting.
COLORREF TextColorOf(const DrawnState& state, bool enabled) {
  if (!enabled) return GetSysColor(COLOR_GRAYTEXT);
  return state.textColor == kNoColor ? GetSysColor(COLOR_WINDOWTEXT) : ColorRefOf(state.textColor);
}

UINT AlignFlag(TextAlign align) {
  switch (align) {
    case TextAlign::kCenter: return DT_CENTER;
    case TextAlign::kRight: return DT_RIGHT;
    default: return DT_LEFT;
  }
}

// Text inside `box`, centred vertically as a block; never a mnemonic, never cut off at the top.
void DrawBlock(HDC dc, const std::wstring& text, RECT box, UINT flags) {
  if (text.empty()) return;
  flags |= DT_NOPREFIX | DT_EXPANDTABS;
  RECT measured = box;
  // DT_CALCRECT only measures, and overwrites the rectangle it is given, so it works on a copy.
  // The same flags must go to both calls, or wrapped text would be measured at another height than
  // it is drawn.
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &measured, flags | DT_CALCRECT);
  const int height = measured.bottom - measured.top;
  // A 16-pixel text in a 40-pixel box moves down by 12. Text taller than the box keeps the box's
  // top, so what is lost is at the bottom.
  if (height < box.bottom - box.top) box.top += (box.bottom - box.top - height) / 2;
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, flags);
}

// Also the drawing for every kind that Paint does not name. The frame shrinks `box` so that the
// text stays clear of the sunken edge.
void PaintText(HDC dc, const DrawnState& state, RECT box, bool enabled, UINT dpi) {
  if (state.frame) {
    FillBox(dc, box, GetSysColor(COLOR_WINDOW));
    DrawEdge(dc, &box, EDGE_SUNKEN, BF_RECT);
    InflateRect(&box, -Scaled(4, dpi), -Scaled(2, dpi));
  }
  SetTextColor(dc, TextColorOf(state, enabled));
  DrawBlock(dc, state.text, box, AlignFlag(state.align) | (state.wrap ? DT_WORDBREAK : 0));
}

void PaintGauge(HDC dc, const DrawnState& state, const RECT& box, bool enabled, UINT dpi) {
  const COLORREF base = GetSysColor(COLOR_WINDOW);
  RoundedBox(dc, box, Scaled(3, dpi), base, GetSysColor(COLOR_BTNSHADOW));
  RECT inner = box;
  InflateRect(&inner, -Scaled(2, dpi), -Scaled(2, dpi));
  // At least 1, so that equal limits do not divide by zero below.
  const int span = std::max(1, state.maximum - state.minimum);
  // The filled share of the inner width, rounded: 200 pixels, limits 0 to 50 and value 20 give 80.
  // At or below the minimum nothing is filled.
  const int width = MulDiv(inner.right - inner.left, state.value - state.minimum, span);
  if (width > 0) {
    RECT bar = inner;
    bar.right = bar.left + width;
    const COLORREF fill = enabled ? ColorRefOf(state.fill) : GetSysColor(COLOR_BTNSHADOW);
    RoundedBox(dc, bar, Scaled(2, dpi), fill, fill);
  }
  // The label sits on a light plate so that it stays legible on either fill colour.
  if (!state.text.empty()) {
    // The size is right only because Paint has already selected the control's font into `dc`.
    SIZE size{};
    GetTextExtentPoint32W(dc, state.text.c_str(), static_cast<int>(state.text.size()), &size);
    const int plateWidth = size.cx + Scaled(10, dpi);
    const int plateHeight = std::min<int>(inner.bottom - inner.top, size.cy + Scaled(2, dpi));
    RECT plate{(inner.left + inner.right - plateWidth) / 2, (inner.top + inner.bottom - plateHeight) / 2, 0, 0};
    plate.right = plate.left + plateWidth;
    plate.bottom = plate.top + plateHeight;
    RoundedBox(dc, plate, Scaled(3, dpi), base, base);
    SetTextColor(dc, TextColorOf(state, enabled));
    // The text is centred in the same inner box as the plate, so the two line up without the
    // plate's own rectangle being used.
    RECT text = inner;
    DrawTextW(dc, state.text.c_str(), static_cast<int>(state.text.size()), &text,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
}

void PaintLamp(HDC dc, const DrawnState& state, const RECT& box, bool enabled, UINT dpi) {
  const int height = box.bottom - box.top;
  // At 96 dpi a box 20 high gives a bulb of 14, one 40 high stops at 18, and one 10 high still
  // gets 8.
  const int diameter = std::clamp(height - Scaled(6, dpi), Scaled(8, dpi), Scaled(18, dpi));
  RECT bulb{box.left + Scaled(2, dpi), box.top + (height - diameter) / 2, 0, 0};
  bulb.right = bulb.left + diameter;
  bulb.bottom = bulb.top + diameter;
  const COLORREF lit = ColorRefOf(state.fill);
  const COLORREF body = state.on ? lit : Unlit(lit);
  const COLORREF edge = GetSysColor(COLOR_3DDKSHADOW);
  FillEllipse(dc, bulb, body, &edge);
  // A highlight up and to the left makes it read as a light rather than a dot.
  RECT shine = bulb;
  // Taking three tenths off each side leaves a highlight about 40% as wide as the bulb: for a
  // diameter of 14, 4 pixels go from each side and 6 remain.
  InflateRect(&shine, -diameter * 3 / 10, -diameter * 3 / 10);
  OffsetRect(&shine, -diameter / 7, -diameter / 7);
  // An unlit lamp gets a weaker highlight, 70 parts of white in 255 instead of 150.
  FillEllipse(dc, shine, Blend(RGB(255, 255, 255), body, state.on ? 150 : 70));
  RECT label = box;
  label.left = bulb.right + Scaled(8, dpi);
  SetTextColor(dc, TextColorOf(state, enabled));
  DrawTextW(dc, state.text.c_str(), static_cast<int>(state.text.size()), &label,
            DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

void PaintActivity(HDC dc, const DrawnState& state, const RECT& box) {
  // At least one dot, as `count` divides both the width and the tail's index below.
  const int count = std::max(1, state.count);
  const double step = double(box.right - box.left) / count;
  // A dot takes up to 60% of its step, leaving a gap to the next, and stays inside the box's
  // height.
  const int diameter = static_cast<int>(std::min(step * 0.6, double(box.bottom - box.top - 2)));
  const COLORREF background = GetSysColor(COLOR_BTNFACE);
  const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
  for (int i = 0; i < count; ++i) {
    const int centreX = box.left + static_cast<int>(step * (i + 0.5));
    const int centreY = (box.top + box.bottom) / 2;
    RECT dot{centreX - diameter / 2, centreY - diameter / 2, 0, 0};
    dot.right = dot.left + diameter;
    dot.bottom = dot.top + diameter;
    // A short fading tail behind the lit dot makes the movement easy to follow.
    const int behind = (state.value - i + count) % count;
    COLORREF color = GetSysColor(COLOR_BTNSHADOW);
    if (behind == 0) color = highlight;
    if (behind == 1) color = Blend(highlight, background, 140);
    if (behind == 2) color = Blend(highlight, background, 70);
    FillEllipse(dc, dot, color);
  }
}

void PaintNumeric(HDC dc, const DrawnState& state, const RECT& box, bool enabled, UINT dpi) {
  RECT field = box;
  // The field's width is given in 96-dpi pixels and cut to the control; the label takes what is
  // left. At 144 dpi a width of 80 becomes 120, and the label starts 9 pixels after it.
  field.right = std::min<LONG>(box.right, box.left + Scaled(state.fieldWidth, dpi));
  FillBox(dc, field, GetSysColor(COLOR_WINDOW));
  DrawEdge(dc, &field, EDGE_SUNKEN, BF_RECT);
  const std::wstring number = WideOfUtf8(Fixed(state.real, state.precision));
  RECT inside = field;
  InflateRect(&inside, -Scaled(4, dpi), 0);
  // The state's text colour applies to the label only; the number keeps the system's colour on the
  // field's window-coloured ground.
  SetTextColor(dc, enabled ? GetSysColor(COLOR_WINDOWTEXT) : GetSysColor(COLOR_GRAYTEXT));
  DrawTextW(dc, number.c_str(), static_cast<int>(number.size()), &inside,
            DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  RECT label = box;
  label.left = field.right + Scaled(6, dpi);
  SetTextColor(dc, TextColorOf(state, enabled));
  DrawTextW(dc, state.text.c_str(), static_cast<int>(state.text.size()), &label,
            DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

void Paint(HWND window, const DrawnState& state, HDC target) {
  RECT box;
  GetClientRect(window, &box);
  const int width = box.right - box.left, height = box.bottom - box.top;
  if (width <= 0 || height <= 0) return;
  // Drawn off screen first: a gauge that moves many times a second must not flicker.
  HDC dc = CreateCompatibleDC(target);
  // Made compatible with `target`, not `dc`: a new memory DC holds a monochrome bitmap, and one
  // made to match it would lose all colour.
  HBITMAP bitmap = CreateCompatibleBitmap(target, width, height);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  HGDIOBJ oldFont = SelectObject(dc, state.font != nullptr ? state.font : GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  // The new bitmap's contents are undefined and WM_ERASEBKGND clears nothing, so the whole
  // background has to be filled here.
  FillBox(dc, box, GetSysColor(COLOR_BTNFACE));
  const bool enabled = IsWindowEnabled(window) != FALSE;
  UINT dpi = GetDpiForWindow(window);
  if (dpi == 0) dpi = 96;
  switch (state.kind) {
    case ControlKind::Gauge: PaintGauge(dc, state, box, enabled, dpi); break;
    case ControlKind::Lamp: PaintLamp(dc, state, box, enabled, dpi); break;
    case ControlKind::Activity: PaintActivity(dc, state, box); break;
    case ControlKind::Numeric: PaintNumeric(dc, state, box, enabled, dpi); break;
    case ControlKind::Frame: DrawEdge(dc, &box, EDGE_ETCHED, BF_RECT); break;
    case ControlKind::Separator: DrawEdge(dc, &box, EDGE_ETCHED, BF_TOP); break;
    default: PaintText(dc, state, box, enabled, dpi); break;
  }
  BitBlt(target, 0, 0, width, height, dc, 0, 0, SRCCOPY);
  // The old objects go back first, since a bitmap still selected into a DC cannot be deleted.
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

// ---- Button icons ------------------------------------------------------------------------------

struct Point {
  double x, y;
};

double DistanceToSegment(Point p, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  // The nearest point of the segment, as a fraction from `a` to `b`; clamping makes points beyond
  // an end measure to that end. For the segment (0,0)-(1,0) and the point (2,1), t is cut from 2
  // to 1 and the distance is about 1.41. `a` and `b` must differ, or this divides zero by zero.
  const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Whether the point (in a unit square) lies on the icon's shape.
bool OnShape(const std::string& name, Point p) {
  if (name == "start") {  // a triangle pointing right
    // The half height shrinks from 0.35 at x = 0.25 to 0 at the tip, x = 0.85; beyond it the limit
    // is negative and no point passes.
    return p.x >= 0.25 && std::fabs(p.y - 0.5) <= 0.35 * (0.85 - p.x) / 0.6;
  }
  if (name == "stop") return p.x >= 0.22 && p.x <= 0.78 && p.y >= 0.22 && p.y <= 0.78;
  if (name == "quit") {  // a cross
    return DistanceToSegment(p, {0.24, 0.24}, {0.76, 0.76}) <= 0.09 ||
           DistanceToSegment(p, {0.76, 0.24}, {0.24, 0.76}) <= 0.09;
  }
  // "ok": a tick
  return DistanceToSegment(p, {0.18, 0.52}, {0.42, 0.76}) <= 0.085 ||
         DistanceToSegment(p, {0.42, 0.76}, {0.84, 0.26}) <= 0.085;
}

COLORREF ShapeColor(const std::string& name, bool dimmed) {
  if (dimmed) return GetSysColor(COLOR_GRAYTEXT);
  if (name == "stop") return RGB(0xD3, 0x2F, 0x2F);
  if (name == "quit") return RGB(0x70, 0x70, 0x70);
  return RGB(0x2E, 0x9D, 0x3A);
}

LRESULT CALLBACK DrawnProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      // The window keeps its own copy, so the caller's state need not outlive the creation. The
      // message still goes on to DefWindowProcW, whose result lets the creation continue.
      auto* state = new DrawnState(*static_cast<const DrawnState*>(create->lpCreateParams));
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
      break;
    }
    case WM_NCDESTROY:
      // The last message a window gets, so nothing can need the state afterwards. Clearing the
      // pointer makes DrawnOf return null from here on.
      delete DrawnOf(window);
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      break;
    case WM_SETFONT:
      // The font is borrowed, not owned: the panel makes and deletes it. ApplyDpi therefore sends
      // each control its new font before deleting the old ones.
      if (DrawnState* state = DrawnOf(window)) state->font = reinterpret_cast<HFONT>(wParam);
      if (LOWORD(lParam) != 0) Redraw(window);
      return 0;
    case WM_GETFONT:
      if (DrawnState* state = DrawnOf(window)) return reinterpret_cast<LRESULT>(state->font);
      return 0;
    case WM_ENABLE:
      // Paint reads the enabled state from the window, so a change shows only after a new
      // painting.
      Redraw(window);
      return 0;
    case WM_ERASEBKGND:
      // Claims the erasing is done; Paint covers the whole client area in one copy, and erasing
      // before it would flicker.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // BeginPaint and EndPaint run even when there is no state, because they mark the area as
      // painted; otherwise Windows would keep sending WM_PAINT.
      HDC dc = BeginPaint(window, &paint);
      if (const DrawnState* state = DrawnOf(window)) Paint(window, *state, dc);
      EndPaint(window, &paint);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

// Gives red in the high byte (0xRRGGBB), whereas a COLORREF holds it in the low one; ColorRefOf
// goes the other way, turning 0x112233 into the COLORREF 0x00332211.
int SystemTextColor() {
  const COLORREF color = GetSysColor(COLOR_WINDOWTEXT);
  return (GetRValue(color) << 16) | (GetGValue(color) << 8) | GetBValue(color);
}

COLORREF ColorRefOf(int rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

void RegisterDrawnControlClass() {
  // Later calls do nothing once the class exists; after a failed registration the atom is still 0,
  // so the next call tries again.
  if (drawnAtom != 0) return;
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = DrawnProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = kDrawnClass;
  drawnAtom = RegisterClassExW(&windowClass);
}

// `initial` has to live only until this returns, since WM_NCCREATE arrives, and copies it, during
// the call. With WS_CHILD the menu argument carries the child's id.
HWND CreateDrawnControl(HWND parent, int childId, const DrawnState& initial, DWORD style, const RECT& bounds) {
  return CreateWindowExW(0, kDrawnClass, initial.text.c_str(), style | WS_CHILD, bounds.left, bounds.top,
                         bounds.right - bounds.left, bounds.bottom - bounds.top, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(childId)), GetModuleHandleW(nullptr),
                         const_cast<DrawnState*>(&initial));
}

DrawnState* DrawnOf(HWND window) {
  // The user data of a window of another class may hold anything, so the class is checked before
  // the pointer is believed. Callers can thus pass any control's window and test for null.
  if (window == nullptr || drawnAtom == 0 || GetClassLongPtrW(window, GCW_ATOM) != drawnAtom) return nullptr;
  return reinterpret_cast<DrawnState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Only marks the window for painting, so several changes of state in a row can end in one
// WM_PAINT.
void Redraw(HWND window) { InvalidateRect(window, nullptr, FALSE); }

// Returns an icon that the caller must destroy, or null when the size is not positive or the
// bitmap cannot be made.
HICON MakeButtonIcon(const std::string& name, int size, bool dimmed) {
  if (size <= 0) return nullptr;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = size;
  info.bmiHeader.biHeight = -size;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP color = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (color == nullptr) return nullptr;
  // Drawn from the shape itself, 4 x 4 samples a pixel, so its edges are smooth at every size.
  const COLORREF shade = ShapeColor(name, dimmed);
  auto* pixels = static_cast<std::uint32_t*>(bits);
  constexpr int kSamples = 4;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int covered = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          // Samples lie in the middle of their quarter cells, scaled to the unit square: at size
          // 16 the first one is 0.125 / 16, about 0.008.
          const Point p{(x + (sx + 0.5) / kSamples) / size, (y + (sy + 0.5) / kSamples) / size};
          if (OnShape(name, p)) ++covered;
        }
      }
      // All 16 samples inside give 255, and 8 of them give 127.
      const std::uint32_t alpha = static_cast<std::uint32_t>(covered * 255 / (kSamples * kSamples));
      // Pixels are 0xAARRGGBB. The colour is the same everywhere, even where nothing is covered;
      // only alpha shapes the icon.
      pixels[y * size + x] = (alpha << 24) | (GetRValue(shade) << 16) | (GetGValue(shade) << 8) | GetBValue(shade);
    }
  }
  // CreateBitmap expects rows padded to 16 bits: size 20 takes 4 bytes a row, 80 in all. An
  // all-zero mask hides nothing and leaves transparency to the alpha channel.
  std::vector<std::uint8_t> noMask(static_cast<size_t>((size + 15) / 16 * 2 * size), 0);
  HBITMAP mask = CreateBitmap(size, size, 1, 1, noMask.data());
  ICONINFO icon{};
  icon.fIcon = TRUE;
  icon.hbmMask = mask;
  icon.hbmColor = color;
  HICON made = CreateIconIndirect(&icon);
  // CreateIconIndirect copies both bitmaps, so they are released here whether or not it succeeded.
  DeleteObject(mask);
  DeleteObject(color);
  return made;
}
