#pragma once
// The names inside an owner-economics event's data: the four kinds, read
// from the member `kind` (or the first element of the array form), and the
// members of a `local_set` event. The event record itself is the economics
// journal's.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json/json.h"
#include "profile/side_records/json_names.h"

namespace bw {

enum class EventDataKind : std::uint8_t {
  LocalSet = 0,
  PreparedPut = 1,
  CompletedPut = 2,
  ObservedGet = 3,
};

inline constexpr std::array<std::string_view, 4> kEventDataKindNames = {
    "local_set", "prepared_put", "completed_put", "observed_get"};
inline constexpr std::array<std::string_view, 5> kLocalSetMemberNames = {
    "rig_id", "local_revision", "owner_economics", "owner_document_digest", "recorded_at"};

std::string_view event_data_kind_name(EventDataKind kind) noexcept;

// A JSON string holding exactly one of the four names; a number (a variant
// index included) and every other value are refused.
Result<EventDataKind, NameReadError> event_data_kind_index(const Json& value);

// The position of a `local_set` member; any other name is an error naming
// the five members.
Result<std::size_t, NameReadError> local_set_member_index(std::string_view name);

}  // namespace bw
