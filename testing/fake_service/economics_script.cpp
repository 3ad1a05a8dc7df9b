/*
 * Keeps one current economics head per rig and answers reads and updates of it with signed
 * replies. One responder serves both operations: it reads the payload, digests the request, checks
 * the session, and for a put compares the caller's expected revision and reference with the
 * current head before sealing and storing a new one. Both operations then build their reply from
 * whatever head is stored. Sealing has to come after the rest of the identity is filled in,
 * because the head's reference is a digest of that identity. The responder, seeding and the
 * accessors share one mutex-guarded state.
 */
#include "testing/fake_service/economics_script.h"

#include <limits>
#include <utility>

#include "core/economics/economics_payloads.h"
#include "core/economics/economics_receipt.h"
#include "core/json/canonical_json.h"
#include "testing/fake_service/request_members.h"

namespace bw::testing {
namespace {

// The owner's figures are taken over unchanged under a fixed revision name. The values are matched
// to the struct by position, so a reordered field there would silently swap figures of the same
// type here.
EconomicSettingsWire effective_of(const OwnerEconomicsWire& owner) {
  return EconomicSettingsWire{std::string(kEffectiveEconomicsRevision), owner.power_watts,
                              owner.electricity_usd_kwh, owner.fixed_usd_day,
                              owner.min_net_usd_day, owner.fee_fraction,
                              owner.minimum_rental_usd, owner.provider_minimum_btc};
}

// Must describe the same settings as `effective_of`: the reply shows this value next to a digest
// computed from that struct, so a change to one needs the same change in the other.
Json effective_value(const OwnerEconomicsWire& owner) {
  Json value = owner_economics_to_value(owner);
  value["revision"] = std::string(kEffectiveEconomicsRevision);
  return value;
}

// Fills the identity's two document digests and returns the head's reference.
std::optional<std::string> seal(EconomicsVersionIdentityWire& identity,
                                const OwnerEconomicsWire& owner) {
  // The two document digests go into the identity first, and the reference is computed over the
  // result. Any field changed after this call leaves the reference stale, and restoring a saved
  // head recomputes it and refuses a mismatch. A digest that cannot be made gives no reference,
  // and the caller decides what to do.
  auto owner_digest = owner_economics_document_digest(owner);
  auto settings_digest = economic_settings_digest(effective_of(owner));
  if (!owner_digest.ok() || !settings_digest.ok()) return std::nullopt;
  identity.owner_document_digest = *owner_digest;
  identity.effective_settings_digest = *settings_digest;
  auto reference = economics_version_digest(identity);
  if (!reference.ok()) return std::nullopt;
  return *reference;
}

}  // namespace

// As with the lease side, the responders share ownership of the state, so they do not depend on
// this object's lifetime.
FakeEconomicsService::FakeEconomicsService(FakeService& service, EconomicsSession session)
    : state_(std::make_shared<State>()) {
  state_->session = std::move(session);
  std::shared_ptr<State> state = state_;

  auto respond = [state](const ServiceCall& call, FakeService& fake) -> ServiceAnswer {
    const bool put = call.path->name == "economics_put";
    const Json& payload = member(call.request, "payload");
    // Get and put payloads have different types; their common members are copied out here so that
    // the reply can be built once for both.
    std::string provider;
    std::string rig_id;
    std::string proof_id;
    std::uint64_t generation = 0;
    std::optional<PutPayload> put_payload;
    if (put) {
      put_payload = read_put_payload(payload);
      if (!put_payload) return ServiceAnswer::refusal(400, "control_request_malformed");
      provider = put_payload->provider;
      rig_id = put_payload->rig_id;
      proof_id = put_payload->proof_id;
      generation = put_payload->expected_generation;
    } else {
      auto get = read_get_payload(payload);
      if (!get) return ServiceAnswer::refusal(400, "control_request_malformed");
      provider = get->provider;
      rig_id = get->rig_id;
      proof_id = get->proof_id;
      generation = get->expected_generation;
    }
    // Digests the whole request, not just its payload. The reply echoes it, and a put also stores
    // it in the new identity as the creating request's intent.
    auto intent = json_value_digest(call.request);
    if (!intent.ok()) return ServiceAnswer::refusal(400, "control_request_malformed");

    // Held through the comparison, the store and the building of the reply, so a put's answer
    // shows the head it has just written and not one from a later put.
    std::lock_guard<std::mutex> lock(state->mutex);
    // The session check works on a copy, so the configured session stays as it was. The identity
    // and the reply below both use this copy and so agree with each other.
    EconomicsSession known = state->session;
    if (!take_issued_session(known)) return ServiceAnswer::refusal(403, "control_session_invalid");
    const auto held = state->heads.find(rig_id);
    std::optional<std::uint64_t> previous_revision;
    std::optional<std::string> previous_reference;
    if (put) {
      // A rig without a head counts as revision 0 with no reference, so the first put must expect
      // exactly 0 and no reference.
      const std::uint64_t current = held == state->heads.end() ? 0 : held->second.identity.revision;
      const std::optional<std::string> current_reference =
          held == state->heads.end() ? std::nullopt : std::optional(held->second.reference);
      // Both have to match, which lets only one of two puts based on the same head succeed. With a
      // head at revision 4, a put quoting 4 and its reference creates 5; a second put still
      // quoting 4 gets the conflict and changes nothing.
      if (put_payload->expected_revision != current ||
          put_payload->expected_economics_reference != current_reference) {
        return ServiceAnswer::refusal(409, "control_economics_conflict");
      }
      Head head;
      EconomicsVersionIdentityWire& identity = head.identity;
      identity.account_id = known.account_id;
      identity.provider = provider;
      identity.rig_id = rig_id;
      identity.grant_id = known.grant_id;
      // At the largest value the revision stays put instead of wrapping to 0, which would read as
      // "no head".
      identity.revision = current == std::numeric_limits<std::uint64_t>::max() ? current : current + 1;
      identity.creator_client_id = known.client_id;
      identity.creator_session_id = fake.session().session_id;
      identity.creator_activation_epoch = fake.session().activation_epoch;
      identity.creator_controller_generation = generation;
      identity.creator_proof_id = proof_id;
      identity.creator_request_id = call.request_id;
      identity.creator_request_intent = *intent;
      // An issue time that is not an unsigned number is recorded as 0 rather than refusing the
      // put.
      const Json& issued = member(call.request, "issued_at");
      identity.creator_request_issued_at = issued.is_number_unsigned() ? issued.get<std::uint64_t>() : 0;
      identity.created_at = call.now;
      // Links the new head to the one it replaces; the first head of a rig has no link.
      identity.previous_economics_reference = current_reference;
      identity.commercial_policy_digest = known.commercial_policy_digest;
      head.owner = put_payload->economics;
      // Called once the other identity fields are set. The head is stored only after this
      // succeeds, so an internal error leaves the old head and the put count untouched.
      auto reference = seal(identity, head.owner);
      if (!reference) return ServiceAnswer::refusal(500, "control_internal");
      head.reference = *reference;
      // Kept for the reply, since the old head is about to be overwritten. The first put reports
      // null here, the second reports 1.
      previous_revision = current == 0 ? std::nullopt : std::optional(current);
      previous_reference = current_reference;
      state->heads[rig_id] = std::move(head);
      ++state->puts;
    }

    Json reply = fake.reply_frame(call, put ? kEconomicsPutTyp : kEconomicsGetTyp);
    reply["protocol"] = std::string(kEconomicsProtocol);
    reply["account_id"] = known.account_id;
    reply["client_id"] = known.client_id;
    reply["startup_nonce"] = known.startup_nonce;
    reply["request_intent"] = *intent;
    reply["purpose"] = std::string(put ? kEconomicsPutPurpose : kEconomicsGetPurpose);
    reply["provider"] = provider;
    reply["rig_id"] = rig_id;
    reply["grant_id"] = known.grant_id;
    reply["generation"] = generation;
    reply["proof_id"] = proof_id;

    // Searched again because a put has just stored a head that `held` may not point to. After a
    // put there is always one, so "missing" can only answer a get.
    const auto head = state->heads.find(rig_id);
    if (head == state->heads.end()) {
      reply["decision"] = "missing";
      // The members are sent as null rather than left out, so a "missing" reply has the same set
      // of members as a "current" one.
      for (const char* name : {"revision", "economics_reference", "owner_document_digest",
                               "effective_settings_digest", "commercial_policy_digest",
                               "version_identity", "owner_economics", "effective_economics"}) {
        reply[name] = nullptr;
      }
    } else {
      const Head& h = head->second;
      reply["decision"] = put ? "updated" : "current";
      // Revision, reference and digests all come from the stored identity and head, so they belong
      // to the same version as the two documents below.
      reply["revision"] = h.identity.revision;
      reply["economics_reference"] = h.reference;
      reply["owner_document_digest"] = h.identity.owner_document_digest;
      reply["effective_settings_digest"] = h.identity.effective_settings_digest;
      reply["commercial_policy_digest"] = h.identity.commercial_policy_digest;
      reply["version_identity"] = economics_version_identity_to_value(h.identity);
      reply["owner_economics"] = owner_economics_to_value(h.owner);
      reply["effective_economics"] = effective_value(h.owner);
    }
    // Only a put reply has these two members; a get reply leaves them out entirely instead of
    // sending null.
    if (put) {
      reply["previous_revision"] = previous_revision ? Json(*previous_revision) : Json();
      reply["previous_economics_reference"] =
          previous_reference ? Json(*previous_reference) : Json();
    }
    return ServiceAnswer::signed_reply(std::move(reply));
  };
  // Both registrations copy the same responder, and the copies share one state; the path name
  // tells them apart at each call.
  service.on("economics_get", respond);
  service.on("economics_put", respond);
}

// Stores a head directly, with no check of the expected revision and without counting it as a put.
// It replaces any head the rig already has, so a test can seed revision 7 and then see a put that
// expects 6 refused, or one that quotes 7 and the seeded reference go through as 8.
void FakeEconomicsService::seed_head(std::string_view rig_id, std::uint64_t revision,
                                     const OwnerEconomicsWire& economics,
                                     std::uint64_t created_at) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  Head head;
  EconomicsVersionIdentityWire& identity = head.identity;
  identity.account_id = state_->session.account_id;
  identity.provider = std::string(kEconomicsProvider);
  identity.rig_id = std::string(rig_id);
  identity.grant_id = state_->session.grant_id;
  identity.revision = revision;
  // Another installation made it.
  identity.creator_client_id = "client-other-installation";
  identity.creator_session_id = "fedcba9876543210fedcba9876543210";
  identity.creator_activation_epoch = 1;
  identity.creator_controller_generation = 1;
  identity.creator_proof_id = "proof-other";
  identity.creator_request_id = "request-of-another-installation";
  identity.creator_request_intent = std::string(64, 'e');
  identity.creator_request_issued_at = created_at;
  identity.created_at = created_at;
  // A head after the first names the one it replaced.
  if (revision > 1) identity.previous_economics_reference = std::string(64, 'f');
  // Taken from the configured session, as are the account and grant above, so the seeded head
  // differs from this client's own heads in its creator and not in its account.
  identity.commercial_policy_digest = state_->session.commercial_policy_digest;
  head.owner = economics;
  // Sealed last, once the identity fields that the reference covers are in place.
  head.reference = seal(identity, economics).value_or(std::string());
  state_->heads[std::string(rig_id)] = std::move(head);
}

// No value means that the rig has no head. The revision is copied under the lock, so a later put
// does not change what the caller got.
std::optional<std::uint64_t> FakeEconomicsService::head_revision(std::string_view rig_id) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const auto found = state_->heads.find(rig_id);
  if (found == state_->heads.end()) return std::nullopt;
  return found->second.identity.revision;
}

// Gives the reference that the next put has to quote along with the revision.
std::optional<std::string> FakeEconomicsService::head_reference(std::string_view rig_id) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const auto found = state_->heads.find(rig_id);
  if (found == state_->heads.end()) return std::nullopt;
  return found->second.reference;
}

// Returns a full copy, creator fields included, so a test can check which request made the head.
std::optional<EconomicsVersionIdentityWire> FakeEconomicsService::head_identity(std::string_view rig_id) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const auto found = state_->heads.find(rig_id);
  if (found == state_->heads.end()) return std::nullopt;
  return found->second.identity;
}

// Counts puts that stored a new head. Refused puts, seeded heads and restored heads are not
// included.
std::size_t FakeEconomicsService::puts_applied() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->puts;
}

}  // namespace bw::testing
