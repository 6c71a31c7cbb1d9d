/*
 * checksum_carryless.h - the package checksum folded 64 bytes at a time with
 * carry-less multiplication, for processors that have it (x86 PCLMULQDQ).
 */
#pragma once

#include <stdint.h>

namespace zelvo {

/* The register after count bytes, count a multiple of 16 and at least 64;
   only where carrylessChecksumAvailable(). Equals crcBlock's. */
uint32_t crcCarryless(uint32_t r, const uint8_t* data, uint32_t count);

/* Whether this processor multiplies without carries (and has SSE4.1). */
bool carrylessChecksumAvailable();

/* Makes crcBlock fold long runs with crcCarryless where the processor
   allows; once per process, any thread. */
void useFastChecksum();

}  // namespace zelvo
