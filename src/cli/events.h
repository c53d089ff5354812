// qelt5-update's live event stream (--events): one JSON object per line for each thing that
// happens to an instrument, stamped by whichever thread saw it, then written whole and flushed at
// once by a writer thread of the stream's own, so that a reader that is slow to read never holds
// an update.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "cli/progress.h"
#include "cli/report.h"
#include "core/protocol.h"

// The version in every object: a reader that knows it knows every field. Raised only when a field
// changes its meaning or goes; new fields and events may come without it.
constexpr int kEventSchema = 1;

class EventStream {
 public:
  // Writes to `stream`, which the caller owns and closes; nullptr: no stream, every call returns at
  // once. `name` says where it goes in the note of a write that failed (through `progress`).
  EventStream(std::FILE* stream, std::string name, ::Progress& progress);
  // Close()s.
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // A banner bound the port: `banner` is the received text (Latin-1), its line end left out.
  void Bound(int port, const std::string& device, const std::string& banner, BootloaderVariant variant);
  void Stage(int port, DeviceStage stage);
  // A block was written, or cut short, and the percentage grew.
  void Progress(int port, std::int64_t bytesSent, unsigned percent, int blocksTotal);
  // How the update ended, or why it never started: the record's outcome, pack and firmware.
  void Outcome(const InstrumentRecord& record);
  // Writes what is still queued and ends the writer; nothing is taken after it. Blocks while the
  // stream's reader does not read.
  void Close();
  // A write has failed, or the reader fell too far behind, and it has been told of: nothing more
  // is written.
  bool Failed();

 private:
  // `fields` go after the ones every object has.
  void Write(const char* event, int port, const std::string& fields);
  void WriteQueued();

  std::FILE* const stream_;
  const std::string name_;
  ::Progress& progress_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::string> lines_;  // mutex_: stamped, not yet written
  bool closing_ = false;           // mutex_
  bool failed_ = false;            // mutex_
  std::thread writer_;
};
