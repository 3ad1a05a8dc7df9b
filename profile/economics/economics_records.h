#pragma once
// The checks and signing of the economics journal's two signed records: the
// event and the head that names it. Signing always verifies the finished
// records again with the profile's verifier before handing them out.

#include <cstdint>
#include <optional>

#include "core/protocol/installation_signer.h"
#include "profile/economics/economics_event.h"
#include "profile/economics/economics_head.h"
#include "profile/profile_error.h"
#include "profile/signed_records/installation_verifier.h"

namespace bw::economics {

// An event with the head that names it, as one write carries them.
struct SignedEconomicsRecords {
  Event event;
  JournalHead head;
};

// Domain, sequence 1 to 65,536, a non-zero generation and `previous_sha256`
// absent exactly for sequence 1 and otherwise a digest (Binding); then the
// signature over the signing bytes (Corrupt or Binding).
ProfileStatus verify_economics_event(const Event& event, const InstallationVerifier& verifier);

// Domain, sequence 1 to 65,536 and the digest form (Binding); then the
// signature (Corrupt or Binding).
ProfileStatus verify_economics_head(const JournalHead& head, const InstallationVerifier& verifier);

// The next event after `previous` (the document's head, verified first) and
// its new head, both signed and then verified with the profile's verifier.
// A full journal of 65,536 events is LimitReached (EconomicsEvents); a
// recorded generation of 0 is Overflow.
ProfileResult<SignedEconomicsRecords> sign_economics_records(
    const std::optional<JournalHead>& previous, std::uint64_t recorded_generation,
    EventData data, const Ed25519KeyPair& signing_key, const InstallationVerifier& verifier);

// Before the document's head is replaced: both records verify, and they
// continue the document's current head (sequence, previous digest, the head
// naming the event), else Conflict. The head to store.
ProfileResult<JournalHead> check_economics_append(const SignedEconomicsRecords& records,
                                                  const std::optional<JournalHead>& current,
                                                  const InstallationVerifier& verifier);

}  // namespace bw::economics
