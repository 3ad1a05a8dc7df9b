#pragma once
// The store side of the crash suite: a customer store whose profile row
// keeps the document (so that the journal head survives a process that
// dies), and the writes of the journal road, each one profile write in its
// own committed transaction through the store's write frame. This
// header names no profile document or mutation type, so that it can sit
// beside the service-record fixtures of the road.

#include <cstdint>
#include <string>
#include <vector>

#include "core/pricing/pending.h"
#include "core/protocol/verified_reply.h"
#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/price_journal/head/price_execution_append.h"
#include "profile/store/database/customer_database.h"
#include "profile/open_profile/load/profile_state.h"

namespace bw::crash_test {

// What one committed write left: the generation and the replayed executions.
struct RoadWrite {
  std::uint64_t generation = 0;
  std::vector<OpenPriceExecution> executions;
};

// The generation of a prepared store, its journal started.
inline constexpr std::uint64_t kStartedGeneration = 1;

// customer.sqlite3 in `folder`: the native tables, a new profile document
// of the test installation, and the price journal started under a genesis
// head. Fails the calling test when any step fails.
void prepare_store(const std::string& folder);
// The same store before its price journal starts: no head, no execution
// tables.
void prepare_store_without_journal(const std::string& folder);

// The admission every road store is opened with: the test installation and
// the road's user protection.
ProfileAdmission road_admission();

// Signs the append for the journal after the stored head and writes it.
ProfileResult<RoadWrite> append_phase(CustomerDatabase& store, PriceExecutionAppend append);
ProfileResult<RoadWrite> record_pricing_request(CustomerDatabase& store, const Pending& pending);
// Completes a stored request with the service's checked reply.
ProfileResult<RoadWrite> complete_pricing_request(CustomerDatabase& store, const Pending& pending,
                                                  const VerifiedPricingReply& reply);

// The whole store verified as every write verifies it before COMMIT.
ProfileResult<std::vector<OpenPriceExecution>> verify_store(CustomerDatabase& store);

std::uint64_t stored_generation(CustomerDatabase& store);

// For stores filled straight through the table statements: the journal head
// and generation of the verified profile, and their rewrite in the profile
// row inside the caller's transaction (the tables are verified by the next
// load, not here).
struct JournalPosition {
  std::uint64_t generation = 0;
  JournalHead head;
};
ProfileResult<JournalPosition> read_journal_position(CustomerDatabase& store);
ProfileStatus rewrite_journal_position(CustomerDatabase& store, std::uint64_t expected_generation,
                                       const JournalPosition& position);
std::int64_t pricing_rows(CustomerDatabase& store, bool completed_only);

}  // namespace bw::crash_test
