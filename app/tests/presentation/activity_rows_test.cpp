/*
 * Checks how describe_rig_status turns a HistoryState, a SharedStatus and a PricingView into one
 * list of keyed rows. Each test fills in just the fields its rule depends on and leaves the rest
 * at their defaults, so the rows it gets come from those fields. The first test looks rows up by
 * key, while the later ones index by position, because there the row count or order is itself
 * under test.
 */
#include "app/presentation/activity_rows.h"

#include <gtest/gtest.h>

namespace bw {
namespace {

// The result points into rows, so the vector must outlive it; null means no row has that key.
const HistoryRow* find(const std::vector<HistoryRow>& rows, const std::string& key) {
  for (const auto& row : rows) {
    if (row.key == key) return &row;
  }
  return nullptr;
}

TEST(ActivityRows, RigStateRowsByFlags) {
  struct Case {
    const char* name;
    bool controlled_held;
    bool observed;
    bool fresh;
    bool pending;
    const char* state;  // nullptr: no row
  };
  const Case cases[] = {
      {"controlled and observed fresh", true, true, true, false, "Fresh"},
      {"controlled and observed stale", true, true, false, false, "Stale"},
      {"controlled only", true, false, false, false, "Control active"},
      {"controlled but not held", false, false, false, false, nullptr},
      {"pending wins over control", true, false, false, true, "Pending"},
      {"pending wins over fresh", false, true, true, true, "Pending"},
  };
  for (const Case& c : cases) {
    HistoryState state;
    SharedStatus shared;
    // The rig is listed even when the flag is false, so "controlled but not held" proves that the
    // flag counts and not mere presence in the list.
    shared.controlled_rigs = {{"5", c.controlled_held}};
    if (c.observed) {
      shared.observation_rows.emplace_back();
      shared.observation_rows.back().rig_id = "5";
    }
    shared.observation_fresh = c.fresh;
    shared.observation_pending = c.pending;
    // Set in every case, so an empty completed field on an unobserved rig comes from the missing
    // observation row, not from a missing time.
    shared.observed_from = 1'700'000'000;
    const auto rows = describe_rig_status(state, shared, PricingView{});
    const HistoryRow* row = find(rows, "rig:5");
    if (!c.state) {
      EXPECT_EQ(row, nullptr) << c.name;
      // Expecting no row ends the case here, since the checks below dereference row.
      continue;
    }
    ASSERT_NE(row, nullptr) << c.name;
    EXPECT_EQ(row->state, c.state) << c.name;
    EXPECT_EQ(row->title, "Rig state");
    EXPECT_EQ(row->completed.empty(), !c.observed) << c.name;
  }
}

TEST(ActivityRows, CollectionInProgressRowsOnlyWhilePending) {
  HistoryState state;
  SharedStatus shared;
  // A rig id alone must give no row; the pending flag set below is what brings it out.
  shared.collection_rig_ids = {"9"};
  EXPECT_TRUE(describe_rig_status(state, shared, {}).empty());
  shared.observation_pending = true;
  const auto rows = describe_rig_status(state, shared, {});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].detail, "The exact signed listing observation is being collected.");
}

TEST(ActivityRows, MergesListsInOrderAndUpsertsByKey) {
  HistoryState state;
  state.open_execution_rows = {{"exec:1", "3", "Rig 3", "Price execution", "In progress", "d", ""}};
  state.pending_rows = {{"pending-price:r", "3", "Rig 3", "Pending pricing request", "Held", "p", ""}};
  state.rig_names = {{"3", "Shed"}};
  SharedStatus shared;
  shared.saved_controller_operations = {{"3", "op-a", "op-b"}};
  PricingView pricing;
  // Three entries make two rows: the second u1 keeps the first one's place ahead of u2 but brings
  // the detail for 3 instead of 0.
  pricing.unresolved_executions = {{"u1", "3", 0}, {"u2", "4", 1}, {"u1", "3", 3}};
  pricing.active_cycle_id = "cy";
  const auto rows = describe_rig_status(state, shared, pricing);
  std::vector<std::string> keys;
  for (const auto& row : rows) keys.push_back(row.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"exec:1", "pending-price:r", "controller:op-b:op-a", "unresolved:u1",
                                            "unresolved:u2", "active-cycle:cy"}));
  // The later execution of the same id replaced the earlier in place.
  EXPECT_EQ(rows[3].detail, "DOGE result is being reconciled before another provider write is allowed.");
  EXPECT_EQ(rows[2].rig_label, "Shed \u00b7 Rig 3");
  EXPECT_EQ(rows[5].state, "In progress");
}

}  // namespace
}  // namespace bw
