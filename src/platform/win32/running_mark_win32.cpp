// The running program's named mutexes, which the installer and the uninstaller look for.
#include "platform/running_mark.h"

#include <windows.h>
#include <sddl.h>

namespace {

// Everyone may wait on (and so open) the global mark: a copy started by another user, in another
// session, then holds the same mutex, and the mark lasts while any copy runs. Nothing else is
// granted: nobody but the system can take it away or change it.
constexpr wchar_t kEveryoneMaySynchronize[] = L"D:(A;;0x00100000;;;WD)";

void Hold(const wchar_t* name, SECURITY_ATTRIBUTES* attributes) {
  // The handle is kept on purpose: the mark lasts as long as the process.
  (void)CreateMutexExW(attributes, name, 0, SYNCHRONIZE);
}

}  // namespace

void MarkProgramRunning() {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), nullptr, FALSE};
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(kEveryoneMaySynchronize, SDDL_REVISION_1, &descriptor,
                                                           nullptr)) {
    attributes.lpSecurityDescriptor = descriptor;
  }
  Hold(L"Global\\QELT5FirmwareLoaderRunning", &attributes);
  Hold(L"Local\\QELT5FirmwareLoaderRunning", nullptr);
  if (descriptor != nullptr) LocalFree(descriptor);
}
