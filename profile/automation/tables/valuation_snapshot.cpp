/*
 * Checks, digests and stores valuation snapshots as canonical JSON. Two digests are involved:
 * snapshot_sha256 covers the fields plus a domain string, while document_sha256 covers the stored
 * bytes, which include snapshot_sha256. An insert checks the snapshot, picks the next id, writes
 * the row, reads it back and moves the open anchor from absent to that row's digest. A failure
 * after the write leaves the row in the caller's transaction, which has to be rolled back.
 */
#include "profile/automation/tables/valuation_snapshot.h"

#include <limits>
#include <utility>

#include "core/json/canonical_json.h"
#include "core/protocol/value_formats.h"
#include "core/util/hex.h"
#include "core/util/sha.h"
#include "profile/documents/pricing_currency.h"
#include "profile/store/anchors/anchor_relation.h"
#include "profile/store/anchors/open_anchors.h"
#include "profile/store/schema/rig_ids.h"

namespace bw {
namespace {

constexpr std::string_view kSnapshotDomain = "velmorant.brackenway.valuation-snapshot/v1";
// An empty table gives a NULL maximum, so the first id is 0+1 = 1; with ids 1 to 4 the next is 5.
constexpr std::string_view kNextValuationId = "SELECT COALESCE(MAX(valuation_id),0)+1 FROM bw_native_valuation_snapshots";
constexpr std::string_view kInsertValuation = "INSERT INTO bw_native_valuation_snapshots VALUES(?1,?2,?3,?4,?5)";
constexpr std::string_view kReadValuation =
    "SELECT valuation_id,recorded_generation,observed_at,document,document_sha256 FROM "
    "bw_native_valuation_snapshots WHERE valuation_id=?1";

// The array keeps the snapshot's entry order, so the digest depends on it; validation allows one
// order only.
Json entries_value(const ValuationSnapshot& snapshot) {
  Json entries = Json::array();
  for (const auto& entry : snapshot.entries) entries.push_back(valuation_rate_to_value(entry));
  return entries;
}

ProfileResult<std::string> canonical(const Json& value) {
  auto bytes = canonical_json_bytes(value);
  if (!bytes) return profile_error(ProfileErrorKind::Corrupt);
  return std::move(*bytes);
}

}  // namespace

Json valuation_rate_to_value(const ValuationRate& rate) {
  Json value = Json::object();
  value["rig_id"] = rate.rig_id;
  value["currency"] = std::string(pricing_currency_text(rate.currency));
  value["native_rate"] = rate.native_rate;
  value["usd_per_day"] = rate.usd_per_day;
  return value;
}

ProfileStatus validate_valuation_snapshot(const ValuationSnapshot& snapshot) {
  const auto corrupt = [] { return profile_error(ProfileErrorKind::Corrupt); };
  if (snapshot.observed_at <= 0) return corrupt();
  if (!is_digest_text(snapshot.source_sha256)) return corrupt();
  if (snapshot.entries.size() > kMaxValuationEntries) return corrupt();
  std::uint64_t previous_rig = 0;
  std::size_t previous_currency = 0;
  bool first = true;
  for (const auto& entry : snapshot.entries) {
    BW_TRY(auto rig, parse_rig_number(entry.rig_id));
    if (!parse_fixed18_decimal(entry.native_rate) || !parse_fixed18_decimal(entry.usd_per_day)) return corrupt();
    // The enum value serves as the sort rank, and one outside the five is refused before it is
    // compared.
    const auto currency = static_cast<std::size_t>(entry.currency);
    if (currency >= kPricingCurrencyCount) return corrupt();
    // Strict order also rules out duplicates: rig 7 with currency 1 may be followed by rig 7 with
    // currency 2 or by rig 8 with currency 0, but a second rig 7 with currency 1 is Corrupt.
    if (!first && !(rig > previous_rig || (rig == previous_rig && currency > previous_currency))) {
      return corrupt();
    }
    first = false;
    previous_rig = rig;
    previous_currency = currency;
  }
  return Ok<ProfileError>();
}

ProfileResult<std::string> valuation_snapshot_digest(const ValuationSnapshot& snapshot) {
  Json value = Json::object();
  // The domain is hashed but not stored, so hashing the same fields without it gives another
  // digest.
  value["domain"] = std::string(kSnapshotDomain);
  value["observed_at"] = snapshot.observed_at;
  value["source_sha256"] = snapshot.source_sha256;
  value["entries"] = entries_value(snapshot);
  BW_TRY(auto bytes, canonical(value));
  return sha256_hex(bytes);
}

ProfileStatus check_valuation_snapshot(const ValuationSnapshot& snapshot) {
  // Field rules run first, so a malformed field is Corrupt and Binding is left for a snapshot
  // digest that is ill-formed or differs.
  BW_TRY_STATUS(validate_valuation_snapshot(snapshot));
  if (!is_digest_text(snapshot.snapshot_sha256)) return profile_error(ProfileErrorKind::Binding);
  BW_TRY(auto digest, valuation_snapshot_digest(snapshot));
  if (digest != snapshot.snapshot_sha256) return profile_error(ProfileErrorKind::Binding);
  return Ok<ProfileError>();
}

ProfileResult<std::string> valuation_document_bytes(const ValuationSnapshot& snapshot) {
  Json value = Json::object();
  value["observed_at"] = snapshot.observed_at;
  value["source_sha256"] = snapshot.source_sha256;
  value["entries"] = entries_value(snapshot);
  value["snapshot_sha256"] = snapshot.snapshot_sha256;
  return canonical(value);
}

ProfileStatus insert_valuation_snapshot(SqliteConnection& db, std::uint64_t generation,
                                        const ValuationSnapshot& snapshot) {
  BW_TRY_STATUS(check_valuation_snapshot(snapshot));
  BW_TRY(auto document, valuation_document_bytes(snapshot));
  const std::string document_sha256 = sha256_hex(document);
  // SQLite integers are signed 64-bit, so a larger generation could not be stored as itself.
  if (generation > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return profile_error(ProfileErrorKind::Overflow);
  }

  std::int64_t id = 0;
  {
    // Each statement lives in its own block, so it is destroyed before the next one is prepared.
    BW_TRY(auto next, db.statement(kNextValuationId));
    BW_TRY_STATUS(next.step_row());
    // Past the largest id SQLite's sum turns REAL: there is no next id.
    if (next.column_kind(0) == StatementUse::ColumnKind::Real) return profile_error(ProfileErrorKind::Overflow);
    BW_TRY(auto value, next.int64_column(0));
    if (value < 1) return profile_error(ProfileErrorKind::Overflow);
    id = value;
  }
  {
    BW_TRY(auto insert, db.statement(kInsertValuation));
    BW_TRY_STATUS(insert.bind_all(id, generation, snapshot.observed_at, bytes_of(document), document_sha256));
    BW_TRY_STATUS(insert.run());
  }
  AnchorRowState after;
  {
    // The digest is taken from the row as SQLite returns it, not from the values bound above, so
    // the anchor covers what was really stored.
    BW_TRY(auto read, db.statement(kReadValuation));
    BW_TRY_STATUS(read.bind(1, id));
    BW_TRY_STATUS(read.step_row());
    BW_TRY(auto digest, profile_row_digest(anchor_relation_name(AnchorRelation::ValuationSnapshots), read));
    after = AnchorRowState::row_with_id(id, digest, false);
  }
  return advance_open_anchor(db, generation, AnchorRelation::ValuationSnapshots, AnchorRowState::absent(), after);
}

}  // namespace bw
