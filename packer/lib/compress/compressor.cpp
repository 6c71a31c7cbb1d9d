/*
 * compressor.cpp - compressImage: the stream pipeline. The image is cut into
 * ranges for normal blocks and for audio blocks; normal ranges are parsed
 * into tokens and split into blocks where the statistics change, and every
 * block but the last ends with the symbol that announces the next header.
 */
#include "packer/lib/compressor.h"

#include <memory>

#include "packer/lib/compress/bit_writer.h"
#include "packer/lib/compress/block_coder.h"
#include "packer/lib/compress/block_header.h"
#include "packer/lib/compress/lz_parser.h"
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

struct StreamWriter {
  BitWriter* out = nullptr;
  LengthHistory lengths;
  bool started = false;
};

void writeNormalRange(StreamWriter* w, const std::vector<Token>& tokens, bool moreFollows,
                      int level) {
  std::vector<size_t> starts = splitBlocks(tokens, level);
  for (size_t b = 0; b < starts.size(); b++) {
    size_t from = starts[b], to = b + 1 < starts.size() ? starts[b + 1] : tokens.size();
    bool closing = b + 1 < starts.size() || moreFollows;
    writeNormalBlock(w->out, &w->lengths, tokens.data() + from, to - from, closing);
    w->started = true;
  }
}

void compressWithParser(const uint8_t* image, uint32_t size, int level, BitWriter* out) {
  StreamWriter w;
  w.out = out;
  LzParser parser(image, size, parseSettingsForLevel(level));
  MatchHistory history;
  std::vector<Token> tokens;
  parser.parse(0, size, &history, &tokens);
  writeNormalRange(&w, tokens, false, level);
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
  if (options.level == 0)
    storeImage(image, size, &out);
  else
    compressWithParser(image, size, options.level, &out);
  /* The engine stops once the image size is produced; zero bytes behind the
     last code keep every bit it peeks at inside the payload. */
  out.flush();
  out.put(0, 32);
  return true;
}
