#include "app/account/preparation/preparation_texts.h"

#include "core/util/saturating.h"
#include "platform/time/local_time_texts.h"

namespace bw {

std::string renewal_control_mismatch_text(std::string_view account_id) {
  return "The renewed rig verification for account " + std::string(account_id) +
         " no longer allows control of the exact rigs. Verify and confirm the current exact rigs before preparation "
         "continues.";
}

std::string acquire_wait_text(std::string_view rig_id, std::string_view why,
                              std::optional<std::uint64_t> last_lease_start) {
  std::string text = "Rig " + std::string(rig_id) + ": this computer does not hold its controller yet.";
  if (!why.empty()) text += " " + std::string(why);
  text +=
      " A lease this computer held before it was closed keeps the rig at the service until it runs out, at most "
      "5 minutes after it was last renewed";
  if (last_lease_start) {
    // The window shows whole minutes: rounded up, the time stays a latest.
    const std::uint64_t end = saturating_add(*last_lease_start, kServiceLeaseLongestSeconds);
    const std::uint64_t shown = end % 60 == 0 ? end : saturating_add(end - end % 60, 60);
    text += ", so by " + format_local_datetime(shown) + " at the latest";
  }
  return text + "; taking control is tried again when the retry countdown ends. No price request was sent.";
}

}  // namespace bw
