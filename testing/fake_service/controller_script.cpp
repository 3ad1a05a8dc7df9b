/*
 * Answers rig lease requests and reconciles them later, from one mutex-guarded State that the
 * responders and the accessors share. A lease request is checked for form, then against the closed
 * ids, the rig's holder and its generation; its reply is signed before the rig changes, and the
 * digest of that reply is filed under the request id. Reconcile looks the id up there and reports
 * the digest, or closes the id so that the lease responder refuses it from then on. A rig has to
 * be put in place with put_rig or a restored state before a lease on it can succeed.
 */
#include "testing/fake_service/controller_script.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/controller/controller_request.h"
#include "core/json/canonical_json.h"
#include "core/protocol/installation_signer.h"
#include "core/protocol/value_signature.h"
#include "core/util/sha.h"

namespace bw::testing {
namespace {

// Signs the reply here rather than in the fake, so that its exact bytes are
// known (a committed request's reconcile names their digest); the fake still
// records it for a repeat of the same request.
ServiceAnswer signed_and_recorded(Json reply, std::string& text) {
  // The caller hashes `text` after this returns, so the answer must carry these same bytes;
  // signing a second time could give a digest that does not match what was sent.
  text = FakeService::sign_reply_text(std::move(reply));
  ServiceAnswer answer = ServiceAnswer::exact(text);
  answer.record = true;
  return answer;
}

// The result is compared with the operation named in the request body, so a renew body posted to
// the acquire path is refused as malformed.
std::optional<LeaseOperation> operation_of_path(std::string_view name) {
  if (name == "controller_acquire") return LeaseOperation::Acquire;
  if (name == "controller_renew") return LeaseOperation::Renew;
  if (name == "controller_release") return LeaseOperation::Release;
  return std::nullopt;
}

// Installation and session must both match, so a new session of the same installation is not the
// holder. Authority ends exactly at `authority_until`: with 1000 stored, the rig is held at 999
// and no longer at 1000. An empty holder compares unequal to any text, so a free rig matches
// nobody.
bool holds(const ControllerRigState& rig, std::string_view installation, std::string_view session,
           std::uint64_t now) {
  return rig.holder_installation == installation && rig.holder_session == session && rig.authority_until > now;
}

}  // namespace

// The responders capture the shared pointer rather than `this`, so the state lives as long as they
// do, even if this object goes first.
FakeControllerService::FakeControllerService(FakeService& service, ControllerTerms terms)
    : state_(std::make_shared<State>()) {
  state_->terms = std::move(terms);
  std::shared_ptr<State> state = state_;

  const auto lease = [state](const ServiceCall& call, FakeService& fake) -> ServiceAnswer {
    auto original = read_original(call.body);
    const std::optional<LeaseOperation> operation = operation_of_path(call.path->name);
    // The last condition ties the proof to the operation: a release that has a proof (true ==
    // true) and an acquire or renew that lacks one (false == false) are both malformed. The proof
    // is dereferenced further down without another check because of this.
    if (!original || !operation || original->operation != *operation ||
        original->schema_version != kControllerSchemaVersion || original->payload.provider != kControllerProvider ||
        (*operation == LeaseOperation::Release) == original->payload.proof_id.has_value()) {
      return ServiceAnswer::refusal(400, "control_request_malformed");
    }
    const FakeServiceSession& session = fake.session();
    const std::string installation_id = installation_hash_of(session.installation_key);
    const std::uint64_t now = call.now;

    // Held until the answer is built, so checking the rig, signing and storing are one step. Two
    // acquires at the same generation cannot both find the rig free.
    std::lock_guard<std::mutex> lock(state->mutex);
    // Comes before any look at the rig: an id that reconcile has reported as closed must not take
    // effect, whatever state the rig is in by then.
    if (state->closed.count(original->request_id) != 0) {
      return ServiceAnswer::refusal(409, "controller_request_closed");
    }
    const auto found = state->rigs.find(original->payload.rig_id);
    if (found == state->rigs.end()) return ServiceAnswer::refusal(404, "controller_rig_unknown");
    ControllerRigState& rig = found->second;
    const bool holder = holds(rig, installation_id, original->session_id, now);
    // A released rig has no holder while its old authority still runs, so it counts as free and
    // can be acquired during the drain. Once a holder's authority has run out, this and `holder`
    // are both false, and another session may acquire.
    const bool held_by_other = rig.authority_until > now && rig.holder_installation && !holder;
    // The current holder is refused too; it has to renew instead of acquiring twice.
    if (*operation == LeaseOperation::Acquire && (held_by_other || holder)) {
      return ServiceAnswer::refusal(409, "controller_held");
    }
    if (*operation != LeaseOperation::Acquire && !holder) {
      // A release may still come from the last holder after its authority ran out.
      const bool last_holder = rig.holder_installation == installation_id &&
                               rig.holder_session == original->session_id;
      if (*operation == LeaseOperation::Renew || !last_holder) {
        return ServiceAnswer::refusal(409, "controller_not_holder");
      }
    }
    // The caller must quote the current generation, which stops requests based on an older view.
    // From generation 3, an acquire quoting 3 gives 4, a renew quoting 4 leaves 4, and a release
    // quoting 4 gives 5; a further renew quoting 4 would not pass.
    if (original->payload.expected_generation != rig.generation) {
      return ServiceAnswer::refusal(409, "controller_generation_changed");
    }
    // Taken over the parsed request turned back into a value, the same way reconcile treats the
    // quoted original, so that the two digests can be compared.
    const auto digest = json_value_digest(original_to_value(*original));
    if (!digest) return ServiceAnswer::refusal(400, "control_request_malformed");

    const bool release = *operation == LeaseOperation::Release;
    Json reply = fake.reply_frame(call, release ? "brackenway_controller_release" : "brackenway_controller");
    // A lease outlives its reply: the app refuses authority ending first.
    const std::uint64_t authority =
        std::max(state->terms.authority_seconds, session.reply_lifetime_seconds);
    // Changes are made on a copy, because `rig` refers to the stored entry and must stay as it was
    // until the reply is signed.
    ControllerRigState next = rig;
    if (release) {
      next.generation = rig.generation + 1;
      next.holder_installation.reset();
      next.holder_session.reset();
      // The released authority runs to its end, draining.
      reply["state"] = "unassigned";
      // `next` keeps the old end of authority. A release at 1000 of a lease that ends at 1090
      // reports draining and still names 1090; a release at 1090 or later reports no drain.
      reply["drain_pending"] = rig.authority_until > now;
    } else {
      // A renew keeps the generation, so the holder can go on quoting the number it got from its
      // acquire.
      if (*operation == LeaseOperation::Acquire) next.generation = rig.generation + 1;
      next.holder_installation = installation_id;
      next.holder_session = original->session_id;
      next.proof_id = *original->payload.proof_id;
      next.authority_until = now + authority;
      reply["proof_id"] = *original->payload.proof_id;
      reply["state"] = "active";
    }
    reply["purpose"] = release ? "controller_release_only" : "controller_lease_only";
    reply["installation_id"] = installation_id;
    reply["operation"] = std::string(lease_operation_text(*operation));
    reply["provider"] = original->payload.provider;
    reply["rig_id"] = original->payload.rig_id;
    reply["account_id"] = session.account_id;
    reply["grant_id"] = state->terms.grant_id;
    reply["expected_generation"] = original->payload.expected_generation;
    reply["generation"] = next.generation;
    reply["authority_until"] = next.authority_until;

    std::string text;
    ServiceAnswer answer = signed_and_recorded(std::move(reply), text);
    // Writes through the reference into the rig map. The rig and its applied entry change under
    // the same lock, so a reconcile never sees one without the other.
    rig = std::move(next);
    state->applied[original->request_id] = Applied{*digest, sha256_hex(text)};
    return answer;
  };
  service.on("controller_acquire", lease);
  service.on("controller_renew", lease);
  service.on("controller_release", lease);

  service.on("controller_reconcile", [state](const ServiceCall& call, FakeService& fake) -> ServiceAnswer {
    const Json& request = call.request;
    // Each member is looked up only after `contains` has confirmed it, since indexing a const
    // value with a missing key is not allowed; a null pointer stands for "not there".
    const Json* payload = request.contains("payload") ? &request["payload"] : nullptr;
    const Json* quoted = payload != nullptr && payload->is_object() && payload->contains("original")
                             ? &(*payload)["original"]
                             : nullptr;
    const Json* operation = request.contains("operation") ? &request["operation"] : nullptr;
    if (operation == nullptr || *operation != "reconcile_mutation" || quoted == nullptr) {
      return ServiceAnswer::refusal(400, "control_request_malformed");
    }
    auto original = read_original_value(*quoted);
    if (!original) return ServiceAnswer::refusal(400, "control_request_malformed");
    const FakeServiceSession& session = fake.session();
    // Only this installation's own requests are answered for.
    if (!verify_signature_member(*quoted, session.installation_key)) {
      return ServiceAnswer::refusal(403, "control_request_signature_invalid");
    }
    const auto digest = json_value_digest(original_to_value(*original));
    if (!digest) return ServiceAnswer::refusal(400, "control_request_malformed");

    std::lock_guard<std::mutex> lock(state->mutex);
    std::optional<std::string> result_digest;
    // The same id with different content is a conflict, not a commit, and it closes nothing.
    // Repeating a reconcile gives the same status: an applied entry stays, and inserting a closed
    // id again has no effect.
    if (const auto applied = state->applied.find(original->request_id); applied != state->applied.end()) {
      if (applied->second.digest != *digest) return ServiceAnswer::refusal(409, "controller_original_mismatch");
      result_digest = applied->second.result_digest;
    } else {
      // Never applied: the id is closed, so the request can never apply later.
      state->closed.insert(original->request_id);
    }
    Json reply = fake.reply_frame(call, "brackenway_controller_reconciliation");
    reply["purpose"] = "controller_reconciliation_only";
    reply["installation_id"] = installation_hash_of(session.installation_key);
    reply["account_id"] = session.account_id;
    reply["grant_id"] = state->terms.grant_id;
    // The `original_` members come from the quoted request, which may belong to an earlier session
    // or activation than the one sending this reconcile.
    reply["original_session_id"] = original->session_id;
    reply["original_activation_epoch"] = original->activation_epoch;
    reply["original_request_id"] = original->request_id;
    reply["original_operation"] = std::string(lease_operation_text(original->operation));
    reply["original_digest"] = *digest;
    reply["provider"] = original->payload.provider;
    reply["rig_id"] = original->payload.rig_id;
    reply["expected_generation"] = original->payload.expected_generation;
    reply["status"] = result_digest ? "committed" : "not_committed_closed";
    reply["result_digest"] = result_digest ? Json(*result_digest) : Json(nullptr);
    return ServiceAnswer::signed_reply(std::move(reply));
  });
}

// Replaces an existing entry whole, dropping its holder, proof and authority. A generation of 0
// becomes 1. Applied and closed request ids are kept, so old requests can still be reconciled.
void FakeControllerService::put_rig(const std::string& rig_id, std::uint64_t generation) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  ControllerRigState rig;
  rig.generation = std::max<std::uint64_t>(generation, 1);
  state_->rigs[rig_id] = std::move(rig);
}

// Returns a copy, so a test can inspect it after the lock is released while further requests
// change the rig.
std::optional<ControllerRigState> FakeControllerService::rig(const std::string& rig_id) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const auto found = state_->rigs.find(rig_id);
  if (found == state_->rigs.end()) return std::nullopt;
  return found->second;
}

}  // namespace bw::testing
