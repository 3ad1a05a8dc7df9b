#pragma once
// Valuation snapshots: for a set of rigs and pricing currencies, the native
// rate and its USD-per-day equivalent observed at one moment, with the
// digest of their source. Each is stored as one canonical JSON document in
// bw_native_valuation_snapshots; rows are only ever inserted.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "profile/automation/tables/automation_records.h"
#include "profile/profile_error.h"

namespace bw {

inline constexpr std::size_t kMaxValuationEntries = 1000;

struct ValuationRate {
  std::string rig_id;
  PricingCurrency currency = PricingCurrency::BTC;
  std::string native_rate;  // canonical decimal text
  std::string usd_per_day;  // canonical decimal text
};

struct ValuationSnapshot {
  std::int64_t observed_at = 0;
  std::string source_sha256;
  std::vector<ValuationRate> entries;  // strictly ascending by rig number, then currency order
  std::string snapshot_sha256;
};

Json valuation_rate_to_value(const ValuationRate& rate);

// The field rules (Corrupt).
ProfileStatus validate_valuation_snapshot(const ValuationSnapshot& snapshot);
// The lowercase hex SHA-256 of the canonical snapshot with its domain
// member beside the others and without snapshot_sha256; Corrupt when it
// cannot be encoded.
ProfileResult<std::string> valuation_snapshot_digest(const ValuationSnapshot& snapshot);
// The field rules, then snapshot_sha256 against the digest (Binding).
ProfileStatus check_valuation_snapshot(const ValuationSnapshot& snapshot);

// The canonical JSON bytes stored in the `document` column.
ProfileResult<std::string> valuation_document_bytes(const ValuationSnapshot& snapshot);

// Stores the snapshot as the next row, recorded at `generation` (the one
// the enclosing write commits), and advances the valuation anchor. Runs on
// the caller's open transaction.
ProfileStatus insert_valuation_snapshot(SqliteConnection& db, std::uint64_t generation,
                                        const ValuationSnapshot& snapshot);

}  // namespace bw
