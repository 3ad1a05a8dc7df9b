/*
 * Decides whether a stored signed Review may still lead to a price change, and gathers what the
 * permit needs if so. Checks run from local to remote: profile generation and open work, stored
 * Review against saved policy, signed reply, policy bound and step cap, rebuilt binding,
 * synchronized economics, and last the identity probe. The first check that fails ends the run as
 * a held sentence, a fresh Review, a pacing wait or a storage error. Only a run that passes them
 * all fills in the permit request, so callers must look at the other outcomes before the permit.
 */
#include "app/pricing/apply/apply_admission.h"

#include <array>
#include <utility>

#include "app/pricing/apply/step_cap_check.h"
#include "app/pricing/policy_controls.h"
#include "app/pricing/review_support.h"
#include "app/pricing/unreconciled_work.h"
#include "core/dispatch/pending_decode.h"
#include "core/json/json_values.h"
#include "core/listing/listing_operation.h"
#include "core/pricing/recommended_price.h"
#include "core/protocol/pricing_policy.h"
#include "profile/economics/economics_state.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/operations/automation/handle_automation_reads.h"
#include "profile/operations/economics/economics_operations.h"

namespace bw {
namespace {

// A refusal travels as a successful result with a sentence in it, unlike a StorageError, which
// BW_TRY passes up to the caller. run_apply turns the sentence into a Held outcome.
ApplyAdmission held(std::string_view sentence) {
  ApplyAdmission out;
  out.held = std::string(sentence);
  return out;
}

// Empty for a non-object, an absent member and a member of another type alike, so callers cannot
// tell these apart.
std::optional<std::string> text_of(const Json& value, std::string_view name) {
  if (!value.is_object()) return std::nullopt;
  const auto found = value.find(name);
  if (found == value.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Uppercase digits are refused too, so a digest has one accepted spelling and can be compared as
// plain text.
bool is_hex64(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string document_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The pacing wait of the identity probe, when the signed recommendation
// still has kReviewLeftAfterWait seconds left once it is over.
std::optional<std::uint64_t> probe_wait_within_review(const StorageError& error, const Json& reply,
                                                      std::uint64_t now) {
  if (error.kind != StorageErrorKind::Profile || error.profile.kind != ProfileErrorKind::ProviderWait) {
    return std::nullopt;
  }
  const std::uint64_t seconds = error.profile.seconds;
  const std::optional<std::uint64_t> expires_at = u64_member(reply, "expires_at");
  // An expiry at or before now leaves here, so the unsigned subtractions below cannot wrap.
  if (seconds == 0 || !expires_at || *expires_at <= now) return std::nullopt;
  // With now 1000 and expiry 1100, a wait of 70 leaves exactly 30 seconds and is returned; 71
  // leaves 29 and is refused. The first test keeps the second subtraction from wrapping when the
  // wait exceeds the time left.
  if (seconds >= *expires_at - now || *expires_at - now - seconds < kReviewLeftAfterWait) return std::nullopt;
  return seconds;
}

// A stored recommendation that no longer verifies is replaced by a fresh
// Review instead of being applied.
StorageResult<ApplyAdmission> review_again(ProfileHandle& handle, const ApplyAdmissionEnvironment& env) {
  ApplyAdmission out;
  // The cycle holds its expired recommendation: an empty fresh Review,
  // with nothing read or asked for it.
  if (env.automation_cycle_id) {
    // The optional is engaged with an empty Review, which run_apply reports as FreshReview rather
    // than as held.
    out.fresh_review = ControllerReview{};
    return out;
  }
  if (!env.fresh_review) return held(kApplyInvalidState);
  // The new Review is asked for under the generation stored now, read again instead of reusing the
  // one the command came with.
  BW_TRY(auto again, handle.read_profile_snapshot());
  BW_TRY(auto fresh, env.fresh_review->review(again.snapshot.generation));
  if (fresh.request_id) {
    out.fresh_review = ControllerReview{*fresh.request_id, fresh.rig_id, fresh.currency, fresh.candidate_price,
                                        fresh.expires_at,       fresh.listed_price};
  } else {
    out.fresh_review = ControllerReview{};
  }
  return out;
}

// The order matters: later steps use values that earlier ones established, and the identity probe
// comes after the stored data has passed.
StorageResult<ApplyAdmission> admit_single_rig(ProfileHandle& handle, const ApplyAdmissionEnvironment& env,
                                               std::uint64_t expected_generation, const std::string& review_id) {
  BW_TRY(auto state, handle.read_profile_snapshot());
  // The command was issued against one state of the profile; any other generation, higher or
  // lower, is a Conflict error and not a held sentence.
  if (state.snapshot.generation != expected_generation) return storage_error(ProfileError{ProfileErrorKind::Conflict});
  BW_TRY(auto clear, check_pending_executions(handle, env.automation_cycle_id));
  if (!clear) return held(kHeldEarlierWork);

  BW_TRY(auto review, load_automation_review(handle, review_id));
  BW_TRY(auto policy, load_current_automation_policy(handle));
  if (!policy) return held(kApplyInvalidState);
  // Either digest differing is enough: the Review counts only for the policy and the scope it was
  // made under.
  if (review.review.policy_digest != (policy)->policy_digest ||
      review.review.scope_digest != (policy)->scope_digest) {
    return held(kHeldControlsChanged);
  }
  if (env.clock == nullptr || env.random == nullptr || env.account == nullptr) return held(kApplyInvalidState);

  auto now = env.clock->unix_seconds();
  // A reading of zero is treated like a failed clock, since expiry is judged against this value.
  if (!now || *now == 0) return held(kApplyInvalidState);
  // The stored request is checked against the installation key first; the
  // context is prepared for its rig and currency.
  BW_TRY(auto identity, read_installation_identity(handle));
  auto pending = decode_pending_record(document_text(review.review.request.document), identity.signing_key.public_key());
  if (!pending) return held(kApplyInvalidState);
  if (!review.reply) return held(kHeldReviewIncomplete);
  const std::string rig_id = pending->binding.rig_id;
  const std::string currency = pending->binding.currency;
  auto context = env.account->prepare_context(rig_id, currency, *now);
  if (!context || context->client == nullptr) return held(kHeldRefreshContext);
  auto snapshot = env.account->listing_snapshot(rig_id, currency);
  if (!snapshot) return held(kHeldRefreshContext);

  auto reply = context->client->verify_stored_pricing_reply(*pending, document_text(review.reply->document));
  // Any verification failure takes this road, before a single member of the reply is read.
  if (!reply) return review_again(handle, env);
  const Json& body = reply->value;
  const RecommendedPrice recommended = read_recommended_price(*reply);
  if (!recommended.candidate) return held(kHeldNoCandidate);
  // A candidate alone is not enough: the reply can carry one without a decided price, and that is
  // held as the service's decision.
  if (!recommended.decided_price) return held(kHeldServiceHeld);
  const std::string& candidate = recommended.candidate->text;
  const auto bound = select_policy_bound_for_rig(*policy, rig_id, currency);
  if (!bound) return held(kHeldNotInPolicy);
  // The step is measured from the price in the listing snapshot to the candidate, so a listing
  // price that has moved can hold a candidate the cap once allowed.
  if (!within_saved_step_cap(*policy, snapshot->price, candidate)) return held(kHeldOverStepCap);
  const PolicyControlsCheck controls = check_policy_controls(*policy, *bound);
  if (!controls.document) return held(kApplyInvalidState);
  auto policy_digest = pricing_domain_digest("policy", *controls.document);
  if (!policy_digest) return held(kApplyInvalidState);

  // The binding is rebuilt from the current context, the reply and the digest of the current
  // controls, then compared whole with the signed request's. A missing premium_id becomes empty
  // text and goes through the same comparison.
  const Binding binding =
      build_pricing_binding(*context, text_of(body, "premium_id").value_or(std::string()), *policy_digest, currency);
  if (!(binding == pending->binding)) return held(kHeldIdentityChanged);
  BW_TRY(auto economics, is_review_economics_current(handle, rig_id, body));
  if (!economics) return held(kHeldIdentityChanged);

  BW_TRY(auto credentials, load_mrr_credentials(handle, env.credentials));
  // Three results: an error may be a pacing wait, false is a refused identity, and true lets the
  // admission go on.
  auto validated = env.account->validate_identity(binding.provider_userid);
  if (!validated) {
    // A short pacing wait before the probe is the Apply's own to wait out,
    // while the Review outlives it; a longer one is the owner's to wait.
    if (auto wait = probe_wait_within_review(validated.error(), body, *now)) {
      // Only the wait is set. The caller asks for the whole admission again afterwards, so each
      // check repeats with a new clock reading.
      ApplyAdmission waiting;
      waiting.pacing_wait = *wait;
      return waiting;
    }
    return Err{validated.error()};
  }
  if (!*validated) return held(kHeldIdentityProbe);

  auto operation = make_price_only_operation(snapshot->price_unit, currency, candidate);
  if (!operation) return held(kApplyInvalidState);
  // Drawn only after the probe succeeded, so each admission that gets this far has its own
  // execution identity.
  auto execution_id = new_secure_request_identity(*env.random, "pricing");
  if (!execution_id) return held(kApplyInvalidState);
  // The context must still be the one the binding names, and live.
  if (context->provider_userid != binding.provider_userid || context->rig_id != binding.rig_id) {
    return held(kHeldIdentityChanged);
  }

  ApplyAdmission out;
  out.rig_id = rig_id;
  out.price = candidate;
  out.currency = currency;
  out.price_unit = snapshot->price_unit;
  // The operation and identity are moved into the request and must not be used after this; the
  // snapshot is copied.
  out.permit = PermitRequest{binding,        *controls.document,      std::move(operation).value(),
                             *snapshot,      std::move(execution_id).value(), api_key_hash(credentials)};
  return out;
}

}  // namespace

// False means the economics are absent or differ, which the admission holds as a changed identity;
// an error means the reply's references are malformed.
StorageResult<bool> is_review_economics_current(ProfileHandle& handle, const std::string& rig_id, const Json& reply) {
  constexpr std::array<std::string_view, 4> kNames = {"economics_reference", "effective_settings_digest",
                                                      "commercial_policy_digest", "fx_reference"};
  std::array<std::optional<std::string>, 4> values;
  std::size_t present = 0;
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    // A JSON null counts as absent, the same as a missing member.
    const bool member = reply.is_object() && reply.contains(kNames[i]) && !reply.at(std::string(kNames[i])).is_null();
    if (!member) continue;
    ++present;
    values[i] = text_of(reply, kNames[i]);
    if (!values[i] || !is_hex64(*values[i])) return storage_error(ProfileError{ProfileErrorKind::Binding});
  }
  if (present == 0) return false;
  // The references come as a full set or not at all: none gives false above, while one to three is
  // a Binding error.
  if (present != kNames.size()) return storage_error(ProfileError{ProfileErrorKind::Binding});

  BW_TRY(auto view, load_owner_economics(handle, rig_id));
  if (!view) return false;
  const economics::RigEconomicsView& economics = *view;
  // Synchronized: the last exchange completed for its own document and no
  // local change waits.
  if (economics.pending_put || !economics.server || !economics.owner_document_digest ||
      economics.server->owner_document_digest != economics.owner_document_digest) {
    return false;
  }
  const economics::ServerHead& head = *economics.server;
  // Each value is known to be present here, because a partial set has already returned.
  return head.economics_reference == values[0] && head.effective_settings_digest == values[1] &&
         head.commercial_policy_digest == values[2];
}

StorageResult<ApplyAdmission> SingleRigAdmission::admit(std::uint64_t expected_generation,
                                                        const std::string& review_id) {
  return admit_single_rig(handle_, environment_, expected_generation, review_id);
}

}  // namespace bw
