#pragma once
// The provider-price authority: the record that binds one permitted price for
// one MRR rig to the installation's session and account, to the permit and
// recommendation that allowed it, and to the digests of the item and of the
// policies in force. The price journal keeps its JSON text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_fwd.h"
#include "core/util/result.h"

namespace bw {

inline constexpr std::string_view kProviderPriceAuthorityProtocol =
    "velmorant.brackenway.provider-price-authority/v1";
inline constexpr std::size_t kMaxPreparedAuthorityBytes = 65'536;

// Members in declaration order (also the order of the array form).
struct PreparedAuthority {
  std::string protocol;
  std::string account_id;
  std::string client_id;
  std::string session_id;
  std::uint64_t activation_epoch = 0;
  std::string startup_nonce;
  std::string provider;
  std::string provider_userid;
  std::string rig_id;
  std::uint64_t generation = 0;
  std::string policy_digest;
  std::optional<std::string> economics_reference;
  std::optional<std::string> effective_settings_digest;
  std::optional<std::string> commercial_policy_digest;
  std::optional<std::string> fx_reference;
  std::string currency;
  std::string unit;
  std::string candidate_price;
  std::string execution_id;
  std::string permit_id;
  std::string recommendation_id;
  std::string item_digest;
  std::string recommendation_digest;
  std::string permit_digest;
  std::string authority_digest;
  std::uint64_t authority_until = 0;

  friend bool operator==(const PreparedAuthority&, const PreparedAuthority&) = default;
};

// Reads the JSON object of an authority: its 26 members in any order, no
// other; the 22 required ones present; texts as strings, the three counters as
// integers from 0 to 2^64 - 1, the four references as strings or null (null
// meaning absent). Checks the forms only; nothing on any departure.
std::optional<PreparedAuthority> read_prepared_authority_members(const Json& object);

// The 26 values in declaration order, as the array form holds them.
std::optional<PreparedAuthority> read_prepared_authority_array(const Json& array);

// 255 when valid; 1 for a broken rule; 4 when the candidate price alone is
// not a decimal text (every other rule holding).
std::uint8_t is_valid_prepared_authority(const PreparedAuthority& authority);

// Reads a stored authority text: over kMaxPreparedAuthorityBytes gives 5
// before parsing; an object or a 26-value array with nothing but white space
// around it, else 0; then is_valid_prepared_authority's code when not 255.
Result<PreparedAuthority, std::uint8_t> decode_prepared_authority(std::string_view text);

}  // namespace bw
