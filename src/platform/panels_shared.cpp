// The panel services' parts that do not depend on a widget toolkit: the callback registry, the
// reading of one panel with its callbacks, the texts of labels and text boxes.
#include "platform/panels_shared.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/file.h"
#include "platform/program_dir.h"
#include "text/utf8.h"

namespace {

// Programs register callbacks by name, and reading a panel later turns the names in its resource
// file into those pointers, so registration has to come before the read. A read settles the path,
// loads the bytes under a size limit, parses them, then looks up the panel's callback and each
// control's in the shared registry; the first failure ends it with an error code and a message.
// The text helpers stand apart and keep no state of their own between calls.
constexpr size_t kMaxResourceBytes = 4 << 20;

struct Registry {
  std::map<std::string, CtrlCallbackPtr> controls;
  std::map<std::string, PanelCallbackPtr> panels;
};

// Built on first use, so a registration made during static initialisation finds it ready. It has
// no lock, hence the single-thread rule.
Registry& Callbacks() {
  static Registry registry;
  return registry;
}

int ReadResourceFile(const std::string& path, std::string* bytes, std::string* error) {
  const File file = OpenFile(path, "rb");
  if (!file) {
    *error = "cannot read the panel resource file " + path + ": " + std::strerror(errno) +
             " (it belongs beside the program)";
    return PANEL_ERROR_FILE;
  }
  char buffer[64 * 1024];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    bytes->append(buffer, got);
    // Checked after each chunk is added: exactly 4 MiB passes, and memory overshoots by at most
    // one buffer.
    if (bytes->size() > kMaxResourceBytes) {
      *error = path + ": too large for a panel resource file";
      return PANEL_ERROR_FORMAT;
    }
  }
  // fread returns 0 at the end and on failure alike; only ferror tells a cut-off read from a
  // complete one.
  if (std::ferror(file.get()) != 0) {
    *error = "cannot read the panel resource file " + path;
    return PANEL_ERROR_FILE;
  }
  return 0;
}

}  // namespace

void RegisterCtrlCallback(const char* name, CtrlCallbackPtr callback) {
  // Registering a name again replaces its earlier callback.
  if (name != nullptr) Callbacks().controls[name] = callback;
}

void RegisterPanelCallback(const char* name, PanelCallbackPtr callback) {
  if (name != nullptr) Callbacks().panels[name] = callback;
}

// Callbacks are appended, so `loaded` must come in fresh; after an error it may be partly filled.
int ReadPanel(const char* file, int resource, LoadedPanel* loaded, std::string* error) {
  std::string path = file != nullptr ? file : "";
  if (path.empty()) {
    *error = "no panel resource file named";
    return PANEL_ERROR_FILE;
  }
  if (PathFromUtf8(path).is_relative()) path = Utf8OfPath(PathFromUtf8(GetExecutableDir()) / PathFromUtf8(path));
  loaded->path = path;
  std::string bytes;
  if (int rc = ReadResourceFile(path, &bytes, error)) return rc;
  if (int rc = ParsePanelResource(bytes, path, resource, &loaded->def, error)) return rc;

  const Registry& registry = Callbacks();
  const PanelDef& def = loaded->def;
  if (!def.callback.empty()) {
    auto it = registry.panels.find(def.callback);
    if (it == registry.panels.end()) {
      *error = path + ": panel " + def.name + " names the panel callback \"" + def.callback +
               "\", which the program has not registered";
      return PANEL_ERROR_CALLBACK;
    }
    loaded->callback = it->second;
  }
  for (const ControlDef& control : def.controls) {
    CtrlCallbackPtr callback = nullptr;
    if (!control.callback.empty()) {
      auto it = registry.controls.find(control.callback);
      if (it == registry.controls.end()) {
        *error = path + ": control " + control.name + " names the callback \"" + control.callback +
                 "\", which the program has not registered";
        return PANEL_ERROR_CALLBACK;
      }
      callback = it->second;
    }
    // A control without a callback gets a null entry, which keeps the indexes in step with
    // def.controls.
    loaded->controlCallbacks.push_back(callback);
  }
  return 0;
}

// Both marks are ASCII, so UTF-8 is walked byte by byte.
std::string MnemonicText(std::string_view label) {
  std::string out;
  bool marked = false;
  for (size_t i = 0; i < label.size(); ++i) {
    const char c = label[i];
    // Only the first mark with a character after it counts: "Save __As" gives "Save &As", while a
    // trailing "__" stays as it is.
    if (!marked && c == '_' && i + 2 < label.size() && label[i + 1] == '_' && label[i + 2] != '&') {
      out += '&';
      marked = true;
      ++i;
      continue;
    }
    if (c == '&') out += '&';
    out += c;
  }
  return out;
}

std::string PlainLabelText(std::string_view label) {
  const size_t at = label.find("__");
  if (at == std::string_view::npos || at + 2 >= label.size()) return std::string(label);
  return std::string(label.substr(0, at)) + std::string(label.substr(at + 2));
}

std::string JoinLineBreaks(std::string_view text, TextBoxFlow* flow) {
  std::string joined;
  joined.reserve(text.size());
  for (const char c : text) {
    if (c == '\r' || c == '\n') {
      const bool second = c == '\n' && flow->afterCarriageReturn;
      flow->afterCarriageReturn = c == '\r';
      if (second) continue;
      joined += '\n';
      flow->lineLength = 0;
      continue;
    }
    flow->afterCarriageReturn = false;
    // A character begins at every byte that does not continue a UTF-8 sequence.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      if (flow->lineLength >= kTextBoxLineLength) {
        joined += '\n';
        joined += kTextBoxContinuation;
        flow->lineLength = static_cast<int>(kTextBoxContinuation.size());
      }
      ++flow->lineLength;
    }
    joined += c;
  }
  return joined;
}

std::string ValidUtf8(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (const size_t length = Utf8SequenceLength(text.substr(i)); length > 0) {
      valid.append(text.substr(i, length));
      i += length;
    } else {
      valid += "\xEF\xBF\xBD";
      i += 1;
    }
  }
  return valid;
}
