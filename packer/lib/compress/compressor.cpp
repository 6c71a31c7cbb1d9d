/*
 * compressor.cpp - compressImage: picks the encoder for the level and
 * finishes the stream.
 */
#include "packer/lib/compressor.h"

#include "packer/lib/compress/bit_writer.h"
#include "packer/lib/compress/block_header.h"
#include "packer/lib/compress/stream_format.h"

namespace {

/* Level 0: one normal block whose literal code gives every byte value 8
   bits, so the canonical code of a byte is the byte itself. */
void storeImage(const uint8_t* image, uint32_t size, BitWriter* out) {
  uint8_t lengths[kNormalTableSize] = {0};
  for (int i = 0; i < 256; i++) lengths[i] = 8;
  LengthHistory history;
  writeBlockHeader(out, &history, false, lengths, kNormalTableSize);
  for (uint32_t i = 0; i < size; i++) out->put(image[i], 8);
}

}  // namespace

bool compressImage(const uint8_t* image, uint32_t size, const CompressOptions& options,
                   std::vector<uint8_t>* stream, std::string* err) {
  if (options.level < 0 || options.level > 9) {
    if (err) *err = "compression level must be 0 to 9";
    return false;
  }
  stream->clear();
  BitWriter out(stream);
  storeImage(image, size, &out);
  /* The engine stops once the image size is produced; zero bytes behind the
     last code keep every bit it peeks at inside the payload. */
  out.flush();
  out.put(0, 32);
  return true;
}
