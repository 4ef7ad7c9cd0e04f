/*
 * Computes SHA-256 digests, renders them as hex, and hashes a FEN after reducing it with
 * fenFourFields. sha256 pads the input and passes each 64-byte block to blockCompress. On x86-64
 * builds outside Emscripten, blockCompress is chosen once during static initialization: it uses
 * the SHA-extension routine when cpuid reports support and the portable compress otherwise. Both
 * routines update the same eight-word state in place, so either one gives the same digest.
 * sha256Hex and fenHash are built on sha256.
 */
#include "vesklar/chess/sha256.h"

#include "vesklar/chess/fen.h"

#if defined(__x86_64__) && !defined(__EMSCRIPTEN__)
#include <cpuid.h>
#include <immintrin.h>
#define VK_SHA_NI 1
#endif

namespace vesklar::chess {

namespace {

// The round constants, one added in each of the 64 rounds. compressShaNi loads them four at a time
// with unaligned reads, so the table must stay contiguous and in round order.
constexpr std::uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Every call in this file passes an n between 2 and 25, so neither shift reaches 32, which would
// be undefined for a 32-bit value.
inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// One round. t1 is added into d, which becomes the next e, and h is overwritten with the new a.
// The caller rotates the argument list instead of moving values between variables.
#define VK_SHA_ROUND(a, b, c, d, e, f, g, h, i)                                                   \
  do {                                                                                            \
    std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i]; \
    std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));         \
    d += t1;                                                                                      \
    h = t1 + t2;                                                                                  \
  } while (0)

// Mixes one 64-byte block into the eight-word state h in place.
void compress(std::uint32_t h[8], const std::uint8_t* block) {
  std::uint32_t w[64];
  // Reads the block as sixteen big-endian words: bytes 01 02 03 04 give 0x01020304.
  for (int i = 0; i < 16; ++i)
    w[i] = std::uint32_t(block[4 * i]) << 24 | std::uint32_t(block[4 * i + 1]) << 16 |
           std::uint32_t(block[4 * i + 2]) << 8 | std::uint32_t(block[4 * i + 3]);
  // Expands the schedule to 64 words, each built from words 2, 7, 15 and 16 places back.
  for (int i = 16; i < 64; ++i) {
    std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
  // Eight rounds per step with the registers renamed instead of shifted.
  for (int i = 0; i < 64; i += 8) {
    // The arguments shift one place per round, so after eight rounds every variable is back in its
    // starting role and the loop can repeat the same pattern.
    VK_SHA_ROUND(a, b, c, d, e, f, g, hh, i);
    VK_SHA_ROUND(hh, a, b, c, d, e, f, g, i + 1);
    VK_SHA_ROUND(g, hh, a, b, c, d, e, f, i + 2);
    VK_SHA_ROUND(f, g, hh, a, b, c, d, e, i + 3);
    VK_SHA_ROUND(e, f, g, hh, a, b, c, d, i + 4);
    VK_SHA_ROUND(d, e, f, g, hh, a, b, c, i + 5);
    VK_SHA_ROUND(c, d, e, f, g, hh, a, b, i + 6);
    VK_SHA_ROUND(b, c, d, e, f, g, hh, a, i + 7);
  }
  // Adds the working values to the incoming state, which is what carries state from block to
  // block.
  h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
}
#undef VK_SHA_ROUND

#ifdef VK_SHA_NI
// The SHA extensions of x86 (every node of an import is hashed, so this matters there).
__attribute__((target("sha,sse4.1,ssse3"))) void compressShaNi(std::uint32_t h[8], const std::uint8_t* block) {
  // A byte-shuffle mask applied to every 16-byte load of the block, so that the SHA instructions
  // see the same words that compress reads big-endian.
  const __m128i mask = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // h is loaded as two four-word halves and regrouped into the ABEF and CDGH pairs that
  // _mm_sha256rnds2_epu32 works on.
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&h[0]));
  __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&h[4]));
  tmp = _mm_shuffle_epi32(tmp, 0xB1);                // CDAB
  state1 = _mm_shuffle_epi32(state1, 0x1B);          // EFGH
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);       // CDGH
  const __m128i abefSave = state0, cdghSave = state1;
  __m128i m[4];
#pragma GCC unroll 16
  // Each pass runs four rounds, as two rnds2 calls of two rounds each, so 16 passes cover 64
  // rounds. m is a ring of four message vectors indexed by j & 3.
  for (int j = 0; j < 16; ++j) {
    // Only the first four passes read the block. Later passes use a vector that msg2 completed in
    // the pass before.
    if (j < 4) m[j] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * j)), mask);
    const __m128i cur = m[j & 3];
    __m128i msg = _mm_add_epi32(cur, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&K[4 * j])));
    state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
    // msg2 completes the vector for the next pass. The window ends at pass 14 because pass 15 uses
    // the last vector and nothing beyond it is needed.
    if (j >= 3 && j <= 14) {
      __m128i t = _mm_alignr_epi8(cur, m[(j - 1) & 3], 4);
      m[(j + 1) & 3] = _mm_sha256msg2_epu32(_mm_add_epi32(m[(j + 1) & 3], t), cur);
    }
    // Moves the upper two words of msg down for the second pair of rounds.
    msg = _mm_shuffle_epi32(msg, 0x0E);
    state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
    // msg1 starts the vector that is used three passes later; msg2 completes it at pass j + 2.
    if (j >= 1 && j <= 12) m[(j - 1) & 3] = _mm_sha256msg1_epu32(m[(j - 1) & 3], cur);
  }
  // Adds the saved input state back in, the same step as the end of compress.
  state0 = _mm_add_epi32(state0, abefSave);
  state1 = _mm_add_epi32(state1, cdghSave);
  // Reverses the lane regrouping so that h[0..7] is stored in plain order again.
  tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);     // HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&h[0]), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&h[4]), state1);
}

// Requires SSE4.1 and SSSE3 from leaf 1, plus bit 29 of EBX in leaf 7, subleaf 0, which is the SHA
// feature flag. These match the target attribute on compressShaNi.
bool cpuHasShaNi() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1) || !(c & bit_SSSE3)) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return b & (1u << 29);
}

using CompressFn = void (*)(std::uint32_t*, const std::uint8_t*);
// Evaluated once during static initialization, so each sha256 call pays only an indirect call and
// no cpuid.
const CompressFn blockCompress = cpuHasShaNi() ? compressShaNi : compress;
#else
constexpr auto blockCompress = compress;
#endif

}  // namespace

std::array<std::uint8_t, 32> sha256(std::string_view data) {
  // The standard SHA-256 initial hash values; every digest starts from them.
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
  size_t n = data.size(), i = 0;
  // Full blocks are hashed straight from the input. Only the last 0 to 63 bytes are copied.
  for (; i + 64 <= n; i += 64) blockCompress(h, p + i);
  // 128 bytes covers the worst case of two padded blocks. Zero-initializing supplies the padding
  // zeros.
  std::uint8_t tail[128] = {};
  size_t rest = n - i;
  for (size_t j = 0; j < rest; ++j) tail[j] = p[i + j];
  // rest is at most 63, so this marker byte always falls inside the first block.
  tail[rest] = 0x80;
  // The marker plus the 8-byte length need 9 bytes. For n = 55, rest + 9 = 64 and one block
  // suffices; for n = 56 a second block is needed.
  size_t total = rest + 9 <= 64 ? 64 : 128;
  std::uint64_t bits = std::uint64_t(n) * 8;
  // The message length in bits is written big-endian into the last 8 bytes of the padded tail.
  for (int j = 0; j < 8; ++j) tail[total - 1 - j] = std::uint8_t(bits >> (8 * j));
  blockCompress(h, tail);
  if (total == 128) blockCompress(h, tail + 64);
  std::array<std::uint8_t, 32> out{};
  // Each state word becomes four bytes, most significant first.
  for (int j = 0; j < 8; ++j)
    for (int k = 0; k < 4; ++k) out[4 * j + k] = std::uint8_t(h[j] >> (24 - 8 * k));
  return out;
}

// Each digest byte becomes two lowercase digits, high nibble first, so 0xa7 gives "a7".
std::string sha256Hex(std::string_view data) {
  static const char hex[] = "0123456789abcdef";
  auto d = sha256(data);
  std::string s(64, '0');
  for (int i = 0; i < 32; ++i) {
    s[2 * i] = hex[d[i] >> 4];
    s[2 * i + 1] = hex[d[i] & 15];
  }
  return s;
}

// Hashes the text that fenFourFields derives from the FEN, not the raw FEN.
std::string fenHash(std::string_view fen) { return sha256Hex(fenFourFields(fen)); }

}  // namespace vesklar::chess
