#pragma once
// What a read of the price executions answered (an error kind, or the
// executions) and the property the replay differentials check: the fast
// answer equals the full one, field by field.

#include <optional>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/price_journal/tables/price_execution_list.h"
#include "profile/profile_error.h"

namespace bw::fuzz {

struct SeenExecutions {
  std::optional<ProfileErrorKind> error;
  std::vector<OpenPriceExecution> executions;
};

inline SeenExecutions seen_of(ProfileResult<PriceExecutionList> read) {
  if (!read) return {read.error().kind, {}};
  return {std::nullopt, read->copy()};
}

inline void check_same(const SeenExecutions& fast, const SeenExecutions& full) {
  FUZZ_CHECK(fast.error == full.error);
  if (fast.error) return;
  FUZZ_CHECK(fast.executions.size() == full.executions.size());
  for (std::size_t i = 0; i < fast.executions.size(); ++i) {
    const OpenPriceExecution& x = fast.executions[i];
    const OpenPriceExecution& y = full.executions[i];
    FUZZ_CHECK(x.kind == y.kind && x.state == y.state && x.key_hash == y.key_hash && x.rig_id == y.rig_id);
    FUZZ_CHECK(x.prepared == y.prepared && x.latest == y.latest && x.later == y.later);
  }
}

}  // namespace bw::fuzz
