#pragma once
// What one provider-context collection observed on MRR, as the maker's
// service returns it inside the signed context reply. Plain records: their
// rules are checked by the context and record validators, not here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"

namespace bw {

struct Capacity {
  std::string amount;
  std::string unit;  // as MRR gives it, any case
  friend bool operator==(const Capacity&, const Capacity&) = default;
};

struct MeasuredCapacity {
  std::string window;
  Capacity capacity;
  friend bool operator==(const MeasuredCapacity&, const MeasuredCapacity&) = default;
};

struct CurrencyPrice {
  std::string currency;
  std::string price;
  bool enabled = false;
  bool autoprice = false;
  std::optional<std::string> modifier;
  friend bool operator==(const CurrencyPrice&, const CurrencyPrice&) = default;
};

struct Listing {
  std::string rig_id;
  std::string name;
  std::string algorithm;
  std::string region;
  std::string status;
  std::string available_status;
  Capacity advertised;
  std::vector<MeasuredCapacity> measured;
  std::string rate_unit;
  std::uint32_t period_seconds = 0;
  std::vector<CurrencyPrice> prices;
  std::string minimum_hours;
  std::string maximum_hours;
  bool online = false;
  bool rented = false;
  bool extensions = false;
  friend bool operator==(const Listing&, const Listing&) = default;
};

struct Contract {
  std::string rental_id;
  std::string rig_id;
  std::string algorithm;
  Capacity advertised;
  std::string currency;
  std::string price;
  std::string original_price;
  std::string paid;
  std::string rate_unit;
  std::optional<std::string> original_rate_unit;
  std::uint32_t period_seconds = 0;
  std::uint64_t starts_at = 0;
  std::uint64_t ends_at = 0;
  std::string length_hours;
  std::string extended_hours;
  friend bool operator==(const Contract&, const Contract&) = default;
};

struct ContextSource {
  std::string endpoint;
  std::uint64_t started_at = 0;
  std::uint64_t finished_at = 0;
  std::string normalized_digest;
  friend bool operator==(const ContextSource&, const ContextSource&) = default;
};

struct ContextData {
  std::string schema;
  std::string purpose;
  std::string provider;
  std::string provider_userid;
  std::vector<std::string> rig_ids;
  std::uint64_t started_at = 0;
  std::uint64_t finished_at = 0;
  std::vector<Listing> listings;
  std::vector<Contract> contracts;  // in document order
  std::uint64_t active_api_total = 0;
  std::vector<ContextSource> sources;
  std::string active_api_coverage;
  std::string future_contract_coverage;
  friend bool operator==(const ContextData&, const ContextData&) = default;
};

// One listing of the rig-ownership observation reply.
struct ObservedListing {
  std::string rig_id;
  std::string name;
  std::string algorithm;
  friend bool operator==(const ObservedListing&, const ObservedListing&) = default;
};

// Value forms: objects with the members in declaration order; an absent
// optional text is left out.
Json capacity_to_value(const Capacity& capacity);
Json currency_price_to_value(const CurrencyPrice& price);
Json listing_to_value(const Listing& listing);
Json contract_to_value(const Contract& contract);
Json context_source_to_value(const ContextSource& source);
Json context_data_to_value(const ContextData& data);

// Strict readers of a value tree: an object (any order) or an array of the
// members in declaration order; unknown and missing members refused, an
// optional member absent or null. Nothing for any refusal.
std::optional<Capacity> capacity_from_value(const Json& value);
std::optional<CurrencyPrice> currency_price_from_value(const Json& value);
std::optional<Listing> listing_from_value(const Json& value);
std::optional<Contract> contract_from_value(const Json& value);
std::optional<ContextSource> context_source_from_value(const Json& value);
std::optional<ContextData> context_data_from_value(const Json& value);
std::optional<ObservedListing> observed_listing_from_value(const Json& value);

// The buffered (value-tree) reader, under the name its callers use.
inline std::optional<ContextData> deserialize_buffered_context_data(const Json& value) {
  return context_data_from_value(value);
}

// Source 0 "/whoami", source 1 "/rig/mine?hashrate=true", source k+2
// "/rental?type=owner&history=false&start=<25k>&limit=25"; each digest 64
// lowercase hex; each source starts no earlier than the previous finished
// (the first no earlier than `started_at`), finishes no earlier than it
// starts and no later than `finished_at`.
bool all_context_sources_valid(const std::vector<ContextSource>& sources, std::uint64_t started_at,
                               std::uint64_t finished_at);

}  // namespace bw
