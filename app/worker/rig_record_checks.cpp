/*
 * Checks rig records against the current state and answers with the record itself, a flag or
 * nothing. The functions do not call one another and keep no state, so each answer rests on the
 * arguments and the check function passed in.
 */
#include "app/worker/rig_record_checks.h"

#include <algorithm>

namespace bw {

std::optional<RigCurrency> find_unmatched_rig_currency(std::optional<RigCurrency> found,
                                                       const std::vector<RigCurrency>& records,
                                                       const std::vector<RigCurrencyEntry>& entries) {
  if (found) return found;
  for (const RigCurrency& record : records) {
    // An index that has no code matches nothing. A record of rig r1 in BTC is returned as
    // unmatched when r1's entry gives LTC, even if rig r2 has an entry in BTC.
    const bool matched = std::any_of(entries.begin(), entries.end(), [&](const RigCurrencyEntry& e) {
      const auto code = pricing_currency_code(e.currency);
      return e.rig_id == record.rig_id && code && *code == record.currency;
    });
    if (!matched) return record;
  }
  return std::nullopt;
}

bool automation_enabled_of(std::optional<AutomationHead> head) { return head && head->enabled; }

std::optional<AutomationReadiness> keep_current_automation_readiness(
    std::optional<AutomationReadiness> record, const std::optional<std::vector<std::string>>& shared_rigs,
    bool stopping, const std::function<bool(const std::vector<std::string>&)>& session_valid_for_rigs) {
  if (!record || record->first || record->second || record->third != 1 || !record->strict) return std::nullopt;
  // Two absent lists compare equal, so the last test is still needed before shared_rigs is
  // dereferenced below.
  if (record->rig_ids != shared_rigs || stopping || !shared_rigs) return std::nullopt;
  // Calling an empty std::function throws, so a missing session check is treated as a failed one.
  if (!session_valid_for_rigs || !session_valid_for_rigs(*shared_rigs)) return std::nullopt;
  return record;
}

}  // namespace bw
