/*
 * payload.h - the compressed payload: making a PayloadDescriptor from an
 * image, and running the engine on one.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "packer/lib/compressor.h"

namespace zelvo {

/* Compresses and scrambles image into a PayloadDescriptor; progress, when
   given, hears how far the compressor has come. threads: 0 for one per
   logical core; the descriptor is the same for any number. */
bool makeDescriptor(const uint8_t* image, uint32_t size, int level,
                    const std::vector<FileSpan>& files, std::vector<uint8_t>* descriptor,
                    std::string* err,
                    const std::function<void(uint32_t done, uint32_t total)>& progress = {},
                    unsigned threads = 0);

struct UnpackOutcome {
  std::vector<uint8_t> image; /* unpackedSize bytes; bytes the engine never wrote are zero */
  bool stoppedByBound = false;
  bool truncated = false;     /* the descriptor held fewer payload bytes than compressedSize */
};

/* Runs the engine on a descriptor of size bytes: the payload is the bytes
   it has, up to compressedSize. Refuses (false, *err) a descriptor shorter
   than its two sizes or whose unpackedSize passes kMaxImageSize. */
bool unpackDescriptor(const uint8_t* descriptor, size_t size, UnpackOutcome* outcome,
                      std::string* err);

}  // namespace zelvo
