/*
 * compressor.cpp - compressImage: the stream pipeline. The image is cut into
 * ranges for normal blocks and for audio blocks; normal ranges are parsed
 * into tokens and split into blocks where the statistics change, and every
 * block but the last ends with the symbol that announces the next header.
 */
#include "packer/lib/compressor.h"

#include <algorithm>
#include <memory>

#include "package/format.h"
#ifdef ZELVO_HAVE_AUDIO_ENCODER
#include "packer/lib/compress/audio_encoder.h"
#endif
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

/* One stretch of the stream: a normal range (parsed into tokens) or an
   audio range (already coded into residuals and blocks). */
struct Range {
  uint32_t begin = 0, end = 0;
  bool audio = false;
#ifdef ZELVO_HAVE_AUDIO_ENCODER
  std::vector<uint8_t> residuals;
  std::vector<AudioBlock> blocks;
#endif
};

/* Bytes parsed before their tokens are split into blocks. */
const uint32_t kParseSlice = 1u << 21;
/* Most tokens an unfinished block keeps between slices. */
const size_t kMaxOpenTokens = (size_t)1 << 22;

Range normalRange(uint32_t begin, uint32_t end) {
  Range r;
  r.begin = begin;
  r.end = end;
  return r;
}

#ifdef ZELVO_HAVE_AUDIO_ENCODER
/* Audio ranges in image order. Each file's sample data (or, at the
   thorough levels, any file on trial) is planned into audio and normal
   pieces by estimated size; the audio pieces are coded here in stream
   order, since each one starts from the state the one before left. */
std::vector<Range> planAudio(const uint8_t* image, uint32_t size, const CompressOptions& options) {
  std::vector<FileSpan> files = options.files;
  std::sort(files.begin(), files.end(),
            [](const FileSpan& a, const FileSpan& b) { return a.offset < b.offset; });
  const bool tryEveryFile = options.level >= 7;
  std::vector<Range> ranges;
  AudioEncoderState state;
  resetAudioEncoder(&state);
  std::vector<AudioPiece> pieces;
  uint32_t covered = 0;
  for (const FileSpan& f : files) {
    if (f.offset < covered || f.offset > size || f.length > size - f.offset) continue;
    AudioLayout layout;
    if (!findAudioLayout(image + f.offset, f.length, &layout)) {
      if (!tryEveryFile || f.length == 0) continue;
      layout = AudioLayout{0, f.length, 0};
    }
    uint32_t start = f.offset + layout.offset;
    if (planAudioFile(&state, image + start, layout.length, layout.channels, &pieces) == 0) continue;
    for (const AudioPiece& piece : pieces) {
      if (piece.channels == 0 || piece.length == 0) continue;
      Range r;
      r.begin = start + piece.offset;
      r.end = r.begin + piece.length;
      r.audio = true;
      encodeAudioRange(&state, image + r.begin, piece.length, piece.channels, &r.residuals,
                       &r.blocks);
      covered = r.end;
      ranges.push_back(std::move(r));
    }
  }
  return ranges;
}
#endif

void compressWithParser(const uint8_t* image, uint32_t size, const CompressOptions& options,
                        BitWriter* out) {
  std::vector<Range> audio;
#ifdef ZELVO_HAVE_AUDIO_ENCODER
  audio = planAudio(image, size, options);
#endif
  /* the normal ranges between the audio ones */
  std::vector<Range> ranges;
  uint32_t at = 0;
  for (Range& a : audio) {
    if (a.begin > at) ranges.push_back(normalRange(at, a.begin));
    at = a.end;
    ranges.push_back(std::move(a));
  }
  if (at < size || ranges.empty()) ranges.push_back(normalRange(at, size));

  LzParser parser(image, size, parseSettingsForLevel(options.level));
  MatchHistory history;
  LengthHistory lengths;
  std::vector<Token> tokens;
  bool wroteBlock = false;
  for (size_t i = 0; i < ranges.size(); i++) {
    Range& r = ranges[i];
    bool moreFollows = i + 1 < ranges.size();
    if (r.audio) {
      parser.skip(r.begin, r.end);
      if (options.progress) options.progress(r.end, size);
#ifdef ZELVO_HAVE_AUDIO_ENCODER
      for (size_t b = 0; b < r.blocks.size(); b++) {
        writeAudioBlock(out, &lengths, r.residuals.data(), r.blocks[b],
                        b + 1 < r.blocks.size() || moreFollows);
        wroteBlock = true;
      }
#endif
      continue;
    }
    /* Parse a slice at a time; the last block of a slice stays open, so
       its tokens join the next slice's before the split. */
    tokens.clear();
    uint32_t at = r.begin;
    do {
      at = parser.parse(at, r.end, at + kParseSlice, &history, &tokens);
      bool final = at >= r.end;
      std::vector<size_t> starts = splitBlocks(tokens, options.level);
      /* tokens from `open` on stay for the next slice; a block that never
         splits is closed at a bound, so its tokens cannot grow without end */
      size_t open = final ? tokens.size() : starts.back();
      if (tokens.size() - open > kMaxOpenTokens) open = tokens.size();
      std::vector<std::pair<size_t, size_t>> blocks;
      for (size_t b = 0; b < starts.size() && starts[b] < open; b++)
        blocks.push_back({starts[b], b + 1 < starts.size() && starts[b + 1] < open ? starts[b + 1] : open});
      if (blocks.empty() && final && !wroteBlock) blocks.push_back({0, 0}); /* an empty image */
      for (const auto& [from, to] : blocks) {
        writeNormalBlock(out, &lengths, tokens.data() + from, to - from,
                         to < tokens.size() || !final || moreFollows);
        wroteBlock = true;
      }
      tokens.erase(tokens.begin(), tokens.begin() + open);
      if (options.progress) options.progress(at < r.end ? at : r.end, size);
    } while (at < r.end);
  }
}

}  // namespace

bool compressImage(const uint8_t* image, uint32_t size, const CompressOptions& options,
                   std::vector<uint8_t>* stream, std::string* err) {
  if (options.level < 0 || options.level > 9) {
    if (err) *err = "compression level must be 0 to 9";
    return false;
  }
  /* the engine counts the bytes still to come in a signed 32-bit number */
  if (size > kMaxImageSize) {
    if (err) *err = "image too large for an installer";
    return false;
  }
  stream->clear();
  BitWriter out(stream);
  if (options.level == 0)
    storeImage(image, size, &out);
  else
    compressWithParser(image, size, options, &out);
  if (options.progress) options.progress(size, size);
  /* The engine stops once the image size is produced; zero bytes behind the
     last code keep every bit it peeks at inside the payload. */
  out.flush();
  out.put(0, 32);
  return true;
}
