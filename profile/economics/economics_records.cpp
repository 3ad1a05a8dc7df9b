/*
 * Checks and signs the event and the head that together form one link of the journal chain. The
 * event is signed first, its digest then goes into the head, and the head is signed last. The
 * append check verifies such a pair again and compares it with the head the document holds now.
 */
#include "profile/economics/economics_records.h"

#include <utility>

#include "core/util/hex.h"
#include "profile/signed_records/record_signing.h"
#include "profile/signed_records/signed_record_kind.h"

namespace bw::economics {
namespace {

bool sequence_in_range(std::uint64_t sequence) {
  return sequence >= 1 && sequence <= kMaxEconomicsEvents;
}

}  // namespace

ProfileStatus verify_economics_event(const Event& event, const InstallationVerifier& verifier) {
  BW_TRY_STATUS(check_record_domain(event.domain, kEconomicsEventDomain));
  if (!sequence_in_range(event.sequence) || event.recorded_generation == 0) {
    return profile_error(ProfileErrorKind::Binding);
  }
  const bool first = event.sequence == 1;
  // Equal flags are the fault: event 1 with a previous digest gives true == true, and event 5
  // without one gives false == false. Past this line every later event has a digest, which the
  // dereference below relies on.
  if (first == event.previous_sha256.has_value()) return profile_error(ProfileErrorKind::Binding);
  if (!first && !is_digest_text(*event.previous_sha256)) {
    return profile_error(ProfileErrorKind::Binding);
  }
  return economics_event_kind().verify_signature(event, verifier);
}

ProfileStatus verify_economics_head(const JournalHead& head, const InstallationVerifier& verifier) {
  BW_TRY_STATUS(check_record_domain(head.domain, kEconomicsHeadDomain));
  if (!sequence_in_range(head.sequence) || !is_digest_text(head.event_sha256)) {
    return profile_error(ProfileErrorKind::Binding);
  }
  return economics_head_kind().verify_signature(head, verifier);
}

ProfileResult<SignedEconomicsRecords> sign_economics_records(
    const std::optional<JournalHead>& previous, std::uint64_t recorded_generation,
    EventData data, const Ed25519KeyPair& signing_key, const InstallationVerifier& verifier) {
  std::uint64_t sequence = 1;
  if (previous) {
    // The previous head supplies both the sequence and the digest that the new event builds on, so
    // it is verified before either is used. That also bounds the addition: a head at 65,536
    // passes, gives 65,537 and is stopped by the limit check below.
    BW_TRY_STATUS(verify_economics_head(*previous, verifier));
    sequence = previous->sequence + 1;
  }
  if (sequence > kMaxEconomicsEvents) return limit_reached(LifetimeLimit::EconomicsEvents);
  if (recorded_generation == 0) return profile_error(ProfileErrorKind::Overflow);

  SignedEconomicsRecords out;
  Event& event = out.event;
  event.domain = std::string(kEconomicsEventDomain);
  event.sequence = sequence;
  event.recorded_generation = recorded_generation;
  if (previous) event.previous_sha256 = previous->event_sha256;
  event.data = std::move(data);
  BW_TRY_STATUS(economics_event_kind().sign(event, signing_key, verifier, verify_economics_event));

  BW_TRY(auto digest, economics_event_sha256(event));
  JournalHead& head = out.head;
  head.domain = std::string(kEconomicsHeadDomain);
  head.sequence = sequence;
  head.event_sha256 = std::move(digest);
  BW_TRY_STATUS(economics_head_kind().sign(head, signing_key, verifier, verify_economics_head));
  return out;
}

ProfileResult<JournalHead> check_economics_append(const SignedEconomicsRecords& records,
                                                  const std::optional<JournalHead>& current,
                                                  const InstallationVerifier& verifier) {
  const Event& event = records.event;
  const JournalHead& head = records.head;
  BW_TRY_STATUS(verify_economics_event(event, verifier));
  BW_TRY_STATUS(verify_economics_head(head, verifier));

  // With a current head at sequence 7 the event must be number 8 and carry that head's event
  // digest; with no head it must be number 1 and carry none.
  const std::uint64_t expected = current ? current->sequence + 1 : 1;
  if (event.sequence != expected) return profile_error(ProfileErrorKind::Conflict);
  if (current.has_value() != event.previous_sha256.has_value()) {
    return profile_error(ProfileErrorKind::Conflict);
  }
  if (current && *event.previous_sha256 != current->event_sha256) {
    return profile_error(ProfileErrorKind::Conflict);
  }
  if (head.sequence != event.sequence) return profile_error(ProfileErrorKind::Conflict);
  // The digest is recomputed from the event itself, so a correctly signed head that names a
  // different event with the same sequence still ends as Conflict.
  BW_TRY(auto digest, economics_event_sha256(event));
  if (head.event_sha256 != digest) return profile_error(ProfileErrorKind::Conflict);
  return head;
}

}  // namespace bw::economics
