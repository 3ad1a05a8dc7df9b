/*
 * Turns each of four economics happenings into one journal event. A write compares generations
 * first, then consults the journal, fills the event from the rig's state and its own arguments,
 * and hands it to record, which signs, checks and stores it. No state is kept between calls: the
 * loaded head and generation arrive in the frame, and their successors go back in the result for
 * the caller to store. A refusal before record has appended nothing.
 */
#include "profile/economics/economics_writes.h"

#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "core/util/base64.h"
#include "core/util/byte_text.h"
#include "core/util/sha.h"
#include "profile/store/database/profile_generation.h"

namespace bw::economics {
namespace {

// Conflict is tested first, so a stale caller hears Conflict even near the limit. The second test
// leaves room for the increment in record: the highest accepted value, kGenerationLimit - 2,
// becomes kGenerationLimit - 1 and stays under the limit.
ProfileStatus check_expected_generation(const EconomicsWriteFrame& frame) {
  if (frame.expected_generation != frame.loaded.generation) return profile_error(ProfileErrorKind::Conflict);
  if (frame.expected_generation >= kGenerationLimit - 1) return profile_error(ProfileErrorKind::Overflow);
  return Ok<ProfileError>();
}

// The stored form of a pending record in the event's base64url; Binding when
// it cannot be encoded.
ProfileResult<std::string> encoded_request(const PendingEconomics& request) {
  auto bytes = encode_pending_economics(request);
  if (!bytes) return profile_binding();
  return base64url_encode(bytes_of(*bytes));
}

// Signs `data` as the next event, checks it continues the loaded head and
// stores it.
ProfileResult<EconomicsWrite> record(SqliteConnection& db, const EconomicsWriteFrame& frame, EventData data) {
  // Cannot pass the limit, because each caller has run check_expected_generation on this frame
  // before it gets here.
  const std::uint64_t generation = frame.loaded.generation + 1;
  BW_TRY(auto records, sign_economics_records(frame.loaded.head, generation, std::move(data), frame.signing_key,
                                              frame.verifier));
  // The freshly signed records are checked against the same loaded head they were signed on. The
  // head this check returns becomes the committed one, so it has to run before the append, which
  // takes that snapshot.
  BW_TRY(auto head, check_economics_append(records, frame.loaded.head, frame.verifier));
  EconomicsSnapshot committed{head, generation};
  BW_TRY_STATUS(append_economics_event(db, committed, records, frame.verifier));
  return EconomicsWrite{std::move(records), std::move(committed)};
}

// The head comes from the parsed value while the events store the raw bytes, so a caller must pass
// a value parsed from those same bytes.
ProfileResult<ServerHead> reply_head(const EconomicsReply& reply) { return server_head_from_json(reply.value); }

}  // namespace

ProfileResult<EconomicsWrite> append_local_economics(SqliteConnection& db, const EconomicsWriteFrame& frame,
                                                     const OwnerEconomicsWire& owner_economics,
                                                     std::string_view rig_id, std::uint64_t now) {
  BW_TRY_STATUS(check_expected_generation(frame));
  BW_TRY(auto state, economics_state_for_rig(db, frame.loaded, frame.verifier, rig_id));
  // A rig the journal has no state for counts as revision 0, so its first save becomes revision 1;
  // a rig at 4 goes to 5. The maximum is refused below because adding one would wrap to 0.
  const std::uint64_t current = state ? (state)->local_revision : 0;
  if (current == std::numeric_limits<std::uint64_t>::max()) return profile_error(ProfileErrorKind::Overflow);
  auto digest = owner_economics_document_digest(owner_economics);
  if (!digest) return profile_binding();
  LocalSet event;
  event.rig_id = std::string(rig_id);
  event.recorded_at = now;
  event.local_revision = current + 1;
  event.owner_economics = owner_economics;
  event.owner_document_digest = std::move(*digest);
  return record(db, frame, std::move(event));
}

ProfileResult<EconomicsWrite> append_prepared_economics_put(SqliteConnection& db, const EconomicsWriteFrame& frame,
                                                            const PendingEconomics& request, std::uint64_t now) {
  BW_TRY_STATUS(check_expected_generation(frame));
  BW_TRY(auto state, economics_state_for_rig(db, frame.loaded, frame.verifier, request.binding.rig_id));
  // The open put is tested before the saved economics, so a rig with a put in flight answers
  // Pending. A rig without any state passes this test and is refused as Binding by the next one.
  if (state && (state)->pending_put) return profile_error(ProfileErrorKind::Pending);
  if (!state || !(state)->owner_economics || !(state)->owner_document_digest) return profile_binding();
  BW_TRY(auto pending_bytes, encoded_request(request));
  PreparedPut event;
  event.rig_id = request.binding.rig_id;
  event.request_id = std::string(pending_economics_request_id(request));
  event.recorded_at = now;
  // Revision and digest are copied from the rig's state, not from the request, which ties the put
  // to the economics the journal holds as current at this moment.
  event.local_revision = (state)->local_revision;
  event.owner_document_digest = *(state)->owner_document_digest;
  event.request_intent = request.request_intent;
  event.pending_bytes = std::move(pending_bytes);
  return record(db, frame, std::move(event));
}

ProfileResult<EconomicsWrite> append_completed_economics_put(SqliteConnection& db, const EconomicsWriteFrame& frame,
                                                             const PendingEconomics& request,
                                                             const EconomicsReply& reply, std::uint64_t now) {
  BW_TRY_STATUS(check_expected_generation(frame));
  BW_TRY(auto state, economics_state_for_rig(db, frame.loaded, frame.verifier, request.binding.rig_id));
  // A rig without state and a rig without an open put get the same answer, since neither has
  // anything to complete.
  if (!state || !(state)->pending_put) return profile_error(ProfileErrorKind::Pending);
  const PendingPut& open = *(state)->pending_put;
  // The requests are compared in their encoded form, so any difference that would show in the
  // stored record counts as another request.
  auto stored = encode_pending_economics(open.record);
  auto given = encode_pending_economics(request);
  if (!stored || !given) return profile_binding();
  if (*stored != *given) return profile_error(ProfileErrorKind::Conflict);
  BW_TRY(auto server, reply_head(reply));
  // An entirely empty head passes the validation in reply_head, so the revision needs its own
  // test. Once it is present, that validation has also assured all four digests.
  if (!server.revision) return profile_binding();
  CompletedPut event;
  event.rig_id = request.binding.rig_id;
  event.request_id = std::string(pending_economics_request_id(request));
  event.recorded_at = now;
  // Taken from the open put, not from the rig's current values. If the put was prepared at
  // revision 3 and a local save has since raised the rig to 4, the completion still records 3 and
  // the digest belonging to it.
  event.local_revision = open.local_revision;
  event.owner_document_digest = open.owner_document_digest;
  event.request_intent = request.request_intent;
  event.response_bytes = base64url_encode(reply.bytes);
  // The hash covers the raw reply bytes, not their base64url text, matching
  // decode_response_member, which decodes first and hashes afterwards.
  event.response_sha256 = sha256_hex(text_of_bytes(reply.bytes));
  event.server = std::move(server);
  return record(db, frame, std::move(event));
}

ProfileResult<ObservedGetWrite> append_observed_economics_get(SqliteConnection& db, const EconomicsWriteFrame& frame,
                                                              const PendingEconomics& request,
                                                              const EconomicsReply& reply, std::uint64_t now,
                                                              std::string_view report_rig_id) {
  BW_TRY_STATUS(check_expected_generation(frame));
  if (pending_economics_operation(request) != kEconomicsGetOperation) return profile_binding();
  // No rig state is needed to build this event, so the journal itself is checked here, where the
  // other writes read the rig's state.
  BW_TRY_STATUS(check_economics_journal(db, frame.loaded, frame.verifier));
  BW_TRY(auto request_bytes, encoded_request(request));
  // Unlike a completed put, a get may record an empty head: a reply with none of the five members
  // is accepted.
  BW_TRY(auto server, reply_head(reply));
  ObservedGet event;
  event.rig_id = request.binding.rig_id;
  event.request_id = std::string(pending_economics_request_id(request));
  event.recorded_at = now;
  event.request_intent = request.request_intent;
  event.request_bytes = std::move(request_bytes);
  event.response_bytes = base64url_encode(reply.bytes);
  event.response_sha256 = sha256_hex(text_of_bytes(reply.bytes));
  event.server = std::move(server);
  BW_TRY(auto written, record(db, frame, std::move(event)));
  // Reads against the committed snapshot, because the journal now holds one event more than the
  // loaded one covers. The reported rig may differ from the requested one. If it has no state,
  // Binding is returned after the event was appended, so the caller must roll the transaction
  // back.
  BW_TRY(auto state, economics_state_for_rig(db, written.committed, frame.verifier, report_rig_id));
  if (!state) return profile_binding();
  return ObservedGetWrite{std::move(written), std::move(*state)};
}

}  // namespace bw::economics
