// The automation target marker read from a cycle's collection stage: an
// accepted marker names one of its own members, and a single-rig marker
// rewritten from its parsed fields reads back as the same target.
#include <string>

#include "app/pricing/cycle_records/automation_targets.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = bw::fuzz::as_text(data, size);
  auto target = bw::parse_automation_target(text);
  if (!target) return 0;
  FUZZ_CHECK(!target->members.empty());
  if (target->cohort_digest) return 0;
  bw::CycleStart start{"cycle-f", target->policy_digest, target->scope_digest, 0,
                       static_cast<std::int64_t>(target->stop_generation),
                       static_cast<std::int64_t>(target->selection_at)};
  if (start.stop_generation < 0) return 0;
  auto again = bw::build_single_target_marker(
      start, {target->rig_id, target->currency, target->order_digest, target->ordinal});
  FUZZ_CHECK(again.ok());
  auto reread = bw::parse_automation_target(
      std::string(again->document.begin(), again->document.end()));
  FUZZ_CHECK(reread && *reread == *target);
  return 0;
}
