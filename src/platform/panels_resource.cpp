// Reads and checks one panel of the JSON panel resource file (format in docs/panel-resource.md),
// with nlohmann's JSON parser so that both panel layers share one reader.
#include "platform/panels_resource.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "platform/panels.h"

namespace {

using Json = nlohmann::json;

// Pairs a kind with its spelling in the resource; ParseControl searches by name and
// ControlKindName by kind, so both directions share one table.
struct KindEntry {
  const char* name;
  ControlKind kind;
};

// A kind added to ControlKind needs a row here too, or ParseControl refuses its name as unknown
// and ControlKindName gives "" for it.
constexpr KindEntry kKinds[] = {
    {"command", ControlKind::Command}, {"timer", ControlKind::Timer},       {"text", ControlKind::Text},
    {"textbox", ControlKind::TextBox}, {"gauge", ControlKind::Gauge},       {"numeric", ControlKind::Numeric},
    {"lamp", ControlKind::Lamp},       {"caption", ControlKind::Caption},   {"activity", ControlKind::Activity},
    {"radio", ControlKind::Radio},     {"frame", ControlKind::Frame},       {"separator", ControlKind::Separator},
};

// The member `key` of `o`, or null when `o` has none (or is no object).
const Json* Member(const Json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  // The pointer leads into the parsed document itself, so it is good only while that document
  // lives unchanged. A member written as null is still found, and then fails the caller's type
  // check instead of taking the fallback.
  return it == o.end() ? nullptr : &*it;
}

// A JSON number that is a whole number in int's range; JSON itself has only one kind of number,
// so 2.0 counts as 2.
std::optional<int> WholeNumber(const Json* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  // The range test has to come before the cast, since converting an out-of-range double to int is
  // undefined. 2.5 is refused because trunc gives 2, and 3000000000 because it lies above int's
  // maximum.
  if (!(d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max()) || d != std::trunc(d)) {
    return std::nullopt;
  }
  return static_cast<int>(d);
}

// Value of one hexadecimal digit in either case, or -1 for any other character, which Color takes
// as the sign of a bad colour.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Collects the first problem found and names where it is, so the message points at the fix.
class Reader {
 public:
  explicit Reader(std::string where) : where_(std::move(where)) {}

  // An empty error_ means no problem so far; Fail puts ": " into each message, so a recorded one
  // cannot be empty.
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  // Later problems are dropped. The getters below return a fallback after failing, so a caller can
  // read a whole run of members and test failed() once at the end, and a follow-on error cannot
  // hide the real cause.
  void Fail(const std::string& what) {
    if (error_.empty()) error_ = where_ + ": " + what;
  }

  // An absent member gives `fallback` silently unless `required`; a present one of the wrong type
  // is an error either way. A returned fallback therefore does not show by itself that the read
  // went well.
  int Int(const Json& o, const char* key, int fallback, bool required = false) {
    const Json* v = Member(o, key);
    if (v == nullptr) {
      if (required) Fail(std::string("missing \"") + key + "\"");
      return fallback;
    }
    std::optional<int> n = WholeNumber(v);
    if (!n) {
      Fail(std::string("\"") + key + "\" must be an integer");
      return fallback;
    }
    return *n;
  }
  // Checks the type only; limits such as those of "fontScale" and "interval" are left to the
  // caller.
  double Real(const Json& o, const char* key, double fallback) {
    const Json* v = Member(o, key);
    if (v == nullptr) return fallback;
    if (!v->is_number()) {
      Fail(std::string("\"") + key + "\" must be a number");
      return fallback;
    }
    return v->get<double>();
  }
  bool Bool(const Json& o, const char* key, bool fallback) {
    const Json* v = Member(o, key);
    if (v == nullptr) return fallback;
    if (!v->is_boolean()) {
      Fail(std::string("\"") + key + "\" must be true or false");
      return fallback;
    }
    return v->get<bool>();
  }
  std::string Text(const Json& o, const char* key, bool required = false) {
    const Json* v = Member(o, key);
    if (v == nullptr) {
      if (required) Fail(std::string("missing \"") + key + "\"");
      return {};
    }
    if (!v->is_string()) {
      Fail(std::string("\"") + key + "\" must be a string");
      return {};
    }
    return v->get<std::string>();
  }
  // "#RRGGBB" only, the one form the file uses; an empty or absent colour is none.
  int Color(const Json& o, const char* key) {
    // A value that is not a string also comes back empty here, but Text has already recorded the
    // failure, so kNoColor does not pass for a good read.
    const std::string text = Text(o, key);
    if (text.empty()) return kNoColor;
    int rgb = 0;
    bool valid = text.size() == 7 && text[0] == '#';
    // Each digit shifts the earlier ones up by four bits: "#00D000" runs 0, 0, 13, 208, 3328,
    // 53248, which is 0x00D000. A bad digit adds -1 to rgb, but it also ends the loop, and the
    // value is then discarded.
    for (size_t i = 1; valid && i < text.size(); ++i) {
      const int digit = HexDigit(text[i]);
      valid = digit >= 0;
      rgb = rgb * 16 + digit;
    }
    if (!valid) {
      Fail(std::string("\"") + key + "\" is not a colour such as \"#FF0000\"");
      return kNoColor;
    }
    return rgb;
  }
  // Unlike the other getters this one has no fallback: a missing rectangle is an error, reported
  // in the same words as one of the wrong shape.
  PanelRect Rect(const Json& o, const char* key) {
    const Json* v = Member(o, key);
    if (v == nullptr || !v->is_array() || v->size() != 4) {
      Fail(std::string("\"") + key + "\" must be [x, y, width, height]");
      return {};
    }
    int n[4];
    for (int i = 0; i < 4; ++i) {
      std::optional<int> pixels = WholeNumber(&(*v)[i]);
      // The bounds also serve Inside: with no negative value and none above 4000, its sums stay at
      // 8000 or less and cannot overflow.
      if (!pixels || *pixels < 0 || *pixels > 4000) {
        Fail(std::string("\"") + key + "\" holds a value that is not a whole number of pixels 0..4000");
        return {};
      }
      n[i] = *pixels;
    }
    if (n[2] == 0 || n[3] == 0) Fail(std::string("\"") + key + "\" has no area");
    return PanelRect{n[0], n[1], n[2], n[3]};
  }

 private:
  std::string where_;
  std::string error_;
};

// An absent "align" arrives as the empty string from Reader::Text and counts as left.
TextAlign ParseAlign(Reader& r, const std::string& text) {
  if (text.empty() || text == "left") return TextAlign::kLeft;
  if (text == "center") return TextAlign::kCenter;
  if (text == "right") return TextAlign::kRight;
  r.Fail("\"align\" must be \"left\", \"center\" or \"right\"");
  return TextAlign::kLeft;
}

// Fills `c` from one entry of "controls", and sets `error` only when it returns false; `c` may
// then be half filled. Id and name are read first with a reader that knows just the panel, because
// the second reader's messages are built from them.
bool ParseControl(const Json& o, const std::string& panelWhere, ControlDef* c, std::string* error) {
  Reader head(panelWhere);
  c->id = head.Int(o, "id", 0, true);
  c->name = head.Text(o, "name", true);
  const std::string kindName = head.Text(o, "kind", true);
  if (head.failed()) {
    *error = head.error() + " (in a control)";
    return false;
  }
  Reader r(panelWhere + ", control " + std::to_string(c->id) + " " + c->name);
  if (c->id < 1) r.Fail("\"id\" must be 1 or more");
  const auto kind = std::find_if(std::begin(kKinds), std::end(kKinds), [&](const KindEntry& k) { return kindName == k.name; });
  if (kind == std::end(kKinds)) r.Fail("unknown kind \"" + kindName + "\"");
  // Leaving here keeps the end iterator from being dereferenced below when the kind is unknown.
  if (r.failed()) {
    *error = r.error();
    return false;
  }
  c->kind = kind->kind;

  // A timer has no widget, so a "geometry" given for one is not even looked at. For the other
  // kinds this must run before the switch, where Numeric compares its field width with it.
  if (c->kind != ControlKind::Timer) c->geometry = r.Rect(o, "geometry");
  c->label = r.Text(o, "label");
  c->text = r.Text(o, "text");
  c->icon = r.Text(o, "icon");
  if (!c->icon.empty() && c->kind != ControlKind::Command) r.Fail("only a command button takes an icon");
  const char* const icons[] = {"start", "stop", "quit", "ok"};
  if (!c->icon.empty() && std::none_of(std::begin(icons), std::end(icons), [&](const char* n) { return c->icon == n; })) {
    r.Fail("unknown icon \"" + c->icon + "\" (start, stop, quit, ok)");
  }
  c->callback = r.Text(o, "callback");
  c->visible = r.Bool(o, "visible", true);
  c->dimmed = r.Bool(o, "dimmed", false);
  c->bold = r.Bool(o, "bold", false);
  c->monospace = r.Bool(o, "monospace", false);
  c->frame = r.Bool(o, "frame", false);
  c->selectable = r.Bool(o, "selectable", false);
  c->isDefault = r.Bool(o, "default", false);
  c->fontScale = r.Real(o, "fontScale", 1.0);
  if (!(c->fontScale >= 0.5 && c->fontScale <= 4.0)) r.Fail("\"fontScale\" must be 0.5..4");
  c->align = ParseAlign(r, r.Text(o, "align"));
  c->color = r.Color(o, "color");
  c->value = r.Real(o, "value", 0.0);

  // Members of one kind are read only for that kind, so a "min" on a lamp is ignored without a
  // message.
  switch (c->kind) {
    case ControlKind::Timer:
      // The fallback 0.0 lies below the lower limit, which makes "interval" a required member in
      // effect.
      c->interval = r.Real(o, "interval", 0.0);
      // The progress monitor needs at least one tick a second.
      if (!(c->interval >= 0.001 && c->interval < 2.0)) r.Fail("\"interval\" must be 0.001..2 seconds");
      c->enabled = r.Bool(o, "enabled", true);
      break;
    case ControlKind::Gauge:
      c->minimum = r.Int(o, "min", 0);
      c->maximum = r.Int(o, "max", 100);
      // The defaults take part in this test: a "min" of 100 with no "max" fails, since 100 is not
      // below the default 100.
      if (c->minimum >= c->maximum) r.Fail("\"min\" must be below \"max\"");
      c->fill = r.Color(o, "fill");
      if (c->fill == kNoColor) c->fill = 0xFF0000;
      break;
    case ControlKind::Lamp:
      c->fill = r.Color(o, "fill");
      if (c->fill == kNoColor) c->fill = 0x00D000;
      break;
    case ControlKind::Numeric:
      c->precision = r.Int(o, "precision", 1);
      if (c->precision < 0 || c->precision > 6) r.Fail("\"precision\" must be 0..6");
      c->fieldWidth = r.Int(o, "fieldWidth", 64);
      // The default of 64 is checked as well, so a numeric control 50 pixels wide must state its
      // own "fieldWidth". If the geometry was bad, its width is 0 and this fails too, but the
      // geometry's message came first and is kept.
      if (c->fieldWidth < 8 || c->fieldWidth > c->geometry.width) r.Fail("\"fieldWidth\" must fit the geometry");
      break;
    case ControlKind::Activity:
      c->count = r.Int(o, "count", 10);
      if (c->count < 2 || c->count > 100) r.Fail("\"count\" must be 2..100");
      break;
    default:
      break;
  }
  // Only the name is kept here; whether a callback is registered under it is not checked by this
  // reader.
  bool hasCallback = c->kind == ControlKind::Command || c->kind == ControlKind::Timer || c->kind == ControlKind::Radio;
  if (!c->callback.empty() && !hasCallback) r.Fail("a control of this kind takes no callback");
  if (c->isDefault && c->kind != ControlKind::Command) r.Fail("only a command button can be the default");
  // Single test for everything read since the kind was found; the message is that of the first
  // failure.
  if (r.failed()) {
    *error = r.error();
    return false;
  }
  return true;
}

// Right and bottom edges are enough, as Rect refuses negative positions. Touching the edge is
// allowed: x 300 with width 100 fits a panel 400 wide.
bool Inside(const PanelRect& r, int width, int height) {
  return r.x + r.width <= width && r.y + r.height <= height;
}

}  // namespace

const char* ControlKindName(ControlKind kind) {
  for (const KindEntry& k : kKinds) {
    if (k.kind == kind) return k.name;
  }
  return "";
}

// Takes the first panel whose number matches and stops there. Panels before it are checked only
// for being objects with an integer "resource", and those after it not at all. `panel` is written
// only on success, so a failed call leaves the caller's description as it was.
int ParsePanelResource(std::string_view bytes, const std::string& file, int resource, PanelDef* panel,
                       std::string* error) {
  Json doc;
  try {
    doc = Json::parse(bytes);
  } catch (const Json::exception& e) {
    // The parser says "... parse error at line L, column C: why"; the place and the why are kept.
    const std::string what = e.what();
    const size_t at = what.find("at line ");
    *error = file + ": not valid JSON " + (at != std::string::npos ? what.substr(at) : ": " + what);
    return PANEL_ERROR_FORMAT;
  }
  const Json* panels = Member(doc, "panels");
  if (panels == nullptr || !panels->is_array()) {
    *error = file + ": expected an object with a \"panels\" array";
    return PANEL_ERROR_FORMAT;
  }
  for (const Json& po : *panels) {
    if (!po.is_object()) {
      *error = file + ": every entry of \"panels\" must be an object";
      return PANEL_ERROR_FORMAT;
    }
    Reader r(file);
    // Int has to run before failed() is asked. A missing number yields 0, which would match a
    // request for resource 0, so the second test is needed to turn that case into an error.
    if (r.Int(po, "resource", 0, true) != resource || r.failed()) {
      if (r.failed()) {
        *error = r.error() + " (in a panel)";
        return PANEL_ERROR_FORMAT;
      }
      continue;
    }
    PanelDef def;
    def.resource = resource;
    def.name = r.Text(po, "name", true);
    const std::string where = file + ": panel " + std::to_string(resource) + " " + def.name;
    // A second reader, because the panel's name is now known and can stand in the messages. A
    // missing name stays recorded in `r`, which is why both readers are tested below.
    Reader pr(where);
    def.title = pr.Text(po, "title");
    const Json* size = Member(po, "size");
    // Both stay empty when "size" is absent or of the wrong shape, so the one test below covers
    // those cases along with sizes that are too small.
    std::optional<int> width, height;
    if (size != nullptr && size->is_array() && size->size() == 2) {
      width = WholeNumber(&(*size)[0]);
      height = WholeNumber(&(*size)[1]);
    }
    if (!width || !height || *width < 50 || *height < 50) {
      pr.Fail("\"size\" must be [width, height] of at least 50 pixels each");
    } else {
      def.width = *width;
      def.height = *height;
    }
    def.callback = pr.Text(po, "callback");
    def.dialog = pr.Bool(po, "dialog", false);
    const Json* controls = Member(po, "controls");
    if (controls == nullptr || !controls->is_array()) pr.Fail("missing \"controls\" array");
    // Must return before the loop below, which dereferences `controls` and relies on it being an
    // array.
    if (r.failed() || pr.failed()) {
      *error = r.failed() ? r.error() : pr.error();
      return PANEL_ERROR_FORMAT;
    }
    // Ids and names are unique within one panel only; another panel may use the same ones.
    std::set<int> ids;
    std::set<std::string> names;
    for (const Json& co : *controls) {
      ControlDef control;
      if (!co.is_object()) {
        *error = where + ": every control must be an object";
        return PANEL_ERROR_FORMAT;
      }
      if (!ParseControl(co, where, &control, error)) return PANEL_ERROR_FORMAT;
      if (!ids.insert(control.id).second || !names.insert(control.name).second) {
        *error = where + ": control " + std::to_string(control.id) + " " + control.name + ": id or name used twice";
        return PANEL_ERROR_FORMAT;
      }
      // A timer's rectangle was not read and holds zeros, so it is left out of the test.
      if (control.kind != ControlKind::Timer && !Inside(control.geometry, def.width, def.height)) {
        *error = where + ": control " + std::to_string(control.id) + " " + control.name +
                 ": geometry lies outside the panel";
        return PANEL_ERROR_FORMAT;
      }
      def.controls.push_back(std::move(control));
    }
    *panel = std::move(def);
    return 0;
  }
  *error = file + ": no panel with resource number " + std::to_string(resource);
  // Also the result for an empty "panels" array, which is well formed but holds nothing to match.
  return PANEL_ERROR_RESOURCE;
}
