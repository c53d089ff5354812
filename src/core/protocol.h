// The bootloader's dialogue in numbers: models, stages, block layout and the messages it sends.
#pragma once

#include <cstdint>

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

// Line settings of every port the loader listens on.
constexpr long kBaudRate = 38400;

// How long the bound bootloader may stay silent during an update (scaled by the time scale).
constexpr double kSilenceLimitSeconds = 60.0;

enum class BootMessage { kNone, kBanner, kStartOk, kLoadCrc, kLoadData, kSuccess, kError };

// The bootloader's last word of an update: only "SUCCESSFUL UPDATE" can make it a success.
enum class FinalWord { kNone, kSuccess, kError };
