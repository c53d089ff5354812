// The update history: one JSON line per finished update, appended by both front ends to
// history.jsonl in the user's state folder, and read back for qelt5-update --show-history.
//
// Threads: any thread; nothing is shared but the file, which its lock keeps whole. The JSON and
// table calls only format; AppendHistory is the one that may wait (for another program's lock, up
// to the wait it is given), and ReadHistory reads the whole file, a piece at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/protocol.h"
#include "core/update.h"

// The programs' version, as their titles, resources and packages give it.
inline constexpr const char* kProgramVersion = QELT5_VERSION;
inline constexpr int kHistorySchema = 1;

// One finished update: what the line records.
struct HistoryEntry {
  std::chrono::system_clock::time_point start{};  // the banner that bound the instrument
  std::chrono::system_clock::time_point end{};
  std::string program;   // "loaderQelt5", "qelt5-update"
  std::string frontEnd;  // "window", "command line"
  std::string host;
  int port = 0;
  std::string device;
  std::string banner;  // the bytes of the banner as received (Latin-1)
  BootloaderVariant variant = kVariantBase;
  int pack = -1;                   // -1: none (base model, or none chosen)
  std::string firmwarePath;        // "" when no file was chosen
  std::int64_t firmwareSize = -1;  // -1: the file was refused
  std::string firmwareSha256;      // of the bytes sent; "" when no image was built
  std::int64_t blocksSent = 0;
  int blocksTotal = 0;
  Outcome outcome = Outcome::kNotStarted;
  EndReason reason = EndReason::kNone;
  double durationSeconds = 0.0;
};

// The entry's pack as JSON ("de", or null), and its firmware: {"file": ..., "size": ..., "sha256":
// ...}, each unknown as null; as the history, qelt5-update's report and its event stream write them.
std::string PackJson(const HistoryEntry& entry);
std::string FirmwareJson(const HistoryEntry& entry);
// The entry as one line of JSON, valid UTF-8 whatever its bytes, without a newline: "schema"
// first, then the fields in the order of HistoryEntry, snake_case as in qelt5-update's report.
std::string HistoryLine(const HistoryEntry& entry);

// The default history file: history.jsonl in the user's state folder.
std::string DefaultHistoryPath();
// How long an append waits for the history's lock: an append holds it for microseconds, so a
// holder that keeps it longer is stuck.
inline constexpr double kHistoryLockWaitSeconds = 5.0;
// Appends the entry's line to the history at `path`, waiting for its lock no longer than
// `lockWaitSeconds`, and less once `giveUp` returns true (see AppendLine). 0, or -1 with why in
// `reason`, or kAppendLockBusy when another program held the lock all that time. Blocks the
// calling thread for that wait and the write; 0 tries the lock once and never waits, which is how
// the window calls it on its panel thread (a line whose lock is held goes to a thread of its own).
int AppendHistory(const std::string& path, const HistoryEntry& entry, std::string& reason,
                  double lockWaitSeconds = kHistoryLockWaitSeconds, const std::function<bool()>& giveUp = {});

// What --show-history shows of one line.
struct HistoryRow {
  std::string start;  // "2026-12-15 13:09:01" (UTC)
  std::string frontEnd;
  int port = 0;
  std::string device;
  std::string model;     // "base", "B de"
  std::string firmware;  // the file's name, without its folder
  std::string outcome;
  std::string reason;
  double durationSeconds = 0.0;
};

struct HistoryListing {
  enum Status { kRead, kNone, kUnreadable };
  Status status = kRead;  // kNone: there is no history yet
  std::string reason;     // kUnreadable: why
  std::vector<HistoryRow> rows;  // the last ones, oldest first
  int skipped = 0;               // lines that were not records (a torn last line)
};

// The last `count` records of the history at `path`, skipping every line that does not parse as
// one (a line torn by a power cut, anything else). Reads the whole file, in pieces, so its memory
// does not grow with the file; its time does.
HistoryListing ReadHistory(const std::string& path, std::size_t count);
// The rows as a plain table with a heading, one line each, newest last. Control characters in the
// history's texts are shown as '?', so that a history file cannot drive the terminal.
std::string HistoryTable(const std::vector<HistoryRow>& rows);
