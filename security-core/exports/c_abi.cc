// The C ABI of the WebAssembly module, used by the JS wrapper (wasm/index.js).
//
// Protocol: the caller copies each input text (UTF-8) into memory from moxary_alloc, calls
// moxary_<export>(pointer, length[, pointer, length]) and gets the answer kind
// (ExportResult::Kind). The answer's bytes (the bytes, the text, or the error code) stay readable
// through moxary_answer_data/size until moxary_answer_release or the next call; a boolean answer
// is 1 or 0 in moxary_answer_boolean. Calls never overlap (the module has one thread).
//
// Adding an export: declare its C++ function in exports/, then add one MOXARY_EXPORT line below
// and one entry in the wrapper's table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "exports/admission_exports.h"
#include "exports/export_result.h"
#include "exports/object_exports.h"
#include "exports/policy_exports.h"
#include "exports/room_admission_exports.h"
#include "exports/transparency_exports.h"
#include "objects/verification_memo.h"

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#define MOXARY_C_EXPORT extern "C" EMSCRIPTEN_KEEPALIVE
#else
#define MOXARY_C_EXPORT extern "C"
#endif

namespace {

moxary::security::ExportResult g_answer;  // the last answer, until released

std::int32_t publish(moxary::security::ExportResult answer) {
  g_answer = std::move(answer);
  return static_cast<std::int32_t>(g_answer.kind);
}

std::string_view text_of(const char* data, std::uint32_t size) {
  return size == 0 ? std::string_view() : std::string_view(data, size);
}

// Working memory: no call builds more than its reading budget and what follows from it (records,
// evidence, answers): at most about three times its input's size beyond the input itself
// (measured by `make bench`, memory.sh: the largest honest room admission input).
// Before the call runs, that much is taken from the allocator and given back at once: the
// module's memory then holds it (WebAssembly memory never shrinks), and the call's own
// allocations are served from it. A module that cannot grow that far answers a code here
// instead of stopping inside the call, which would leave the one instance a page keeps broken.
constexpr std::uint64_t kWorkingMemoryPerInputByte = 3;
constexpr std::uint64_t kWorkingMemoryMargin = std::uint64_t{8} << 20;

bool working_memory_available(std::uint64_t input_size) {
  const std::uint64_t want = input_size * kWorkingMemoryPerInputByte + kWorkingMemoryMargin;
  if (want > SIZE_MAX) return false;
  // Through a volatile pointer: a compiler may otherwise drop an allocation nothing uses.
  static void* volatile reserve;
  reserve = std::malloc(static_cast<std::size_t>(want));
  if (reserve == nullptr) return false;
  std::free(reserve);
  reserve = nullptr;
  return true;
}

// What an export answers when its working memory is not available, as the wrapper answers for
// an input it cannot even copy in (wasm/index.js).
moxary::security::ExportResult out_of_memory(std::string_view name) {
  using moxary::security::ExportResult;
  if (name == "verify_room_admission_json" || name == "verify_direct_admission_json") {
    return ExportResult::error("admission_input_too_large");
  }
  if (name == "verify_security_state_proof_json") return ExportResult::error("state_proof_too_large");
  if (name == "evaluate_policy_json") {
    return ExportResult::text(R"({"decision":"error","policyHash":"","diagnosticCodes":["limit_exceeded"]})");
  }
  return ExportResult::error("limit_exceeded");
}

}  // namespace

#define MOXARY_EXPORT(name)                                                               \
  MOXARY_C_EXPORT std::int32_t moxary_##name(const char* data, std::uint32_t size) {      \
    if (!working_memory_available(size)) return publish(out_of_memory(#name));            \
    return publish(moxary::security::name(text_of(data, size)));                          \
  }

#define MOXARY_EXPORT2(name)                                                              \
  MOXARY_C_EXPORT std::int32_t moxary_##name(const char* a, std::uint32_t a_size,         \
                                             const char* b, std::uint32_t b_size) {       \
    if (!working_memory_available(std::uint64_t{a_size} + b_size)) {                       \
      return publish(out_of_memory(#name));                                               \
    }                                                                                     \
    return publish(moxary::security::name(text_of(a, a_size), text_of(b, b_size)));       \
  }

MOXARY_EXPORT(canonicalize_json)
MOXARY_EXPORT(object_hash_json)
MOXARY_EXPORT(verify_signature_json)
MOXARY_EXPORT(evaluate_policy_json)
MOXARY_EXPORT(room_policy_valid_json)
MOXARY_EXPORT(verify_inclusion_json)
MOXARY_EXPORT(verify_consistency_json)
MOXARY_EXPORT(verify_checkpoint_bundle_json)
MOXARY_EXPORT2(verify_security_state_proof_json)
MOXARY_EXPORT(verify_direct_admission_json)
MOXARY_EXPORT(verify_room_admission_json)

// The verification memo (objects/verification_memo.h) is on from the start. Benchmarks and the
// tests that compare answers both ways switch it; switching either way forgets every fact.
MOXARY_C_EXPORT void moxary_set_verification_memo(std::int32_t enabled) {
  moxary::security::set_verification_memo_enabled(enabled != 0);
}

MOXARY_C_EXPORT void* moxary_alloc(std::uint32_t size) { return std::malloc(size == 0 ? 1 : size); }
MOXARY_C_EXPORT void moxary_free(void* p) { std::free(p); }

MOXARY_C_EXPORT const char* moxary_answer_data() { return g_answer.data.data(); }
MOXARY_C_EXPORT std::uint32_t moxary_answer_size() {
  return static_cast<std::uint32_t>(g_answer.data.size());
}
MOXARY_C_EXPORT std::int32_t moxary_answer_boolean() { return g_answer.boolean ? 1 : 0; }
MOXARY_C_EXPORT void moxary_answer_release() {
  g_answer = moxary::security::ExportResult{};
  g_answer.data.shrink_to_fit();
}
