/*
 * Maps event data kinds and local-set members to and from names by position, so the enumerators
 * and the name array must keep the same order.
 */
#include "profile/side_records/event_data_kinds.h"

namespace bw {

std::string_view event_data_kind_name(EventDataKind kind) noexcept {
  return kEventDataKindNames[static_cast<std::size_t>(kind)];
}

Result<EventDataKind, NameReadError> event_data_kind_index(const Json& value) {
  BW_TRY(auto index, read_json_name(value, kEventDataKindNames));
  return static_cast<EventDataKind>(index);
}

Result<std::size_t, NameReadError> local_set_member_index(std::string_view name) {
  return json_name_index(name, kLocalSetMemberNames);
}

}  // namespace bw
