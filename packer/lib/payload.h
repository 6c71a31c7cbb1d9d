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
   logical core; the descriptor is the same for any number. discardImage:
   the image's memory may be given back as compression passes it, its
   bytes undefined afterwards (CompressOptions::discardImage). */
bool makeDescriptor(const uint8_t* image, uint32_t size, int level,
                    const std::vector<FileSpan>& files, std::vector<uint8_t>* descriptor,
                    std::string* err,
                    const std::function<void(uint32_t done, uint32_t total)>& progress = {},
                    unsigned threads = 0, bool discardImage = false);

/* makeDescriptor for an image nobody needs afterwards: *image becomes the
   descriptor. Level 0 makes it in the image's own memory (no second copy,
   no fresh pages but the few it grows by); other levels make it beside the
   image, discardImage as for makeDescriptor. */
bool makeDescriptorInPlace(std::vector<uint8_t>* image, int level, const std::vector<FileSpan>& files,
                           std::string* err, const std::function<void(uint32_t done, uint32_t total)>& progress,
                           unsigned threads, bool discardImage);

struct UnpackOutcome {
  /* unpackedSize bytes, or for a run cut short the bytes decoded; bytes the
     engine never wrote are zero */
  std::vector<uint8_t> image;
  uint32_t unpackedSize = 0;
  /* Image bytes from the start that the engine delivered: all of them
     unless the last piece was refused or the run was cut short. */
  uint32_t delivered = 0;
  bool stoppedByBound = false;
  /* The image size the run was given: unpackedSize, or less for a run
     asked for a prefix. */
  uint32_t decodedRange = 0;
  bool truncated = false;     /* the descriptor held fewer payload bytes than compressedSize */
};

/* How a run of the engine is cut short and followed. */
struct UnpackOptions {
  /* When not 0, only the image's first `prefix` bytes are wanted: the run
     decodes a little more than that (what the engine holds back at most),
     stops, and *delivered covers at least min(prefix, unpackedSize) bytes of
     a sound stream. */
  uint32_t prefix = 0;
  /* Image bytes delivered so far, of unpackedSize; after each piece. */
  std::function<void(uint32_t done, uint32_t total)> progress;
  /* After each piece: the first payload byte the engine has not read; it
     never reads the bytes before it again. */
  std::function<void(const uint8_t* unread)> payloadRead;
  /* When set, the image is not kept: each piece is handed here as the
     engine appends it, in a buffer of at most one window (1 MiB) that the
     next piece reuses, so the pointer is good for the call only.
     outcome->image then stays empty; the pieces cover outcome->delivered
     bytes. */
  std::function<void(const uint8_t* data, size_t n)> imageRead;
};

/* The most image bytes a payload of payloadBytes can make while the engine
   reads inside it: each step that makes bytes reads at least one bit and
   makes at most 260 (the longest match), with the 1,024 bits of slack that
   the termination bound allows. A larger image could only come from reading
   past the payload's end, which no packer's stream does. */
inline uint64_t mostImageBytes(uint64_t payloadBytes) { return 260 * (8 * payloadBytes + 1024); }

/* Called from UnpackOptions::imageRead: the run ends at its next step and
   hands on nothing more. */
void stopUnpacking();

/* Runs the engine on a descriptor of size bytes: the payload is the bytes
   it has, up to compressedSize. Refuses (false, *err) a descriptor shorter
   than its two sizes or whose unpackedSize passes what the decoder takes. */
bool unpackDescriptor(const uint8_t* descriptor, size_t size, UnpackOutcome* outcome,
                      std::string* err, const UnpackOptions& options = {});

}  // namespace zelvo
