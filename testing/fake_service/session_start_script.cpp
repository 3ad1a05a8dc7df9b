/*
 * Answers session_start requests by checking shape first (400), then key and installation id
 * (403), then signature (403). State changes only after all three pass: the granted account,
 * session, epoch and nonce are stored under a mutex that the responder and the accessors share.
 * The signed reply is built from the same values, so what the accessors give matches what the
 * client was told.
 */
#include "testing/fake_service/session_start_script.h"

#include <algorithm>
#include <utility>

#include "core/protocol/value_signature.h"
#include "core/util/base64.h"
#include "testing/test_keys.h"

namespace bw::testing {
namespace {

constexpr std::uint64_t kSessionStartLifetimeSeconds = 3600;

std::optional<std::string> session_text_member(const Json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<Ed25519PublicKey> key_of(const Json& request) {
  const auto text = session_text_member(request, "public_key_b64");
  if (!text) return std::nullopt;
  const auto bytes = base64_decode(*text);
  // The size is checked before the copy because std::copy into the fixed 32-byte array checks no
  // bounds itself.
  if (!bytes || bytes->size() != 32) return std::nullopt;
  Ed25519PublicKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

}  // namespace

FakeSessionStartService::FakeSessionStartService(FakeService& service, ApprovedInstallation approved)
    : state_(std::make_shared<State>()) {
  // The responder captures this shared pointer, not `this`, so it still has its state if the
  // service calls it after this object is gone.
  std::shared_ptr<State> state = state_;
  service.on("session_start", [state, approved = std::move(approved)](const ServiceCall& call,
                                                                      FakeService& fake) -> ServiceAnswer {
    const Json& request = call.request;
    const auto typ = session_text_member(request, "typ");
    const auto schema = request.find("schema_version");
    const auto installation_id = session_text_member(request, "installation_id");
    const auto nonce = session_text_member(request, "startup_nonce");
    // An absent or non-string `typ` is an empty optional, which compares unequal to the text and
    // so is refused here too.
    if (typ != "brackenway_session_start_request" || schema == request.end() || *schema != 1 ||
        !installation_id || !nonce) {
      return ServiceAnswer::refusal(400, "control_request_malformed");
    }
    // An `approved` function that returns nothing means no key is approved, and the request gets
    // the 403; the fake session's own key is used only when no function was given.
    const std::optional<Ed25519PublicKey> approved_key =
        approved ? approved() : std::optional<Ed25519PublicKey>(fake.session().installation_key);
    const auto key = key_of(request);
    if (!approved_key || !key || *key != *approved_key || *installation_id != installation_hash_of(*key)) {
      return ServiceAnswer::refusal(403, "installation_not_approved");
    }
    // The key comes from the request itself, so the signature proves something only because the
    // key was matched to the approved one above.
    if (!verify_signature_member(request, *key)) {
      return ServiceAnswer::refusal(403, "control_request_signature_invalid");
    }
    if (*key != fake.session().installation_key) fake.approve_installation(*key);
    const FakeServiceSession& session = fake.session();
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      ++state->accepted;
      state->last_startup_nonce = *nonce;
      // Filled by position in the order of IssuedSession's members; four of them are strings, so a
      // swapped pair would still compile.
      state->issued =
          IssuedSession{session.account_id, session.session_id, session.activation_epoch, *nonce, *installation_id};
    }
    Json reply = Json::object();
    reply["schema_version"] = 1;
    reply["typ"] = "brackenway_session_start";
    reply["issuer"] = session.issuer;
    reply["audience"] = session.audience;
    reply["product_id"] = session.product_id;
    reply["installation_id"] = *installation_id;
    reply["request_id"] = call.request_id;
    reply["startup_nonce"] = *nonce;
    reply["account_id"] = session.account_id;
    reply["session_id"] = session.session_id;
    reply["activation_epoch"] = session.activation_epoch;
    reply["issued_at"] = call.now;
    // A request answered at 1000 expires at 4600.
    reply["expires_at"] = call.now + kSessionStartLifetimeSeconds;
    reply["signing_key_id"] = std::string(kServiceKeyId);
    return ServiceAnswer::signed_reply(std::move(reply));
  });
}

std::size_t FakeSessionStartService::accepted() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->accepted;
}

std::optional<std::string> FakeSessionStartService::last_startup_nonce() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->last_startup_nonce;
}

std::optional<IssuedSession> FakeSessionStartService::issued_session() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->issued;
}

IssuedSessionSource FakeSessionStartService::issued_session_source() const {
  // Holds the state, not a copy of the session, so each call gives the latest grant.
  return [state = state_]() -> std::optional<IssuedSession> {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->issued;
  };
}

}  // namespace bw::testing
