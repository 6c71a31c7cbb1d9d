/*
 * compressor.cpp - compressImage: the stream pipeline.
 *
 * The image is cut into ranges for normal blocks and for audio blocks, as
 * the audio plans of the files (worked out side by side) say. The
 * normal ranges are cut again at fixed segment boundaries; each segment is
 * parsed on its own, by a worker, with the window before it as history, and
 * its tokens are split into blocks and coded there, all but the headers.
 * Audio ranges are coded in stream order on one thread, since each starts
 * from the predictor state the one before left. The calling thread then
 * writes headers and coded blocks in image order. Nothing a worker does
 * depends on another segment, so the stream does not depend on how many
 * threads there are.
 */
#include "packer/lib/compressor.h"

#include <string.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif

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
#include "packer/lib/compress/ordered_jobs.h"
#include "packer/lib/compress/prefix_code.h"
#include "packer/lib/compress/stream_format.h"

namespace {

/* Image bytes per segment. A segment's parse starts afresh (prices, match
   history) but its matches reach into the window before it. */
const uint32_t kSegmentBytes = 2u << 20;
/* Bytes parsed at once: the tokens of a slice are held until its blocks
   are coded, and the two-pass parse's match cache holds every match of its
   slice (about 40 MiB per thread at 512 KiB on large programs, 0.02 % larger
   output on the sample package at 128 KiB). */
const uint32_t kParseSlice = 1u << 19;
const uint32_t kTwoPassSlice = 1u << 17;
/* Most tokens an unfinished block keeps between slices. */
const size_t kMaxOpenTokens = (size_t)1 << 18;
/* Stretches tested for data that does not compress. */
const uint32_t kRawChunk = 1u << 14;

/* Level 0: one normal block whose literal code gives every byte value 8
   bits, so the canonical code of a byte is the byte itself. */
void storedLengths(uint8_t* lengths) {
  memset(lengths, 0, kNormalTableSize);
  for (int i = 0; i < 256; i++) lengths[i] = 8;
}

void discardPages(const uint8_t* data, size_t n);

/* discard: the image's pages are given back behind the stream as it
   grows, so the two are never held whole side by side. */
void storeImage(const uint8_t* image, uint32_t size, BitWriter* out, bool discard) {
  uint8_t lengths[kNormalTableSize];
  storedLengths(lengths);
  LengthHistory history;
  writeBlockHeader(out, &history, false, lengths, kNormalTableSize);
  const uint32_t kPiece = 1u << 20;
  for (uint32_t i = 0; i < size;) {
    uint32_t n = std::min(kPiece, size - i);
    out->append(image + i, 8ull * n);
    if (discard) discardPages(image + i, n);
    i += n;
  }
}

/* The stored stream in the image's own memory, image byte i going to
   stream byte header + i and the `pending` header bits before it: from the
   end down, so that every byte is read before it is overwritten; eight at a
   time from a big-endian word of the bytes before. */
void shiftImageUp(uint8_t* data, uint32_t size, size_t to, uint32_t pending, uint32_t pendingBits) {
  if (pendingBits == 0) {
    memmove(data + to, data, size);
    return;
  }
  const uint32_t keep = pendingBits, shift = 8 - pendingBits;
  uint8_t* o = data + to;
  if (size) o[size] = (uint8_t)(data[size - 1] << shift); /* the last bits, then zeros */
  uint32_t j = size;
  while (j >= 9) {
    j -= 8;
    storeBe64(o + j, (loadBe64(data + j - 1) << shift) | (data[j + 7] >> keep));
  }
  while (j > 1) {
    j--;
    o[j] = (uint8_t)((data[j - 1] << shift) | (data[j] >> keep));
  }
  if (size) o[0] = (uint8_t)((pending << shift) | (data[0] >> keep));
}

uint64_t storedBits(uint32_t size) {
  uint8_t lengths[kNormalTableSize];
  storedLengths(lengths);
  static const LengthHistory fresh;
  return blockHeaderBits(fresh, false, lengths, kNormalTableSize) + 8ull * size;
}

/* A stretch of the image in stream order: a normal piece (inside one
   segment) or an audio range. */
struct Range {
  uint32_t begin = 0, end = 0;
  bool audio = false;
  uint32_t channels = 0; /* audio */
  size_t segment = 0;    /* normal: its job */
};

/* A normal block coded by a worker: everything but its header. Or a
   stretch to be coded as literals, which the writer joins with the ones
   next to it (also of other segments) into one block. */
struct CodedBlock {
  uint8_t lengths[kNormalTableSize];
  std::vector<uint8_t> bytes;
  uint64_t bits = 0;
  bool literals = false;
  uint32_t begin = 0, end = 0; /* the bytes it codes */
};

struct SegmentJob {
  uint32_t begin = 0, end = 0;   /* the segment */
  std::vector<size_t> pieces;    /* indices into the ranges */
  std::vector<std::vector<CodedBlock>> coded; /* per piece */
};

#ifdef ZELVO_HAVE_AUDIO_ENCODER
/* Audio ranges in image order. Each file's sample data (or, at the
   thorough levels, any file on trial) is planned into audio and normal
   pieces by estimated size, each file on its own from a fresh predictor
   state (planAudioFile). The parts of a plan that do not depend on each
   other, the normal prices and those of each channel count on trial, run
   side by side across all files, the largest first, so that one large
   file does not leave the other threads idle. */
std::vector<Range> planAudio(const uint8_t* image, uint32_t size, const CompressOptions& options,
                             unsigned threads) {
  std::vector<FileSpan> files = options.files;
  std::sort(files.begin(), files.end(),
            [](const FileSpan& a, const FileSpan& b) { return a.offset < b.offset; });
  files.erase(std::remove_if(files.begin(), files.end(),
                             [&](const FileSpan& f) {
                               return f.offset > size || f.length > size - f.offset || f.length == 0;
                             }),
              files.end());
  const bool tryEveryFile = options.level >= 7;
  struct Plan {
    uint32_t start = 0, length = 0;
    uint32_t counts[4] = {};
    uint32_t priced = 0; /* channel counts on trial; 0: the file is not planned */
    std::vector<uint64_t> normalBits;
    AudioKindPrices prices[4];
    std::vector<AudioPiece> pieces;
  };
  std::vector<Plan> plans(files.size());
  AudioEncoderState fresh;
  resetAudioEncoder(&fresh);
  parallelFor(files.size(), threads, [&](size_t i) {
    const FileSpan& f = files[i];
    AudioLayout layout;
    if (!findAudioLayout(image + f.offset, f.length, &layout)) {
      if (!tryEveryFile) return;
      layout = AudioLayout{0, f.length, 0};
    }
    Plan& plan = plans[i];
    plan.start = f.offset + layout.offset;
    plan.length = layout.length;
    plan.priced = audioCountsToPrice(&fresh, image + plan.start, plan.length, layout.channels, plan.counts);
  });
  /* part 0 of a plan: the normal prices; part k: channel count k - 1 */
  std::vector<std::pair<size_t, uint32_t>> parts;
  for (size_t i = 0; i < plans.size(); i++)
    for (uint32_t k = 0; plans[i].priced && k <= plans[i].priced; k++) parts.push_back({i, k});
  std::stable_sort(parts.begin(), parts.end(), [&](const auto& a, const auto& b) {
    return plans[a.first].length > plans[b.first].length;
  });
  parallelFor(parts.size(), threads, [&](size_t j) {
    Plan& plan = plans[parts[j].first];
    const uint8_t* data = image + plan.start;
    uint32_t k = parts[j].second;
    if (k == 0) priceNormalChunks(data, plan.length, &plan.normalBits);
    else priceAudioKind(&fresh, data, plan.length, plan.counts[k - 1], &plan.prices[k - 1]);
  });
  parallelFor(plans.size(), threads, [&](size_t i) {
    Plan& plan = plans[i];
    if (!plan.priced) return;
    choosePieces(plan.length, plan.prices, plan.priced, plan.normalBits.data(), &plan.pieces);
    if (largestAudioChannels(plan.pieces) == 0) plan.pieces.clear();
    std::vector<uint64_t>().swap(plan.normalBits);
    for (AudioKindPrices& p : plan.prices) std::vector<uint64_t>().swap(p.bits);
  });
  std::vector<Range> ranges;
  uint32_t covered = 0;
  for (size_t i = 0; i < files.size(); i++) {
    if (files[i].offset < covered) continue; /* overlapping spans: the first one counts */
    for (const AudioPiece& piece : plans[i].pieces) {
      if (piece.channels == 0 || piece.length == 0) continue;
      Range r;
      r.begin = plans[i].start + piece.offset;
      r.end = r.begin + piece.length;
      r.audio = true;
      r.channels = piece.channels;
      covered = r.end;
      ranges.push_back(r);
    }
  }
  return ranges;
}

struct CodedAudio {
  std::vector<uint8_t> residuals;
  std::vector<AudioBlock> blocks;
};
#endif

/* Finds repeats of 8 bytes or more, within the window, of a stretch of
   data that looks random: such a stretch still deserves a parse. Indexes
   every eighth position, so every repeat of 15 bytes or more is seen. */
struct RepeatProbe {
  const uint8_t* data;
  uint32_t indexed;
  std::vector<uint32_t> table; /* position + 1 of the latest 8 bytes with that hash */

  RepeatProbe(const uint8_t* d, uint32_t from) : data(d), indexed((from + 7) & ~7u), table(1u << 16, 0) {}

  static uint64_t load(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
  }
  static uint32_t hash(uint64_t v) { return (uint32_t)((v * 0x9E3779B97F4A7C15ull) >> 48); }

  void indexTo(uint32_t p) {
    for (; indexed < p; indexed += 8) table[hash(load(data + indexed))] = indexed + 1;
  }

  /* Whether [begin, end) repeats 8 bytes of the window before it or of
     itself; end - begin is at least 8 and data has 8 bytes from end - 8. */
  bool repeats(uint32_t begin, uint32_t end) {
    indexTo(begin);
    for (uint32_t p = begin; p + 8 <= end; p++) {
      uint64_t v = load(data + p);
      uint32_t c = table[hash(v)];
      if (c != 0 && c - 1 < p && p - (c - 1) <= (uint32_t)kWindowSize && load(data + c - 1) == v) return true;
      if ((p & 7) == 0 && p + 8 <= end) {
        table[hash(v)] = p + 1;
        indexed = p + 8;
      }
    }
    return false;
  }
};

/* Whether a prefix code fitted to the bytes saves less than 1/32 of them. */
bool looksRandom(const uint8_t* data, uint32_t n) {
  uint32_t counts[256] = {0};
  for (uint32_t i = 0; i < n; i++) counts[data[i]]++;
  uint8_t lengths[256];
  buildCodeLengths(counts, 256, kMaxCodeBits, lengths);
  return codedBits(counts, lengths, 256) * 32 >= 8ull * n * 31;
}

/* Gives the pages wholly inside [data, data + n) back to the system (they
   read as zeros afterwards). Only where the host allows it cheaply. */
void discardPages(const uint8_t* data, size_t n) {
#if defined(__linux__)
  const uintptr_t page = 4096;
  uintptr_t from = ((uintptr_t)data + page - 1) & ~(page - 1), to = ((uintptr_t)data + n) & ~(page - 1);
  if (to > from) madvise((void*)from, to - from, MADV_DONTNEED);
#else
  (void)data;
  (void)n;
#endif
}

struct Pipeline {
  const uint8_t* image;
  uint32_t size;
  const CompressOptions& options;
  ParseSettings settings;
  std::vector<Range> ranges;
  std::vector<SegmentJob> jobs;

  void finishBlock(std::vector<CodedBlock>* coded, BitWriter* body, std::vector<uint8_t>* bytes,
                   const uint8_t* lengths) {
    coded->emplace_back();
    CodedBlock& b = coded->back();
    memcpy(b.lengths, lengths, kNormalTableSize);
    b.bits = body->bitsWritten();
    body->flush();
    b.bytes.swap(*bytes);
    bytes->clear();
    body->acc = 0;
    body->count = 0;
  }

  /* Parses and codes one segment's normal pieces. lastBlock: the stream's
     last block is the last one of this segment. */
  void codeSegment(SegmentJob& job, bool lastBlock) {
    uint32_t historyFrom = job.begin > (uint32_t)kWindowSize ? job.begin - (uint32_t)kWindowSize : 0;
    LzParser parser(image, job.end, settings, historyFrom);
    RepeatProbe probe(image, historyFrom);
    MatchHistory history;
    std::vector<Token> tokens;
    std::vector<uint8_t> bytes;
    BitWriter body(&bytes);
    uint8_t lengths[kNormalTableSize];
    const uint32_t slice = settings.twoPass ? kTwoPassSlice : kParseSlice;
    job.coded.resize(job.pieces.size());
    for (size_t k = 0; k < job.pieces.size(); k++) {
      const Range& piece = ranges[job.pieces[k]];
      std::vector<CodedBlock>& coded = job.coded[k];
      bool lastPiece = lastBlock && k + 1 == job.pieces.size();
      /* chunks that look random and repeat nothing are coded as literals */
      std::vector<char> rawChunk;
      for (uint32_t c = piece.begin; piece.end - c >= kRawChunk; c += kRawChunk)
        rawChunk.push_back(looksRandom(image + c, kRawChunk) && !probe.repeats(c, c + kRawChunk));
      uint32_t at = piece.begin;
      while (at < piece.end) {
        size_t chunk = (at - piece.begin) / kRawChunk;
        bool raw = chunk < rawChunk.size() && rawChunk[chunk];
        size_t last = chunk;
        while (last + 1 < rawChunk.size() && (bool)rawChunk[last + 1] == raw) last++;
        uint32_t runEnd = last + 1 < rawChunk.size() || raw ? piece.begin + (uint32_t)(last + 1) * kRawChunk
                                                             : piece.end;
        bool final = lastPiece && runEnd == piece.end;
        if (raw) {
          parser.skipSparse(at, runEnd);
          coded.emplace_back();
          coded.back().literals = true;
          coded.back().begin = at;
          coded.back().end = runEnd;
        } else {
          /* a slice at a time; the last block of a slice stays open, so its
             tokens join the next slice's before the split, up to a bound */
          tokens.clear();
          uint32_t blockAt = at; /* where the next block starts */
          for (uint32_t p = at; p < runEnd;) {
            p = parser.parse(p, runEnd, p + slice, &history, &tokens);
            bool runDone = p >= runEnd;
            std::vector<size_t> starts = splitBlocks(tokens, options.level);
            size_t open = runDone ? tokens.size() : starts.back();
            if (tokens.size() - open > kMaxOpenTokens) open = tokens.size();
            for (size_t b = 0; b < starts.size() && starts[b] < open; b++) {
              size_t from = starts[b], to = b + 1 < starts.size() && starts[b + 1] < open ? starts[b + 1] : open;
              codeNormalBlockBody(tokens.data() + from, to - from, !(final && runDone && to == tokens.size()),
                                  lengths, &body);
              finishBlock(&coded, &body, &bytes, lengths);
              coded.back().begin = blockAt;
              for (size_t t = from; t < to; t++) blockAt += tokens[t].length;
              coded.back().end = blockAt;
            }
            tokens.erase(tokens.begin(), tokens.begin() + (ptrdiff_t)open);
          }
        }
        at = runEnd;
      }
    }
    std::vector<Token>().swap(tokens);
  }

  void run(BitWriter* out, unsigned threads) {
    std::vector<Range> audio;
#ifdef ZELVO_HAVE_AUDIO_ENCODER
    audio = planAudio(image, size, options, threads);
#endif
    /* the normal ranges between the audio ones, cut at segment boundaries */
    auto addNormal = [&](uint32_t begin, uint32_t end) {
      while (begin < end) {
        size_t segment = begin / kSegmentBytes;
        uint32_t cut = std::min<uint64_t>(end, (uint64_t)(segment + 1) * kSegmentBytes);
        if (jobs.empty() || jobs.back().begin != segment * kSegmentBytes) {
          jobs.emplace_back();
          jobs.back().begin = (uint32_t)(segment * kSegmentBytes);
          jobs.back().end = (uint32_t)std::min<uint64_t>(size, (uint64_t)(segment + 1) * kSegmentBytes);
        }
        Range r;
        r.begin = begin;
        r.end = cut;
        r.segment = jobs.size() - 1;
        jobs.back().pieces.push_back(ranges.size());
        ranges.push_back(r);
        begin = cut;
      }
    };
    uint32_t at = 0;
    for (const Range& a : audio) {
      addNormal(at, a.begin);
      ranges.push_back(a);
      at = a.end;
    }
    addNormal(at, size);
    if (ranges.empty()) { /* an empty image: one block all the same */
      LengthHistory lengths;
      writeNormalBlock(out, &lengths, nullptr, 0, false);
      return;
    }
    const bool lastIsNormal = !ranges.back().audio;

#ifdef ZELVO_HAVE_AUDIO_ENCODER
    /* audio ranges coded in order, beside the segment workers */
    std::vector<CodedAudio> codedAudio(ranges.size());
    auto codeAudio = [&] {
      AudioEncoderState state;
      resetAudioEncoder(&state);
      for (size_t i = 0; i < ranges.size(); i++) {
        const Range& r = ranges[i];
        if (r.audio)
          encodeAudioRange(&state, image + r.begin, r.end - r.begin, r.channels, &codedAudio[i].residuals,
                           &codedAudio[i].blocks, options.level >= 7);
      }
    };
    BackgroundTask audioTask(codeAudio, threads > 1);
#endif
    {
      OrderedJobs segments(jobs.size(), threads, 2 * (size_t)threads, [&](size_t j) {
        codeSegment(jobs[j], lastIsNormal && j + 1 == jobs.size());
      });
      LengthHistory lengths;
      uint32_t discarded = 0;
      auto discardTo = [&](uint32_t to) {
        if (options.discardImage && to > discarded) {
          discardPages(image + discarded, to - discarded);
          discarded = to;
        }
      };
      uint32_t literalsFrom = 0, literalsTo = 0; /* literals not written yet */
      /* next: where the stream goes on behind the literals. Parses still to
         come read from the window before it on, so the literal bytes below
         that are given back as soon as they are in the stream: for data that
         does not compress the run is the whole image, which otherwise would
         be held beside the whole stream. */
      auto writeLiterals = [&](bool closing, uint32_t next) {
        if (literalsTo > literalsFrom) {
          const uint32_t from = literalsFrom;
          const uint32_t reach = !closing ? size : next > (uint32_t)kWindowSize ? next - (uint32_t)kWindowSize : 0;
          writeLiteralBlock(out, &lengths, image + from, literalsTo - from, closing,
                            [&](size_t done) { discardTo((uint32_t)std::min<uint64_t>(from + done, reach)); });
        }
        literalsFrom = literalsTo = 0;
      };
      size_t waited = 0; /* jobs done so far */
      for (size_t i = 0; i < ranges.size(); i++) {
        const Range& r = ranges[i];
        if (r.audio) {
          writeLiterals(true, r.begin);
#ifdef ZELVO_HAVE_AUDIO_ENCODER
          audioTask.join();
          const CodedAudio& c = codedAudio[i];
          for (size_t b = 0; b < c.blocks.size(); b++)
            writeAudioBlock(out, &lengths, c.residuals.data(), c.blocks[b],
                            b + 1 < c.blocks.size() || i + 1 < ranges.size(), options.level >= 7);
          std::vector<uint8_t>().swap(codedAudio[i].residuals);
#endif
        } else {
          SegmentJob& job = jobs[r.segment];
          if (waited <= r.segment) {
            segments.wait(r.segment);
            waited = r.segment + 1;
          }
          size_t k = (size_t)(std::find(job.pieces.begin(), job.pieces.end(), i) - job.pieces.begin());
          for (CodedBlock& b : job.coded[k]) {
            if (b.literals) {
              if (literalsTo != b.begin) writeLiterals(true, b.begin);
              if (literalsTo == 0) literalsFrom = b.begin;
              literalsTo = b.end;
              continue;
            }
            /* a short last block behind literals joins them: that saves
               the closing symbol's cost on every literal before it */
            bool streamEnd = i + 1 == ranges.size() && &b == &job.coded[k].back();
            if (streamEnd && literalsTo == b.begin && b.end - b.begin < kRawChunk) {
              literalsTo = b.end;
              continue;
            }
            writeLiterals(true, b.begin);
            writeBlockHeader(out, &lengths, false, b.lengths, kNormalTableSize);
            out->append(b.bytes.data(), b.bits);
            std::vector<uint8_t>().swap(b.bytes);
          }
          if (k + 1 == job.pieces.size()) {
            std::vector<std::vector<CodedBlock>>().swap(job.coded);
            segments.release(r.segment);
          }
        }
        if (i + 1 == ranges.size()) writeLiterals(false, size);
        /* Nothing reads below the window before the next range, nor below
           literals still to be written. */
        if (options.discardImage) {
          uint32_t dead = r.end > (uint32_t)kWindowSize ? r.end - (uint32_t)kWindowSize : 0;
          if (literalsTo > literalsFrom && literalsFrom < dead) dead = literalsFrom;
          discardTo(dead);
        }
        if (options.progress) options.progress(r.end, size);
      }
    }
  }
};

}  // namespace

bool storeImageInPlace(std::vector<uint8_t>* data, size_t lead, std::string* err) {
  if (data->size() > ZELVO_DECODABLE_IMAGE_SIZE) {
    if (err) *err = "the image is larger than " ZELVO_DECODABLE_IMAGE_TEXT;
    return false;
  }
  const uint32_t size = (uint32_t)data->size();
  std::vector<uint8_t> header;
  BitWriter out(&header);
  uint8_t lengths[kNormalTableSize];
  storedLengths(lengths);
  LengthHistory history;
  writeBlockHeader(&out, &history, false, lengths, kNormalTableSize);
  /* the header's whole bytes, the image with the header's last bits in
     front of it, the last byte completed with zeros, and 32 zero bits (as
     compressImage ends a stream) */
  const size_t to = lead + header.size();
  const size_t streamEnd = to + size + (out.count ? 1 : 0);
  data->resize(streamEnd + 4);
  shiftImageUp(data->data(), size, to, (uint32_t)out.acc, out.count);
  if (size == 0 && out.count) (*data)[to] = (uint8_t)(out.acc << (8 - out.count));
  memcpy(data->data() + lead, header.data(), header.size());
  memset(data->data() + streamEnd, 0, 4);
  return true;
}

bool compressImage(const uint8_t* image, uint32_t size, const CompressOptions& options,
                   std::vector<uint8_t>* stream, std::string* err) {
  if (options.level < 0 || options.level > 9) {
    if (err) *err = "compression level must be 0 to 9";
    return false;
  }
  unsigned threads = options.threads ? options.threads : logicalCores();
  stream->clear();
  /* Room for the largest stream there can be (the stored one), so that it
     never moves while it grows; pages not written cost no memory. A 32-bit
     process reserves half, its address space being tight. */
  uint64_t most = storedBits(size) / 8 + 64;
  stream->reserve(sizeof(void*) >= 8 ? most : most / 2);
  BitWriter out(stream);
  if (options.level == 0) {
    storeImage(image, size, &out, options.discardImage);
  } else {
    Pipeline pipeline{image, size, options, parseSettingsForLevel(options.level), {}, {}};
    pipeline.run(&out, threads);
    /* Data that does not compress at all comes out no larger than stored
       (where the image is still there to store). */
    if (!options.discardImage && out.bitsWritten() > storedBits(size)) {
      stream->clear();
      out = BitWriter(stream);
      storeImage(image, size, &out, false);
    }
  }
  if (options.progress) options.progress(size, size);
  /* The engine stops once the image size is produced; zero bytes behind the
     last code keep every bit it peeks at inside the payload. */
  out.flush();
  out.put(0, 32);
  return true;
}
