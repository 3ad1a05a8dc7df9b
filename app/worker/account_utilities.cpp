/*
 * Stateless checks on optional values, rig lists and path names; most hand the accepted value
 * back, or nothing, so a caller tests and takes it in one step.
 */
#include "app/worker/account_utilities.h"

#include <algorithm>

#include "core/util/hex.h"

namespace bw {

std::optional<RigCurrency> find_unmatched_rig_currency(std::optional<RigCurrency> found,
                                                       const std::vector<RigCurrency>& records,
                                                       const std::vector<RigCurrencyEntry>& entries) {
  if (found) return found;
  for (const RigCurrency& record : records) {
    const bool matched = std::any_of(entries.begin(), entries.end(), [&](const RigCurrencyEntry& e) {
      // An index that yields no code matches nothing, so its record can still be returned as
      // unmatched.
      const auto code = pricing_currency_code(e.currency);
      return e.rig_id == record.rig_id && code && *code == record.currency;
    });
    if (!matched) return record;
  }
  return std::nullopt;
}

std::optional<std::string> is_lower_hex_32(std::string text) {
  if (!is_lower_hex(text, 32)) return std::nullopt;
  return text;
}

bool take_text_equals(std::optional<std::string> text, std::string_view expected) {
  // An absent text equals nothing, not even an empty `expected`.
  return text && *text == expected;
}

bool automation_enabled_of(std::optional<AutomationHead> head) { return head && head->enabled; }

std::optional<std::filesystem::path> join_child_path(const std::filesystem::path& base, std::string child) {
  // ".." is refused only as the whole name: "a..b" passes, "a/b" does not. A NUL would cut the
  // name short in a C-string system call.
  if (child.empty() || child == "." || child == ".." || child.find('/') != std::string::npos ||
      child.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return base / std::move(child);
}

std::optional<AutomationReadiness> keep_current_automation_readiness(
    std::optional<AutomationReadiness> record, const std::optional<std::vector<std::string>>& shared_rigs,
    bool stopping, const std::function<bool(const std::vector<std::string>&)>& session_valid_for_rigs) {
  if (!record || record->first || record->second || record->third != 1 || !record->strict) return std::nullopt;
  // Two absent lists compare equal, so `shared_rigs` is tested itself before the dereference
  // below. Order counts: {a, b} differs from {b, a}.
  if (record->rig_ids != shared_rigs || stopping || !shared_rigs) return std::nullopt;
  // An empty callback counts as an invalid session; calling it would throw.
  if (!session_valid_for_rigs || !session_valid_for_rigs(*shared_rigs)) return std::nullopt;
  return record;
}

}  // namespace bw
