// Which firmware file to send, its checks, the 0xFF-padded block image and the block checksum.
#pragma once

#include <cstddef>
#include <cstdint>

// The five firmware files, looked up by bare name in the working directory.
extern const char* const kBaseFirmwareFile;
extern const char* const kPackFirmwareFiles[4];  // by packChoice: French, German, Italian, Spanish

// Blocks sent for a file of `fileSize` bytes: whole blocks in the file, plus one. The instrument
// expects exactly this count, also when the size is a multiple of the block size.
std::uint64_t BlockCountForSize(std::uint64_t fileSize);
// Largest file accepted: 16 MiB, far above any firmware of the instrument. Anything bigger is not
// firmware, and is refused before any memory is set aside for its image.
constexpr std::uint64_t kMaxFirmwareSize = 16ull * 1024 * 1024;

// Sets state.firmwarePath for the bootloader variant and pack; a pack outside 0..3 leaves it as it was.
void SelectFirmwareFile(int bootloaderVariant, int packChoice);
// 0 if the file exists, can be read and fits an image; sets blockCount and imageSize. Otherwise
// shows the file-not-found popup and returns -1.
int VerifierFichier(const char* path);
// Builds imageBuffer from the file checked by VerifierFichier and puts blockCursor at its start.
// Returns -1, and leaves no image, if the file cannot be read whole or its size has changed.
int ChargerFichier(const char* path);
// Bitwise complement of the 32-bit sum of `length` bytes.
std::uint32_t SommeBloc(const std::uint8_t* data, std::size_t length);
