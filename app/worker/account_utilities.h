#pragma once
// Small routines the account, pricing and storage code of the worker
// share. The six-hour sample series is app/presentation/rig_series.h.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/presentation/pricing_currency.h"
#include "profile/automation/automation_reads.h"

namespace bw {

struct RigCurrency {
  std::string rig_id;
  std::string currency;  // the code text
  friend bool operator==(const RigCurrency&, const RigCurrency&) = default;
};
struct RigCurrencyEntry {
  std::string rig_id;
  std::uint8_t currency = 0;  // the index of pricing_currency_code
};

// `found` when given; else the first record no entry matches (same rig and
// the code of the entry's index); none when all match or there are none.
std::optional<RigCurrency> find_unmatched_rig_currency(std::optional<RigCurrency> found,
                                                       const std::vector<RigCurrency>& records,
                                                       const std::vector<RigCurrencyEntry>& entries);

// The record when its entries name exactly `rig_ids`, in that order.
template <class Record>
std::optional<Record> verified_record_for_rigs(const std::optional<Record>& record,
                                               const std::vector<std::string>& rig_ids) {
  if (!record || record->rigs.size() != rig_ids.size()) return std::nullopt;
  for (std::size_t i = 0; i < rig_ids.size(); ++i) {
    if (record->rigs[i].rig_id != rig_ids[i]) return std::nullopt;
  }
  return record;
}

// Exactly 32 lowercase hex digits.
std::optional<std::string> is_lower_hex_32(std::string text);

template <class T>
void keep_first_value(std::optional<T>& slot, T value) {
  if (!slot) slot = std::move(value);
}

bool take_text_equals(std::optional<std::string> text, std::string_view expected);

bool automation_enabled_of(std::optional<AutomationHead> head);

// The base joined with one plain child name; none for an empty name, "."
// or "..", or a name with a separator, which would leave the base (an
// absolute one would replace it).
std::optional<std::filesystem::path> join_child_path(const std::filesystem::path& base, std::string child);

// What the account tick kept of the automation's readiness: the rig list
// and four flags.
struct AutomationReadiness {
  std::optional<std::vector<std::string>> rig_ids;
  bool first = false;
  bool second = false;
  std::uint8_t third = 0;
  bool strict = false;  // handed on as the strictness of the steps
};
// The record only when its first two flags are clear, its third is 1 and
// its fourth set, its rigs are the shared rigs, the worker is not stopping
// and the session is valid for those rigs.
std::optional<AutomationReadiness> keep_current_automation_readiness(
    std::optional<AutomationReadiness> record, const std::optional<std::vector<std::string>>& shared_rigs,
    bool stopping, const std::function<bool(const std::vector<std::string>&)>& session_valid_for_rigs);

}  // namespace bw
