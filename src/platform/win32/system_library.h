// Windows' own libraries, taken from the system folder only. The programs do not import shell32 at
// load time: its own imports would be looked for beside the program first, before any code of ours
// could say otherwise, and a copy started from Downloads would load whatever DLL lies there.
#pragma once

#include <windows.h>

// `name` of the system library `library` (loaded once and kept), or nullptr if it has none.
template <typename Function>
Function SystemFunction(const wchar_t* library, const char* name) {
  const HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
