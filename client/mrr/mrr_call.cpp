/*
 * Carries out one signed MRR read and prepares its reply for the record readers. An endpoint
 * becomes a path and a query, the path is signed, the GET is sent, and the reply is parsed,
 * screened for secrets and stripped of an unfit refusal message, in that order. The signing texts,
 * the body and the parsed tree travel together in MrrSignedReply. unwrap_mrr_envelope then hands
 * out a pointer into that tree, so the reply must outlive whatever reads through it.
 */
#include "client/mrr/mrr_call.h"

#include <string>

#include "client/mrr/mrr_get_sender.h"
#include "client/mrr/member_readers.h"
#include "client/mrr/reply_json.h"
#include "core/json/json_values.h"
#include "core/json/json_wipe.h"
#include "core/protocol/sensitive_text.h"
#include "platform/signing/mrr_request_signing.h"
#include "core/util/ascii.h"

namespace bw {
namespace {

using K = MarketplaceErrorKind;

bool is_rig_id_text(std::string_view id) { return is_u64_decimal_text(id); }

bool name_looks_secret(std::string_view name) {
  std::string lower = ascii_lower(name);
  const bool hit = lower.find("secret") != std::string::npos ||
                   lower.find("password") != std::string::npos || lower == "private_key";
  // The lowered copy is an ordinary string, so it is cleared by hand; the result is computed first
  // because it reads that copy.
  wipe_and_release(lower);
  return hit;
}

// Walks a reply depth first. The node count is shared by the whole recursion, so each reply needs
// a new instance, and the secret is held as a view that must outlive the walk.
class SecretScreen {
 public:
  explicit SecretScreen(std::string_view secret) : secret_(secret) {}

  MrrStatus walk(const Json& value, std::size_t depth) {
    // The root is at depth 0, so depth 64 still passes and 65 fails. The depth limit also bounds
    // the recursion on the stack, and the node limit bounds the total work.
    if (depth > kMaxSecretScreenDepth || ++nodes_ > kMaxSecretScreenNodes) {
      return mrr_fail(K::InvalidResponse);
    }
    if (value.is_object()) {
      for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
        if (name_looks_secret(name)) return mrr_fail(K::SecretInResponse);
        BW_TRY_STATUS(walk(member, depth + 1));
      }
    } else if (value.is_array()) {
      for (const Json& element : value.get_ref<const Json::array_t&>()) {
        BW_TRY_STATUS(walk(element, depth + 1));
      }
    } else if (value.is_string()) {
      const std::string& text = value.get_ref<const std::string&>();
      // An empty secret has to be skipped, because searching for an empty text succeeds at
      // position 0 of any string and would refuse every reply holding one.
      if (!secret_.empty() && text.find(secret_) != std::string::npos) {
        return mrr_fail(K::SecretInResponse);
      }
    }
    return Ok<MarketplaceError>();
  }

 private:
  std::string_view secret_;
  std::size_t nodes_ = 0;
};

// The sender classes a 3xx, a broken head or size rule and an over-long
// address as a reply it could not use; for a read these are the requests
// that had no usable answer (InvalidRequest), never a malformed record.
MarketplaceError from_sender(const MarketplaceError& error) {
  if (error.kind == K::InvalidResponse) return MarketplaceError{K::InvalidRequest, 0, {}};
  return error;
}

}  // namespace

// The tree's texts are outside wiping storage. Since this also runs when call_mrr_endpoint returns
// early, a reply that fails the screen is wiped as well.
MrrSignedReply::~MrrSignedReply() { wipe_json_texts(value); }

MrrResult<MrrTarget> mrr_endpoint_target(const MrrEndpoint& endpoint) {
  switch (endpoint.kind) {
    case MrrEndpointKind::Whoami:
      return MrrTarget{"/whoami", ""};
    case MrrEndpointKind::InfoCurrencies:
      return MrrTarget{"/info/currencies", ""};
    case MrrEndpointKind::AccountCurrencies:
      return MrrTarget{"/account/currencies", ""};
    case MrrEndpointKind::OwnRigs:
      return MrrTarget{"/rig/mine", "hashrate=true"};
    case MrrEndpointKind::RigsById: {
      if (endpoint.rig_ids.empty() || endpoint.rig_ids.size() > kMaxRigsByIdIds) {
        return mrr_fail(K::InvalidResponse);
      }
      std::string path = "/rig/";
      for (std::size_t i = 0; i < endpoint.rig_ids.size(); ++i) {
        // Ids of digits alone cannot bring a separator or a query mark into the signed path. The
        // ids 12 and 34 give "/rig/12;34".
        if (!is_rig_id_text(endpoint.rig_ids[i])) return mrr_fail(K::InvalidResponse);
        if (i > 0) path += ';';
        path += endpoint.rig_ids[i];
      }
      return MrrTarget{std::move(path), ""};
    }
    case MrrEndpointKind::OwnerRentals:
      // One page from `rentals_start`; the pager asks for those after the first.
      return MrrTarget{"/rental", "type=owner&history=false&start=" + std::to_string(endpoint.rentals_start) +
                                      "&limit=" + std::to_string(kOwnerRentalPageLimit)};
    case MrrEndpointKind::RentalById:
      // The shared id check lets a lone 0 through, so it is refused separately here.
      if (!is_rig_id_text(endpoint.rental_id) || endpoint.rental_id == "0") {
        return mrr_fail(K::InvalidResponse);
      }
      return MrrTarget{"/rental/" + endpoint.rental_id, "type=owner"};
  }
  // Reached only when the kind holds a value that is none of the enumerators.
  return mrr_fail(K::InvalidResponse);
}

MrrResult<MrrSignedReply> call_mrr_endpoint(MrrLink& link, const CredentialDocument& credential,
                                            std::int64_t nonce, const MrrEndpoint& endpoint,
                                            const CancelFlag& cancel) {
  if (is_cancel_raised(cancel)) return mrr_fail(K::Cancelled);
  if (nonce < 1) return mrr_fail(K::InvalidRequest);
  BW_MRR_TRY(target, mrr_endpoint_target(endpoint));

  MrrSignedReply reply;
  {
    Header header = sign_mrr_request(credential, static_cast<std::uint64_t>(nonce), target->path);
    reply.api_key = credential.api_key;
    reply.api_nonce = std::move(header.nonce);
    reply.api_sign = std::move(header.signature);
  }
  // The request is built from views into `reply` and `target`, so both are filled beforehand and
  // must stay unchanged until the send returns. An empty query is passed as none.
  MrrGetRequest request{link.api_base,
                        target->path,
                        target->query.empty() ? std::nullopt
                                              : std::optional<std::string_view>(target->query),
                        reply.api_key.view(),
                        reply.api_nonce,
                        reply.api_sign.view()};
  auto sent = send_mrr_get(link.agent, link.clock, request);
  if (!sent.ok()) return Err{from_sender(sent.error())};
  MrrGetReply got = std::move(sent).value();
  if (is_cancel_raised(cancel)) return mrr_fail(K::Cancelled);  // `got` is wiped as it goes
  if (got.status == 401 || got.status == 403) return mrr_fail(K::CredentialsRejected);
  if (got.status != 200) return mrr_fail(K::InvalidRequest);

  reply.body = std::move(got.body);
  std::optional<Json> value = parse_mrr_reply_json(reply.body_text());
  if (!value) return mrr_fail(K::InvalidResponse);
  reply.value = std::move(*value);
  // The screen works on the parsed tree because a secret written with JSON escapes would not match
  // in the raw body.
  BW_TRY_STATUS(screen_reply_for_secrets(reply.value, credential.api_secret.view()));
  // This must follow the screen: it can drop `data`, and a secret inside would then vanish without
  // being reported as SecretInResponse.
  withhold_unscreened_refusal_message(
      reply.value, MrrReplySecrets{credential.api_secret.view(), reply.api_key.view(), reply.api_sign.view()});
  return reply;
}

// An empty result is the one sign of an unusable message. The minimum length of 1 keeps a message
// that passed from looking like a rejected one.
std::string screened_refusal_message(const Json* message, const MrrReplySecrets* secrets) {
  if (message != nullptr && message->is_object()) message = find_member(*message, "message");
  if (message == nullptr || !message->is_string()) return {};
  const std::string& text = message->get_ref<const std::string&>();
  if (!check_printable_text(text, 1, kMaxRefusalMessageBytes).ok() ||
      !is_free_of_sensitive_text(text, kMaxRefusalMessageBytes)) {
    return {};
  }
  if (secrets != nullptr) {
    for (std::string_view held : {secrets->api_secret, secrets->api_key, secrets->api_sign}) {
      if (!held.empty() && text.find(held) != std::string::npos) return {};
    }
  }
  return text;
}

void withhold_unscreened_refusal_message(Json& value, const MrrReplySecrets& secrets) {
  if (!value.is_object()) return;
  const Json* success = find_member(value, "success");
  // Only an explicit boolean false is a refusal; a missing or non-boolean `success` is left for
  // unwrap_mrr_envelope to reject.
  if (success == nullptr || !success->is_boolean() || success->get<bool>()) return;
  auto& members = value.get_ref<Json::object_t&>();
  const auto data = members.find("data");
  if (data == members.end() || data->second.is_null()) return;
  if (!screened_refusal_message(&data->second, &secrets).empty()) return;
  // Wiped before the erase, which would free the texts without clearing them.
  wipe_json_texts(data->second);
  members.erase(data);
}

// Works on the kept message only, so a refusal whose message was withheld gives false even if MRR
// had named the nonce.
bool is_nonce_refusal(const MarketplaceError& error) {
  if (error.kind != K::Refused && error.kind != K::CredentialsRejected) return false;
  return ascii_lower(error.message).find("nonce") != std::string::npos;
}

// Passes no secrets to the message screen, so the tree must already have been through
// withhold_unscreened_refusal_message, as call_mrr_endpoint ensures.
MarketplaceError envelope_refusal_error(EnvelopeRefusal refusal, const Json* data) {
  // MRR puts its reason under `data`, as a text or as {"message": text}.
  return MarketplaceError{refusal == EnvelopeRefusal::Credentials ? K::CredentialsRejected : K::Refused, 0,
                          screened_refusal_message(data)};
}

MrrResult<const Json*> unwrap_mrr_envelope(const Json& value, EnvelopeRefusal refusal) {
  if (!value.is_object()) return mrr_fail(K::InvalidResponse);
  const Json* success = find_member(value, "success");
  if (success == nullptr || !success->is_boolean()) return mrr_fail(K::InvalidResponse);
  const Json* data = find_member(value, "data");
  // Tested before the missing `data` check, so a refusal without `data` is still reported as a
  // refusal, with an empty message.
  if (!success->get<bool>()) return Err{envelope_refusal_error(refusal, data)};
  if (data == nullptr) return mrr_fail(K::InvalidResponse);
  return data;
}

MrrStatus screen_reply_for_secrets(const Json& value, std::string_view api_secret) {
  SecretScreen screen(api_secret);
  return screen.walk(value, 0);
}

}  // namespace bw
