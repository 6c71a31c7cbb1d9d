/*
 * make_seeds.cpp - writes the fuzz target's seed corpus: small streams that
 * reach every symbol kind, both block kinds, refills and the odd ends.
 * Build target unpack_fuzz_seeds (not built by default), then run it with
 * fuzz/corpus/unpack as its argument.
 */
#include <stdio.h>

#include <string>
#include <vector>

#include "tests/unpack/stream_builder.h"

static void save(const std::string& folder, const char* name, uint32_t imageSize,
                 const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> bytes(4);
  writeLe32(bytes.data(), imageSize);
  bytes.insert(bytes.end(), stream.begin(), stream.end());
  FILE* f = fopen((folder + "/" + name).c_str(), "wb");
  if (!f) return;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::string out = argv[1];

  StreamBuilder all;
  for (int i = 0; i < 40; i++) all.literal((uint8_t)(i * 11));
  all.match(0, 0, 4, 1).match(27, 31, 47, 65535).shortMatch(7, 63).symbol(256);
  all.history(257, 3).history(258, 27, 31).history(259, 0).history(260, 12, 2);
  all.match(10, 1, 25, 2047).match(5, 0, 35, 65535).literal(9);
  save(out, "symbols", 40 + 3 + 260 + 2 + 2 + 5 + 258 + 2 + 18 + 9 + 8 + 1, all.bytes());

  save(out, "empty-image", 0, StreamBuilder().literal(1).bytes());
  save(out, "match-past-end", 10, StreamBuilder().literals(std::vector<uint8_t>(9, 3)).match(0, 0, 0, 0).bytes());

  // A short match near the image's end, in the fast loop: its copy stores
  // a whole word past the match and must put those bytes back, since past
  // the bytes a run makes the kept window stays clear.
  StreamBuilder tail;
  for (int i = 0; i < 62; i++) tail.literal((uint8_t)(i * 7 + 1));
  tail.matchOf(5, 16).literals(std::vector<uint8_t>(16, 5));
  save(out, "short-match-at-end", 66, tail.bytes());

  StreamBuilder longer;
  for (int i = 0; i < 12000; i++) {
    if (i % 7 == 3) longer.shortMatch(i % 8, i % 4);
    else longer.literal((uint8_t)(i * 13 % 214));
  }
  save(out, "refills", 14000, longer.bytes());

  BitWriter audio;
  writeHeader(audio, true, false, 3, std::vector<uint8_t>(3 * kAudioSymbols, 9));
  PrefixCode nine(std::vector<uint8_t>(kAudioSymbols, 9));
  for (int i = 0; i < 300; i++) nine.put(audio, (uint32_t)(i * 37 % 256));
  nine.put(audio, kAudioSymbolNewBlock);
  NormalCodes codes;
  writeHeader(audio, false, true, 1, codes.lengths(), std::vector<uint8_t>(3 * kAudioSymbols, 9));
  codes.literal.put(audio, 'x');
  codes.literal.put(audio, kSymbolNewBlock);
  writeHeader(audio, true, false, 2, std::vector<uint8_t>(2 * kAudioSymbols, 9));
  for (int i = 0; i < 300; i++) nine.put(audio, (uint32_t)(i * 101 % 256));
  save(out, "audio-switch", 601, audio.finish());

  BitWriter single;
  writeHeader(single, false, false, 1, lengthsWith(kNormalTableSize, {65}, 1));
  single.put(0x5A5A5A5A, 32);
  save(out, "one-code", 64, single.finish());

  BitWriter idle;
  writeHeader(idle, false, false, 1, lengthsWith(kNormalTableSize, {256, 269}, 1));
  idle.put(0, 16);
  save(out, "idle", 32, idle.finish());
  // More than a window of output from a small payload (the size word's top
  // byte 0xFF selects the large sizes). Slow under the sanitizers, so it lives
  // in fuzz/regressions, which only the replay reads, not in the seeds.
  StreamBuilder wrap;
  wrap.literal('a').match(27, 31, 0, 0);
  for (int i = 0; i < 5100; i++) wrap.symbol(kSymbolRepeatLast);
  save(out + "/../../regressions", "window-wrap", 0xFF000000u | 1300000u, wrap.bytes());
  return 0;
}
