// The Win32 panel view's message box and folder chooser, which run loops of their own, and the
// wait cursor, which gives way to them.
#include <windows.h>
#include <shobjidl.h>

#include <string>

#include "platform/log_mirror.h"
#include "platform/panel_model.h"
#include "platform/panel_view.h"
#include "platform/panels.h"
#include "platform/file.h"
#include "platform/win32/known_folder.h"
#include "platform/win32/panels_win32.h"
#include "platform/win32/system_library.h"

namespace {

// Panel thread only.
struct BoxTable {
  int modalBoxes = 0;         // message boxes and folder choosers up
  HWND modalOwner = nullptr;  // the window the innermost of them keeps disabled itself
  bool waitCursor = false;
};

BoxTable& Table() {
  static BoxTable table;
  return table;
}

HWND OwnerWindow() {
  const PanelState* owner = FindPanel(OwnerPanel(0));
  return owner != nullptr ? WindowOf(*owner) : nullptr;
}

// While a message box or the folder chooser is up, no panel takes input; its owner is disabled
// and enabled again by the box's own loop, which then hands the activation back to it.
class ModalScope {
 public:
  ModalScope() : owner_(OwnerWindow()), previousOwner_(Table().modalOwner) {
    BoxTable& t = Table();
    ++t.modalBoxes;
    t.modalOwner = owner_;
    UpdateModality();
  }
  ~ModalScope() {
    BoxTable& t = Table();
    --t.modalBoxes;
    t.modalOwner = previousOwner_;
    UpdateModality();
    if (HWND top = OwnerWindow(); top != nullptr && GetForegroundWindow() != top) Activate(top);
  }
  ModalScope(const ModalScope&) = delete;
  ModalScope& operator=(const ModalScope&) = delete;
  HWND owner() const { return owner_; }

 private:
  HWND owner_;
  HWND previousOwner_;
};

void ShowMessageBox(const std::string& title, const std::string& text, UINT icon) {
  ModalScope scope;
  MessageBoxW(scope.owner(), WideOfUtf8(text).c_str(), WideOfUtf8(title).c_str(), MB_OK | icon | MB_SETFOREGROUND);
}

// A small owner of a COM interface.
template <typename Interface>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  Interface** Out() { return &pointer_; }
  Interface* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  Interface* Get() const { return pointer_; }

 private:
  Interface* pointer_ = nullptr;
};

}  // namespace

int ModalBoxesUp() { return Table().modalBoxes; }
HWND ModalOwner() { return Table().modalOwner; }
bool WaitCursorOn() { return Table().waitCursor; }

void ComplainInBox(const std::string& message) {
  Complain(message);
  if (OnPanelThread()) ShowMessageBox("loaderQelt5", message, MB_ICONERROR);
}

void panel_view::Complain(const std::string& message) { ComplainInBox(message); }

int MessagePopup(const char* title, const char* message) {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  const std::string titleText = title != nullptr ? title : "";
  const std::string messageText = message != nullptr ? message : "";
  MirrorToStandardError(Mirrored::kMessage, titleText, messageText);
  ShowMessageBox(titleText, messageText, MB_ICONWARNING);
  return 0;
}

std::string DirSelectStart(const std::string& startDir) {
  if (!startDir.empty()) {
    std::wstring full(MAX_PATH * 4, L'\0');
    const DWORD length = GetFullPathNameW(WideOfUtf8(startDir).c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length > 0 && length < full.size()) {
      full.resize(length);
      const DWORD attributes = GetFileAttributesW(full.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Utf8OfWide(full);
    }
  }
  std::wstring home = KnownFolder(FOLDERID_Documents);
  if (home.empty()) home = KnownFolder(FOLDERID_Profile);
  return Utf8OfWide(home);
}

// The system's dialogs speak the system's own language.
int SetToolkitLanguage(const char*) { return OnPanelThread() ? 0 : PANEL_ERROR_THREAD; }

int DirSelectPopup(const std::string& startDir, const std::string& title, std::string* chosen) {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  MirrorToStandardError(Mirrored::kFolderChooser, title, "");
  ComRef<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(dialog.Out())))) {
    ComplainInBox("the folder chooser could not be opened");
    return PANEL_ERROR_THREAD;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  dialog->SetTitle(WideOfUtf8(title).c_str());
  // SetFolder, not SetDefaultFolder: the dialog would otherwise open where it was used last, in any
  // program, rather than where this one asks.
  ComRef<IShellItem> folder;
  using ItemOfName = HRESULT(WINAPI*)(PCWSTR, IBindCtx*, REFIID, void**);
  static const auto itemOf = SystemFunction<ItemOfName>(L"shell32.dll", "SHCreateItemFromParsingName");
  if (itemOf != nullptr &&
      SUCCEEDED(itemOf(WideOfUtf8(DirSelectStart(startDir)).c_str(), nullptr, IID_PPV_ARGS(folder.Out())))) {
    dialog->SetFolder(folder.Get());
  }
  HRESULT shown = E_FAIL;
  {
    ModalScope scope;
    shown = dialog->Show(scope.owner());
  }
  if (FAILED(shown)) return 0;  // cancelled
  ComRef<IShellItem> result;
  wchar_t* path = nullptr;
  if (FAILED(dialog->GetResult(result.Out())) || FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, &path))) return 0;
  *chosen = Utf8OfWide(path);
  CoTaskMemFree(path);
  return 1;
}

int SetWaitCursor(int on) {
  if (!OnPanelThread()) return PANEL_ERROR_THREAD;
  BoxTable& t = Table();
  t.waitCursor = on != 0;
  POINT at{};
  GetCursorPos(&at);
  if (PanelOfWindow(GetAncestor(WindowFromPoint(at), GA_ROOT)) != nullptr && t.modalBoxes == 0) {
    SetCursor(LoadCursorW(nullptr, t.waitCursor ? IDC_WAIT : IDC_ARROW));
  }
  return 0;
}
