/*
 * Builds the digest inputs of the listing records by joining the protocol tag and a domain name,
 * and reports a value that cannot be hashed as Malformed.
 */
#include "core/listing/listing_digest.h"

#include <array>

#include "core/json/canonical_json.h"

namespace bw {

// The name "operation" gives the tag followed by "/operation", so equal values under different
// names get different digests.
std::string listing_domain_text(std::string_view name) {
  std::string text(kListingUpdateProtocol);
  text += '/';
  text += name;
  return text;
}

PricingResult<std::string> listing_domain_digest(std::string_view name, const Json& value) {
  auto digest = domain_digest(listing_domain_text(name), value);
  if (!digest) return Err{PricingFailure::Malformed};
  return std::move(digest).value();
}

PricingResult<std::string> listing_update_digest(std::string_view name, const Json& value) {
  // The operation and provider-item domains are not in this list; only listing_domain_digest takes
  // them.
  static constexpr std::array<std::string_view, 5> kAccepted = {
      kListingSnapshotDomain, kListingAuthorityDomain, kPaidRentalDomain, kAttemptEvidenceDomain,
      kReadbackSettlementDomain};
  bool accepted = false;
  for (auto candidate : kAccepted) accepted = accepted || candidate == name;
  if (!accepted) return Err{PricingFailure::Mismatch};
  return listing_domain_digest(name, value);
}

PricingResult<std::string> canonical_value_digest(const Json& value) {
  auto digest = json_value_digest(value);
  if (!digest) return Err{PricingFailure::Malformed};
  return std::move(digest).value();
}

bool serialize_currency_field(Json& object, std::string_view currency) {
  if (!object.is_object()) return false;
  // Replaces a currency member that is already there.
  object["currency"] = std::string(currency);
  return true;
}

}  // namespace bw
