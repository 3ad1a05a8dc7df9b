#pragma once
// The checks of the rig records the worker's account and pricing code
// share: a rig's pricing currency against its entries, a record's rig list,
// and the automation readiness the account tick kept.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/presentation/pricing_currency.h"
#include "profile/automation/tables/automation_reads.h"
#include "profile/price_journal/archive/sealed_byte_packing.h"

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

bool automation_enabled_of(std::optional<AutomationHead> head);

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
