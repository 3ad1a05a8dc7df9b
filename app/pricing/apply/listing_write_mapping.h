#pragma once
// The one table from the MRR client's listing-write result to the outcome
// the price journal records. The client's own names mislead here: its
// `Refused` (and `Cancelled`, `InvalidRequest`) mean the write was never
// sent, while an `Answered` reply is MRR refusing it. A write never sent
// proves nothing about MRR and is recorded as an unknown outcome, so it can
// never count as evidence of a refusal.
//
//   client result                        | outcome      | journal record
//   -------------------------------------+--------------+-------------------------------
//   Written                              | applied      | the write outcome as given
//   Answered (with its evidence)         | refused      | the write outcome as given
//   RateLimited (retry hint)             | rate-limited | failure kind 3 with the hint
//   Refused, Cancelled, InvalidRequest   | not sent     | failure kind 12 (unknown)
//   every other error                    | undetermined | failure kind 12 (unknown)

#include <cstdint>

#include "client/mrr/listing_write.h"
#include "client/mrr/mrr_result.h"
#include "profile/operations/pricing/price_execution_ops.h"

namespace bw {

enum class ListingWriteVerdict : std::uint8_t { Applied, Refused, RateLimited, NotSent, Undetermined };

struct MappedListingWrite {
  ListingWriteVerdict verdict = ListingWriteVerdict::Undetermined;
  ListingWriteReport report;
};

MappedListingWrite map_listing_write_result(const MrrResult<ListingWriteOutcome>& result);

}  // namespace bw
