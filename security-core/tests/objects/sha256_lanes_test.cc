// The node hash of state proof climbs, one at a time and four lanes at once: fixed answers of
// another SHA-256 implementation, and wolfCrypt's SHA-256 of the same 65 bytes on random inputs,
// every value of the byte that selects the second block's tabled schedule, and lanes left idle.
#include "objects/sha256_lanes.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

namespace moxary::security {
namespace {

Sha256Digest reference_node_hash(const Sha256Digest& left, const Sha256Digest& right) {
  std::array<std::uint8_t, 65> input;
  input[0] = 0x01;
  std::copy(left.begin(), left.end(), input.begin() + 1);
  std::copy(right.begin(), right.end(), input.begin() + 33);
  return sha256(std::span<const std::uint8_t>(input));
}

std::string hex(const Sha256Digest& d) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (auto b : d) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

Sha256Digest filled(std::uint8_t first, std::uint8_t step) {
  Sha256Digest d;
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(first + step * i);
  return d;
}

Sha256Digest random_digest(std::mt19937& rng) {
  Sha256Digest d;
  for (auto& b : d) b = static_cast<std::uint8_t>(rng());
  return d;
}

// Answers of Python's hashlib for SHA-256(0x01 ‖ left ‖ right).
TEST(NodeHash, KnownAnswers) {
  struct Case {
    const char* name;
    Sha256Digest left, right;
    const char* want;
  };
  const Case cases[] = {
      {"counting bytes", filled(0, 1), filled(32, 1),
       "1a378704c17da31e2d05b6d121c2bb2c7d76f6ee6fa8f983e596c2d034963c57"},
      {"all ones", filled(0xff, 0), filled(0xff, 0),
       "1f94c635f1e71c09c04eddf83bf07f5b7f1ad772e98df90349f9054c403a0cfc"},
      {"all zeros", filled(0, 0), filled(0, 0),
       "ae0798d0ecaed2b778eddebf18f071a561c53658c05e76cedecc27cafbdbc577"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex(node_hash_one(c.left, c.right)), c.want);
    std::array<Sha256Digest, kNodeHashLanes> out{};
    node_hash_lanes({NodeHashInput{&c.left, &c.right}, NodeHashInput{&c.left, &c.right},
                     NodeHashInput{&c.left, &c.right}, NodeHashInput{&c.left, &c.right}},
                    out);
    for (const auto& d : out) EXPECT_EQ(hex(d), c.want);
  }
}

// Every value of the right child's last byte (the only input of the second block), in every
// lane, beside lanes hashing something else.
TEST(NodeHash, EqualsSha256ForEveryLastByteInEveryLane) {
  std::mt19937 rng(7);
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    std::array<Sha256Digest, kNodeHashLanes> left, right;
    std::array<NodeHashInput, kNodeHashLanes> in;
    for (std::size_t k = 0; k < kNodeHashLanes; ++k) {
      left[k] = random_digest(rng);
      right[k] = random_digest(rng);
      right[k][31] = static_cast<std::uint8_t>(byte + 67 * k);
      in[k] = {&left[k], &right[k]};
    }
    std::array<Sha256Digest, kNodeHashLanes> out{};
    node_hash_lanes(in, out);
    for (std::size_t k = 0; k < kNodeHashLanes; ++k) {
      const Sha256Digest want = reference_node_hash(left[k], right[k]);
      ASSERT_EQ(out[k], want) << "lane " << k;
      ASSERT_EQ(node_hash_one(left[k], right[k]), want) << "lane " << k;
    }
  }
}

// A climb that has ended leaves its lane idle: idle lanes keep what the output held, busy ones
// get their hash, whichever lanes they are.
TEST(NodeHash, IdleLanesAreLeftUntouched) {
  std::mt19937 rng(11);
  const Sha256Digest untouched = filled(0xa5, 0);
  for (unsigned busy = 0; busy < (1u << kNodeHashLanes); ++busy) {
    SCOPED_TRACE(busy);
    std::array<Sha256Digest, kNodeHashLanes> left, right, out;
    std::array<NodeHashInput, kNodeHashLanes> in{};
    for (std::size_t k = 0; k < kNodeHashLanes; ++k) {
      left[k] = random_digest(rng);
      right[k] = random_digest(rng);
      out[k] = untouched;
      if (busy & (1u << k)) in[k] = {&left[k], &right[k]};
    }
    node_hash_lanes(in, out);
    for (std::size_t k = 0; k < kNodeHashLanes; ++k) {
      EXPECT_EQ(out[k], (busy & (1u << k)) ? reference_node_hash(left[k], right[k]) : untouched) << k;
    }
  }
}

// Lanes climbing paths of their own, each node hash feeding the next as in a proof, with the
// child's side changing from level to level.
TEST(NodeHash, LanesClimbIndependentPaths) {
  std::mt19937 rng(3);
  std::array<Sha256Digest, kNodeHashLanes> h, want;
  for (std::size_t k = 0; k < kNodeHashLanes; ++k) want[k] = h[k] = random_digest(rng);
  for (int level = 0; level < 256; ++level) {
    std::array<Sha256Digest, kNodeHashLanes> sibling;
    std::array<NodeHashInput, kNodeHashLanes> in;
    for (std::size_t k = 0; k < kNodeHashLanes; ++k) {
      sibling[k] = random_digest(rng);
      const bool right_child = (rng() & 1) == 1;
      in[k] = right_child ? NodeHashInput{&sibling[k], &h[k]} : NodeHashInput{&h[k], &sibling[k]};
      want[k] = right_child ? reference_node_hash(sibling[k], want[k]) : reference_node_hash(want[k], sibling[k]);
    }
    std::array<Sha256Digest, kNodeHashLanes> next;
    node_hash_lanes(in, next);
    h = next;
  }
  EXPECT_EQ(h, want);
}

}  // namespace
}  // namespace moxary::security
