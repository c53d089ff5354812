// qelt5-update's live event stream (--events): one JSON object per line for each thing that
// happens to an instrument, stamped by whichever thread saw it, then written whole and flushed at
// once by a writer thread of the stream's own, so that a reader that is slow to read never holds
// an update.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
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
  // Close()s, with the time Close gives.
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
  // Hands over what is still queued and ends the stream; nothing is taken after it. A reader that
  // does not take it all within `seconds`, or before `cut()` holds (looked at every 50 ms), has
  // stopped reading: the stream ends with one note, and its writer is left in the write it waits
  // in. True if every line was handed over (or the stream had failed and said so already).
  bool Close(double seconds = kCloseSeconds, const std::function<bool()>& cut = {});
  // Close gave up on a reader that does not read: the writer still waits in a write to the
  // stream, which must be neither flushed nor closed, and the program must end without them
  // (std::_Exit).
  bool Abandoned();
  static constexpr double kCloseSeconds = 2.0;
  // A write has failed, or the reader fell too far behind, and it has been told of: nothing more
  // is written.
  bool Failed();

 private:
  // What the writer thread shares: it outlives the stream when Close gives up on the reader.
  struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> lines;  // stamped, not yet written
    bool writing = false;           // a line is being written
    bool closing = false;
    bool failed = false;
    bool abandoned = false;
  };

  // `fields` go after the ones every object has.
  void Write(const char* event, int port, const std::string& fields);
  static void WriteQueued(std::shared_ptr<Queue> queue, std::FILE* stream, std::string name, ::Progress* progress);

  std::FILE* const stream_;
  const std::string name_;
  ::Progress& progress_;
  const std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  std::thread writer_;
};
