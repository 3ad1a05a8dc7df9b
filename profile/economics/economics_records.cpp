#include "profile/economics/economics_records.h"

#include <utility>

#include "core/util/hex.h"

namespace bw::economics {
namespace {

std::optional<std::string> present(ProfileResult<std::string> bytes) {
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

bool sequence_in_range(std::uint64_t sequence) {
  return sequence >= 1 && sequence <= kMaxEconomicsEvents;
}

// The journal has reached its lifetime limit of events.
Err<ProfileError> journal_full() { return profile_error(ProfileErrorKind::Overflow); }

}  // namespace

ProfileStatus verify_economics_event(const Event& event, const RecordVerifier& verifier) {
  if (event.domain != kEconomicsEventDomain) return profile_error(ProfileErrorKind::Binding);
  if (!sequence_in_range(event.sequence) || event.recorded_generation == 0) {
    return profile_error(ProfileErrorKind::Binding);
  }
  const bool first = event.sequence == 1;
  if (first == event.previous_sha256.has_value()) return profile_error(ProfileErrorKind::Binding);
  if (!first && !is_digest_text(*event.previous_sha256)) {
    return profile_error(ProfileErrorKind::Binding);
  }
  return verify_record_signature(event.signature, present(economics_event_signing_bytes(event)),
                                 verifier);
}

ProfileStatus verify_economics_head(const JournalHead& head, const RecordVerifier& verifier) {
  if (head.domain != kEconomicsHeadDomain || !sequence_in_range(head.sequence) ||
      !is_digest_text(head.event_sha256)) {
    return profile_error(ProfileErrorKind::Binding);
  }
  return verify_record_signature(head.signature, present(economics_head_signing_bytes(head)),
                                 verifier);
}

ProfileResult<SignedEconomicsRecords> sign_economics_records(
    const std::optional<JournalHead>& previous, std::uint64_t recorded_generation,
    EventData data, const RecordSigner& signer, const RecordVerifier& verifier) {
  std::uint64_t sequence = 1;
  if (previous) {
    auto verified = verify_economics_head(*previous, verifier);
    if (!verified) return Err{verified.error()};
    sequence = previous->sequence + 1;
  }
  if (sequence > kMaxEconomicsEvents) return journal_full();
  if (recorded_generation == 0) return profile_error(ProfileErrorKind::Overflow);

  SignedEconomicsRecords out;
  Event& event = out.event;
  event.domain = std::string(kEconomicsEventDomain);
  event.sequence = sequence;
  event.recorded_generation = recorded_generation;
  if (previous) event.previous_sha256 = previous->event_sha256;
  event.data = std::move(data);
  auto event_bytes = economics_event_signing_bytes(event);
  if (!event_bytes) return Err{event_bytes.error()};
  event.signature = sign_record_bytes(*event_bytes, signer);
  auto event_ok = verify_economics_event(event, verifier);
  if (!event_ok) return Err{event_ok.error()};

  auto digest = economics_event_sha256(event);
  if (!digest) return Err{digest.error()};
  JournalHead& head = out.head;
  head.domain = std::string(kEconomicsHeadDomain);
  head.sequence = sequence;
  head.event_sha256 = std::move(*digest);
  auto head_bytes = economics_head_signing_bytes(head);
  if (!head_bytes) return Err{head_bytes.error()};
  head.signature = sign_record_bytes(*head_bytes, signer);
  auto head_ok = verify_economics_head(head, verifier);
  if (!head_ok) return Err{head_ok.error()};
  return out;
}

ProfileResult<JournalHead> check_economics_append(const SignedEconomicsRecords& records,
                                                  const std::optional<JournalHead>& current,
                                                  const RecordVerifier& verifier) {
  const Event& event = records.event;
  const JournalHead& head = records.head;
  auto event_ok = verify_economics_event(event, verifier);
  if (!event_ok) return Err{event_ok.error()};
  auto head_ok = verify_economics_head(head, verifier);
  if (!head_ok) return Err{head_ok.error()};

  const std::uint64_t expected = current ? current->sequence + 1 : 1;
  if (event.sequence != expected) return profile_error(ProfileErrorKind::Conflict);
  if (current.has_value() != event.previous_sha256.has_value()) {
    return profile_error(ProfileErrorKind::Conflict);
  }
  if (current && *event.previous_sha256 != current->event_sha256) {
    return profile_error(ProfileErrorKind::Conflict);
  }
  if (head.sequence != event.sequence) return profile_error(ProfileErrorKind::Conflict);
  auto digest = economics_event_sha256(event);
  if (!digest) return Err{digest.error()};
  if (head.event_sha256 != *digest) return profile_error(ProfileErrorKind::Conflict);
  return head;
}

}  // namespace bw::economics
