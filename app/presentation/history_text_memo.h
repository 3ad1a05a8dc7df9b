#pragma once
// What the History lists' rows share while one rebuild formats them: the
// redacted texts that repeat across rows (operations, detail codes, rig
// ids), computed once per rebuild, and the row builders that use them.

#include <string>
#include <string_view>
#include <unordered_map>

#include "app/interfaces/history_records.h"
#include "app/presentation/history_source.h"
#include "app/presentation/cycle_outcome_names.h"
#include "app/interfaces/worker_views.h"

namespace bw {

// "Rig <id>", redacted; empty for no rig.
std::string plain_rig_label(std::string_view rig_id);
std::string humanize_code(std::string_view code);
std::string format_rig_label(std::string_view rig_id, const RigNames& names);

class TextMemo {
 public:
  const std::string& humanized(std::string_view code) {
    return get(humanized_, code, [](std::string_view c) { return humanize_code(c); });
  }
  const std::string& outcome_name(std::string_view code) {
    return get(outcomes_, code, [](std::string_view c) { return cycle_outcome_name(c); });
  }
  const std::string& rig_label(std::string_view rig_id) { return get(labels_, rig_id, plain_rig_label); }
  const std::string& named_label(std::string_view rig_id, const RigNames& names) {
    return get(named_, rig_id, [&names](std::string_view id) { return format_rig_label(id, names); });
  }

 private:
  template <typename Make>
  static const std::string& get(std::unordered_map<std::string, std::string>& cache, std::string_view key, Make make) {
    auto it = cache.find(std::string(key));
    if (it == cache.end()) it = cache.emplace(std::string(key), make(key)).first;
    return it->second;
  }
  std::unordered_map<std::string, std::string> humanized_, outcomes_, labels_, named_;
};

// With `writes`, the rigs whose price the cycle settled are named (by
// `names`, when given).
HistoryRow cycle_block(const AutomationHistoryRow& entry, TextMemo& memo, const CycleWrites* writes = nullptr,
                       const RigNames* names = nullptr);
HistoryRow pending_request_block(const PricingRow& pending, TextMemo& memo);
HistoryRow expired_readback_block(const PricingRow& exchange, TextMemo& memo);

}  // namespace bw
