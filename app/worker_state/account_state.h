#pragma once
// The account-session part of the worker's state that the rig controller
// and readiness code keeps: the leases this installation holds, the rigs
// whose control changed since the last verification, the verified rig
// context, the session's signed service client and the rigs' chart series.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/interfaces/rig_detail_records.h"
#include "app/interfaces/shared_status_cell.h"
#include "app/common/signed_service_client.h"
#include "core/util/clock.h"
#include "core/controller/lease_reply.h"

namespace bw {

// One lease held by this installation. It counts only while the wall clock
// is before the lease's end and the monotonic clock before the local
// deadline.
struct LiveController {
  LeaseReply lease;
  std::chrono::nanoseconds local_deadline{0};
};

// Where a held lease ends: the service grants control until
// `authority_until`. The reply's own `expires_at` (at most 30 s after it was
// issued) only bounds how long the reply may be acted on; taken as the
// lease's end, no lease would ever outlast the renewal margin. A verified
// reply's authority never ends before the reply expires.
inline std::uint64_t lease_end_of(const LeaseReply& lease) {
  return lease.authority_until > lease.expires_at ? lease.authority_until : lease.expires_at;
}

struct VerifiedRigEntry {
  std::string rig_id;
  std::string second;
  std::uint64_t generation = 0;
  std::uint64_t not_before = 0;       // Unix seconds
  std::uint8_t controller_state = 0;  // 0 and 1 allow a new lease
};
// Controller states 0 and 1 of a verified rig allow a new lease; 2 and above
// mean it is held elsewhere or draining.
inline bool allows_new_lease(const VerifiedRigEntry& rig) { return rig.controller_state <= 1; }


// The signed result of rig verification.
struct VerifiedRigContext {
  std::string account_id;
  std::string session_id;
  std::string grant_id;
  std::string provider_userid;
  std::uint64_t activation_epoch = 0;
  std::uint64_t expires_at = 0;  // Unix seconds
  // The keyed table of fresh proofs: rig ID to proof ID.
  std::vector<std::string> proof_rig_ids;
  std::vector<std::string> proof_ids;
  std::vector<VerifiedRigEntry> rigs;
};

struct AccountState {
  std::shared_ptr<SharedStatusCell> shared_status;
  const Clock* clock = nullptr;
  std::map<std::string, LiveController> live_controllers;
  std::set<std::string> stale_rig_ids;
  std::optional<VerifiedRigContext> verified_context;
  // When the published readiness stops being true by time alone (a lease
  // ends on either clock, the verification stops being fresh): the first
  // of each clock since the last readiness was published.
  std::optional<std::uint64_t> readiness_lapses_at;               // Unix seconds
  std::optional<std::chrono::nanoseconds> readiness_lapses_mono;  // monotonic
  std::unique_ptr<SignedServiceClient> client;  // none without an account session
  // The rigs' six-hour series, one sample per adopted listing snapshot.
  RigSeriesStore rig_series;
};

// A client exists and its session reports connected.
bool is_session_connected(const AccountState& account);

}  // namespace bw
