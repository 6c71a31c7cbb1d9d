/*
 * sha256.h - SHA-256 (FIPS 180-4), for the digests that list --json
 * reports, so that a release can record exactly what an installer carries.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace zelvo::cli {

/* The digest of size bytes as 64 lower-case hex digits. */
std::string sha256Hex(const uint8_t* data, size_t size);

}  // namespace zelvo::cli
