// Reads and checks one panel of the JSON panel resource file (format in docs/panel-resource.md).
#include "platform/qt/panels_resource.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <set>

#include "platform/panels.h"

namespace {

// Turns one entry of the "panels" array into a PanelDef. ParsePanelResource finds the entry by
// resource number, reads its header fields, then hands each element of "controls" to ParseControl
// and checks the results against one another. Field access goes through Reader, whose getters
// record a problem and return a usable fallback, so code can read many fields in a row and test
// failed() once at the end. Problems reach the caller as a text in *error plus a PANEL_ERROR_
// code. ControlKindName maps a kind back to the name used in the JSON.
struct KindEntry {
  const char* name;
  ControlKind kind;
};

// Searched by name in ParseControl and by kind in ControlKindName. A kind without a row here is
// rejected as unknown when read and yields "" when its name is asked for. Names match
// case-sensitively.
constexpr KindEntry kKinds[] = {
    {"command", ControlKind::Command}, {"timer", ControlKind::Timer},       {"text", ControlKind::Text},
    {"textbox", ControlKind::TextBox}, {"gauge", ControlKind::Gauge},       {"numeric", ControlKind::Numeric},
    {"lamp", ControlKind::Lamp},       {"caption", ControlKind::Caption},   {"activity", ControlKind::Activity},
    {"radio", ControlKind::Radio},     {"frame", ControlKind::Frame},       {"separator", ControlKind::Separator},
};

// Collects the first problem found and names where it is, so the message points at the fix.
class Reader {
 public:
  explicit Reader(std::string where) : where_(std::move(where)) {}

  // A non-empty error_ is the failure flag. Fail always adds ": ", so the flag is set even if both
  // texts are empty.
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  // Later calls are ignored, so follow-on errors caused by a fallback value cannot hide the first
  // cause.
  void Fail(const std::string& what) {
    if (error_.empty()) error_ = where_ + ": " + what;
  }

  // An absent key gives the fallback and is an error only if required. A key of the wrong type is
  // always an error.
  int Int(const QJsonObject& o, const char* key, int fallback, bool required = false) {
    QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined()) {
      if (required) Fail(std::string("missing \"") + key + "\"");
      return fallback;
    }
    // 10.0 passes, since casting to int and back changes nothing; 10.5 becomes 10 and fails.
    double d = v.toDouble(0.5);
    if (!v.isDouble() || d != static_cast<double>(static_cast<int>(d))) {
      Fail(std::string("\"") + key + "\" must be an integer");
      return fallback;
    }
    return static_cast<int>(d);
  }
  // Returns the fallback on a wrong type too, so callers' range checks still work on a defined
  // number.
  double Real(const QJsonObject& o, const char* key, double fallback) {
    QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined()) return fallback;
    if (!v.isDouble()) Fail(std::string("\"") + key + "\" must be a number");
    return v.toDouble(fallback);
  }
  bool Bool(const QJsonObject& o, const char* key, bool fallback) {
    QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined()) return fallback;
    if (!v.isBool()) Fail(std::string("\"") + key + "\" must be true or false");
    return v.toBool(fallback);
  }
  // "required" asks only that the key exists; an empty string is accepted.
  QString Text(const QJsonObject& o, const char* key, bool required = false) {
    QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined()) {
      if (required) Fail(std::string("missing \"") + key + "\"");
      return {};
    }
    if (!v.isString()) Fail(std::string("\"") + key + "\" must be a string");
    return v.toString();
  }
  // An absent or empty value gives an invalid QColor without an error. ParseControl relies on this
  // to put in its own default fill.
  QColor Color(const QJsonObject& o, const char* key) {
    QString text = Text(o, key);
    if (text.isEmpty()) return {};
    QColor color = QColor::fromString(text);
    if (!color.isValid()) Fail(std::string("\"") + key + "\" is not a colour such as \"#FF0000\"");
    return color;
  }
  // Has no optional form: an absent key is not an array and so fails.
  QRect Rect(const QJsonObject& o, const char* key) {
    QJsonValue v = o.value(QLatin1String(key));
    QJsonArray a = v.toArray();
    if (!v.isArray() || a.size() != 4) {
      Fail(std::string("\"") + key + "\" must be [x, y, width, height]");
      return {};
    }
    int n[4];
    for (int i = 0; i < 4; ++i) {
      // Non-numbers become -1, which the range check below rejects. That check also comes before
      // the cast, so only small values are converted to int.
      double d = a.at(i).toDouble(-1.0);
      if (d < 0.0 || d > 4000.0 || d != static_cast<double>(static_cast<int>(d))) {
        Fail(std::string("\"") + key + "\" holds a value that is not a whole number of pixels 0..4000");
        return {};
      }
      n[i] = static_cast<int>(d);
    }
    if (n[2] == 0 || n[3] == 0) Fail(std::string("\"") + key + "\" has no area");
    return QRect(n[0], n[1], n[2], n[3]);
  }

 private:
  std::string where_;
  std::string error_;
};

// Empty text, which is what an absent key gives, means left.
Qt::Alignment ParseAlign(Reader& r, const QString& text) {
  if (text.isEmpty() || text == QLatin1String("left")) return Qt::AlignLeft | Qt::AlignVCenter;
  if (text == QLatin1String("center")) return Qt::AlignHCenter | Qt::AlignVCenter;
  if (text == QLatin1String("right")) return Qt::AlignRight | Qt::AlignVCenter;
  r.Fail("\"align\" must be \"left\", \"center\" or \"right\"");
  return Qt::AlignLeft;
}

// Fills *c and returns true, or sets *error and returns false with *c partly filled.
bool ParseControl(const QJsonObject& o, const std::string& panelWhere, ControlDef* c, std::string* error) {
  // The id and name are not known yet, so this reader can name only the panel. Once they are read,
  // a second reader adds them to its messages.
  Reader head(panelWhere);
  c->id = head.Int(o, "id", 0, true);
  c->name = head.Text(o, "name", true).toStdString();
  QString kindName = head.Text(o, "kind", true);
  if (head.failed()) {
    *error = head.error() + " (in a control)";
    return false;
  }
  Reader r(panelWhere + ", control " + std::to_string(c->id) + " " + c->name);
  if (c->id < 1) r.Fail("\"id\" must be 1 or more");
  bool known = false;
  for (const KindEntry& k : kKinds) {
    if (kindName == QLatin1String(k.name)) {
      c->kind = k.kind;
      known = true;
    }
  }
  if (!known) r.Fail("unknown kind \"" + kindName.toStdString() + "\"");
  // Stops here because the checks below branch on c->kind, which an unknown name leaves unset.
  if (r.failed()) {
    *error = r.error();
    return false;
  }

  // A timer's geometry is not read, and ParsePanelResource skips its bounds check to match.
  if (c->kind != ControlKind::Timer) c->geometry = r.Rect(o, "geometry");
  c->label = r.Text(o, "label");
  c->text = r.Text(o, "text");
  c->icon = r.Text(o, "icon");
  if (!c->icon.isEmpty() && c->kind != ControlKind::Command) r.Fail("only a command button takes an icon");
  const char* const icons[] = {"start", "stop", "quit", "ok"};
  if (!c->icon.isEmpty() && std::none_of(std::begin(icons), std::end(icons), [&](const char* n) { return c->icon == QLatin1String(n); })) {
    r.Fail("unknown icon \"" + c->icon.toStdString() + "\" (start, stop, quit, ok)");
  }
  c->callback = r.Text(o, "callback").toStdString();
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

  switch (c->kind) {
    case ControlKind::Timer:
      // The 0.0 fallback lies outside the accepted range, so leaving out "interval" is an error.
      c->interval = r.Real(o, "interval", 0.0);
      // The progress monitor needs at least one tick a second.
      if (!(c->interval >= 0.001 && c->interval < 2.0)) r.Fail("\"interval\" must be 0.001..2 seconds");
      c->enabled = r.Bool(o, "enabled", true);
      break;
    case ControlKind::Gauge:
      c->minimum = r.Int(o, "min", 0);
      c->maximum = r.Int(o, "max", 100);
      // Defaults take part in this check: "min" 100 without "max" compares 100 with 100 and fails.
      if (c->minimum >= c->maximum) r.Fail("\"min\" must be below \"max\"");
      c->fill = r.Color(o, "fill");
      if (!c->fill.isValid()) c->fill = QColor(0xFF, 0, 0);
      break;
    case ControlKind::Lamp:
      c->fill = r.Color(o, "fill");
      if (!c->fill.isValid()) c->fill = QColor(0, 0xD0, 0);
      break;
    case ControlKind::Numeric:
      c->precision = r.Int(o, "precision", 1);
      if (c->precision < 0 || c->precision > 6) r.Fail("\"precision\" must be 0..6");
      c->fieldWidth = r.Int(o, "fieldWidth", 64);
      // The default of 64 is checked as well, so a numeric control 50 pixels wide must give its
      // own "fieldWidth" of 8 to 50.
      if (c->fieldWidth < 8 || c->fieldWidth > c->geometry.width()) r.Fail("\"fieldWidth\" must fit the geometry");
      break;
    case ControlKind::Activity:
      c->count = r.Int(o, "count", 10);
      if (c->count < 2 || c->count > 100) r.Fail("\"count\" must be 2..100");
      break;
    default:
      break;
  }
  bool hasCallback = c->kind == ControlKind::Command || c->kind == ControlKind::Timer || c->kind == ControlKind::Radio;
  if (!c->callback.empty() && !hasCallback) r.Fail("a control of this kind takes no callback");
  if (c->isDefault && c->kind != ControlKind::Command) r.Fail("only a command button can be the default");
  if (r.failed()) {
    *error = r.error();
    return false;
  }
  return true;
}

}  // namespace

// Returns a string literal from the table, so the pointer stays valid and must not be freed.
const char* ControlKindName(ControlKind kind) {
  for (const KindEntry& k : kKinds) {
    if (k.kind == kind) return k.name;
  }
  return "";
}

// Returns 0 on success, PANEL_ERROR_FORMAT for bad content and PANEL_ERROR_RESOURCE when no entry
// has the number.
int ParsePanelResource(const QByteArray& bytes, const QString& fileName, int resource, PanelDef* panel,
                       std::string* error) {
  const std::string file = fileName.toStdString();
  QJsonParseError parseError;
  QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
  if (doc.isNull()) {
    *error = file + ": not valid JSON at offset " + std::to_string(parseError.offset) + ": " +
             parseError.errorString().toStdString();
    return PANEL_ERROR_FORMAT;
  }
  QJsonValue panelsValue = doc.object().value(QLatin1String("panels"));
  // For a top-level array doc.object() is empty, so the lookup above is harmless and the error is
  // raised here.
  if (!doc.isObject() || !panelsValue.isArray()) {
    *error = file + ": expected an object with a \"panels\" array";
    return PANEL_ERROR_FORMAT;
  }
  const QJsonArray panels = panelsValue.toArray();
  for (const QJsonValue& pv : panels) {
    if (!pv.isObject()) {
      *error = file + ": every entry of \"panels\" must be an object";
      return PANEL_ERROR_FORMAT;
    }
    QJsonObject po = pv.toObject();
    Reader r(file);
    // Int gives 0 for a missing number, so failed() is tested too; otherwise a request for
    // resource 0 would match such an entry. Other entries are skipped with only their number
    // checked, and the first match wins.
    if (r.Int(po, "resource", 0, true) != resource || r.failed()) {
      if (r.failed()) {
        *error = r.error() + " (in a panel)";
        return PANEL_ERROR_FORMAT;
      }
      continue;
    }
    // Built locally and moved to *panel only after every check has passed, so a failure leaves the
    // caller's panel unchanged.
    PanelDef def;
    def.resource = resource;
    def.name = r.Text(po, "name", true).toStdString();
    const std::string where = file + ": panel " + std::to_string(resource) + " " + def.name;
    // The name is read through r because this reader's prefix contains it. Both readers are
    // therefore tested below, r first.
    Reader pr(where);
    def.title = pr.Text(po, "title");
    QJsonArray size = po.value(QLatin1String("size")).toArray();
    // toInt(0) turns non-numbers and fractions into 0, which fails the minimum of 50.
    if (size.size() != 2 || size.at(0).toInt(0) < 50 || size.at(1).toInt(0) < 50) {
      pr.Fail("\"size\" must be [width, height] of at least 50 pixels each");
    } else {
      def.size = QSize(size.at(0).toInt(), size.at(1).toInt());
    }
    def.callback = pr.Text(po, "callback").toStdString();
    def.dialog = pr.Bool(po, "dialog", false);
    QJsonValue controlsValue = po.value(QLatin1String("controls"));
    if (!controlsValue.isArray()) pr.Fail("missing \"controls\" array");
    if (r.failed() || pr.failed()) {
      *error = r.failed() ? r.error() : pr.error();
      return PANEL_ERROR_FORMAT;
    }
    // Ids and names must each be unique within the panel, though an id may repeat in another
    // panel.
    std::set<int> ids;
    std::set<std::string> names;
    for (const QJsonValue& cv : controlsValue.toArray()) {
      ControlDef control;
      if (!cv.isObject()) {
        *error = where + ": every control must be an object";
        return PANEL_ERROR_FORMAT;
      }
      if (!ParseControl(cv.toObject(), where, &control, error)) return PANEL_ERROR_FORMAT;
      if (!ids.insert(control.id).second || !names.insert(control.name).second) {
        *error = where + ": control " + std::to_string(control.id) + " " + control.name +
                 ": id or name used twice";
        return PANEL_ERROR_FORMAT;
      }
      // Edges may touch: in a panel 200 wide, x 150 with width 50 covers pixels 150 to 199 and
      // passes, while x 151 fails.
      if (!def.size.isEmpty() && control.kind != ControlKind::Timer &&
          !QRect(QPoint(0, 0), def.size).contains(control.geometry)) {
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
  // Also reached when "panels" is empty.
  return PANEL_ERROR_RESOURCE;
}
