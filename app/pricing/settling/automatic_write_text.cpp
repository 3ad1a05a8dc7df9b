/*
 * Words an automatic listing write for the status line, from a moment of the write or from a
 * failure met after it may have gone out. Small helpers hold the phrases the sentences share, so
 * rig, price and currency read alike throughout. The failure path first turns away executions with
 * no write out and failures that carry their own sentence, then chooses by failure kind and pairs
 * the sentence with the wait before the next try. An empty result means there is no sentence here
 * for that failure.
 */
#include "app/pricing/settling/automatic_write_text.h"

#include <cstdint>

#include "app/interfaces/window_texts.h"
#include "platform/time/local_time_texts.h"

namespace bw {
namespace {

// Without a currency the price stands alone, with no trailing space.
std::string price_text(std::string_view price, std::string_view currency) {
  std::string text(price);
  if (!currency.empty()) text.append(" ").append(currency);
  return text;
}

// Keep the shared opening, the duration and the closing parenthesis together: the window counts
// down a wait worded this way.
std::string automatic_budget_wait(std::uint64_t seconds) {
  return std::string(kBudgetWaitOpening) + format_duration(seconds) + ")";
}

// "The price change of rig 102 to 0.0000003876 BTC that automatic pricing sent"
std::string automatic_sent_change_text(const ListingWriteMoment& moment) {
  // Has no main verb; each caller adds one.
  return "The price change of rig " + moment.rig_id + " to " + price_text(moment.price, moment.currency) +
         " that automatic pricing sent";
}

// "rig 102's price change to 0.0000003876 BTC"
std::string automatic_change_text(std::string_view rig_id, std::string_view price, std::string_view currency) {
  return "rig " + std::string(rig_id) + "'s price change to " + price_text(price, currency);
}

// A sent write whose readback or settling did not complete this time.
std::string automatic_not_closed_sentence(const ListingWriteMoment& moment) {
  return automatic_sent_change_text(moment) +
         " is not settled yet: its readback or its settling with the pricing service did not complete, and it is "
         "tried again later; nothing is sent twice.";
}

// A sent write whose readback can close it only later, read again at
// `read_at`.
std::string automatic_read_again_sentence(const ListingWriteMoment& moment, std::uint64_t read_at) {
  return automatic_sent_change_text(moment) + " is not settled yet: its listing is read back again at " +
         format_local_minute_at_or_after(read_at) +
         ", and the change is closed from what it shows then; nothing is sent "
         "twice.";
}

// From the provider claim to the readback the write went out, or may have.
bool write_may_have_gone_out(const OpenPriceExecution& execution) {
  // An unknown outcome counts as possibly sent. A terminal state does not pass, because that write
  // is already closed.
  const ExecutionState state = execution.state;
  return execution.is_listing() && execution.listing != nullptr &&
         (state == ExecutionState::ProviderClaimRecorded || state == ExecutionState::WriteOutcomeRecorded ||
          state == ExecutionState::WriteOutcomeUnknown || state == ExecutionState::ReadbackRecorded);
}

}  // namespace

std::string automatic_write_moment_sentence(const ListingWriteMoment& moment) {
  const std::string change = automatic_change_text(moment.rig_id, moment.price, moment.currency);
  if (!moment.sent) {
    if (moment.wait_seconds == 0) return "Automatic pricing is sending " + change + " to MiningRigRentals.";
    return "Automatic pricing is about to send " + change + ". " + automatic_budget_wait(moment.wait_seconds) +
           " before sending it; nothing has been sent yet.";
  }
  // Only a known send is stated as fact; otherwise the owner reads that the change may have
  // reached the marketplace.
  const std::string opening = moment.known_sent
                                  ? "Automatic pricing sent " + change + " to MiningRigRentals."
                                  : automatic_sent_change_text(moment) + " may have reached MiningRigRentals.";
  if (moment.wait_seconds == 0) return opening + " Reading its listing back now; nothing is sent twice.";
  return opening + " " + automatic_budget_wait(moment.wait_seconds) +
         " before reading its listing back; nothing is sent twice.";
}

std::optional<PricingStepFailure> unsettled_write_failure(const ListingSendFailure& failure,
                                                          const OpenPriceExecution& execution, const Clock& clock) {
  // A listing that says what it awaits keeps its own sentence, so nothing is composed over it.
  if (!write_may_have_gone_out(execution) || !failure.waiting_sentence.empty()) return std::nullopt;
  // Built with no wait; the pacing branch below makes another moment because its sentence must
  // name the seconds.
  const ListingWriteMoment moment = readback_moment(execution, 0);
  if (failure.kind == ListingSendFailureKind::Store) {
    const StorageError* store = failure.store ? &*failure.store : nullptr;
    if (store == nullptr || store->kind != StorageErrorKind::Profile ||
        store->profile.kind != ProfileErrorKind::ProviderWait || store->profile.seconds == 0) {
      return std::nullopt;
    }
    // The same seconds go into the sentence and the retry, so a 7 second pacing wait is both told
    // and honoured as 7.
    return PricingStepFailure::sentence(
        automatic_write_moment_sentence(readback_moment(execution, store->profile.seconds)), store->profile.seconds);
  }
  const auto now = clock.unix_seconds();
  // The comparison keeps now plus the wait from wrapping around. An unreadable clock fails the
  // test as well, and then no time is promised.
  if (failure.kind == ListingSendFailureKind::LocalState && failure.not_before_seconds > 0 && now &&
      *now <= UINT64_MAX - failure.not_before_seconds) {
    return PricingStepFailure::sentence(automatic_read_again_sentence(moment, *now + failure.not_before_seconds),
                                        failure.not_before_seconds);
  }
  if (failure.kind == ListingSendFailureKind::Exchange || failure.kind == ListingSendFailureKind::Readback) {
    // The retry may be empty here, when neither the service nor the marketplace gave a wait.
    return PricingStepFailure::sentence(automatic_not_closed_sentence(moment), failure.retry_after());
  }
  // Reached by local-state failures without a usable time to read again.
  return std::nullopt;
}

std::string automatic_write_settled_sentence(std::string_view rig_id, std::string_view price,
                                             std::string_view currency) {
  return "Automatic pricing wrote and settled rig " + std::string(rig_id) + " at " + price_text(price, currency) + ".";
}

}  // namespace bw
