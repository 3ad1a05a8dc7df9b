#pragma once
// The summary every successful command ends with: the held snapshot's
// profile record, the pending controller operations in the shared status,
// and the pricing-controls view with its readiness. It only reads the
// profile.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/worker_state/pricing_readiness.h"
#include "app/worker/profile_worker.h"

namespace bw {

class ProfileHandle;

// What the summary takes of the account session.
struct SessionReadiness {
  bool credentials_present = false;
  bool public_feed_running = false;
  // The account session's step, at the generation the summary read, before
  // anything reads the session; its failure is the summary's. None: the
  // session is left as it is.
  std::function<StorageStatus(std::uint64_t generation)> account_session;
  // Scope authority of the newest saved policy: every rig of it has this
  // session's current controller lease and the held signed listing
  // snapshot, and Review's own rig choice can sign now. None: no authority.
  std::function<bool(const AutomationPolicy&)> scope_authority;
  // Asked only without scope authority: when every rig of the policy holds
  // its lease and signed listing, each complete bound's rig that cannot be
  // priced and why; empty otherwise. None: never asked.
  std::function<std::vector<UnpricedRig>(const AutomationPolicy&)> unpriced_scope;
  GrantLookup find_grant;  // none: no grant was looked up
  std::optional<std::string> preparation_progress;
  std::optional<std::uint64_t> preparation_due;  // Unix seconds
  std::optional<std::uint64_t> now;              // Unix seconds, when the clock reads
  // Why the finished price changes could not be archived, until a rotation succeeds.
  std::optional<std::string> rotation_failure;
  // Asked after the session's step: whether the account session is signed
  // in now. None: it is not.
  std::function<bool()> signed_in;
  // While the profile's customer.sqlite3 is older than the nonce store: the
  // sentence of the hold it puts on pricing until the owner answers.
  std::optional<std::string> older_database_hold;
};

// The first failing read is the result; what was written before it stays.
StorageStatus build_profile_readiness_summary(ProfileWorker& worker, ProfileHandle& handle,
                                              const SessionReadiness& session);

// No profile open: the no-profile pricing and history views, copied into
// the snapshot.
void build_no_profile_summary(ProfileWorker& worker);

}  // namespace bw
