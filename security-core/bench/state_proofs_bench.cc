// The state proofs of a room admission input (room_admission_bench --write-input writes the
// realistic Den's: 491 proofs, about 125,000 node hashes): all of them checked together, their
// climbs sharing each four-lane node hash, against one proof at a time; and one node hash in four
// lanes against one at a time. Built natively and with Emscripten (run under Node), so the same
// program prints both targets' figures as project / anchor / ratio. Rounds are interleaved and
// the best is kept: the machine may be busy.
//   state_proofs_bench ROOM_ADMISSION_INPUT_JSON TARGET_LABEL
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "admission/admission_boundary.h"
#include "admission/verified_state_map.h"
#include "objects/sha256_lanes.h"
#include "objects/verification_memo.h"

using namespace moxary::security;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: state_proofs_bench ROOM_ADMISSION_INPUT_JSON TARGET_LABEL\n");
    return 2;
  }
  std::stringstream text;
  text << std::ifstream(argv[1], std::ios::binary).rdbuf();
  auto input = read_room_admission_input(text.str());
  if (!input) {
    std::fprintf(stderr, "state proofs bench: unreadable input %s\n", argv[1]);
    return 1;
  }
  const auto& proofs = input->state_proofs;
  const std::string& root = input->checkpoint.checkpoint.payload.security_state_root;

  constexpr int kHashes = 100000;
  double together = 1e300, alone = 1e300, lanes = 1e300, one = 1e300;
  for (int round = 0; round < 8; ++round) {
    // Emptied before each timing: the memo would otherwise skip the long runs of empty siblings.
    set_verification_memo_enabled(true);
    auto start = Clock::now();
    if (!verify_state_proofs(proofs, root)) return 1;
    together = std::min(together, ms_since(start));
    set_verification_memo_enabled(true);
    start = Clock::now();
    for (const auto& proof : proofs) {
      if (!verify_security_state_proof(proof, root)) return 1;
    }
    alone = std::min(alone, ms_since(start));

    std::array<Sha256Digest, kNodeHashLanes> h{};
    const Sha256Digest sibling{};
    std::array<NodeHashInput, kNodeHashLanes> in;
    for (std::size_t k = 0; k < kNodeHashLanes; ++k) in[k] = {&h[k], &sibling};
    start = Clock::now();
    for (int i = 0; i < kHashes / static_cast<int>(kNodeHashLanes); ++i) node_hash_lanes(in, h);
    lanes = std::min(lanes, ms_since(start) * 1e6 / kHashes);
    Sha256Digest g{};
    start = Clock::now();
    for (int i = 0; i < kHashes; ++i) g = node_hash_one(g, sibling);
    one = std::min(one, ms_since(start) * 1e6 / kHashes);
    if (g == h[0]) std::printf(" ");  // keeps both chains live
  }
  std::printf("state proofs (%s): best of 8 interleaved rounds; project / anchor / ratio\n", argv[2]);
  std::printf("  %-58s%10.1f ms /%10.1f ms %-28s%6.2fx\n",
              (std::to_string(proofs.size()) + " proofs of the realistic Den, checked together").c_str(),
              together, alone, "(one at a time)", together / alone);
  std::printf("  %-58s%10.0f ns /%10.0f ns %-28s%6.2fx\n",
              node_hash_lanes_vectorised() ? "node hash, four lanes at once" : "node hash, four lanes (no vectors)",
              lanes, one, "(one at a time)", lanes / one);
  return 0;
}
