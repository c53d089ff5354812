// The Win32 calls the serial layer makes on a COM port, in one table, the way flashing tools keep
// a transport behind a table of operations. Production uses the system's own calls; a test plays
// a real driver's recorded ways through the same table (Wine's ports never fail as drivers do).
#pragma once

#include <windows.h>

struct SerialDriverCalls {
  HANDLE(WINAPI* createFile)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
  BOOL(WINAPI* closeHandle)(HANDLE);
  BOOL(WINAPI* getCommState)(HANDLE, LPDCB);
  BOOL(WINAPI* setCommState)(HANDLE, LPDCB);
  BOOL(WINAPI* getCommTimeouts)(HANDLE, LPCOMMTIMEOUTS);
  BOOL(WINAPI* setCommTimeouts)(HANDLE, LPCOMMTIMEOUTS);
  BOOL(WINAPI* readFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
  BOOL(WINAPI* writeFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
  BOOL(WINAPI* getOverlappedResult)(HANDLE, LPOVERLAPPED, LPDWORD, BOOL);
  BOOL(WINAPI* cancelIoEx)(HANDLE, LPOVERLAPPED);
  BOOL(WINAPI* clearCommError)(HANDLE, LPDWORD, LPCOMSTAT);
  BOOL(WINAPI* purgeComm)(HANDLE, DWORD);
};

// Tests only: the calls that every later OpenComConfig uses for its port, for as long as the port
// is open (nullptr: the system's). The table must outlive those ports' releases.
void SetSerialDriverForTests(const SerialDriverCalls* calls);
