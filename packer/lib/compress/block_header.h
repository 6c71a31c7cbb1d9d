/*
 * block_header.h - writes block headers: the block kind, the keep bit, the
 * pre-code lengths and the code lengths as changes against the previous
 * header's lengths, with runs where they pay.
 */
#pragma once

#include <stdint.h>

#include "packer/lib/compress/bit_writer.h"
#include "packer/lib/compress/stream_format.h"

/* What the engine holds as previousLengths between headers. Only the first
   knownSize entries are certain: the engine's entries past a header's table
   size are not pinned down, so a kept base is used only within them. */
struct LengthHistory {
  uint8_t lengths[kMaxTableSize] = {0};
  uint32_t knownSize = kMaxTableSize; /* all zero at the start of a stream */
};

/* Bits that writeBlockHeader would write for these lengths (no output). */
uint64_t blockHeaderBits(const LengthHistory& history, bool audio, const uint8_t* lengths,
                         uint32_t tableSize);

/* Writes a header for a normal block (audio false, tableSize 374) or an audio
   block of channels = tableSize / 257 channels, choosing the cheaper keep
   bit, and updates history the way the engine does. Returns bits written. */
uint64_t writeBlockHeader(BitWriter* out, LengthHistory* history, bool audio, const uint8_t* lengths,
                          uint32_t tableSize);
