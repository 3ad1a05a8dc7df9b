#pragma once
// The owner's records as the marketplace returns them: currency flags, owned
// rigs with hash rates and prices, and the current rentals of those rigs. The
// readers are strict: every needed member must be present with its JSON type
// and within its bounds; the first breach fails the whole list.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client/mrr/mrr_result.h"
#include "core/json/json.h"

namespace bw {

inline constexpr std::size_t kMaxOwnedRigs = 1000;
inline constexpr std::size_t kMaxCurrencies = 64;
inline constexpr std::size_t kMaxOwnerRentals = 1000;

struct CurrencyAvailability {
  std::string name;  // 2 to 16 upper-case ASCII letters
  bool marketplace_enabled = false;
  bool account_enabled = false;
  friend bool operator==(const CurrencyAvailability&, const CurrencyAvailability&) = default;
};

// Currency name -> its `enabled` flag.
using CurrencyFlags = std::map<std::string, bool, std::less<>>;

MrrResult<CurrencyFlags> parse_currency_flags(const Json& data);
// Mismatch when the two lists do not name exactly the same currencies.
MrrResult<std::vector<CurrencyAvailability>> merge_currency_lists(const Json& info_data,
                                                                  const Json& account_data);

struct RigHashrate {
  std::string hash;  // number text
  std::string unit;
  std::optional<std::string> nice;
  bool zero = false;
  friend bool operator==(const RigHashrate&, const RigHashrate&) = default;
};

struct OwnedRigPrice {
  std::string currency;
  std::string price;  // number text
  std::string unit;
  bool account_enabled = false;
  friend bool operator==(const OwnedRigPrice&, const OwnedRigPrice&) = default;
};

struct OwnerRental {
  std::string rig_id;
  std::string id;
  std::string start;
  std::string end;
  std::string length;    // number text (hours)
  std::string extended;  // number text (hours)
  std::optional<std::string> hours;
  friend bool operator==(const OwnerRental&, const OwnerRental&) = default;
};

struct OwnedRig {
  std::string id;
  std::string name;
  std::string type;
  std::string status;
  std::vector<OwnedRigPrice> prices;  // enabled currencies, in byte order of the code
  std::optional<RigHashrate> advertised;
  std::optional<RigHashrate> measured;
  std::optional<std::string> measured_window;  // "5 minute", "15 minute", "30 minute"
  std::optional<std::string> minhours;
  std::optional<std::string> maxhours;
  std::optional<OwnerRental> rental;  // attached by the owner data fetch
  bool rented = false;
  bool online = false;
  bool available = false;
  bool enabled = false;
  bool active = false;
  std::optional<bool> extensions;
  std::string owner;  // emptied in the owner data fetch's result
  friend bool operator==(const OwnedRig&, const OwnedRig&) = default;
};

MrrResult<RigHashrate> parse_rig_hashrate(const Json& value);
// One rig object; `seen` collects the ids read so far in this reply.
MrrResult<OwnedRig> parse_rig_json(const Json& value, const CurrencyFlags& account_flags,
                                   std::set<std::string, std::less<>>& seen);
// An object is one rig; an array of more than 1,000 rigs is Refused.
MrrResult<std::vector<OwnedRig>> parse_owned_rigs(const Json& data,
                                                  const CurrencyFlags& account_flags);

// The current rentals of the owner's rigs (`rig_ids` sorted, `owner` none
// when the owner has no rigs). A total above 1,000 is Refused.
MrrResult<std::vector<OwnerRental>> parse_owner_rentals(const Json& data,
                                                        const std::vector<std::string>& rig_ids,
                                                        const std::optional<std::string>& owner);

}  // namespace bw
