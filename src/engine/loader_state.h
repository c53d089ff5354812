// The loader's one state record, shared by every callback and the block-sending worker.
// The fields the worker shares with the panel thread are atomic; all others belong to the panel thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/port_watch.h"
#include "platform/worker_pool.h"

using LanguageIndex = int;      // 0 French, 1 English, 2 German, 3 Spanish, 4 Italian
using BootloaderVariant = int;  // 1 base model, 2 B model
using DeviceStage = int;        // 0 none yet, 1 erasing, 2 programming, 3 finished

constexpr int kVariantBase = 1;
constexpr int kVariantB = 2;
constexpr int kStageNone = 0;
constexpr int kStageErasing = 1;
constexpr int kStageProgramming = 2;
constexpr int kStageFinished = 3;

constexpr std::uint32_t kBlockSize = 32768;
constexpr int kChunkSize = 256;
constexpr int kChunksPerBlock = kBlockSize / kChunkSize;

// The bootloader's last word of an update: only "SUCCESSFUL UPDATE" can make it a success.
enum class FinalWord { kNone, kSuccess, kError };

struct LoaderState {
  // Serial link and bootloader. bootPort is read by the worker, hence atomic.
  std::atomic<int> bootPort{0};
  int bootDetected = 0;
  BootloaderVariant bootloaderVariant = 0;
  // The scan: the ports it listens on, and the periodic call that watches for devices.
  PortWatch ports;
  int scanWatch = 0;
  DeviceStage deviceStage = kStageNone;
  DeviceStage shownStage = kStageNone;
  int blockCounter = 0;
  FinalWord finalWord = FinalWord::kNone;
  // When the bound bootloader last said something; an update silent for too long is ended.
  std::chrono::steady_clock::time_point lastMessageTime{};

  // Firmware image.
  int packChoice = 0;
  std::string firmwarePath;
  std::uint64_t fileSize = 0;  // size found by the last successful check of firmwarePath
  int blockCount = 0;
  std::uint32_t imageSize = 0;
  std::unique_ptr<std::uint8_t[]> imageBuffer;
  std::atomic<std::uint32_t> blockCursor{0};  // offset in imageBuffer of the next block

  // Transfer, shared with the worker.
  std::atomic<int> transferActive{0};
  std::atomic<int> sendGate{0};
  std::atomic<std::int64_t> bytesSent{0};
  std::atomic<unsigned> lastPercent{0};
  std::unique_ptr<WorkerPool> threadPool;

  // Timing.
  int tickCount = 0;
  int ticksPerSecond = 1;
  int elapsedSeconds = 0;

  // Operator interface.
  LanguageIndex languageIndex = 0;
  int mainPanel = 0;
  int helpPanel = 0;
  int packPanel = 0;
  std::string uirPath;
  std::string projectDir;
};

extern LoaderState state;
