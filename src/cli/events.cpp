// The event stream's JSON lines, and their writing: stamped and queued in order under one lock by
// the instruments' threads, written by the stream's own thread with one fwrite and one fflush per
// line, so that lines never interleave and a reader sees each line at once.
#include "cli/events.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "cli/options.h"
#include "text/json.h"
#include "text/numbers.h"
#include "text/utc_time.h"
#include "text/utf8.h"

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
  if (stream_ != nullptr) writer_ = std::thread(WriteQueued, queue_, stream_, name_, &progress_);
}

EventStream::~EventStream() { Close(); }

bool EventStream::Close(double seconds, const std::function<bool()>& cut) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::unique_lock lock(queue_->mutex);
  queue_->closing = true;
  queue_->changed.notify_all();
  if (!writer_.joinable()) return !queue_->abandoned;
  // A writer that failed, or was cut off for a reader too far behind, may still wait in a write.
  const auto handedOver = [this] { return !queue_->writing && (queue_->failed || queue_->lines.empty()); };
  while (!handedOver() && Clock::now() < deadline && !(cut && cut())) {
    queue_->changed.wait_for(lock, std::chrono::milliseconds(50));
  }
  if (handedOver()) {
    lock.unlock();
    writer_.join();
    return true;
  }
  const std::size_t left = queue_->lines.size() + (queue_->writing ? 1 : 0);
  queue_->failed = true;
  queue_->abandoned = true;
  queue_->lines.clear();
  lock.unlock();
  writer_.detach();
  progress_.Warning("the event stream " + name_ + " is not being read: it ends here, " + std::to_string(left) +
                    (left == 1 ? " event" : " events") + " left unwritten");
  return false;
}

bool EventStream::Abandoned() {
  std::lock_guard lock(queue_->mutex);
  return queue_->abandoned;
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
  std::lock_guard lock(queue_->mutex);
  return queue_->failed;
}

void EventStream::Write(const char* event, int port, const std::string& fields) {
  std::lock_guard lock(queue_->mutex);
  if (queue_->failed || queue_->closing) return;
  if (queue_->lines.size() >= kMostQueuedLines) {
    queue_->failed = true;
    queue_->lines.clear();
    progress_.Warning("the event stream " + name_ + " is not read: no more events are written; the updates go on");
    return;
  }
  // Stamped under the lock, so that the times of the lines only ever grow.
  queue_->lines.push_back("{\"schema\": " + std::to_string(kEventSchema) +
                          Field("time", JsonString(IsoUtc(std::chrono::system_clock::now()))) +
                          Field("event", JsonString(event)) + Field("port", std::to_string(port)) + fields + "}\n");
  queue_->changed.notify_all();
}

void EventStream::WriteQueued(std::shared_ptr<Queue> queue, std::FILE* stream, std::string name, ::Progress* progress) {
  std::unique_lock lock(queue->mutex);
  for (;;) {
    queue->changed.wait(lock, [&queue] { return !queue->lines.empty() || queue->closing; });
    if (queue->lines.empty() || queue->failed) return;  // closing, and all is written
    const std::string line = std::move(queue->lines.front());
    queue->lines.pop_front();
    queue->writing = true;
    lock.unlock();
    errno = 0;
    const bool whole = std::fwrite(line.data(), 1, line.size(), stream) == line.size();
    const bool flushed = std::fflush(stream) == 0;
    const int error = errno;
    lock.lock();
    queue->writing = false;
    queue->changed.notify_all();
    // Given up on: the stream's end has been said, and the stream and progress may be gone.
    if (queue->abandoned) return;
    if (whole && flushed) continue;
    // A reader that went away, a full disk: the updates go on all the same, without the stream.
    queue->failed = true;
    queue->lines.clear();
    const std::string why = error != 0 ? std::string(" (") + std::strerror(error) + ")" : "";
    progress->Warning("the event stream " + name + " could not be written" + why +
                      ": no more events are written; the updates go on");
    return;
  }
}
