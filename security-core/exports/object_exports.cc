#include "exports/object_exports.h"

#include "objects/canonical_json.h"
#include "objects/json_reader.h"
#include "objects/p256.h"
#include "objects/record_reader.h"

namespace moxary::security {

ExportResult canonicalize_json(std::string_view input) {
  auto value = read_json(input, JsonReadMode::FreeValue);
  if (!value) return ExportResult::error(reading_failure_code(value.error()));
  auto bytes = canonical_json(*value);
  if (!bytes) return ExportResult::error(bytes.error());
  return ExportResult::bytes(std::move(*bytes));
}

ExportResult object_hash_json(std::string_view input) {
  auto value = read_json(input, JsonReadMode::FreeValue);
  if (!value) return ExportResult::error(reading_failure_code(value.error()));
  auto hash = object_hash(*value);
  if (!hash) return ExportResult::error(hash.error());
  return ExportResult::text(std::move(*hash));
}

ExportResult verify_signature_json(std::string_view input) {
  JsonValue root;
  auto input_object = read_record_text(input, root, {"value", "publicKey", "signature"},
                                       UndeclaredKeys::Ignore);
  if (!input_object) return ExportResult::error(reading_failure_code(input_object.error()));
  JsonValue value;
  std::string public_key;
  std::string signature;
  if (!input_object->required("value", value) || !input_object->required("publicKey", public_key) ||
      !input_object->required("signature", signature)) {
    return ExportResult::error(kInvalidJsonCode);
  }
  if (auto r = verify_p256(public_key, signature, value); !r) return ExportResult::error(r.error());
  return ExportResult::nothing();
}

}  // namespace moxary::security
