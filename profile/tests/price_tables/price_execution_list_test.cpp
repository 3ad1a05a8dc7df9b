// The shared execution list: holders that share one vector see each
// other's list until one of them changes or takes it, which never reaches
// the others.

#include <gtest/gtest.h>

#include "profile/price_tables/price_execution_list.h"

namespace bw {
namespace {

// Each call builds a new vector and moves it in, so the returned list starts as the sole holder.
PriceExecutionList two_executions() {
  std::vector<OpenPriceExecution> list(2);
  list[0].rig_id = "1";
  list[1].rig_id = "2";
  return PriceExecutionList(std::move(list));
}

TEST(PriceExecutionList, ChangingOrTakingOneHoldersListLeavesTheOthersAsTheyWere) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because none of the lambdas captures anything.
    void (*change)(PriceExecutionList&);
  };
  const Case cases[] = {
      {"edit", [](PriceExecutionList& l) { l.edit()[0].rig_id = "9"; }},
      {"edit to empty", [](PriceExecutionList& l) { l.edit().clear(); }},
      {"take", [](PriceExecutionList& l) { std::move(l).take()[0].rig_id = "9"; }},
      {"clear", [](PriceExecutionList& l) { l.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PriceExecutionList kept = two_executions();
    PriceExecutionList holder = kept;
    // Sharing has to be real before the change; with two separate vectors the checks below would
    // pass without proving anything.
    ASSERT_TRUE(holder.shares_with(kept));
    c.change(holder);
    EXPECT_FALSE(holder.shares_with(kept));
    // Fatal, because two of the changes empty the list, and indexing `kept` would run out of
    // bounds if they had reached it.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].rig_id, "1");
    EXPECT_EQ(kept[1].rig_id, "2");
  }
}

TEST(PriceExecutionList, ASoleHolderChangesAndTakesItsListInPlace) {
  PriceExecutionList only = two_executions();
  // The element's address stands for the buffer: if edit() or take() copied the vector, the
  // element would live elsewhere and the comparisons below would fail.
  const OpenPriceExecution* where = &only[0];
  only.edit()[0].rig_id = "9";
  EXPECT_EQ(&only[0], where);
  std::vector<OpenPriceExecution> taken = std::move(only).take();
  EXPECT_EQ(&taken[0], where);
  EXPECT_EQ(taken[0].rig_id, "9");

  // A default-constructed list must be readable as an empty range, and edit() must still give it a
  // vector to grow.
  PriceExecutionList none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.begin(), none.end());
  none.edit().emplace_back();
  EXPECT_EQ(none.size(), 1u);
}

}  // namespace
}  // namespace bw
