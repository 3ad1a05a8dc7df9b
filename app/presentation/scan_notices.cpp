/*
 * Sorts scan failures into a retry with a wait or a final notice with a class, and decides whether
 * a saved read may be checked by status. describe_snapshot_wait works from the error alone.
 * describe_snapshot_request_changed first asks saved_read_wait whether the failure calls for a
 * check, then loads the saved record as text and compares it with the expected text. The two paths
 * classify the same error separately, so a new failure case has to be considered in both.
 */
#include "app/presentation/scan_notices.h"

#include <algorithm>

#include "app/interfaces/window_texts.h"
#include "core/json/compact_writer.h"
#include "platform/time/local_time_texts.h"

namespace bw {
namespace {

constexpr std::string_view kSavedHistoryNeedsAttention = "Saved snapshot history needs attention.";

SnapshotNotice retry(std::uint64_t wait, std::string text) {
  return SnapshotNotice{true, wait, 0, std::move(text)};
}
SnapshotNotice final_notice(std::uint8_t cls, std::string text) {
  return SnapshotNotice{false, 0, cls, std::move(text)};
}

// The wait before a status check of a saved read; none when the failure
// does not call for one.
std::optional<std::uint64_t> saved_read_wait(const SnapshotScanError& error) {
  using Case = SnapshotScanError::Case;
  // This differs on purpose-relevant cases from describe_snapshot_wait: Stopped and
  // PreviousReadAwaiting are final notices there, but give a one-second wait here because a status
  // check resends nothing.
  switch (error.failure) {
    case Case::Profile:
      if (error.profile.kind == ProfileErrorKind::ProviderWait)
        return std::max<std::uint64_t>(error.profile.seconds, 1);
      return std::nullopt;
    case Case::SignedExchange:
      switch (error.exchange.kind) {
        case SignedExchangeErrorKind::Transport:
          if (error.exchange.transport.kind == TransportErrorKind::Unavailable) {
            // A reported delay of 0 becomes 1, so the status check does not follow at once.
            return std::max<std::uint64_t>(error.exchange.transport.retry_after_seconds, 1);
          }
          return std::nullopt;
        case SignedExchangeErrorKind::Busy:
          return 30;
        case SignedExchangeErrorKind::Stopped:
          return 1;
        default:
          return std::nullopt;
      }
    case Case::PreviousReadAwaiting:
      return 1;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string signed_exchange_error_text(const SignedExchangeError& error) {
  switch (error.kind) {
    case SignedExchangeErrorKind::Transport:
      return "Transport(" + transport_error_text(error.transport) + ")";
    case SignedExchangeErrorKind::InvalidSignedReply:
      return "InvalidSignedReply";
    case SignedExchangeErrorKind::InvalidLocalState:
      return "InvalidLocalState";
    case SignedExchangeErrorKind::Busy:
      return "Busy";
    case SignedExchangeErrorKind::Stopped:
      return "Stopped";
  }
  // Reached only if kind holds a value outside its enumerators; the switch has no default but the
  // function must still return.
  return "Stopped";
}

// The prefix is put in front of the text unchanged, so the caller supplies any separator it wants.
SnapshotNotice describe_snapshot_wait(std::string_view prefix, const SnapshotScanError& error) {
  const std::string p(prefix);
  using Case = SnapshotScanError::Case;
  switch (error.failure) {
    case Case::Profile:
      if (error.profile.kind == ProfileErrorKind::ProviderWait) {
        return retry(error.profile.seconds, p + std::string(kBudgetWaitOpening) +
                                                format_duration(error.profile.seconds) + "). No read was resent.");
      }
      return final_notice(2, p + "Snapshot local-state verification failed (" +
                                 profile_error_display_text(error.profile) + "). No price was changed.");
    case Case::SignedExchange: {
      const SignedExchangeError& e = error.exchange;
      // The retry cases are tested before the general ones. An Unavailable transport error that
      // fell through would end as a final notice of class 1 instead of being retried.
      if (e.kind == SignedExchangeErrorKind::Transport && e.transport.kind == TransportErrorKind::Unavailable) {
        return retry(std::max<std::uint64_t>(e.transport.retry_after_seconds, 1),
                     p + "Snapshot connection delayed. No read was resent.");
      }
      if (e.kind == SignedExchangeErrorKind::Busy) {
        return retry(30, p + "Another account request is still finishing. No read was resent.");
      }
      // Only these two denial reasons mean the service lacks the feature; another denial falls
      // through to the general text below, which names the reason.
      if (e.kind == SignedExchangeErrorKind::Transport && e.transport.kind == TransportErrorKind::Denied &&
          (e.transport.reason == DenialReason::EndpointUnavailable ||
           e.transport.reason == DenialReason::ServiceDisabled)) {
        return final_notice(1, p + "The account service has not enabled verified price snapshots yet. Last-known "
                                   "values are retained.");
      }
      // Any transport failure left here is class 1. InvalidSignedReply, InvalidLocalState and
      // Stopped are class 2, since Busy has already returned.
      const std::uint8_t cls = e.kind == SignedExchangeErrorKind::Transport ? 1 : 2;
      return final_notice(cls, p + "Snapshot connection verification failed (" + signed_exchange_error_text(e) +
                                   "). No price was changed.");
    }
    case Case::OtherRead:
      return final_notice(2, p + "The snapshot could not be verified. Last-known values and pending history are "
                                 "retained; no price was changed.");
    case Case::PreviousReadAwaiting:
      return final_notice(3, p + "A previous read is awaiting verification. Check its result before starting a new "
                                 "scan.");
    case Case::SavedScanNotCurrent:
      return final_notice(2, p + "The scan was saved but is no longer current. Refresh to request new data.");
    case Case::SavedSnapshotDiffers:
      return final_notice(2, p + "The saved snapshot and verified reply do not match. No price was changed.");
  }
  return final_notice(2, p + "The snapshot could not be verified. Last-known values and pending history are "
                             "retained; no price was changed.");
}

SavedReadText read_snapshot_context_pending(const ContextPendingLoader& load) {
  auto loaded = load();
  // The outer result tells whether loading worked and the inner optional whether a record exists.
  // A failed load must not look like an absent record, or the caller would report NotApplicable.
  if (!loaded) return SavedReadText{std::nullopt, std::string(kSavedHistoryNeedsAttention)};
  if (!loaded->has_value()) return {};
  CompactWriter writer;
  write_context_pending_json(writer, **loaded);
  auto text = writer.take();
  // A record that cannot be written as text is reported like a failed load, since there is nothing
  // to compare.
  if (!text) return SavedReadText{std::nullopt, std::string(kSavedHistoryNeedsAttention)};
  return SavedReadText{std::string(text->view()), std::nullopt};
}

SavedReadCheck describe_snapshot_request_changed(const ContextPendingLoader& load,
                                                 const std::optional<std::string>& expected,
                                                 const SnapshotScanError& error, std::string_view prefix) {
  const auto wait = saved_read_wait(error);
  // Decided before the loader runs, so a failure that calls for no status check never reads the
  // saved record.
  if (!wait) return {};
  const SavedReadText saved = read_snapshot_context_pending(load);
  if (saved.failure) return SavedReadCheck{SavedReadCheck::Kind::Failure, 0, 2, *saved.failure};
  if (!saved.text) return {};
  // Without an expected text, whichever record is saved is accepted. With one, the whole strings
  // must match, so the expected text has to be in the same compact form that
  // read_snapshot_context_pending produces.
  if (!expected || *expected == *saved.text) {
    return SavedReadCheck{
        SavedReadCheck::Kind::CheckStatus, *wait, 0,
        std::string(prefix) + "The exact saved read will be checked by status without resending collection."};
  }
  return SavedReadCheck{SavedReadCheck::Kind::Failure, 0, 2,
                        "The saved snapshot request changed unexpectedly. Recovery is required."};
}

}  // namespace bw
