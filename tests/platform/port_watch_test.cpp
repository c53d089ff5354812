// The watch's opens on threads of their own: a port whose open hangs holds up no other port, a
// watch that ends while an open is under way closes that port when the open returns, and a slow
// open is not tried again at every look. The slow driver is played through the open hook: no
// pseudo-terminal is slow to open.
#include "platform/port_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "gate.h"
#include "platform/serial.h"
#include "pty_pair.h"

namespace {

using namespace std::chrono_literals;
using Clock = PortWatch::Clock;

// Takes in the opens until none is under way (10 s at most).
bool Settle(PortWatch& watch, const PortWatch::Hooks& hooks) {
  const auto end = Clock::now() + 10s;
  while (watch.Opening() && Clock::now() < end) {
    watch.Collect(hooks);
    std::this_thread::sleep_for(1ms);
  }
  watch.Collect(hooks);
  return !watch.Opening();
}

int OpenPty(int port, const std::string& device) {
  return OpenComConfig(port, device.c_str(), 38400, kParityNone, 8, 1, 512, -1);
}

class PortWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& pty : ptys_) ASSERT_TRUE(pty.ok());
    setenv("QELT5_PORTS", ("4=" + ptys_[0].slavePath() + ",5=" + ptys_[1].slavePath()).c_str(), 1);
    hooks_.open = OpenPty;
    hooks_.listen = [this](int port, const std::string&) {
      listened_.insert(port);
      return 0;
    };
    hooks_.release = [this](int port) {
      listened_.erase(port);
      CloseCom(port);
    };
  }
  void TearDown() override {
    EXPECT_TRUE(PortWatch::WaitForOpens(10));
    for (int port : {4, 5}) CloseCom(port);
    unsetenv("QELT5_PORTS");
  }
  static bool IsOpen(int port) { return GetInQLen(port) >= 0; }

  PtyPair ptys_[2];  // ports 4 and 5
  PortWatch::Hooks hooks_;
  std::set<int> listened_;  // watching thread only
};

// Port 4's driver hangs in its open: port 5 opens and listens all the same, and ending the watch
// neither waits for port 4 nor leaves it open once its open returns.
TEST_F(PortWatchTest, AHangingOpenHoldsUpNoOtherPortAndIsClosedIfTheWatchHasEnded) {
  enum class End { kReleaseAll, kReset, kDestroyed };
  for (End end : {End::kReleaseAll, End::kReset, End::kDestroyed}) {
    SCOPED_TRACE(static_cast<int>(end));
    Gate gate;
    hooks_.open = [&gate](int port, const std::string& device) {
      if (port == 4) gate.Pass();
      return OpenPty(port, device);
    };
    listened_.clear();
    std::optional<PortWatch> watch(std::in_place);
    watch->Look({}, hooks_);
    ASSERT_TRUE(gate.WaitForArrival());
    const auto deadline = Clock::now() + 10s;
    while (!listened_.contains(5) && Clock::now() < deadline) {
      watch->Collect(hooks_);
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(listened_, std::set<int>{5});
    EXPECT_EQ(watch->Result(5), 0);
    EXPECT_TRUE(IsOpen(5));
    EXPECT_TRUE(watch->Opening(4));
    watch->Look({}, hooks_);  // a look meanwhile leaves port 4 to its open
    EXPECT_TRUE(watch->Opening(4));

    switch (end) {
      case End::kReleaseAll:
        watch->ReleaseAll({}, hooks_);
        break;
      case End::kReset:
        watch->ReleaseAll({}, hooks_);
        watch->Reset();
        watch->Look({}, hooks_);  // a new scan: port 5 opens again, port 4 waits for the old open
        break;
      case End::kDestroyed:
        watch.reset();
        hooks_.release(5);
        break;
    }
    // Nothing waited for port 4: its open is still held at the gate.
    EXPECT_FALSE(IsOpen(4));
    gate.Open();
    ASSERT_TRUE(PortWatch::WaitForOpens(10));
    EXPECT_FALSE(IsOpen(4)) << "the open that returned after the watch ended left its port open";
    EXPECT_FALSE(listened_.contains(4));
    if (end == End::kReset) {
      ASSERT_TRUE(Settle(*watch, hooks_));
      EXPECT_EQ(watch->Result(5), 0);
      watch->Look({}, hooks_);  // port 4 is free again: the new scan opens it
      ASSERT_TRUE(Settle(*watch, hooks_));
      EXPECT_EQ(watch->Result(4), 0);
      EXPECT_EQ(listened_, (std::set<int>{4, 5}));
      watch->ReleaseAll({}, hooks_);
    }
    watch.reset();
    ASSERT_TRUE(PortWatch::WaitForOpens(10));
    EXPECT_FALSE(IsOpen(4));
    EXPECT_FALSE(IsOpen(5));
    EXPECT_TRUE(listened_.empty());
  }
}

// A driver that answers at once is asked again at every look (another program may let go); one
// whose open took longer than a second, or timed out, only after a 30 s pause. The watch's clock
// is the test's: each open "takes" as long as the case says.
TEST_F(PortWatchTest, ASlowOrTimedOutOpenIsTriedAgainOnlyAfterItsPause) {
  struct Case {
    const char* name;
    int result;
    std::chrono::milliseconds takes;
    bool paused;
  };
  const Case cases[] = {
      {"busy at once", kComErrBusy, 0ms, false},
      {"line settings refused at once", kComErrConfig, 0ms, false},
      {"busy after 0.9 s", kComErrBusy, 900ms, false},
      {"busy after 1.5 s", kComErrBusy, 1500ms, true},
      {"no device after 5 s (Bluetooth device away)", kComErrNoDevice, 5000ms, true},
      {"timed out at once", kComErrTimeout, 0ms, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<Clock::rep> now{0};
    std::atomic<int> opens{0};
    hooks_.now = [&now] { return Clock::time_point(Clock::duration(now.load())); };
    hooks_.open = [&](int port, const std::string&) -> int {
      if (port != 4) return kComErrNoDevice;
      ++opens;
      now += std::chrono::duration_cast<Clock::duration>(c.takes).count();
      return c.result;
    };
    auto advance = [&now](std::chrono::milliseconds by) {
      now += std::chrono::duration_cast<Clock::duration>(by).count();
    };
    PortWatch watch;
    watch.Look({}, hooks_);
    ASSERT_TRUE(Settle(watch, hooks_));
    EXPECT_EQ(opens.load(), 1);
    EXPECT_EQ(watch.Result(4), c.result);

    // Looks every half second for 29 s.
    const bool paused = c.paused;
    for (int look = 0; look < 58; ++look) {
      advance(500ms);
      watch.Look({}, hooks_);
      ASSERT_TRUE(Settle(watch, hooks_));
      if (paused) {
        ASSERT_EQ(opens.load(), 1) << "tried again after " << (look + 1) * 0.5 << " s";
      }
    }
    if (!paused) {
      EXPECT_EQ(opens.load(), 59);
    }
    // Past the pause: tried again.
    const int before = opens.load();
    advance(1100ms);
    watch.Look({}, hooks_);
    ASSERT_TRUE(Settle(watch, hooks_));
    EXPECT_EQ(opens.load(), before + 1);
  }
}

}  // namespace
