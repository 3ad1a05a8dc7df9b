#pragma once
// The marketplace's own view of one listing, read back after a write: the
// owner's rig list and the rig by number (read from the raw reply body, so
// that only the needed values are ever converted), the rig detail, the rig's
// current rental and that rental in detail. The readers are chained: each is
// checked against what the one before established.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/mrr/mrr_result.h"
#include "core/json/json.h"
#include "core/listing/listing_authority.h"
#include "core/listing/paid_rental.h"

namespace bw {

inline constexpr std::size_t kMaxReadbackRigs = 1000;

// What the owner's rig list must show, taken from the listing authority.
struct ListingExpectation {
  std::uint64_t rig_id = 0;
  std::string currency;
  std::string price_unit;
  bool autoprice = false;  // true only for a settings change of an autopriced listing
};
ListingExpectation listing_expectation(const PreparedListingAuthorityV2& authority);

// One rig as the owner's rig list shows it.
struct ListingReadback {
  std::string owner;
  std::string algorithm;
  std::string advertised_capacity;  // canonical decimal
  std::string advertised_unit;
  std::string currency;
  std::string price;  // canonical decimal
  std::string price_unit;
  std::uint64_t rig_id = 0;
  std::uint32_t min_hours = 0;
  std::uint32_t max_hours = 0;
  bool autoprice = false;
  bool extensions = false;
  bool currently_rented = false;
};

struct ListingRigDetail {
  std::string advertised_capacity;  // canonical decimal
  std::string price;                // canonical decimal, in the currency asked for
};

// Raw body of the OwnRigs reply. Refused (with MRR's message) for success
// false; InvalidResponse, Mismatch as the rules say.
MrrResult<ListingReadback> parse_owner_rigs(std::string_view body,
                                            const PreparedListingAuthorityV2& authority);
// Raw body of the RigsById reply for one rig.
MrrResult<ListingRigDetail> parse_listing_rig(std::string_view body, std::uint64_t rig_id,
                                              std::string_view currency);

struct MrrRigDetail {
  std::string owner;
  std::string algorithm;
  std::string advertised_hash;  // decimal amount text as given
  std::string advertised_unit;
  std::string price_unit;
  std::optional<std::string> capacity;  // canonical; none when it could not be read
  std::optional<std::string> price;     // canonical; none when it could not be read
  std::uint64_t rig_id = 0;
  std::uint32_t min_hours = 0;
  std::uint32_t max_hours = 0;
  bool autoprice = false;
  bool extensions = false;
  bool currently_rented = false;
};

struct CurrentRental {
  std::string owner;
  std::string algorithm;
  std::string advertised_hash;
  std::string advertised_unit;
  std::string currency;
  std::string advertised_price;
  std::string paid;
  std::string start;
  std::string end;
  std::string length;
  std::string extended;
  std::uint64_t rental_id = 0;
};

// `data` is the reply's data value (the envelope already removed).
MrrResult<MrrRigDetail> parse_rig_detail(const Json& data, const PreparedListingAuthorityV2& authority);
MrrResult<std::optional<CurrentRental>> find_current_rental(const Json& data,
                                                            const MrrRigDetail& detail);
MrrResult<PaidRentalFingerprint> parse_rental_detail(const Json& data, const CurrentRental& rental,
                                                     const MrrRigDetail& detail);

}  // namespace bw
