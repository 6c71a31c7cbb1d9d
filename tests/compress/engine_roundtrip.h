/*
 * engine_roundtrip.h - compresses with the encoder, scrambles, and decodes
 * with the engine, the way an installer does.
 */
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "package/progress_meter.h"
#include "packer/lib/compressor.h"
#include "unpack/unpacker.h"

/* Decodes a plain (not yet scrambled) stream into an image of size bytes. */
inline std::vector<uint8_t> decodeStream(std::vector<uint8_t> stream, uint32_t size) {
  scrambleStream(stream.data(), stream.size());
  std::vector<uint8_t> image(size + 1, 0xEE); /* one guard byte behind the image */
  ProgressMeter meter;
  initProgressMeter(&meter, size, nullptr);
  currentMeter = &meter;
  unpackPayload(stream.data(), stream.data() + stream.size(), image.data(), image.data() + size);
  currentMeter = nullptr;
  image.pop_back();
  return image;
}

inline std::vector<uint8_t> compressOrDie(const std::vector<uint8_t>& data, int level,
                                          const std::vector<FileSpan>& files = {},
                                          unsigned threads = 0) {
  CompressOptions o;
  o.level = level;
  o.files = files;
  o.threads = threads;
  std::vector<uint8_t> stream;
  std::string err;
  if (!compressImage(data.data(), (uint32_t)data.size(), o, &stream, &err)) stream.clear();
  return stream;
}
