#pragma once
// What a reopened store must show after a child died on the journal road:
// the whole store verifies, the generation, the stored service requests and
// the execution's state are those of the last committed step, and once the
// provider claim is recorded every write that could lead to a second send
// is refused and changes nothing. And the cells a statement selects from
// the reopened store or a sealed segment, for comparing whole tables.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profile/sqlite/sqlite_connection.h"
#include "profile/sqlite/sqlite_statement.h"
#include "profile/store/errors/fault_point.h"
#include "profile/tests/crash/journal_road.h"
#include "testing/fault_point_child.h"

namespace bw::crash_test {

using S = ExecutionState;

// Runs `body` in a child armed to die at `point`, and checks that it did.
inline void die_at(const char* point, const std::function<void()>& body) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    try {
      arm_fault_point(point);
      body();
    } catch (...) {
    }
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(killed_at_fault_point(status)) << "child status " << status;
}

struct Expected {
  std::uint64_t generation = kStartedGeneration;
  std::optional<ExecutionState> state;  // none: no execution yet
  std::int64_t pricing_rows = 0;
  std::int64_t completed_rows = 0;
};

// What the store must hold once the steps before `committed` have committed.
inline Expected expected_after(std::size_t committed) {
  const std::vector<RoadStep> road = listing_road();
  Expected e;
  e.generation = kStartedGeneration + committed;
  for (std::size_t i = 0; i < committed; ++i) {
    if (road[i].state) e.state = road[i].state;
    const std::string name = road[i].name;
    if (name == "claim request stored" || name == "settle request stored") ++e.pricing_rows;
    if (name == "settle reply stored") ++e.completed_rows;
  }
  return e;
}

inline std::optional<ProfileErrorKind> kind_of(const auto& result) {
  if (result.ok()) return std::nullopt;
  return result.error().kind;
}

inline std::uint64_t generation_of(CustomerDatabase& store) { return stored_generation(store); }

// Every write that could lead to a second send, tried on the reopened store:
// each is refused and leaves the store as it was.
inline void expect_no_second_send(CustomerDatabase& store, const OpenPriceExecution& execution) {
  const ListingWorld& w = road_world();
  const std::uint64_t generation = generation_of(store);
  // The send reservation's own demand: state 3 after a server claim that
  // was not recovered.
  EXPECT_EQ(kind_of(build_listing_provider_claim(execution, kHexD, 8, kRoadAt, road_signer())),
            ProfileErrorKind::Binding);
  // No not-sent end once the provider claim is recorded.
  const std::string post_claim =
      stage_test::sign_reply([&] {
        Json r = w.not_sent_reply(&w.claimed_not_sent, &kClaimId);
        r["request_id"] = std::string(pending_request_id(w.claimed_not_sent));
        return r;
      }())
          .dump();
  EXPECT_EQ(kind_of(build_not_sent_terminal(execution, w.claimed_not_sent, verified_reply(post_claim),
                                            kRoadAt, road_signer())),
            ProfileErrorKind::Binding);
  // The same phases signed past the builders reach the tables, which refuse
  // them: the provider claim cell is written once, and the not-sent end is
  // no state after a provider claim.
  struct Forced {
    const char* what;
    ExecutionPhase phase;
    const char* payload;
  };
  for (const Forced& f : {Forced{"second provider claim", ExecutionPhase::ProviderClaim, "provider"},
                          Forced{"not sent after the provider claim", ExecutionPhase::Terminal,
                                 "t_post_claim"},
                          Forced{"unanswered-claim not sent after the provider claim",
                                 ExecutionPhase::Terminal, "t_unanswered_claim"},
                          Forced{"not sent claim start", ExecutionPhase::ClaimStarted,
                                 "claim_not_sent"}}) {
    SCOPED_TRACE(f.what);
    auto append = sign_price_state_envelope(execution, f.phase, kRoadAt, w.payloads.at(f.payload),
                                            road_signer());
    ASSERT_TRUE(append.ok());
    EXPECT_TRUE(kind_of(append_phase(store, std::move(append).value())).has_value());
    EXPECT_EQ(generation_of(store), generation);
  }
  // No new execution for the rig while this one is open.
  PreparedListingExecutionV2 other = w.road.execution;
  other.execution_id = "execution-second-0001";
  auto second = build_prepared_listing_phase(other, kKeyHash, kRoadAt, road_signer());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(kind_of(append_phase(store, std::move(second).value())), ProfileErrorKind::Pending);
  EXPECT_EQ(generation_of(store), generation);
  auto after = verify_store(store);
  ASSERT_TRUE(after.ok());
  const OpenPriceExecution* same = find_execution(*after, kExecutionId);
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(same->state, execution.state);
  EXPECT_EQ(after->size(), 1U);
}

inline bool at_or_after_provider_claim(ExecutionState s) {
  return s == S::ProviderClaimRecorded || s == S::WriteOutcomeRecorded ||
         s == S::ReadbackRecorded || s == S::SettlementRecorded || s == S::WriteOutcomeUnknown;
}

// The fresh open after the child is gone, and every promise checked on it.
inline void expect_reopened(const std::string& folder, const Expected& e) {
  auto store = open_customer_database(folder);
  ASSERT_TRUE(store.ok());
  auto executions = verify_store(*store);
  ASSERT_TRUE(executions.ok()) << profile_error_debug_text(executions.error());
  EXPECT_EQ(generation_of(*store), e.generation);
  EXPECT_EQ(pricing_rows(*store, false), e.pricing_rows);
  EXPECT_EQ(pricing_rows(*store, true), e.completed_rows);
  const OpenPriceExecution* execution = find_execution(*executions, kExecutionId);
  if (!e.state) {
    EXPECT_EQ(execution, nullptr);
    return;
  }
  ASSERT_NE(execution, nullptr);
  EXPECT_EQ(execution->state, *e.state);
  if (at_or_after_provider_claim(execution->state)) {
    expect_no_second_send(*store, *execution);
  } else if (execution->state == S::ServerClaimRecorded) {
    // Nothing was sent: the send may still be reserved from here.
    EXPECT_TRUE(build_listing_provider_claim(*execution, kHexD, 7, kRoadAt, road_signer()).ok());
  }
}

inline std::size_t step_index(const char* name) {
  const std::vector<RoadStep> road = listing_road();
  for (std::size_t i = 0; i < road.size(); ++i) {
    if (std::string(road[i].name) == name) return i;
  }
  ADD_FAILURE() << "no step " << name;
  return 0;
}

// One cell a statement selected: its storage class and its bytes (TEXT and
// BLOB as stored, an INTEGER in decimal, empty for NULL and REAL).
struct SelectedCell {
  StatementUse::ColumnKind kind = StatementUse::ColumnKind::Null;
  std::string bytes;
};

// Every row `sql` selects, cell by cell; a statement that does not prepare
// or step fails the test with the rows read so far.
inline std::vector<std::vector<SelectedCell>> selected_rows(SqliteConnection& db, std::string_view sql) {
  std::vector<std::vector<SelectedCell>> rows;
  auto use = db.statement(sql);
  EXPECT_TRUE(use.ok()) << sql;
  if (!use) return rows;
  for (;;) {
    auto more = use->step();
    EXPECT_TRUE(more.ok()) << sql;
    if (!more || !*more) return rows;
    std::vector<SelectedCell>& row = rows.emplace_back();
    for (int c = 0; c < use->column_count(); ++c) {
      SelectedCell& cell = row.emplace_back();
      cell.kind = use->column_kind(c);
      if (cell.kind == StatementUse::ColumnKind::Integer) {
        cell.bytes = std::to_string(use->int64_column(c).value());
      } else if (cell.kind == StatementUse::ColumnKind::Text || cell.kind == StatementUse::ColumnKind::Blob) {
        auto raw = use->raw_bytes_column(c).value();
        cell.bytes.assign(reinterpret_cast<const char*>(raw.data()), raw.size());
      }
    }
  }
}

}  // namespace bw::crash_test
