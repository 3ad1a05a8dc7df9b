#pragma once
// The four writes of the owner-economics journal, one event each: the owner
// saved economics locally, a put to the service was prepared, the service
// answered that put, a get and its answer were observed. Each runs inside
// the profile's write transaction, after the frame has loaded and admitted
// the profile: it checks the caller's generation and the rig's state, signs
// the event with the journal's next head, and stores it. The frame then
// stores the new head in the profile document, advances the generation and
// commits, or rolls everything back on any failure.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/economics/owner_economics.h"
#include "core/economics/pending_economics.h"
#include "core/json/json.h"
#include "core/protocol/installation_signer.h"
#include "profile/economics/economics_journal.h"
#include "profile/economics/economics_records.h"
#include "profile/profile_error.h"

namespace bw::economics {

// What a write receives of its frame: the profile as loaded (economics head
// and store generation), the generation its caller read, the installation's
// verifier and its signing key.
struct EconomicsWriteFrame {
  EconomicsSnapshot loaded;
  std::uint64_t expected_generation = 0;
  const InstallationVerifier& verifier;
  const Ed25519KeyPair& signing_key;
};

// The records stored, and the economics head and generation the profile
// holds once the frame commits.
struct EconomicsWrite {
  SignedEconomicsRecords records;
  EconomicsSnapshot committed;
};

struct ObservedGetWrite {
  EconomicsWrite write;
  RigEconomicsState state;  // the reported rig's, read after the write
};

// The service's reply: its bytes as received and their parsed object.
struct EconomicsReply {
  std::span<const std::uint8_t> bytes;
  const Json& value;
};

// Every write first: the expected generation must be the loaded one
// (Conflict) and below 2^53 - 1 (Overflow).

// LocalSet of `owner_economics` for `rig_id` at the next local revision.
ProfileResult<EconomicsWrite> append_local_economics(SqliteConnection& db, const EconomicsWriteFrame& frame,
                                                     const OwnerEconomicsWire& owner_economics,
                                                     std::string_view rig_id, std::uint64_t now);

// PreparedPut of a new put while the rig has no open put (Pending) and has
// locally saved economics (Binding).
ProfileResult<EconomicsWrite> append_prepared_economics_put(SqliteConnection& db, const EconomicsWriteFrame& frame,
                                                            const PendingEconomics& request, std::uint64_t now);

// CompletedPut of the rig's open put (none: Pending; another request:
// Conflict) with the service head of the reply, which must carry a revision
// (Binding).
ProfileResult<EconomicsWrite> append_completed_economics_put(SqliteConnection& db, const EconomicsWriteFrame& frame,
                                                             const PendingEconomics& request,
                                                             const EconomicsReply& reply, std::uint64_t now);

// ObservedGet of a get request (another operation: Binding) and its reply,
// with the state of `report_rig_id` after the write (none: Binding).
ProfileResult<ObservedGetWrite> append_observed_economics_get(SqliteConnection& db, const EconomicsWriteFrame& frame,
                                                              const PendingEconomics& request,
                                                              const EconomicsReply& reply, std::uint64_t now,
                                                              std::string_view report_rig_id);

}  // namespace bw::economics
