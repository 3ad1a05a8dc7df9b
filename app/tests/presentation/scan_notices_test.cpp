/*
 * Checks what the user is told when a snapshot scan fails, and what happens to a read that was
 * already saved. The helpers build one error per failure case; describe_snapshot_wait turns it
 * into a notice, and describe_snapshot_request_changed combines it with the saved record, obtained
 * through a loader, to choose between a status check, a failure and no action. Texts are compared
 * in full, so a changed word in a notice fails here.
 */
#include "app/presentation/scan_notices.h"

#include <gtest/gtest.h>

namespace bw {
namespace {

// Ends in a colon and a space, because the notices append their sentence directly.
constexpr std::string_view kPrefix = "Collecting snapshot: ";

SnapshotScanError profile_failure(ProfileErrorKind kind, std::uint64_t seconds = 0) {
  SnapshotScanError e;
  e.failure = SnapshotScanError::Case::Profile;
  e.profile.kind = kind;
  e.profile.seconds = seconds;
  return e;
}

// The transport part matters for the Transport kind; the other kinds used here leave it at its
// default.
SnapshotScanError exchange(SignedExchangeErrorKind kind, TransportError transport = {}) {
  SnapshotScanError e;
  e.failure = SnapshotScanError::Case::SignedExchange;
  e.exchange = {kind, transport};
  return e;
}

// For cases that carry no further detail; the profile and exchange parts stay at their defaults.
SnapshotScanError plain(SnapshotScanError::Case c) {
  SnapshotScanError e;
  e.failure = c;
  return e;
}

TEST(ScanNotices, WaitNotices) {
  struct Case {
    SnapshotScanError error;
    SnapshotNotice notice;
  };
  const std::string p(kPrefix);
  // The rows that start with true ask for a wait, and their second value is its length: a provider
  // wait of 0 stays 0, an unavailable transport with 0 becomes 1, and a busy exchange gets 30.
  // Among the denials, ServiceDisabled has a sentence of its own, while AccessDenied falls to the
  // general one with the nested error spelled out.
  const Case cases[] = {
      {profile_failure(ProfileErrorKind::ProviderWait, 0),
       {true, 0, 0, p + "Waiting for the shared API budget or previous read to drain (0s). No read was resent."}},
      {exchange(SignedExchangeErrorKind::Transport, TransportError::unavailable(0)),
       {true, 1, 0, p + "Snapshot connection delayed. No read was resent."}},
      {exchange(SignedExchangeErrorKind::Busy),
       {true, 30, 0, p + "Another account request is still finishing. No read was resent."}},
      {profile_failure(ProfileErrorKind::Database),
       {false, 0, 2, p + "Snapshot local-state verification failed (profile_Database). No price was changed."}},
      // The display form carries what the kind carries.
      {profile_failure(ProfileErrorKind::ProviderReservationExpired, 30),
       {false, 0, 2,
        p + "Snapshot local-state verification failed (profile_ProviderReservationExpired(30)). No price was "
            "changed."}},
      {exchange(SignedExchangeErrorKind::Transport, TransportError::denied(DenialReason::ServiceDisabled)),
       {false, 0, 1,
        p + "The account service has not enabled verified price snapshots yet. Last-known values are retained."}},
      {exchange(SignedExchangeErrorKind::Transport, TransportError::denied(DenialReason::AccessDenied)),
       {false, 0, 1,
        p + "Snapshot connection verification failed (Transport(Denied(AccessDenied))). No price was changed."}},
      {exchange(SignedExchangeErrorKind::InvalidSignedReply),
       {false, 0, 2, p + "Snapshot connection verification failed (InvalidSignedReply). No price was changed."}},
      {plain(SnapshotScanError::Case::OtherRead),
       {false, 0, 2,
        p + "The snapshot could not be verified. Last-known values and pending history are retained; no price was "
            "changed."}},
      {plain(SnapshotScanError::Case::PreviousReadAwaiting),
       {false, 0, 3, p + "A previous read is awaiting verification. Check its result before starting a new scan."}},
      {plain(SnapshotScanError::Case::SavedSnapshotDiffers),
       {false, 0, 2, p + "The saved snapshot and verified reply do not match. No price was changed."}},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_snapshot_wait(kPrefix, c.error), c.notice) << c.notice.text;
}

TEST(ScanNotices, SavedReadCheck) {
  const ContextPending record{"d", "k", "r", "{}", "s"};
  // The comparison is on text, so member order and spacing count as well as the values. `stored`
  // is itself JSON but is carried as a string.
  const std::string saved = R"({"domain":"d","key_hash":"k","reservation":"r","stored":"{}","signature":"s"})";
  // Captures `record` by reference, so the record has to outlive the loader.
  ContextPendingLoader with_record = [&] { return ProfileResult<std::optional<ContextPending>>(record); };
  ContextPendingLoader none = [] { return ProfileResult<std::optional<ContextPending>>(std::nullopt); };
  ContextPendingLoader failing = [] {
    return ProfileResult<std::optional<ContextPending>>(profile_error(ProfileErrorKind::Corrupt));
  };
  EXPECT_EQ(read_snapshot_context_pending(with_record).text, saved);

  const auto wait0 = profile_failure(ProfileErrorKind::ProviderWait, 0);
  // Without an earlier text to compare, the saved record is accepted as it is.
  const auto check = describe_snapshot_request_changed(with_record, std::nullopt, wait0, kPrefix);
  EXPECT_EQ(check.kind, SavedReadCheck::Kind::CheckStatus);
  // The error's wait of 0 is raised to 1 here, whereas the notice for the same error keeps 0.
  EXPECT_EQ(check.wait_seconds, 1u);
  EXPECT_EQ(check.text,
            std::string(kPrefix) + "The exact saved read will be checked by status without resending collection.");
  // An earlier text equal to the saved record gives the same status check, here with a stopped
  // exchange in place of a provider wait.
  EXPECT_EQ(
      describe_snapshot_request_changed(with_record, saved, exchange(SignedExchangeErrorKind::Stopped), kPrefix).kind,
      SavedReadCheck::Kind::CheckStatus);

  // The error is the same as in the first check; only the differing earlier text turns the status
  // check into a failure. Its message comes without the prefix.
  const auto changed = describe_snapshot_request_changed(with_record, std::string("other"), wait0, kPrefix);
  EXPECT_EQ(changed, (SavedReadCheck{SavedReadCheck::Kind::Failure, 0, 2,
                                     "The saved snapshot request changed unexpectedly. Recovery is required."}));
  // No saved record means nothing to check, which is kept apart from a loader that fails: that one
  // gives a text of its own below.
  EXPECT_EQ(describe_snapshot_request_changed(none, std::nullopt, wait0, kPrefix).kind,
            SavedReadCheck::Kind::NotApplicable);
  EXPECT_EQ(describe_snapshot_request_changed(failing, std::nullopt, wait0, kPrefix).text,
            "Saved snapshot history needs attention.");
  // A failure that calls for no wait is not applicable, whatever is saved.
  EXPECT_EQ(
      describe_snapshot_request_changed(with_record, std::nullopt, plain(SnapshotScanError::Case::OtherRead), kPrefix)
          .kind,
      SavedReadCheck::Kind::NotApplicable);
}

}  // namespace
}  // namespace bw
