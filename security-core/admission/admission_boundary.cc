#include "admission/admission_boundary.h"

#include "objects/json_reader.h"
#include "objects/record_reader.h"

namespace moxary::security {
namespace {

template <class T>
BoundaryResult<T> read_input(std::string_view text, std::size_t limit) {
  if (text.size() > limit) return kAdmissionInputTooLargeCode;
  auto root = read_json(text, JsonReadMode::RecordTextLists);
  // Over its reading budget, a text answers "limit_exceeded", one of the codes admission raises.
  if (!root) return std::string_view(reading_failure_code(root.error()));
  T input;
  const TextsTakenFromTree taken;  // the tree is dropped below
  if (!read_field(*root, input)) return kInvalidJsonCode;
  return input;
}

}  // namespace

BoundaryResult<RoomAdmissionInput> read_room_admission_input(std::string_view text) {
  return read_input<RoomAdmissionInput>(text, kMaxRoomAdmissionInputBytes);
}

BoundaryResult<DirectAdmissionInput> read_direct_admission_input(std::string_view text) {
  return read_input<DirectAdmissionInput>(text, kMaxDirectAdmissionInputBytes);
}

}  // namespace moxary::security
