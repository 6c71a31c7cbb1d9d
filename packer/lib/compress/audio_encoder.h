/*
 * audio_encoder.h - the packer's side of audio blocks.
 *
 * An audio block codes bytes as residuals of the engine's adaptive channel
 * predictor (unpack/audio_step.h). The encoder runs that very step: to code
 * byte b it takes the predicted byte p from the channel (audioPrediction,
 * the step's output for residual 0, held to the step by the engine's tests),
 * emits (p - b) & 0xFF and applies that residual to the channel with the
 * step, which then holds exactly what the decoder will hold. There is no
 * second predictor here, so encoder and decoder cannot drift apart.
 *
 * AudioEncoderState mirrors the decoder's audio state. It lives for the whole
 * stream: normal blocks between audio blocks leave it alone, and the channel
 * records carry over every header, also when the channel count changes.
 *
 * Everything here is deterministic: integer arithmetic only, no threads, no
 * floating point, so the same bytes give the same symbols on x86-64 and i686.
 * Nothing here throws. Inputs may come from hostile files: the parsers never
 * read outside [file, file + size).
 *
 * How the stream writer uses this:
 *   1. resetAudioEncoder once per stream.
 *   2. For each file, findAudioLayout gives the sample bytes and the channel
 *      count that matches their layout (or nothing); chooseAudioChannels then
 *      decides, by estimated size against the writer's own estimate for normal
 *      coding, whether and with how many channels to code the range as audio.
 *      Better: planAudioFile(&state, data, layout.length, layout.channels,
 *      &pieces) splits the range into audio and normal pieces itself
 *      (silence and repeated passages go to normal blocks); each audio piece
 *      is then a range of its own for step 3 (at data + piece.offset), and
 *      the normal pieces simply stay with the normal ranges. On the sample
 *      package that takes the sound files from 57.6 % to 56.2 % of their
 *      size and the whole payload from 36.2 % to 35.7 % at level 9, in the
 *      same time. planAudioPieces does the same with the writer's own normal
 *      prices. Files without a layout can be planned alike, whole, with
 *      preferredChannels 0 (a generic trial: tables and pictures inside
 *      programs): another 0.15 % of the payload, for about 0.4 s per 11 MB,
 *      so worth it at the thorough levels.
 *   3. encodeAudioRange produces the residuals of the range and splits it into
 *      AudioBlocks; writeAudioBlock writes each one. Done by hand, a block is
 *      written as an audio header with channel count
 *      `channels` and the code lengths built from `counts` (257 per channel;
 *      add one occurrence of symbol 256 to counts[endChannel] when another
 *      header follows the block), then for byte i of the block the residual
 *      residuals[offset + i] coded with the table of channel
 *      (firstChannel + i) % channels, then, if another header follows, symbol
 *      256 with the table of endChannel.
 * The ranges must be coded in stream order, since each one starts from the
 * state the previous ones left.
 */
#pragma once

#include <stdint.h>

#include <vector>

#include "unpack/audio_predictor.h"

struct BitWriter;
struct LengthHistory;

struct AudioEncoderState {
  AudioChannel channels[4];
  int32_t crossDelta;
  uint32_t currentChannel; /* channel of the next audio byte */
};

/* Sets the state as the decoder has it at the start of a stream: all zero. */
void resetAudioEncoder(AudioEncoderState* state);

/* What an audio header with `channels` (1..4) does to the channel cycle:
   currentChannel becomes 0 if it is not below the new count. */
void startAudioBlock(AudioEncoderState* state, uint32_t channels);

/* Codes length bytes of an audio block with `channels` (1..4) channels,
   starting on state->currentChannel: writes one residual symbol (0..255) per
   byte to residuals (room for length bytes) and advances the state and the
   channel cycle as the decoder will. Does not apply the header rule; call
   startAudioBlock first when a header precedes the bytes. */
void encodeAudioBytes(AudioEncoderState* state, uint32_t channels, const uint8_t* data,
                      uint32_t length, uint8_t* residuals);

/* Sample data that suits the predictor, inside one file. */
struct AudioLayout {
  uint32_t offset;   /* first sample byte, from the start of the file */
  uint32_t length;   /* bytes, whole frames, at least one */
  uint32_t channels; /* 1..4: bytes per frame (bytes per sample x channels,
                        or bytes per pixel) where that is 4 or less, else
                        bytes per sample */
};

/* RIFF/WAVE with uncompressed 8-, 16-, 24- or 32-bit PCM in 1 to 8
   channels: the data chunk (cut to the file's end and to whole frames).
   Returns 1 and fills *layout, or 0 for anything else, a malformed header
   or no whole frame. */
int32_t parseWaveLayout(const uint8_t* file, uint32_t size, AudioLayout* layout);

/* Uncompressed bitmap with 8, 24 or 32 bits per pixel: the pixel array (cut
   to the file's end and to whole pixels). Returns 1 and fills *layout, or 0.
   Rows padded to 4 bytes shift the channel cycle at every row; the layout is
   still reported and chooseAudioChannels decides whether it pays. */
int32_t parseBitmapLayout(const uint8_t* file, uint32_t size, AudioLayout* layout);

/* parseWaveLayout, then parseBitmapLayout. */
int32_t findAudioLayout(const uint8_t* file, uint32_t size, AudioLayout* layout);

/* Estimated size in bits of length bytes coded as audio with `channels`
   channels, starting from a copy of *state (not changed): the residuals'
   prefix-code sizes per channel plus header costs, with one table set for
   the range or one per 16 KiB, whichever is smaller. Ranges above 256 KiB
   are estimated from samples covering a quarter of them; on the sample
   package's sound files the estimates are within 5 % of the written size. */
uint64_t estimateAudioBits(const AudioEncoderState* state, const uint8_t* data, uint32_t length,
                           uint32_t channels);

/* The bytes at a prefix code fitted to their counts, plus a header's cost:
   a stand-in for the normal coding estimate when the writer has none
   better. */
uint64_t estimateLiteralBits(const uint8_t* data, uint32_t length);

struct AudioChoice {
  uint32_t channels; /* 1..4, or 0: normal coding is estimated smaller */
  uint32_t length;   /* bytes to code as audio: the range cut to whole frames
                        of `channels`; 0 when channels is 0 */
  uint64_t bits;     /* the winning estimate */
};

/* Picks the channel count (or none) with the smallest estimated size for a
   range, against normalBits, the writer's estimate for coding it in normal
   blocks. preferredChannels (0..4, e.g. AudioLayout::channels) wins ties and
   is the only audio candidate for ranges too short to trial. *state is not
   changed. */
AudioChoice chooseAudioChannels(const AudioEncoderState* state, const uint8_t* data,
                                uint32_t length, uint64_t normalBits, uint32_t preferredChannels);

/* A stretch of an audio-suited range, to be coded as audio (channels 1..4)
   or in normal blocks (channels 0). */
struct AudioPiece {
  uint32_t offset;   /* from the start of the range */
  uint32_t length;   /* bytes; a multiple of channels for audio pieces */
  uint32_t channels;
};

/* The unit in which planAudioPieces compares audio with normal coding. */
constexpr uint32_t kAudioPieceBytes = 1024;

/* Splits a range (e.g. AudioLayout's, with AudioChoice's channel count) into
   audio and normal pieces where normal coding is estimated cheaper in
   places: silence and repeated passages, which matches code almost for
   free while residuals cost at least a bit per byte. normalBits holds
   (length + kAudioPieceBytes - 1) / kAudioPieceBytes entries: the writer's
   estimate, in bits, for coding bytes [i * kAudioPieceBytes, (i + 1) *
   kAudioPieceBytes) of the range in normal blocks in context, for instance
   the prices of the tokens that start there in one parse of the whole range.
   Switching between the kinds is charged a header. channels 0 lets each
   stretch take the count (1..4) that suits it, each audio piece then on
   whole frames of its own count from the range's start. Replaces *pieces
   with pieces that cover the range in order, neighbours of different
   kinds; nothing for length 0. *state is not changed: code the audio pieces with
   encodeAudioRange in order, each continuing the state of the one before.
   Returns the plan's estimated size in bits. */
uint64_t planAudioPieces(const AudioEncoderState* state, const uint8_t* data, uint32_t length,
                         uint32_t channels, const uint64_t* normalBits,
                         std::vector<AudioPiece>* pieces);

/* One channel count's side of planAudioPieces: the range's residuals with
   `channels` (1..4) from a copy of *state, each kAudioPieceBytes chunk
   priced at the entropy of the residuals around it, and what entering audio
   with those tables costs. Independent of the other counts and of the
   normal prices, so a caller may work them out side by side. */
struct AudioKindPrices {
  uint32_t channels = 0;
  uint64_t switchBits = 0;
  std::vector<uint64_t> bits; /* one per chunk */
};
void priceAudioKind(const AudioEncoderState* state, const uint8_t* data, uint32_t length, uint32_t channels,
                    AudioKindPrices* prices);

/* The rest of planAudioPieces: the pieces from the prices of `count` (1..4)
   channel counts and the normal prices. planAudioPieces is priceAudioKind
   for its count (or for 1, 2, 3 and 4 with channels 0), then this. */
uint64_t choosePieces(uint32_t length, const AudioKindPrices* prices, uint32_t count, const uint64_t* normalBits,
                      std::vector<AudioPiece>* pieces);

/* The channel count (1..4) that codes a range best, ranked on sparse
   samples only: for planAudioPieces, which weighs audio against normal
   coding itself. preferredChannels (0..4) wins ties and is the answer for
   ranges too short to trial (1 when it is 0). *state is not changed. */
uint32_t rankAudioChannels(const AudioEncoderState* state, const uint8_t* data, uint32_t length,
                           uint32_t preferredChannels);

/* Rough normal prices for planAudioPieces, one per kAudioPieceBytes chunk:
   a greedy match scan of the bytes on their own (four candidates per hash
   and the last distance), matches at typical code lengths, literals at a
   code fitted to each chunk's literals. Fast (about 40 MB/s); within a few
   per cent of a thorough parse's prices on sound, and the plans it gives
   lose about 0.1 % of the sound files' size against those. */
void priceNormalChunks(const uint8_t* data, uint32_t length, std::vector<uint64_t>* bits);

/* One file's sample data (e.g. AudioLayout's range) planned in one call:
   rankAudioChannels, priceNormalChunks, planAudioPieces; with
   preferredChannels 0 (no layout known) every stretch picks its own channel
   count. Returns the largest channel count of the audio pieces, or 0 when
   every piece is normal. */
uint32_t planAudioFile(const AudioEncoderState* state, const uint8_t* data, uint32_t length,
                       uint32_t preferredChannels, std::vector<AudioPiece>* pieces);

/* planAudioFile in parts that can run side by side: the counts it prices
   (rankAudioChannels' choice, or 1 to 4 with preferredChannels 0; returns
   how many), then priceAudioKind for each and priceNormalChunks, in any
   order, then choosePieces; largestAudioChannels of the pieces is what
   planAudioFile answers. */
uint32_t audioCountsToPrice(const AudioEncoderState* state, const uint8_t* data, uint32_t length,
                            uint32_t preferredChannels, uint32_t counts[4]);
uint32_t largestAudioChannels(const std::vector<AudioPiece>& pieces);

/* One audio block of a range coded by encodeAudioRange. */
struct AudioBlock {
  uint32_t offset;       /* first byte, from the start of the range */
  uint32_t length;       /* bytes, at least 1 */
  uint32_t channels;     /* 1..4, as in the header */
  uint32_t firstChannel; /* channel of the first byte, after the header */
  uint32_t endChannel;   /* channel whose table codes the closing symbol 256 */
  uint32_t counts[4][257]; /* residual counts per channel; [c][256] is 0 */
};

/* Codes a range as audio blocks with `channels` channels: applies the header
   rule, writes length residuals to *residuals (replacing its contents),
   advances *state and replaces *blocks with the blocks the range is split
   into (the split with the smallest estimated size, each block priced at
   the entropy of its residuals plus a header; at least one block for
   length > 0, none for 0). fineSplit looks for block boundaries every
   1 KiB instead of every 4 KiB (about four times the work, 0.2 % smaller
   on sound) and prices headers as writeAudioBlock with evenLengths makes
   them. */
void encodeAudioRange(AudioEncoderState* state, const uint8_t* data, uint32_t length,
                      uint32_t channels, std::vector<uint8_t>* residuals,
                      std::vector<AudioBlock>* blocks, bool fineSplit = false);

/* Writes one block of a range coded by encodeAudioRange: the audio header
   (through writeBlockHeader, which updates *history), the residuals
   residuals[block.offset ...] each with its channel's table, and, when
   closing (another header follows), symbol 256 on block.endChannel.
   evenLengths also tries code lengths from counts evened out along
   stretches of similar values, whose runs cost less in the header, and
   keeps them where the block comes out smaller (0.3 % on sound, at about
   twice the header work). */
void writeAudioBlock(BitWriter* out, LengthHistory* history, const uint8_t* residuals,
                     const AudioBlock& block, bool closing, bool evenLengths = false);
