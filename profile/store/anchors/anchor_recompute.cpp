#include "profile/store/anchors/anchor_recompute.h"

#include <string>



namespace bw {
namespace {

constexpr std::string_view kPricingPage =
    "SELECT request_id,prepared_generation,request,response,completed_generation FROM bw_native_pricing WHERE "
    "request_id>?1 ORDER BY request_id LIMIT 256";
constexpr int kPricingPageRows = 256;

ProfileStatus add_row(AnchorTotals& totals, AnchorRelation relation, const StatementUse& row) {
  auto digest = profile_row_digest(anchor_relation_name(relation), row);
  if (!digest) return Err{digest.error()};
  ++totals.row_count;
  totals.state_sum = add_digest_u256(totals.state_sum, *digest);
  const auto open_column = anchor_relation_open_column(relation);
  if (open_column && row.column_kind(*open_column) == StatementUse::ColumnKind::Null) {
    ++totals.open_count;
    totals.open_sum = add_digest_u256(totals.open_sum, *digest);
  }
  if (anchor_relation_has_id(relation)) {
    auto id = row.int64_column(0);
    if (!id) return Err{id.error()};
    if (*id > 0 && static_cast<std::uint64_t>(*id) > totals.high_water) {
      totals.high_water = static_cast<std::uint64_t>(*id);
    }
  }
  return Ok<ProfileError>();
}

}  // namespace

ProfileResult<AnchorTotals> pricing_anchor_from_rows(SqliteConnection& db) {
  AnchorTotals totals;
  std::string after;
  for (;;) {
    auto use = db.statement(kPricingPage);
    if (!use) return Err{use.error()};
    if (auto bound = use->bind(1, after); !bound) return Err{bound.error()};
    int rows = 0;
    for (;; ++rows) {
      auto row = use->step();
      if (!row) return Err{row.error()};
      if (!*row) break;
      if (auto added = add_row(totals, AnchorRelation::Pricing, *use); !added) return Err{added.error()};
      auto key = use->text_column(0);
      if (!key) return Err{key.error()};
      after = std::move(*key);
    }
    if (rows < kPricingPageRows) return totals;
  }
}

ProfileResult<AnchorTotals> recompute_anchor_totals(SqliteConnection& db, AnchorRelation relation) {
  auto use = db.statement(anchor_relation_scan(relation));
  if (!use) return Err{use.error()};
  AnchorTotals totals;
  for (;;) {
    auto row = use->step();
    if (!row) return Err{row.error()};
    if (!*row) return totals;
    if (auto added = add_row(totals, relation, *use); !added) return Err{added.error()};
  }
}

}  // namespace bw
