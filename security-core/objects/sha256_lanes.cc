#include "objects/sha256_lanes.h"

#include <cstdint>
#include <cstring>

namespace moxary::security {
namespace {

using std::uint32_t;

#if defined(__wasm_simd128__) || defined(__SSE2__) || defined(__ARM_NEON)
#define MOXARY_NODE_HASH_VECTORS 1
#else
#define MOXARY_NODE_HASH_VECTORS 0
#endif

#if MOXARY_NODE_HASH_VECTORS
// One 32-bit word of each lane; arithmetic, shifts and logic act lane by lane.
typedef uint32_t WordLanes __attribute__((vector_size(16)));

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// The second block after 0x01 ‖ left ‖ right[0..30]: right[31], the 0x80 end mark, zeros, and
// the message length in bits (520).
constexpr uint32_t kEndMark = 0x00800000;
constexpr uint32_t kMessageBits = 65 * 8;

template <int N, class W>
inline W rotr(W x) {
  return (x >> N) | (x << (32 - N));
}

// Round t's schedule word of the block in w, a ring of the last 16 words: the block's own words
// first, then each new word computed in place as the rounds reach it.
template <class W>
inline W schedule(W (&w)[16], int t) {
  if (t >= 16) {
    const W x = w[(t - 15) & 15];
    const W y = w[(t - 2) & 15];
    w[t & 15] += (rotr<17>(y) ^ rotr<19>(y) ^ (y >> 10)) + w[(t - 7) & 15] +
                 (rotr<7>(x) ^ rotr<18>(x) ^ (x >> 3));
  }
  return w[t & 15];
}

// The 64 rounds of one compression into `state`; round_input(t) is the round constant plus the
// schedule word t.
template <class W, class RoundInput>
inline void compress(W (&state)[8], RoundInput&& round_input) {
  W a = state[0], b = state[1], c = state[2], d = state[3];
  W e = state[4], f = state[5], g = state[6], h = state[7];
  for (int t = 0; t < 64; ++t) {
    const W t1 = h + (rotr<6>(e) ^ rotr<11>(e) ^ rotr<25>(e)) + (g ^ (e & (f ^ g))) + round_input(t);
    const W t2 = (rotr<2>(a) ^ rotr<13>(a) ^ rotr<22>(a)) + ((a & b) | (c & (a | b)));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

// The second block depends on one byte, so its whole schedule (plus the round constants) is
// tabled for each value of that byte: 64 KiB, computed on first use.
using SecondBlockInputs = std::array<std::array<uint32_t, 64>, 256>;

const SecondBlockInputs& second_block_inputs() {
  static const SecondBlockInputs table = [] {
    SecondBlockInputs t;
    for (uint32_t byte = 0; byte < 256; ++byte) {
      uint32_t w[16] = {};
      w[0] = (byte << 24) | kEndMark;
      w[15] = kMessageBits;
      for (int i = 0; i < 64; ++i) t[byte][i] = schedule(w, i) + kRound[i];
    }
    return t;
  }();
  return table;
}

uint32_t load_be(const std::uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void store_be(uint32_t v, std::uint8_t* p) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// The first block's 16 words: 0x01 ‖ left ‖ right[0..30].
void first_block(const Sha256Digest& left, const Sha256Digest& right, uint32_t (&words)[16]) {
  std::uint8_t block[64];
  block[0] = 0x01;
  std::memcpy(block + 1, left.data(), 32);
  std::memcpy(block + 33, right.data(), 31);
  for (int i = 0; i < 16; ++i) words[i] = load_be(block + 4 * i);
}

WordLanes splat(uint32_t v) { return WordLanes{v, v, v, v}; }
#endif  // MOXARY_NODE_HASH_VECTORS

}  // namespace

Sha256Digest node_hash_one(const Sha256Digest& left, const Sha256Digest& right) {
  // wolfCrypt's own: a compression of our own was no faster one hash at a time (measured in
  // WebAssembly under Node), so the lanes are the only place it pays.
  std::array<std::uint8_t, 65> input;
  input[0] = 0x01;
  std::memcpy(input.data() + 1, left.data(), 32);
  std::memcpy(input.data() + 33, right.data(), 32);
  return sha256(std::span<const std::uint8_t>(input));
}

void node_hash_lanes(const std::array<NodeHashInput, kNodeHashLanes>& in,
                     std::array<Sha256Digest, kNodeHashLanes>& out) {
#if MOXARY_NODE_HASH_VECTORS
  // Idle lanes hash zeros; their results are dropped.
  static const Sha256Digest zero{};
  uint32_t words[kNodeHashLanes][16];
  std::uint8_t last[kNodeHashLanes];
  for (std::size_t k = 0; k < kNodeHashLanes; ++k) {
    const Sha256Digest& l = in[k].left ? *in[k].left : zero;
    const Sha256Digest& r = in[k].right ? *in[k].right : zero;
    first_block(l, r, words[k]);
    last[k] = r[31];
  }
  WordLanes state[8];
  for (int i = 0; i < 8; ++i) state[i] = splat(kInitial[i]);
  WordLanes w[16];
  for (int i = 0; i < 16; ++i) w[i] = WordLanes{words[0][i], words[1][i], words[2][i], words[3][i]};
  compress(state, [&](int t) { return schedule(w, t) + kRound[t]; });
  const SecondBlockInputs& second = second_block_inputs();
  compress(state, [&](int t) {
    return WordLanes{second[last[0]][t], second[last[1]][t], second[last[2]][t], second[last[3]][t]};
  });
  for (std::size_t k = 0; k < kNodeHashLanes; ++k) {
    if (!in[k].left || !in[k].right) continue;
    for (int i = 0; i < 8; ++i) store_be(state[i][k], out[k].data() + 4 * i);
  }
#else
  for (std::size_t k = 0; k < kNodeHashLanes; ++k) {
    if (in[k].left && in[k].right) out[k] = node_hash_one(*in[k].left, *in[k].right);
  }
#endif
}

bool node_hash_lanes_vectorised() { return MOXARY_NODE_HASH_VECTORS == 1; }

}  // namespace moxary::security
