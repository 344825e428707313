/*
 * Computes SHA-256 incrementally. update gathers input into 64-byte blocks and keeps any remainder
 * in a pending buffer. Whole blocks go to blocks, which runs either the portable rounds or, on
 * x86-64 processors that report the SHA extensions, the instruction-based rounds; both work on the
 * same eight-word state. The choice of rounds is fixed when the object is built. hex_digest pads
 * the remainder with the 0x80 byte and the bit length, runs the last one or two blocks and prints
 * the state as hex.
 */
#include "extractor/sha256.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace ts::extractor {
namespace {

constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::uint32_t kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// n must lie between 1 and 31, because n = 0 would shift a 32-bit value by 32, which is undefined.
// Every call here passes a constant inside that range.
constexpr std::uint32_t rotate_right(std::uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

// Processes count whole 64-byte blocks. Each block is read as 16 big-endian words and expanded to
// 64 schedule words. The 64 rounds run on copies of the state, and the copies are then added back,
// so each block chains onto the one before it. All additions wrap modulo 2^32, as the algorithm
// expects.
void portable_blocks(std::uint32_t state[8], const unsigned char* data, std::size_t count) {
  for (; count > 0; --count, data += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = std::uint32_t{data[4 * i]} << 24 | std::uint32_t{data[4 * i + 1]} << 16 |
             std::uint32_t{data[4 * i + 2]} << 8 | std::uint32_t{data[4 * i + 3]};
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 =
          rotate_right(w[i - 15], 7) ^ rotate_right(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 =
          rotate_right(w[i - 2], 17) ^ rotate_right(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t s1 = rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25);
      const std::uint32_t choice = (e & f) ^ (~e & g);
      const std::uint32_t t1 = h + s1 + choice + kRoundConstants[i] + w[i];
      const std::uint32_t s0 = rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22);
      const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
      const std::uint32_t t2 = s0 + majority;
      h = g, g = f, f = e, e = d + t1;
      d = c, c = b, b = a, a = t1 + t2;
    }
    state[0] += a, state[1] += b, state[2] += c, state[3] += d;
    state[4] += e, state[5] += f, state[6] += g, state[7] += h;
  }
}

#if defined(__x86_64__)
// The rounds on the processor's SHA instructions: the state lives in two registers as ABEF and
// CDGH, each instruction does two rounds, and the message schedule is worked out four words at a
// time, three groups ahead of the rounds that take it.
__attribute__((target("sha,sse4.1,ssse3"))) void sha_blocks(std::uint32_t state[8],
                                                            const unsigned char* data,
                                                            std::size_t count) {
  const __m128i byte_order = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  tmp = _mm_shuffle_epi32(tmp, 0xB1);                // CDAB
  state1 = _mm_shuffle_epi32(state1, 0x1B);          // EFGH
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);       // CDGH
  for (; count > 0; --count, data += 64) {
    const __m128i abef = state0, cdgh = state1;
    __m128i m[4];
    // Each of the 16 groups takes four schedule words from m[g % 4] and does four rounds in two
    // rnds2 calls. The first four groups are loaded from the block; each later group was finished
    // ahead of time by msg1 and msg2. For example, group 4 is begun by msg1 at g = 1 and completed
    // by msg2 at g = 3, just before g = 4 uses it.
    for (int g = 0; g < 16; ++g) {
      __m128i& current = m[g % 4];
      if (g < 4)
        current = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)),
                                   byte_order);
      __m128i message = _mm_add_epi32(
          current, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRoundConstants[4 * g])));
      state1 = _mm_sha256rnds2_epu32(state1, state0, message);
      if (g >= 3 && g < 15) {
        __m128i& next = m[(g + 1) % 4];
        next = _mm_add_epi32(next, _mm_alignr_epi8(current, m[(g + 3) % 4], 4));
        next = _mm_sha256msg2_epu32(next, current);
      }
      // rnds2 takes only the two low words of message, so the two high words are moved down for
      // the second pair of rounds.
      message = _mm_shuffle_epi32(message, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, message);
      if (g >= 1 && g <= 12) m[(g + 3) % 4] = _mm_sha256msg1_epu32(m[(g + 3) % 4], current);
    }
    // Adding the saved state back here is the same chaining step the portable rounds perform.
    state0 = _mm_add_epi32(state0, abef);
    state1 = _mm_add_epi32(state1, cdgh);
  }
  tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);     // ABEF
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}
#endif

}  // namespace

// Reads CPUID leaf 1 for SSSE3 and SSE4.1 and leaf 7, subleaf 0, for SHA. All three are required
// because sha_blocks is compiled for exactly those extensions. Off x86-64 the answer is false, so
// only the portable rounds run there.
bool Sha256::processor_has_sha() {
#if defined(__x86_64__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  const bool sha = b & (1u << 29);
  return ssse3 && sse41 && sha;
#else
  return false;
#endif
}

// Portable forces the portable rounds even where SHA instructions exist; both paths update the
// state identically.
Sha256::Sha256(Rounds rounds) : use_sha_(rounds == Rounds::Fastest && processor_has_sha()) {
  std::memcpy(state_, kInitialState, sizeof state_);
}

void Sha256::blocks(const unsigned char* data, std::size_t count) {
#if defined(__x86_64__)
  if (use_sha_) {
    sha_blocks(state_, data, count);
    return;
  }
#endif
  portable_blocks(state_, data, count);
}

// total_ counts every byte and feeds the bit length in hex_digest. A partly filled pending buffer
// is topped up first and processed once it is full; whole blocks after that are hashed straight
// from the input without copying. Example: with 10 bytes pending and 100 new bytes, 54 complete
// one block and the remaining 46 become the new pending bytes.
void Sha256::update(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  total_ += size;
  if (pending_size_ > 0) {
    const std::size_t take = std::min(size, sizeof pending_ - pending_size_);
    std::memcpy(pending_ + pending_size_, bytes, take);
    pending_size_ += take, bytes += take, size -= take;
    if (pending_size_ < sizeof pending_) return;
    blocks(pending_, 1);
    pending_size_ = 0;
  }
  blocks(bytes, size / 64);
  bytes += size / 64 * 64;
  size %= 64;
  std::memcpy(pending_, bytes, size);
  pending_size_ = size;
}

// The padding needs one 0x80 byte plus eight length bytes. Example: 50 pending bytes give 59,
// which fits, so one block is hashed. With 56 pending bytes the total is 65, so the tail grows to
// two blocks. The length is stored big-endian in the last eight bytes.
std::string Sha256::hex_digest() {
  const std::uint64_t bits = total_ * 8;
  unsigned char tail[128] = {};
  std::memcpy(tail, pending_, pending_size_);
  tail[pending_size_] = 0x80;
  const std::size_t length = pending_size_ + 1 + 8 <= 64 ? 64 : 128;
  for (int i = 0; i < 8; ++i) tail[length - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  blocks(tail, length / 64);
  pending_size_ = 0;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(64, '0');
  for (int i = 0; i < 32; ++i) {
    // Each state word is printed most significant byte first, which yields 64 lower-case hex
    // characters.
    const unsigned byte = (state_[i / 4] >> (24 - 8 * (i % 4))) & 0xFF;
    out[2 * i] = kDigits[byte >> 4];
    out[2 * i + 1] = kDigits[byte & 0xF];
  }
  return out;
}

}  // namespace ts::extractor
