/*
 * audio_layout.cpp - finds the sample data in WAVE files and the pixel array
 * in bitmaps, and the channel count that matches their frames.
 *
 * The files come from the folder being packed and may be damaged or hostile:
 * every read is checked against the file size first, and positions are kept
 * in 64 bits so that sizes near 4 GiB cannot wrap them.
 */
#include <string.h>

#include "packer/lib/compress/audio_encoder.h"

namespace {

uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

/* Fills *layout with [offset, offset + length) cut to the file and to whole
   frames of frameBytes; 0 when not one frame remains. */
int32_t finishLayout(uint32_t size, uint64_t offset, uint64_t length, uint32_t frameBytes,
                     uint32_t channels, AudioLayout* layout) {
  if (offset >= size) return 0;
  if (length > size - offset) length = size - offset;
  length -= length % frameBytes;
  if (length == 0) return 0;
  layout->offset = uint32_t(offset);
  layout->length = uint32_t(length);
  layout->channels = channels;
  return 1;
}

}  // namespace

int32_t parseWaveLayout(const uint8_t* file, uint32_t size, AudioLayout* layout) {
  if (size < 12 || memcmp(file, "RIFF", 4) != 0 || memcmp(file + 8, "WAVE", 4) != 0) return 0;
  uint32_t frame = 0, sampleBytes = 0;
  uint64_t dataOffset = 0;
  uint64_t dataLength = 0;
  bool haveData = false;
  /* 64-bit position: a chunk size near 4 GiB must not wrap it. */
  uint64_t pos = 12;
  while (pos + 8 <= size && !(frame != 0 && haveData)) {
    const uint8_t* chunk = file + pos;
    uint32_t chunkSize = le32(chunk + 4);
    uint64_t body = pos + 8;
    if (memcmp(chunk, "fmt ", 4) == 0) {
      if (frame != 0 || chunkSize < 16 || body + 16 > size) return 0;
      const uint8_t* fmt = file + body;
      uint32_t tag = le16(fmt);
      uint32_t channels = le16(fmt + 2);
      uint32_t blockAlign = le16(fmt + 12);
      uint32_t bits = le16(fmt + 14);
      /* Extensible format: PCM only if its sub-format says so. */
      if (tag == 0xFFFE) {
        if (chunkSize < 40 || body + 26 > size || le16(fmt + 24) != 1) return 0;
      } else if (tag != 1) {
        return 0;
      }
      if ((bits != 8 && bits != 16 && bits != 24 && bits != 32) || channels == 0 || channels > 8)
        return 0;
      sampleBytes = bits / 8;
      frame = channels * sampleBytes;
      if (blockAlign != frame) return 0;
    } else if (memcmp(chunk, "data", 4) == 0) {
      if (haveData) return 0;
      haveData = true;
      dataOffset = body;
      dataLength = chunkSize;
    }
    pos = body + chunkSize + (chunkSize & 1);
  }
  if (frame == 0 || !haveData) return 0;
  /* A frame of up to 4 bytes gives each byte of it a channel; a wider one
     each byte of a sample, the samples of a frame taking turns. */
  return finishLayout(size, dataOffset, dataLength, frame, frame <= 4 ? frame : sampleBytes, layout);
}

int32_t parseBitmapLayout(const uint8_t* file, uint32_t size, AudioLayout* layout) {
  if (size < 26 || file[0] != 'B' || file[1] != 'M') return 0;
  uint32_t pixelOffset = le32(file + 10);
  uint32_t infoSize = le32(file + 14);
  int64_t width;
  int64_t height;
  uint32_t bitsPerPixel;
  uint32_t compression = 0;
  if (infoSize == 12) {
    width = le16(file + 18);
    height = le16(file + 20);
    bitsPerPixel = le16(file + 24);
  } else if (infoSize >= 40 && size >= 14 + 40) {
    width = int32_t(le32(file + 18));
    height = int32_t(le32(file + 22));
    bitsPerPixel = le16(file + 28);
    compression = le32(file + 30);
  } else {
    return 0;
  }
  /* 0: plain rows; 3: bit fields, which for 32 bits are still whole bytes. */
  if (compression != 0 && !(compression == 3 && bitsPerPixel == 32)) return 0;
  if (bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32) return 0;
  if (width <= 0 || height == 0) return 0;
  if (height < 0) height = -height;
  uint64_t stride = ((uint64_t(width) * bitsPerPixel + 31) / 32) * 4;
  /* Both factors are below 2^35, so the product cannot overflow. */
  uint64_t length = stride * uint64_t(height);
  return finishLayout(size, pixelOffset, length, bitsPerPixel / 8, bitsPerPixel / 8, layout);
}

int32_t findAudioLayout(const uint8_t* file, uint32_t size, AudioLayout* layout) {
  return parseWaveLayout(file, size, layout) || parseBitmapLayout(file, size, layout);
}

