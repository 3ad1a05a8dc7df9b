#pragma once
// What the maker's service reports about a rig's owner economics document
// when it answers a get or a put: its revision and four digests. Valid only
// empty (nothing reported) or complete (a revision of at least 1 and all
// four digests, each 64 lowercase hex characters).

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/json.h"
#include "core/util/result.h"
#include "profile/profile_error.h"

namespace bw::economics {

struct ServerHead {
  std::optional<std::uint64_t> revision;
  std::optional<std::string> economics_reference;
  std::optional<std::string> owner_document_digest;
  std::optional<std::string> effective_settings_digest;
  std::optional<std::string> commercial_policy_digest;

  friend bool operator==(const ServerHead&, const ServerHead&) = default;
};

// Binding unless the head is empty or complete.
ProfileStatus validate_server_head(const ServerHead& head);

// From the parsed reply object as received: a member of the wrong type
// counts as absent and other members are ignored; then validated (Binding).
// A reply that is not an object is Binding.
ProfileResult<ServerHead> server_head_from_json(const Json& reply);

// The `server` member of a stored event: an object of at most the five
// members, each missing or null for absent; `revision` an integer within 64
// bits, the digests strings. Not validated. The failure says why.
Result<ServerHead, std::string> read_server_head(const Json& value);

// An object of all five members, null for an absent one.
Json server_head_to_value(const ServerHead& head);

}  // namespace bw::economics
