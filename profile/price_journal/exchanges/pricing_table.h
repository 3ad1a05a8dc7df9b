#pragma once
// bw_native_pricing: one row per signed exchange with the maker's pricing
// service. The exact `Pending` record is stored before it is sent, and the
// row is finished once by its signed completion; rows are never deleted.
// Every read decodes and verifies the row under the installation key and
// against the store generation. Everything runs on the caller's connection
// and, for a write, inside the caller's transaction: nothing here begins,
// commits or rolls back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pricing/pending.h"
#include "profile/profile_error.h"
#include "profile/side_records/pricing_completion.h"
#include "profile/signed_records/installation_verifier.h"
#include "profile/store/anchors/anchor_recompute.h"
#include "profile/store/anchors/open_anchors.h"

namespace bw {

// Whole-table lists and the table's lifetime size.
inline constexpr std::uint64_t kMaxPricingRows = 4'096;

// What the table reads of the verified profile: the installation verifier
// and the store generation (during a write, the generation it commits).
struct PricingSnapshot {
  InstallationVerifier verifier;
  std::uint64_t generation = 0;
};

// The five cells of one row as stored.
struct PricingRowCells {
  std::string request_id;
  std::int64_t prepared_generation = 0;
  std::vector<std::uint8_t> request;
  std::optional<std::vector<std::uint8_t>> response;
  std::optional<std::int64_t> completed_generation;
};

// A decoded row: the verified request and, once finished, its verified
// completion.
struct PricingRow {
  Pending pending;
  std::optional<PricingCompleted> completed;
};

// The table's CREATE statement, exactly as the customer schema lists it.
std::string_view pricing_table_sql();

ProfileResult<bool> require_pricing_table(SqliteConnection& db);

// The columns of the current row of a statement selecting the five columns
// in table order; another storage type is Database.
ProfileResult<PricingRowCells> read_pricing_cells(const StatementUse& row);

// Size bounds (Corrupt), the request verified under the installation key
// (Binding), then the request id, generations and completion (Binding, or
// the completion's own kind).
ProfileResult<PricingRow> decode_pricing_row(const PricingSnapshot& snapshot, const PricingRowCells& cells);

// None when the table or the row is absent.
ProfileResult<std::optional<PricingRow>> read_pricing_row(SqliteConnection& db, const PricingSnapshot& snapshot,
                                                          std::string_view request_id);
// The request of a row that exists and is still open; none otherwise.
ProfileResult<std::optional<Pending>> require_pricing_row(SqliteConnection& db, const PricingSnapshot& snapshot,
                                                          std::string_view request_id);

// The bytes to store for a request: written (Corrupt) and read back under
// the installation key (Binding).
ProfileResult<std::string> encode_verified_pricing_request(const PricingSnapshot& snapshot, const Pending& pending);

// The row's digest and open flag, as the pricing anchor counts it; a missing
// row is Database.
ProfileResult<AnchorRowState> read_pricing_row_digest(SqliteConnection& db, std::string_view request_id);

// A new open row at the snapshot's generation. The same request again writes
// nothing; the same id with other bytes is Conflict; a new row past the
// table's 4,096 is LimitReached (PricingRows).
ProfileStatus insert_pricing_request(SqliteConnection& db, const PricingSnapshot& snapshot, const Pending& pending);

// Finishes an open row with its completion, verified first. The same
// completion again writes nothing, another is Conflict; stored request bytes
// other than the request's are Binding; no row is Database.
ProfileStatus store_pricing_completion(SqliteConnection& db, const PricingSnapshot& snapshot, const Pending& pending,
                                       const PricingCompleted& completed);

// After every mutation and at every load: the pricing anchor not ahead of
// the store, the row invariants and generations, then the anchor's counts
// and sums against the rows (Binding).
ProfileStatus check_pricing_table(SqliteConnection& db, std::uint64_t generation);
ProfileStatus check_pricing_table_bounds(SqliteConnection& db, std::uint64_t generation);

// The anchor values recomputed from every row, each decoded on the way;
// without a snapshot any row is Binding.
ProfileResult<AnchorTotals> rebuild_pricing_anchor(SqliteConnection& db, const PricingSnapshot* snapshot);
// The bounds at the snapshot's generation, then the rebuild.
ProfileResult<AnchorTotals> verify_pricing_table(SqliteConnection& db, const PricingSnapshot& snapshot);

// Every open row's request in request_id order; more than 4,096 is Overflow.
ProfileResult<std::vector<Pending>> page_pending_pricing_requests(SqliteConnection& db,
                                                                  const PricingSnapshot& snapshot);
// Every finished row in (completed_generation, request_id) order, retired
// rows counted against the 4,096 but left out.
ProfileResult<std::vector<PricingRow>> page_pricing_history(SqliteConnection& db, const PricingSnapshot& snapshot);

}  // namespace bw
