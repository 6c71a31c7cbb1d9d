#include "packer/lib/checksum_carryless.h"

#include <mutex>

#include "package/checksum.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define ZELVO_CARRYLESS 1
#endif

namespace zelvo {

#ifdef ZELVO_CARRYLESS

namespace {

/* Folding constants of the reflected polynomial 0xEDB88320, bit-reflected
   over 33 bits as the reflected product needs: x^(1024+32) and
   x^(1024-32) mod P for folding 1024 bits, x^(512+32) and x^(512-32) for
   512, x^(128+32) and x^(128-32) for 128 bits, x^64 for the last 64, then
   Barrett's mu = x^64 / P and P. */
const uint64_t kFold1024Low = 0x1e88ef372, kFold1024High = 0x14a7fe880;
const uint64_t kFold512Low = 0x154442bd4, kFold512High = 0x1c6e41596;
const uint64_t kFold128Low = 0x1751997d0, kFold128High = 0x0ccaa009e;
const uint64_t kFold64 = 0x163cd6124;
const uint64_t kPoly = 0x1db710641, kMu = 0x1f7011641;

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128((const __m128i*)p);
}

}  // namespace

__attribute__((target("pclmul,sse4.1"))) uint32_t crcCarryless(uint32_t r, const uint8_t* data, uint32_t count) {
  __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128((int)r));
  __m128i x1 = load(data + 16), x2 = load(data + 32), x3 = load(data + 48);
  data += 64;
  count -= 64;
  if (count >= 64) {
    /* eight lanes in flight hide the multiplier's latency */
    __m128i x4 = load(data), x5 = load(data + 16), x6 = load(data + 32), x7 = load(data + 48);
    data += 64;
    count -= 64;
    const __m128i k1024 = _mm_set_epi64x((long long)kFold1024High, (long long)kFold1024Low);
    for (; count >= 128; count -= 128, data += 128) {
      x0 = fold(x0, k1024, load(data));
      x1 = fold(x1, k1024, load(data + 16));
      x2 = fold(x2, k1024, load(data + 32));
      x3 = fold(x3, k1024, load(data + 48));
      x4 = fold(x4, k1024, load(data + 64));
      x5 = fold(x5, k1024, load(data + 80));
      x6 = fold(x6, k1024, load(data + 96));
      x7 = fold(x7, k1024, load(data + 112));
    }
    const __m128i k512 = _mm_set_epi64x((long long)kFold512High, (long long)kFold512Low);
    x0 = fold(x0, k512, x4);
    x1 = fold(x1, k512, x5);
    x2 = fold(x2, k512, x6);
    x3 = fold(x3, k512, x7);
  }
  const __m128i k128 = _mm_set_epi64x((long long)kFold128High, (long long)kFold128Low);
  x0 = fold(x0, k128, x1);
  x0 = fold(x0, k128, x2);
  x0 = fold(x0, k128, x3);
  for (; count >= 16; count -= 16, data += 16) x0 = fold(x0, k128, load(data));
  /* 128 bits to 64: the low half times x^64, into the high half */
  __m128i x = _mm_xor_si128(_mm_clmulepi64_si128(x0, k128, 0x10), _mm_srli_si128(x0, 8));
  /* 64 to 32, with 32 zero bits appended */
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  const __m128i k64 = _mm_set_epi64x(0, (long long)kFold64);
  x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, mask32), k64, 0x00));
  /* Barrett reduction to the 32-bit register */
  const __m128i barrett = _mm_set_epi64x((long long)kMu, (long long)kPoly);
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), barrett, 0x00);
  return (uint32_t)_mm_extract_epi32(_mm_xor_si128(x, t), 1);
}

bool carrylessChecksumAvailable() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  return (c & bit_PCLMUL) && (c & bit_SSE4_1);
}

#else

uint32_t crcCarryless(uint32_t r, const uint8_t*, uint32_t) { return r; }
bool carrylessChecksumAvailable() { return false; }

#endif

void useFastChecksum() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (carrylessChecksumAvailable()) crcLongRuns = crcCarryless;
  });
}

}  // namespace zelvo
