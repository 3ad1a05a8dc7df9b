/*
 * Applies journal events one at a time to a map of per-rig state and refuses an event that does
 * not fit the state built so far, so events must come in journal order. A local set raises the
 * rig's revision, a prepared put opens a request against that revision, and a completed put must
 * match the open request before it closes it. An observed get needs no earlier event and replaces
 * only the last response and the server head. Each handler finishes its checks before it changes
 * the map, so a refused event leaves the state as it was.
 */
#include "profile/economics/economics_state.h"

#include <limits>
#include <utility>

#include "core/util/base64.h"
#include "core/util/sha.h"
#include "profile/store/schema/rig_ids.h"

namespace bw::economics {
namespace {

// A digest that cannot be computed counts as a mismatch, so callers report both cases as a binding
// fault.
bool digest_of_is(const OwnerEconomicsWire& economics, std::string_view expected) {
  auto digest = owner_economics_document_digest(economics);
  return digest.ok() && *digest == expected;
}

ProfileStatus apply_local_set(EconomicsState& state, const LocalSet& e) {
  BW_TRY_STATUS(check_journal_rig_id(e.rig_id));
  auto found = state.find(e.rig_id);
  // Starting from a copy keeps the rig's other members, so an open put and the last server reply
  // survive a new local set.
  RigEconomicsState next = found == state.end() ? RigEconomicsState{} : found->second;
  if (e.recorded_at == 0) return profile_binding();
  // The maximum is tested first because adding one to it would wrap to 0 and let an event with
  // revision 0 pass. Otherwise revisions have no gaps or repeats: after 3 only 4 is accepted.
  if (next.local_revision == std::numeric_limits<std::uint64_t>::max() ||
      e.local_revision != next.local_revision + 1) {
    return profile_binding();
  }
  if (!digest_of_is(e.owner_economics, e.owner_document_digest)) return profile_binding();
  next.local_revision = e.local_revision;
  next.owner_economics = e.owner_economics;
  next.owner_document_digest = e.owner_document_digest;
  state.insert_or_assign(e.rig_id, std::move(next));
  return Ok<ProfileError>();
}

ProfileStatus apply_prepared_put(EconomicsState& state, const PreparedPut& e,
                                 const InstallationVerifier& verifier) {
  auto found = state.find(e.rig_id);
  if (found == state.end()) return profile_binding();
  RigEconomicsState& rig = found->second;
  BW_TRY(auto record, decode_request_member(e.pending_bytes, verifier));
  auto carried = pending_owner_economics(record);
  if (!carried) return profile_binding();
  // A rig holds at most one open put; a second is refused until a completed put has closed the
  // first.
  if (e.recorded_at == 0 || rig.pending_put.has_value()) return profile_binding();
  if (e.local_revision != rig.local_revision) return profile_binding();
  // A rig known only from an observed get has an entry but no owner digest yet, so its put is
  // refused here.
  if (!rig.owner_document_digest || *rig.owner_document_digest != e.owner_document_digest) {
    return profile_binding();
  }
  // The economics inside the request are hashed afresh, which ties together three things: what the
  // request carries, what the event states and what the rig holds.
  if (!digest_of_is(*carried, e.owner_document_digest)) return profile_binding();
  if (pending_economics_operation(record) != kEconomicsPutOperation ||
      record.binding.rig_id != e.rig_id || pending_economics_request_id(record) != e.request_id ||
      record.request_intent != e.request_intent) {
    return profile_binding();
  }
  rig.pending_put = PendingPut{e.owner_document_digest, std::move(record), e.local_revision};
  return Ok<ProfileError>();
}

ProfileStatus apply_completed_put(EconomicsState& state, const CompletedPut& e) {
  BW_TRY_STATUS(validate_server_head(e.server));
  auto found = state.find(e.rig_id);
  if (found == state.end() || !found->second.pending_put) return profile_binding();
  RigEconomicsState& rig = found->second;
  // This refers into the optional that the reset below empties, so each use of it has to come
  // before that reset.
  const PendingPut& pending = *rig.pending_put;
  BW_TRY(auto response, decode_response_member(e.response_bytes, e.response_sha256));
  // The comparison is with the pending put and not with the rig, because a local set may come in
  // between: a put prepared at revision 4 completes with 4 even if the rig has reached 5.
  if (e.recorded_at == 0 || e.local_revision != pending.local_revision ||
      e.owner_document_digest != pending.owner_document_digest ||
      pending_economics_request_id(pending.record) != e.request_id ||
      pending.record.request_intent != e.request_intent) {
    return profile_binding();
  }
  // The server head must name the very document that was put; a head without a digest is refused
  // as well.
  if (!e.server.owner_document_digest ||
      *e.server.owner_document_digest != pending.owner_document_digest) {
    return profile_binding();
  }
  rig.pending_put.reset();
  rig.last_response = std::move(response);
  rig.server = e.server;
  return Ok<ProfileError>();
}

ProfileStatus apply_observed_get(EconomicsState& state, const ObservedGet& e,
                                 const InstallationVerifier& verifier) {
  BW_TRY_STATUS(validate_server_head(e.server));
  BW_TRY_STATUS(check_journal_rig_id(e.rig_id));
  if (e.recorded_at == 0) return profile_binding();
  BW_TRY(auto record, decode_request_member(e.request_bytes, verifier));
  if (pending_economics_operation(record) != kEconomicsGetOperation ||
      record.binding.rig_id != e.rig_id || pending_economics_request_id(record) != e.request_id ||
      record.request_intent != e.request_intent) {
    return profile_binding();
  }
  // Unlike a completed put, every fault of an observed reply is a binding
  // fault, an undecodable text included.
  auto response = decode_response_member(e.response_bytes, e.response_sha256);
  if (!response) return profile_binding();
  // Indexing creates the entry when the rig has none, so an observed get may be a rig's first
  // event. It comes after the last check so that a refused event adds no empty rig.
  RigEconomicsState& rig = state[e.rig_id];
  rig.last_response = std::move(*response);
  rig.server = e.server;
  return Ok<ProfileError>();
}

}  // namespace

RigEconomicsView rig_economics_view_of(std::string_view rig_id, const RigEconomicsState& state) {
  RigEconomicsView view;
  view.server = state.server;
  view.rig_id = std::string(rig_id);
  view.owner_economics = state.owner_economics;
  view.owner_document_digest = state.owner_document_digest;
  // The view takes only the request record; the revision and digest the put was prepared with are
  // left out.
  if (state.pending_put) view.pending_put = state.pending_put->record;
  view.last_response = state.last_response;
  view.local_revision = state.local_revision;
  return view;
}

ProfileStatus check_journal_rig_id(std::string_view rig_id) {
  if (!parse_rig_number(rig_id)) return profile_binding();
  return Ok<ProfileError>();
}

ProfileResult<PendingEconomics> decode_request_member(std::string_view text,
                                                      const InstallationVerifier& verifier) {
  auto bytes = base64url_decode(text);
  if (!bytes) return profile_error(ProfileErrorKind::Corrupt);
  // The size is limited before the JSON is parsed. An oversized request is Overflow, whereas
  // decode_response_member reports an oversized response as Binding.
  if (bytes->size() > kMaxEconomicsBytes) return profile_error(ProfileErrorKind::Overflow);
  const std::string_view json(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto record = decode_pending_economics(json, verifier.public_key());
  if (!record) return profile_binding();
  return std::move(*record);
}

ProfileResult<std::vector<std::uint8_t>> decode_response_member(std::string_view text,
                                                               std::string_view response_sha256) {
  auto bytes = base64url_decode(text);
  if (!bytes) return profile_error(ProfileErrorKind::Corrupt);
  if (bytes->empty() || bytes->size() > kMaxEconomicsBytes) return profile_binding();
  const std::string_view body(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // The hash covers the decoded bytes, not the base64url text around them.
  if (sha256_hex(body) != response_sha256) return profile_binding();
  return std::move(*bytes);
}

ProfileStatus apply_economics_event(EconomicsState& state, const Event& event,
                                    const InstallationVerifier& verifier) {
  // The case numbers follow the order of the alternatives in EventData. If that order changed
  // without these cases, std::get would throw instead of returning a status.
  switch (event.data.index()) {
    case 0: return apply_local_set(state, std::get<LocalSet>(event.data));
    case 1: return apply_prepared_put(state, std::get<PreparedPut>(event.data), verifier);
    case 2: return apply_completed_put(state, std::get<CompletedPut>(event.data));
    default: return apply_observed_get(state, std::get<ObservedGet>(event.data), verifier);
  }
}

}  // namespace bw::economics
