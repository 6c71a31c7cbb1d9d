/*
 * sha256.h - SHA-256 (FIPS 180-4), for the digests that list --json
 * reports, so that a release can record exactly what an installer carries.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace zelvo::cli {

/* The digest of bytes given piece by piece. */
class Sha256 {
 public:
  Sha256();
  void add(const uint8_t* data, size_t size);
  /* 64 lower-case hex digits; once, after the last add. */
  std::string hex();

 private:
  uint32_t h_[8];
  uint8_t block_[64];
  size_t pending_ = 0;
  uint64_t total_ = 0;
};

/* The digest of size bytes as 64 lower-case hex digits. */
std::string sha256Hex(const uint8_t* data, size_t size);

}  // namespace zelvo::cli
