// The shared execution list: holders share one list and its rows; a writer
// builds its next list from the shared rows, replacing only the rows it
// changes, and nothing it does reaches the other holders.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "profile/price_journal/tables/price_execution_list.h"
#include "profile/tests/price_journal/tables/price_execution_list_test_peer.h"

namespace bw {
namespace {

// Checks the list through a fixture of three rows whose one-character rig ids differ, so a row's
// identity and position can be read from its id alone. One test rewrites a copy row by row and
// compares pointers through the test peer; the other covers iteration and the empty list.
PriceExecutionList three_executions() {
  std::vector<OpenPriceExecution> list(3);
  list[0].rig_id = "1";
  list[1].rig_id = "2";
  list[2].rig_id = "3";
  return PriceExecutionList(std::move(list));
}

TEST(PriceExecutionList, ANextListSharesTheRowsItDoesNotChangeAndLeavesTheKeptListAsItWas) {
  const PriceExecutionList kept = three_executions();
  PriceExecutionList holder = kept;
  // Sharing must hold at the start, or the later check that the lists have parted would prove
  // nothing.
  ASSERT_TRUE(PriceExecutionListTestPeer::shares_with(holder, kept));

  PriceExecutionList::Rows rows = holder.rows();
  // The row object is const and still held by `kept`, so the edit goes into a copy that then takes
  // over slot 1.
  OpenPriceExecution changed = *rows[1];
  changed.rig_id = "9";
  rows[1] = std::make_shared<const OpenPriceExecution>(std::move(changed));
  OpenPriceExecution added;
  added.rig_id = "4";
  rows.push_back(std::make_shared<const OpenPriceExecution>(std::move(added)));
  holder = PriceExecutionList(std::move(rows));

  EXPECT_FALSE(PriceExecutionListTestPeer::shares_with(holder, kept));
  EXPECT_TRUE(PriceExecutionListTestPeer::shares_row_with(holder, kept, 0));
  EXPECT_FALSE(PriceExecutionListTestPeer::shares_row_with(holder, kept, 1));
  EXPECT_TRUE(PriceExecutionListTestPeer::shares_row_with(holder, kept, 2));
  // Equal addresses show that indexing refers into the shared row rather than to a copy.
  EXPECT_EQ(&holder[2], &kept[2]);
  ASSERT_EQ(holder.size(), 4u);
  EXPECT_EQ(holder[1].rig_id, "9");
  EXPECT_EQ(holder.back().rig_id, "4");
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[1].rig_id, "2");

  // A copy is the caller's own.
  auto own = kept.copy();
  own[0].rig_id = "8";
  EXPECT_EQ(kept.front().rig_id, "1");
  // Rows 0 and 2 are still common to both lists here, so clearing may drop only this holder's
  // references.
  holder.clear();
  EXPECT_EQ(kept.size(), 3u);
}

TEST(PriceExecutionList, IteratesTheExecutionsInOrder) {
  const PriceExecutionList list = three_executions();
  std::string seen;
  for (const OpenPriceExecution& e : list) seen += e.rig_id;
  EXPECT_EQ(seen, "123");
  const auto found = std::find_if(list.begin(), list.end(), [](const auto& e) { return e.rig_id == "3"; });
  EXPECT_EQ(found - list.begin(), 2);
  EXPECT_EQ(found->rig_id, "3");

  PriceExecutionList none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.begin(), none.end());
  EXPECT_TRUE(PriceExecutionList(std::vector<OpenPriceExecution>{}).empty());
  // The peer requires a non-null list, so two empty lists do not count as sharing even when both
  // pointers are null.
  EXPECT_FALSE(PriceExecutionListTestPeer::shares_with(none, PriceExecutionList{}));
}

}  // namespace
}  // namespace bw
