// SHA-256 of Merkle node inputs, 0x01 ‖ left ‖ right (65 bytes), the hash every proof climb
// spends its time in. The climbs of different proofs are independent, so kNodeHashLanes of them
// are hashed at once with the target's 4 x 32-bit vectors (SSE2 natively, SIMD128 in WebAssembly
// built with -msimd128); the input always fills one block and one byte of a second, so the second
// block's whole schedule is tabled. Without vectors the lanes are hashed one after the other.
// Answers equal sha256() of the 65 bytes.
#pragma once

#include <array>
#include <cstddef>

#include "objects/sha256.h"

namespace moxary::security {

inline constexpr std::size_t kNodeHashLanes = 4;

struct NodeHashInput {
  const Sha256Digest* left = nullptr;
  const Sha256Digest* right = nullptr;
};

// SHA-256(0x01 ‖ left ‖ right).
Sha256Digest node_hash_one(const Sha256Digest& left, const Sha256Digest& right);

// out[k] = node_hash_one(*in[k].left, *in[k].right) for every lane whose inputs are set; lanes
// without inputs are left untouched.
void node_hash_lanes(const std::array<NodeHashInput, kNodeHashLanes>& in,
                     std::array<Sha256Digest, kNodeHashLanes>& out);

// Whether node_hash_lanes runs on vectors in this build (benchmarks print it).
bool node_hash_lanes_vectorised();

}  // namespace moxary::security
