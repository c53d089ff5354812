// The event stream's JSON lines, and their writing: stamped and queued in order under one lock by
// the instruments' threads, written by the stream's own thread with one fwrite and one fflush per
// line, so that lines never interleave and a reader sees each line at once.
#include "cli/events.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "cli/options.h"
#include "platform/format.h"

namespace {

std::string Field(const char* name, const std::string& value) { return std::string(", \"") + name + "\": " + value; }

// Far more than the events of dozens of updates: a reader this far behind has stopped reading.
constexpr std::size_t kMostQueuedLines = 100000;

std::string_view WithoutLineEnd(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

}  // namespace

EventStream::EventStream(std::FILE* stream, std::string name, ::Progress& progress)
    : stream_(stream), name_(std::move(name)), progress_(progress) {
  if (stream_ != nullptr) writer_ = std::thread([this] { WriteQueued(); });
}

EventStream::~EventStream() { Close(); }

void EventStream::Close() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  queued_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void EventStream::Bound(int port, const std::string& device, const std::string& banner, BootloaderVariant variant) {
  if (stream_ == nullptr) return;
  Write("bound", port,
        Field("device", JsonString(device)) + Field("banner", JsonString(Latin1ToUtf8(WithoutLineEnd(banner)))) +
            Field("model", JsonString(ModelText(variant))));
}

void EventStream::Stage(int port, DeviceStage stage) {
  if (stream_ == nullptr) return;
  Write("stage", port, Field("stage", JsonString(StageText(stage))));
}

void EventStream::Progress(int port, std::int64_t bytesSent, unsigned percent, int blocksTotal) {
  if (stream_ == nullptr) return;
  Write("progress", port,
        Field("bytes", std::to_string(bytesSent)) + Field("percent", std::to_string(percent)) +
            Field("blocks_sent", std::to_string(bytesSent / kBlockSize)) +
            Field("blocks_total", std::to_string(blocksTotal)));
}

void EventStream::Outcome(const InstrumentRecord& record) {
  if (stream_ == nullptr) return;
  Write("outcome", record.port,
        Field("outcome", JsonString(OutcomeText(record.outcome))) +
            Field("reason", JsonString(ReasonText(record.reason))) +
            Field("bytes_sent", std::to_string(record.bytesSent)) +
            Field("blocks_sent", std::to_string(record.bytesSent / kBlockSize)) +
            Field("blocks_total", std::to_string(record.blocksTotal)) +
            Field("duration_s", Fixed(record.durationSeconds, 3)) + Field("pack", PackJson(record)) +
            Field("firmware", FirmwareJson(record)));
}

bool EventStream::Failed() {
  std::lock_guard lock(mutex_);
  return failed_;
}

void EventStream::Write(const char* event, int port, const std::string& fields) {
  std::lock_guard lock(mutex_);
  if (failed_ || closing_) return;
  if (lines_.size() >= kMostQueuedLines) {
    failed_ = true;
    lines_.clear();
    progress_.Warning("the event stream " + name_ + " is not read: no more events are written; the updates go on");
    return;
  }
  // Stamped under the lock, so that the times of the lines only ever grow.
  lines_.push_back("{\"schema\": " + std::to_string(kEventSchema) +
                   Field("time", JsonString(IsoUtc(std::chrono::system_clock::now()))) +
                   Field("event", JsonString(event)) + Field("port", std::to_string(port)) + fields + "}\n");
  queued_.notify_one();
}

void EventStream::WriteQueued() {
  std::unique_lock lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return !lines_.empty() || closing_; });
    if (lines_.empty() || failed_) return;  // closing, and all is written
    const std::string line = std::move(lines_.front());
    lines_.pop_front();
    lock.unlock();
    errno = 0;
    const bool whole = std::fwrite(line.data(), 1, line.size(), stream_) == line.size();
    const bool flushed = std::fflush(stream_) == 0;
    const int error = errno;
    lock.lock();
    if (whole && flushed) continue;
    // A reader that went away, a full disk: the updates go on all the same, without the stream.
    failed_ = true;
    lines_.clear();
    const std::string why = error != 0 ? std::string(" (") + std::strerror(error) + ")" : "";
    progress_.Warning("the event stream " + name_ + " could not be written" + why +
                      ": no more events are written; the updates go on");
    return;
  }
}
