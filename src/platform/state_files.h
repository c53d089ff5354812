// The files of the user's state (the update history): where they live, the name of the machine
// that writes them, and appends of whole lines that programs appending at the same time never
// interleave. Any thread. Only AppendLine blocks: on the file system, and on another program's
// lock for at most its bound.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "text/numbers.h"

// The user's state folder for the loader (~/.local/state/qelt5-loader on Linux, following an
// absolute XDG_STATE_HOME; %LOCALAPPDATA%\qelt5-loader on Windows); it may not exist yet.
std::string UserStateDir();

// The machine's name ("bench-3"), "" if the system gives none.
std::string HostName();

// Appends `line` (no newline in it) and a newline to the file at the UTF-8 path `path`, making the
// file and its folder when missing. The file is locked for the append, so that programs appending
// at the same time never interleave, and the line goes out in one write. A last line left torn (a
// power cut in the middle of an append) is ended first, in the same write, so that it stays a
// line of its own that readers skip. While another process holds the lock it waits, at most
// `lockWaitSeconds`, and less once `giveUp` returns true (asked every 10 ms or so, on the calling
// thread); then nothing is written, and the result is kAppendLockBusy. A FIFO is refused, never
// waited on. 0, or -1 (or kAppendLockBusy) with what went wrong in `reason`.
inline constexpr int kAppendLockBusy = -2;
// The `reason` of kAppendLockBusy: the wait was ended by `giveUp`, or it ran its whole bound.
inline std::string LockWaitEndedReason(bool gaveUp, double lockWaitSeconds) {
  return gaveUp ? std::string("another program held its lock when the run was interrupted: the line was not written")
                : "another program has held its lock for more than " + Fixed(lockWaitSeconds, 0) +
                      " s: the line was not written";
}
int AppendLine(const std::string& path, std::string_view line, std::string& reason, double lockWaitSeconds = 5.0,
               const std::function<bool()>& giveUp = {});
