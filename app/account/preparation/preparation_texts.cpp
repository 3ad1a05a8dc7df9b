#include "app/account/preparation/preparation_texts.h"

#include "core/util/saturating.h"
#include "platform/time/local_time_texts.h"

namespace bw {

std::string renewal_control_mismatch_text(std::string_view account_id) {
  return "The renewed rig verification for account " + std::string(account_id) +
         " no longer allows control of the exact rigs. Verify and confirm the current exact rigs before preparation "
         "continues.";
}

std::string acquire_wait_text(std::string_view rig_id, std::string_view why, const PriorLeaseRecord& lease,
                              std::optional<std::uint64_t> now) {
  // Appended piece by piece: GCC 12 at -O3 reports a false overflow in
  // "..." + std::string (GCC bug 105651), which fails a -Werror build.
  std::string text = "Rig ";
  text += rig_id;
  text += ": this computer does not hold its controller yet.";
  if (!why.empty()) {
    text += ' ';
    text += why;
  }
  const std::optional<std::uint64_t> last_lease_start = lease.known_start();
  if (!last_lease_start && lease.unrecorded_send) {
    // The database's own lease record ends before a send it lacks: that
    // send's lease may have been renewed since, and nothing here says when.
    text +=
        " A lease this computer held before it was closed keeps the rig at the service until it runs out, at most "
        "5 minutes after it was last renewed. This customer.sqlite3 is older than the price change sent to "
        "MiningRigRentals on " +
        format_local_datetime(*lease.unrecorded_send) +
        ", so when that lease was last renewed, and when it runs out, is not known here";
  } else if (last_lease_start) {
    // The window shows whole minutes: rounded up, the time stays a latest.
    const std::uint64_t end = saturating_add(*last_lease_start, kServiceLeaseLongestSeconds);
    const std::uint64_t shown = end % 60 == 0 ? end : saturating_add(end - end % 60, 60);
    // Once that time has passed the closed program's lease is no longer
    // what the step waits for: a time already past is never given as a
    // latest.
    if (now && *now >= end) {
      return text + " The lease this computer held before it was closed has run out at the service (by " +
             format_local_datetime(shown) +
             "); what is awaited now is the service handing the rig over, tried again when the retry countdown "
             "ends. No price request was sent.";
    }
    text +=
        " A lease this computer held before it was closed keeps the rig at the service until it runs out, at most "
        "5 minutes after it was last renewed, so by " +
        format_local_datetime(shown) + " at the latest";
  } else {
    text +=
        " A lease this computer held before it was closed keeps the rig at the service until it runs out, at most "
        "5 minutes after it was last renewed";
  }
  return text + "; taking control is tried again when the retry countdown ends. No price request was sent.";
}

std::string renew_wait_text(std::string_view rig_id, bool renewed, std::string_view why,
                            const std::optional<std::string>& next_rig) {
  // Appended piece by piece, as above (GCC bug 105651).
  std::string text = "Rig ";
  text += rig_id;
  if (!renewed) {
    text += ": its controller lease was not renewed.";
    if (!why.empty()) {
      text += ' ';
      text += why;
    }
    text += " Renewing it is tried again when the retry countdown ends";
  } else if (next_rig) {
    text += ": controller lease renewed. Rig ";
    text += *next_rig;
    text += "'s is renewed next, when the retry countdown ends";
  } else {
    text += ": controller lease renewed. The other rigs' control is checked again when the retry countdown ends";
  }
  return text + "; the listing snapshot follows once every lease is current. No price request was sent.";
}

}  // namespace bw
