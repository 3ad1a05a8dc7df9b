#include "core/checkin/market_demand.h"

#include "core/protocol/value_formats.h"
#include "core/util/ascii.h"
#include "core/util/hex.h"

namespace bw {
namespace {

bool is_algorithm_text(std::string_view text) {
  if (text.empty() || text.size() > 80) return false;
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_ascii_digit(c) ||
                    c == '-' || c == '.' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool is_valid_cohort(const MarketDemandCohort& c) {
  return new_market_demand_cohort(c.algorithm, c.currency, c.rig_id).ok();
}

}  // namespace

ContextResult<MarketDemandCohort> new_market_demand_cohort(std::string algorithm,
                                                           std::string currency,
                                                           std::string rig_id) {
  if (!is_algorithm_text(algorithm) || !is_supported_currency(currency) ||
      !is_decimal_id(rig_id)) {
    return Err{ContextFailure::Identity};
  }
  return MarketDemandCohort{std::move(algorithm), std::move(currency), std::move(rig_id)};
}

bool is_valid_market_demand(const MarketDemandIntent& d) {
  if (d.protocol != kMarketDemandProtocol || !is_lower_hex(d.policy_digest, 64) ||
      !is_wide_identifier(d.context_id) || !is_lower_hex(d.observation_digest, 64)) {
    return false;
  }
  if (d.cohorts.empty() || d.cohorts.size() > kMaxMarketDemandEntries) return false;
  for (const MarketDemandCohort& cohort : d.cohorts) {
    if (!is_valid_cohort(cohort)) return false;
  }
  return true;
}

std::optional<MarketDemandIntent> build_market_demand_record(
    std::uint64_t automation_revision, std::uint64_t stop_generation,
    std::string_view policy_digest, std::string_view context_id,
    std::string_view observation_digest, const MarketDemandRigMap& rigs,
    const std::vector<MarketDemandCohort>& items) {
  if (rigs.empty() || rigs.size() > kMaxMarketDemandEntries) return std::nullopt;
  if (items.size() != rigs.size()) return std::nullopt;
  // The items must be the map's entries, one for one, in map order.
  auto item = items.begin();
  for (const auto& [key, rig_id] : rigs) {
    if (item->algorithm != key.first || item->currency != key.second || item->rig_id != rig_id) {
      return std::nullopt;
    }
    ++item;
  }
  MarketDemandIntent demand{std::string(kMarketDemandProtocol),
                            automation_revision,
                            stop_generation,
                            std::string(policy_digest),
                            std::string(context_id),
                            std::string(observation_digest),
                            items};
  if (!is_valid_market_demand(demand)) return std::nullopt;
  return demand;
}

}  // namespace bw
