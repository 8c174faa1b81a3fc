// What the core answers, written out so that two builds can be compared line by line
// (compare_corpora.sh builds this tool once against each).
//
//   record_answers cases FILE [CORPUS_DIR...]  every export input: the corpus files, the committed
//                                              export tables, the forge's honest and forged
//                                              admissions and one-change variants of an honest
//                                              room input; one line each: export, base64url inputs
//   record_answers answer FILE                 each case's answer (kind, size, digest) and, for
//                                              the admission exports, the refusal's detail
//   record_answers records                     every object inside the forge's inputs, and
//                                              one-change variants of it, read as every record type
//                                              and written back in the writer's own member order
//   record_answers seeds DIR                   the admission fuzz target's seeds (linked in)
//   record_answers read-bench FILE ROUNDS      time to read a room admission input and write it
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "admission/admission_boundary.h"
#include "admission/admission_records.h"
#include "admission/direct_admission.h"
#include "admission/room_admission.h"
#include "admission/state_records.h"
#include "exports/admission_exports.h"
#include "exports/object_exports.h"
#include "exports/policy_exports.h"
#include "exports/room_admission_exports.h"
#include "exports/transparency_exports.h"
#include "objects/base64url.h"
#include "objects/canonical_json.h"
#include "objects/json_reader.h"
#include "objects/security_records.h"
#include "objects/sha256.h"
#include "tests/admission/direct_forgeries.h"
#include "tests/admission/room_forgeries.h"

extern "C" int LLVMFuzzerInitialize(int*, char***);

namespace {

using namespace moxary::security;
namespace fs = std::filesystem;

std::string digest(std::string_view bytes) {
  const auto d = sha256(bytes);
  return base64url_encode(std::span<const std::uint8_t>(d.data(), d.size()));
}

// ---- Export cases ----------------------------------------------------------------------------

using OneInput = ExportResult (*)(std::string_view);
const std::vector<std::pair<std::string, OneInput>>& one_input_exports() {
  static const std::vector<std::pair<std::string, OneInput>> table = {
      {"canonicalize_json", canonicalize_json},
      {"object_hash_json", object_hash_json},
      {"verify_signature_json", verify_signature_json},
      {"evaluate_policy_json", evaluate_policy_json},
      {"room_policy_valid_json", room_policy_valid_json},
      {"verify_inclusion_json", verify_inclusion_json},
      {"verify_consistency_json", verify_consistency_json},
      {"verify_checkpoint_bundle_json", verify_checkpoint_bundle_json},
      {"verify_direct_admission_json", verify_direct_admission_json},
      {"verify_room_admission_json", verify_room_admission_json},
  };
  return table;
}

struct Case {
  std::string name;
  std::string export_name;
  std::vector<std::string> inputs;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The generated inputs of the committed tables, as their runners make them.
std::string materialise(const nlohmann::json& spec) {
  if (spec.is_string()) return spec.get<std::string>();
  if (spec.contains("nest")) {
    const int depth = spec["nest"].get<int>();
    return std::string(depth, '[') + spec["inner"].get<std::string>() + std::string(depth, ']');
  }
  if (spec.contains("repeat")) {
    std::string out;
    for (int i = 0; i < spec["count"].get<int>(); ++i) out += spec["repeat"].get<std::string>();
    return out;
  }
  const auto size = spec["stringOfCanonicalSize"].get<std::size_t>();
  return "\"" + std::string(size - 2, 'a') + "\"";
}

// Member order and repeated keys kept (canonical JSON would sort and refuse them).
std::string ordered(const JsonValue& v) {
  std::string out;
  forge::DenForge::append_json(out, v);
  return out;
}

// Values put in place of a member to break its reading rule one way at a time.
const std::vector<std::string>& replacements() {
  static const std::vector<std::string> values = {
      "null", "true", "0", "-1", "1.0", "65535", "65536", "4294967295", "4294967296",
      "18446744073709551615", "18446744073709551616", "\"x\"", "\"\"", "[]", "[null]", "[1]",
      "[\"x\"]", "[{}]", "{}"};
  return values;
}

// One-change variants of an object: each member dropped, repeated, replaced; undeclared keys.
std::vector<std::string> variants(const JsonValue& object) {
  std::vector<std::string> out;
  out.push_back(ordered(object));
  const auto& members = object.as_object();
  for (std::size_t i = 0; i < members.size(); ++i) {
    JsonValue dropped = object;
    dropped.as_object().erase(dropped.as_object().begin() + static_cast<std::ptrdiff_t>(i));
    out.push_back(ordered(dropped));
    JsonValue repeated = object;
    repeated.as_object().push_back(members[i]);
    out.push_back(ordered(repeated));
    for (const auto& r : replacements()) {
      auto value = read_json(r, JsonReadMode::Record);
      if (!value) continue;  // a number past every width may not read at all
      JsonValue replaced = object;
      replaced.as_object()[i].value = *value;
      out.push_back(ordered(replaced));
    }
  }
  JsonValue undeclared = object;
  undeclared.add("zz", JsonValue::null());
  out.push_back(ordered(undeclared));
  undeclared.add("zz", JsonValue::null());
  out.push_back(ordered(undeclared));
  JsonValue reversed = object;
  std::reverse(reversed.as_object().begin(), reversed.as_object().end());
  out.push_back(ordered(reversed));
  return out;
}

// Every object inside a value, and inside any string of it that reads as JSON (logged entries,
// state values), in the order met.
void collect_objects(const JsonValue& v, std::vector<JsonValue>& out, std::set<std::string>& seen) {
  if (v.is_object()) {
    if (seen.insert(ordered(v)).second) out.push_back(v);
    for (const auto& m : v.as_object()) collect_objects(m.value, out, seen);
  } else if (v.is_array()) {
    for (const auto& e : v.as_array()) collect_objects(e, out, seen);
  } else if (v.is_string() && !v.as_string().empty() && v.as_string().front() == '{') {
    if (auto inner = read_json(v.as_string(), JsonReadMode::Record)) collect_objects(*inner, out, seen);
  }
}

std::vector<std::pair<std::string, std::string>> forge_inputs() {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& f : room_forgeries::forgeries()) {
    out.emplace_back("room forgery: " + f.name, forge::DenForge::text(f.input));
  }
  for (auto& f : direct_forgeries::forgeries()) {
    out.emplace_back("direct forgery: " + f.name, f.forge.input_text());
  }
  return out;
}

std::vector<Case> all_cases(const std::vector<fs::path>& corpus_dirs, const fs::path& core) {
  std::vector<Case> cases;
  for (const auto& dir : corpus_dirs) {
    // Every file below the folder (a corpus may keep one folder per target), by file name.
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (e.is_regular_file()) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
      return std::pair(a.filename(), a) < std::pair(b.filename(), b);
    });
    const bool seeds = fs::exists(dir / "room_admission.json");  // selector byte first
    for (const auto& file : files) {
      std::string text = read_file(file);
      if (seeds && !text.empty()) text.erase(0, 1);
      const std::string name = "corpus " + file.filename().string();
      for (const auto& [ex, fn] : one_input_exports()) cases.push_back({name, ex, {text}});
      cases.push_back({name, "verify_security_state_proof_json", {text, text}});
    }
  }
  for (const char* table : {"tests/data/export_cases.json", "tests/objects/transparency_export_cases.json",
                            "tests/cedar/policy_export_cases.json"}) {
    for (const auto& c : nlohmann::json::parse(read_file(core / table))) {
      Case k{std::string(table) + ": " + c["name"].get<std::string>(), c["export"].get<std::string>(),
             {materialise(c["input"])}};
      if (k.export_name == "verify_security_state_proof_json") {
        k.inputs.push_back(c.contains("expectedRoot") ? c["expectedRoot"].get<std::string>() : "");
      }
      cases.push_back(std::move(k));
    }
  }
  const auto forged = forge_inputs();
  for (const auto& [name, text] : forged) {
    const bool room = name.rfind("room", 0) == 0;
    cases.push_back({name, room ? "verify_room_admission_json" : "verify_direct_admission_json", {text}});
  }
  // The honest room input with one change to one of its objects (the first 40 met).
  const std::string& honest = forged.front().second;
  std::vector<JsonValue> objects;
  std::set<std::string> seen;
  collect_objects(*read_json(honest, JsonReadMode::Record), objects, seen);
  auto root = *read_json(honest, JsonReadMode::Record);
  std::size_t node = 0;
  std::function<void(JsonValue&)> visit = [&](JsonValue& v) {
    if (node >= 40) return;
    if (v.is_object()) {
      const JsonValue original = v;
      ++node;
      for (std::size_t i = 0; i < original.as_object().size(); ++i) {
        v.as_object().erase(v.as_object().begin() + static_cast<std::ptrdiff_t>(i));
        cases.push_back({"room variant " + std::to_string(node) + " drop " + std::to_string(i),
                         "verify_room_admission_json", {ordered(root)}});
        v = original;
        v.as_object()[i].value = JsonValue::null();
        cases.push_back({"room variant " + std::to_string(node) + " null " + std::to_string(i),
                         "verify_room_admission_json", {ordered(root)}});
        v = original;
      }
      v.add("zz", JsonValue::null());
      cases.push_back({"room variant " + std::to_string(node) + " undeclared",
                       "verify_room_admission_json", {ordered(root)}});
      v = original;
      for (auto& m : v.as_object()) visit(m.value);
    } else if (v.is_array()) {
      for (auto& e : v.as_array()) visit(e);
    }
  };
  visit(root);
  return cases;
}

int write_cases(const fs::path& file, const std::vector<fs::path>& corpus_dirs, const fs::path& core) {
  std::ofstream out(file, std::ios::binary);
  for (const auto& c : all_cases(corpus_dirs, core)) {
    out << base64url_encode(c.name) << '\t' << c.export_name;
    for (const auto& input : c.inputs) out << '\t' << base64url_encode(input);
    out << '\n';
  }
  return 0;
}

// The refusal's detail below the boundary code (the admission exports only).
std::string admission_detail(const std::string& export_name, std::string_view text) {
  if (export_name == "verify_room_admission_json") {
    auto in = read_room_admission_input(text);
    if (!in) return std::string(in.error());
    auto d = verify_room_admission(*in);
    return d ? write_decision_json(*d) : d.error().message();
  }
  if (export_name == "verify_direct_admission_json") {
    auto in = read_direct_admission_input(text);
    if (!in) return std::string(in.error());
    auto d = verify_direct_admission(*in);
    return d ? write_decision_json(*d) : d.error().message();
  }
  return "";
}

int answer(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  std::size_t index = 0;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    std::vector<std::string> inputs;
    for (std::size_t i = 2; i < fields.size(); ++i) {
      auto bytes = base64url_decode(fields[i]);
      inputs.emplace_back(bytes->begin(), bytes->end());
    }
    const std::string& ex = fields[1];
    ExportResult r;
    if (ex == "verify_security_state_proof_json") {
      r = verify_security_state_proof_json(inputs[0], inputs[1]);
    } else {
      for (const auto& [name, fn] : one_input_exports()) {
        if (name == ex) r = fn(inputs[0]);
      }
    }
    std::cout << index++ << '\t' << ex << '\t' << static_cast<int>(r.kind) << '\t' << r.data.size() << '\t'
              << (r.kind == ExportResult::Kind::Error ? r.data : digest(r.data)) << '\t' << r.boolean;
    const std::string detail = admission_detail(ex, inputs[0]);
    if (!detail.empty()) std::cout << '\t' << digest(detail) << '\t' << detail.substr(0, 120);
    std::cout << '\n';
  }
  return 0;
}

// ---- Record reading and writing ---------------------------------------------------------------

template <class R>
void read_as(const JsonValue& v, std::string& out) {
  R r{};
  if (!read_field(v, r)) {
    out += '-';
    return;
  }
  out += '+';
  out += ordered(write_record(r));
}

using Reader = void (*)(const JsonValue&, std::string&);
const std::vector<Reader>& readers() {
  static const std::vector<Reader> table = {
      read_as<AccountIdentityGenesis>, read_as<IdentityRecovery>, read_as<DeviceCredential>,
      read_as<DeviceAuthorization>, read_as<DeviceRevocation>, read_as<DenGovernanceEvent>,
      read_as<ApprovalStatement>, read_as<RoomSecurityBinding>, read_as<SecurityPolicyEnvelope>,
      read_as<PolicyControls>, read_as<DirectConversationEstablishment>,
      read_as<DirectConversationAcceptance>, read_as<SignedObject<AccountIdentityGenesis>>,
      read_as<SignedObject<IdentityRecovery>>, read_as<SignedObject<DeviceCredential>>,
      read_as<SignedObject<DeviceAuthorization>>, read_as<SignedObject<DeviceRevocation>>,
      read_as<SignedObject<DenGovernanceEvent>>, read_as<SignedObject<ApprovalStatement>>,
      read_as<SignedObject<RoomSecurityBinding>>, read_as<SignedObject<SecurityPolicyEnvelope>>,
      read_as<SignedObject<DirectConversationEstablishment>>,
      read_as<SignedObject<DirectConversationAcceptance>>, read_as<AdmissionLogEntry>,
      read_as<AdmissionPolicyClaim>, read_as<AdmissionRecipient>, read_as<DirectAdmissionRecipient>,
      read_as<VerifiedApprovalCheckpoint>, read_as<RoomAdmissionInput>, read_as<DirectAdmissionInput>,
      read_as<CurrentAuthorizationLink>, read_as<CurrentDeviceState>, read_as<CurrentDeviceIndexEntry>,
      read_as<CurrentDeviceIndex>, read_as<CurrentMemberState>, read_as<CurrentMemberIndex>,
      read_as<CurrentApprovalIndex>, read_as<DirectSecurityBinding>};
  return table;
}

int records() {
  std::vector<JsonValue> objects;
  std::set<std::string> seen;
  for (const auto& [name, text] : forge_inputs()) {
    collect_objects(*read_json(text, JsonReadMode::Record), objects, seen);
  }
  std::size_t total = 0, read = 0;
  for (std::size_t k = 0; k < objects.size(); ++k) {
    std::string answers;
    for (const auto& variant : variants(objects[k])) {
      auto v = read_json(variant, JsonReadMode::Record);
      for (const auto reader : readers()) {
        const std::size_t before = answers.size();
        reader(*v, answers);
        ++total;
        if (answers[before] == '+') ++read;
      }
      answers += '\n';
    }
    // The first keys name the object for whoever reads a difference.
    std::string keys;
    for (const auto& m : objects[k].as_object()) {
      if (keys.size() > 60) break;
      keys += m.key + ",";
    }
    std::cout << k << '\t' << digest(answers) << '\t' << keys << '\n';
  }
  std::cout << "objects " << objects.size() << " reads " << total << " read " << read << '\n';
  return 0;
}

// Best milliseconds, over `rounds` calls, of reading a room admission input text (parse and
// records), of reading the records alone from the parsed tree, and of writing them back to a tree
// (the machine may be busy: only the best round counts).
int read_bench(const fs::path& file, int rounds) {
  using clock = std::chrono::steady_clock;
  const std::string text = read_file(file);
  auto input = read_room_admission_input(text);
  auto tree = read_json(text, JsonReadMode::Record);
  if (!input || !tree) return 1;
  double text_best = 1e9, records_best = 1e9, write_best = 1e9;
  auto ms = [](clock::time_point a, clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  };
  for (int i = 0; i < rounds; ++i) {
    const auto a = clock::now();
    auto again = read_room_admission_input(text);
    const auto b = clock::now();
    RoomAdmissionInput records;
    const bool read = read_field(*tree, records);
    const auto c = clock::now();
    const JsonValue written = write_record(records);
    const auto d = clock::now();
    if (!again || !read || !(records == *input) || !written.is_object()) return 1;
    text_best = std::min(text_best, ms(a, b));
    records_best = std::min(records_best, ms(b, c));
    write_best = std::min(write_best, ms(c, d));
  }
  std::printf("%s: %zu KiB, text to records %.2f ms, records from the tree %.2f ms, write %.2f ms (best of %d)\n",
              file.filename().c_str(), text.size() / 1024, text_best, records_best, write_best, rounds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "cases" && argc >= 4) {
    std::vector<fs::path> dirs;
    for (int i = 4; i < argc; ++i) dirs.emplace_back(argv[i]);
    return write_cases(argv[2], dirs, argv[3]);
  }
  if (mode == "answer" && argc == 3) return answer(argv[2]);
  if (mode == "records") return records();
  if (mode == "read-bench" && argc == 4) return read_bench(argv[2], std::atoi(argv[3]));
  if (mode == "seeds" && argc == 3) {
    setenv("MOXARY_WRITE_SEEDS", argv[2], 1);
    return LLVMFuzzerInitialize(nullptr, nullptr);
  }
  std::cerr << "usage: record_answers cases FILE CORE_DIR [CORPUS_DIR...] | answer FILE | records | seeds DIR | read-bench FILE ROUNDS\n";
  return 2;
}
