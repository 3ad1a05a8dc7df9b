#include "app/account/rigs/listing_scan.h"

#include <optional>
#include <utility>

#include "app/worker/rig_readiness.h"
#include "core/context/context_challenge.h"
#include "profile/operations/context/context_operations.h"

namespace bw {
namespace {

struct Step {
  ScanOutcome outcome;
  std::string_view text;
};

Step failed(std::string_view text) { return {ScanOutcome{ScanResult::Failed, 0}, text}; }

// Steps 2 to 11 of the scan: the first that ends it gives its outcome and
// sentence.
Step run_checks(ListingScanParts& parts, const std::vector<std::string>& rig_ids, bool status_only) {
  parts.session.snapshot.reset();
  auto pending = load_context_pending(parts.handle);
  if (!pending) return failed(kScanHistoryAttentionText);
  if (!parts.session.client) return failed(kScanSignInText);
  if (*pending) return failed(kScanExchangeUnavailableText);
  if (status_only) return {ScanOutcome{ScanResult::NothingGathered, 0}, kScanNothingAwaitingText};

  auto scope = collect_exact_rig_scope(parts.account, rig_ids);
  if (!scope) return failed(kScanSelectEligibleText);
  const auto& verification = parts.account.verified_context;
  if (!verification) return failed(kScanVerificationRequiredText);
  auto state = parts.handle.read_profile_snapshot();
  if (!state) return failed(kScanProfileAttentionText);
  const std::optional<std::string>& account = state->snapshot.account_id;
  if (!account || *account != verification->account_id) return failed(kScanSameAccountText);
  auto inputs = new_context_challenge_inputs(verification->account_id, verification->grant_id,
                                             verification->provider_userid, std::move(*scope));
  if (!inputs) return failed(kScanScopeInvalidText);
  return failed(kScanExchangeUnavailableText);
}

}  // namespace

ScanOutcome scan_listing_snapshots(ListingScanParts& parts, const std::vector<std::string>& rig_ids,
                                   bool status_only) {
  if (parts.stop.load() || parts.cancel.load()) return ScanOutcome{ScanResult::Failed, 0};
  const Step step = run_checks(parts, rig_ids, status_only);
  SharedStatusCell& shared = *parts.account.shared_status;
  shared.update([&](SharedStatus& s) { s.status_text = std::string(step.text); });

  // The pending-read flag follows the profile after every scan.
  auto pending = load_context_pending(parts.handle);
  if (!pending) {
    parts.session.snapshot.reset();
    shared.update([](SharedStatus& s) { s.status_text = std::string(kScanEndFailedText); });
    return ScanOutcome{ScanResult::Failed, 0};
  }
  set_pending_read(parts.session, account_context_of(parts.account), pending->has_value());
  return step.outcome;
}

}  // namespace bw
