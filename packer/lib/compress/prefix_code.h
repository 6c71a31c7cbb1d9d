/*
 * prefix_code.h - length-limited canonical prefix codes for the encoder.
 */
#pragma once

#include <stdint.h>

/* Optimal code lengths (0..maxBits) for n symbols with the given counts
   (package-merge). Symbols with a count of 0 get length 0. The result is a
   complete code whenever two or more symbols occur; a single used symbol
   gets length 1 (its code is the one bit 0). Deterministic: ties go to the
   lower symbol number. */
void buildCodeLengths(const uint32_t* counts, uint32_t n, uint32_t maxBits, uint8_t* lengths);

/* Canonical code values for the lengths: by increasing length, and within
   one length by increasing symbol number. codes[i] holds lengths[i] bits. */
void buildCanonicalCodes(const uint8_t* lengths, uint32_t n, uint32_t* codes);

/* Sum of counts[i] * lengths[i]. */
uint64_t codedBits(const uint32_t* counts, const uint8_t* lengths, uint32_t n);
