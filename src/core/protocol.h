// The bootloader's dialogue in numbers: models, stages, block layout and the messages it sends.
//
// Nothing here runs. The waits below are the only pauses the engine makes (each scaled by
// QELT5_TIME_SCALE), and each says which thread it holds: the update's own thread is the window's
// panel thread, or a reader thread of the command line; the worker is the update's block sender.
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

// The B model's language packs, by pack index: 0 French, 1 German, 2 Italian, 3 Spanish.
constexpr int kPackCount = 4;
// Their names in the options and records, by pack index.
constexpr const char* kPackNames[kPackCount] = {"fr", "de", "it", "es"};
// A model's name in the records: "base" or "B".
constexpr const char* ModelText(BootloaderVariant variant) { return variant == kVariantB ? "B" : "base"; }

constexpr std::uint32_t kBlockSize = 32768;
constexpr int kChunkSize = 256;
constexpr int kChunksPerBlock = kBlockSize / kChunkSize;

// Line settings of every port the loader listens on.
constexpr long kBaudRate = 38400;

// The loader's waits, in seconds of the protocol's time: each one is scaled by the time scale.
// On the thread that opens the port:
constexpr double kSettleSeconds = 0.1;        // after a port is opened for listening
// On the thread that reads the port: one read holds it for kRestOfLineSeconds, then
// kPerByteReadSeconds a byte, 500 bytes at most (about 0.07 s for a message, 0.55 s for a flood).
constexpr double kRestOfLineSeconds = 0.05;   // after input arrives, before it is read
constexpr double kPerByteReadSeconds = 0.001; // after each byte read
// On the update's own thread:
constexpr double kBeforeStartSeconds = 0.1;   // before "START"
constexpr double kBeforeNumberSeconds = 0.1;  // before the block count or a checksum
// On the worker:
constexpr double kBeforeBlockSeconds = 0.1;   // from "LOAD DATA" to the block's first chunk
constexpr double kAfterChunkSeconds = 0.05;   // the quiet the instrument needs after each chunk
constexpr double kGateLookSeconds = 1.0;      // the longest the block sender waits for "LOAD DATA"
                                              // before it looks at the end of the transfer again
// Not a pause: the watchdog's limit.
constexpr double kSilenceLimitSeconds = 60.0; // how long the bound bootloader may stay silent
// A chunk's time on the line, 10 bits a byte at the link's rate, then the instrument's quiet: the
// least time from the start of one chunk's write to the start of the next.
constexpr double kChunkOnLineSeconds = kChunkSize * 10.0 / kBaudRate;
constexpr double kChunkPeriodSeconds = kChunkOnLineSeconds + kAfterChunkSeconds;

enum class BootMessage { kNone, kBanner, kStartOk, kLoadCrc, kLoadData, kSuccess, kError };

// The bootloader's last word of an update: only "SUCCESSFUL UPDATE" can make it a success.
enum class FinalWord { kNone, kSuccess, kError };
