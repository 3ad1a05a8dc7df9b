#pragma once
// Whether a journal's head agrees with the chain read back from its rows:
// the check rotation repeats on the copy it carries over.

#include <cstddef>
#include <map>
#include <set>
#include <string>

#include "profile/price_journal/head/journal_head.h"
#include "profile/price_journal/tables/journal_chain.h"

namespace bw::price_tables_detail {

bool journal_agrees(const JournalHead& head, const JournalChain& chain,
                    const std::map<std::string, PhaseDigests>& expected, std::size_t executions);
// The same for a chain and expectation that agreed before and have changed
// since only at the executions `changed` names: those are compared, the
// others are known equal, so a continued replay compares what changed.
bool journal_agrees_where_changed(const JournalHead& head, const JournalChain& chain,
                                  const std::map<std::string, PhaseDigests>& expected, std::size_t executions,
                                  const std::set<std::string>& changed);

}  // namespace bw::price_tables_detail
