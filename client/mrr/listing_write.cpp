/*
 * Sends one signed listing update and sorts the answer into written, answered with a refusal, or
 * an error. send_listing_write checks the claim against the execution, signs, posts through
 * post_listing_write and judges the status; only a 200 has its body read, by
 * read_listing_write_reply. Once the request may have gone out, anything that does not prove an
 * outcome becomes Undetermined, because the listing may have changed. The reservation's locks are
 * held from the start of send_listing_write until it returns.
 */
#include "client/mrr/listing_write.h"

#include <algorithm>
#include <array>

#include "client/http/http_exchange.h"
#include "client/http/retry_after.h"
#include "client/mrr/mrr_get_sender.h"
#include "client/mrr/member_readers.h"
#include "client/mrr/mrr_call.h"
#include "client/mrr/reply_json.h"
#include "core/json/json_values.h"
#include "core/json/json_wipe.h"
#include "core/listing/listing_digest.h"
#include "core/util/sha.h"

namespace bw {
namespace {

using K = MarketplaceErrorKind;

// Releases the reservation's locks when the write returns, whichever way:
// the first one reserved (the store's path lock), then the key lock.
struct ReleaseOnReturn {
  // A reference, so the reservation must outlive this guard.
  ListingSendReservation& reservation;
  ~ReleaseOnReturn() {
    reservation.store_guard.release();
    reservation.key_guard.release();
  }
};

// Decides from the head alone whether a 200 body is worth reading: JSON, not compressed, and not
// declared larger than the cap. A missing length passes, since the body plan sets the same cap for
// the read.
bool head_allows_body(const HttpHead& head) {
  if (!head.content_type || !is_json_content_type(*head.content_type)) return false;
  if (head.content_encoding &&
      !(is_visible_ascii(*head.content_encoding) && is_identity_encoding(*head.content_encoding))) {
    return false;
  }
  if (head.content_length) {
    const std::optional<std::uint64_t> declared =
        is_visible_ascii(*head.content_length) ? parse_content_length(*head.content_length)
                                               : std::nullopt;
    if (!declared || *declared > kMaxMrrReplyBytes) return false;
  }
  return true;
}

// What the one item of a batch reply says of the write of rig `rig_id`. MRR
// answers a multi-item call with an array of items, each of which may carry
// its own `success` and `message`; an item that says no success, or gives a
// reason without saying success, refused the update. An item without either
// is read by its id alone. Any other shape proves nothing.
ListingWriteBodyKind read_batch_item(const Json& data, std::uint64_t rig_id, const Json*& refusal) {
  // For rig 7, [{"id":7,"success":true}] is Written, [{"id":7,"message":"x"}] and
  // [{"success":false}] are Refused, and [{"id":8,"success":false}] is Undetermined.
  refusal = nullptr;
  if (!data.is_array() || data.size() != 1 || !data[0].is_object()) return ListingWriteBodyKind::Undetermined;
  const Json& item = data[0];
  const Json* success = find_member(item, "success");
  const Json* message = find_member(item, "message");
  if (success != nullptr && !success->is_boolean()) return ListingWriteBodyKind::Undetermined;
  const bool said_success = success != nullptr && success->get<bool>();
  const Json* id_member = find_member(item, "id");
  // A message beside success true is no refusal; such an item goes on to the id check.
  if (!said_success && (success != nullptr || message != nullptr)) {
    // A refusal that names another rig is not the refusal of this write.
    if (id_member != nullptr) {
      const MrrResult<std::uint64_t> id = read_id_member(id_member);
      if (!id.ok() || *id != rig_id) return ListingWriteBodyKind::Undetermined;
    }
    // Points into `data`, so the parsed reply must live as long as it is used. It is null when the
    // item gave no message.
    refusal = message;
    return ListingWriteBodyKind::Refused;
  }
  // The rig-id rule of every other MRR reader.
  const MrrResult<std::uint64_t> id = read_id_member(id_member);
  if (!id.ok() || *id != rig_id) return ListingWriteBodyKind::Undetermined;
  return ListingWriteBodyKind::Written;
}

// `definite` chooses between a rejection of the update and a failure of authentication. If the
// classifier yields no evidence for the answer, the outcome stays Undetermined.
MrrResult<ListingWriteOutcome> answered(std::uint16_t status, bool definite,
                                        std::optional<std::string> digest,
                                        std::uint64_t returned_at, std::string message = {}) {
  std::optional<ListingAttemptEvidence> evidence = classify_provider_attempt_response(
      definite ? AttemptOutcomeKind::Rejected : AttemptOutcomeKind::Authentication, status,
      std::move(digest), returned_at);
  if (!evidence) return mrr_fail(K::Undetermined);
  ListingWriteOutcome outcome;
  outcome.result = ListingWriteResult::Answered;
  outcome.answer = std::move(evidence);
  outcome.message = std::move(message);
  return outcome;
}

}  // namespace

// The early returns hand back `read` as first built, with no digest or message. The digest is set
// only once the body has proved Written or Refused.
ListingWriteBodyRead read_listing_write_reply(std::string_view body, const MrrReplySecrets& secrets,
                                              std::uint64_t rig_id) {
  ListingWriteBodyRead read;
  // A member named twice leaves the outcome undetermined, never written.
  std::optional<Json> value = parse_mrr_reply_json(body);
  if (!value) return read;
  // Declared after `value`, so it is destroyed first and wipes the tree while it still exists, on
  // each return below.
  JsonWipeGuard wipe_value(*value);
  // Screened before any member is read, so a reply that fails the screen contributes neither an
  // outcome nor a message.
  if (!screen_reply_for_secrets(*value, secrets.api_secret).ok()) return read;
  const Json* success = value->is_object() ? find_member(*value, "success") : nullptr;
  if (success == nullptr || !success->is_boolean()) return read;
  const Json* data = find_member(*value, "data");
  // A refusal of the whole call takes its reason from `data`; for a batch answer, read_batch_item
  // replaces this pointer with the item's own message or null.
  const Json* reason = data;
  if (success->get<bool>()) {
    if (data == nullptr) return read;
    read.kind = read_batch_item(*data, rig_id, reason);
    if (read.kind == ListingWriteBodyKind::Undetermined) return read;
  } else {
    read.kind = ListingWriteBodyKind::Refused;
  }
  if (read.kind == ListingWriteBodyKind::Refused) read.message = screened_refusal_message(reason, &secrets);
  // Hashes the bytes as received, not the parsed tree, so the digest matches the raw body.
  read.response_digest = sha256_hex(body);
  return read;
}

// Returns nothing both when the request is not sent and when no usable reply arrives; the caller
// treats the two alike.
std::optional<ListingWriteReply> post_listing_write(HttpAgent& agent, const Clock& clock,
                                                    std::string_view api_base,
                                                    const SignedListingWrite& request) {
  // These values become header lines, where a control byte such as CR or LF would break the line.
  if (has_control_bytes(request.api_key.view()) || has_control_bytes(request.nonce) ||
      has_control_bytes(request.signature.view())) {
    return std::nullopt;
  }
  if (request.path != kListingEndpoint) return std::nullopt;
  std::string url(api_base);
  url += request.path;
  SecretText key_line("x-api-key: ");
  key_line.append(request.api_key.view());
  SecretText nonce_line("x-api-nonce: ");
  nonce_line.append(request.nonce);
  SecretText sign_line("x-api-sign: ");
  sign_line.append(request.signature.view());
  // The array holds views into the three lines above, so they must stay unchanged and alive until
  // the exchange ends.
  const std::array<std::string_view, 7> headers = {
      "Content-Type: application/json", "Accept: application/json", "Accept-Encoding: identity",
      "Cache-Control: no-store",        key_line.view(),            nonce_line.view(),
      sign_line.view(),
  };
  HttpRequest http;
  http.post = true;
  http.url = url;
  http.headers = headers;
  http.body = bytes_of(request.body);

  std::uint64_t hint = 0;
  bool usable_head = false;
  ExchangeResult exchange = perform_exchange(agent, http, [&](const HttpHead& head) {
    // Capped at kMaxMrrRetryAfterSeconds; without a readable header the hint stays 0.
    if (head.retry_after && is_visible_ascii(*head.retry_after)) {
      hint = std::min(parse_retry_after(*head.retry_after, clock.now_unix_seconds()),
                      kMaxMrrRetryAfterSeconds);
    }
    // For any other status the code alone decides, so the body is declined. `usable_head` marks
    // this stop as intended.
    if (head.status != 200) {
      usable_head = true;
      return BodyPlan{false, 0};
    }
    usable_head = head_allows_body(head);
    return BodyPlan{usable_head, kMaxMrrReplyBytes};
  });
  // A 429 stopped at its head is complete. A 200 whose head was turned down also ends as Stopped
  // but is not, and neither is a 200 whose body was cut short.
  const bool complete = (exchange.end == ExchangeEnd::Stopped && usable_head &&
                         exchange.head.status != 200) ||
                        (exchange.end == ExchangeEnd::BodyComplete && exchange.head.status == 200);
  if (!complete) return std::nullopt;
  const std::uint64_t returned_at = clock.now_unix_seconds();
  // A clock reading of 0 counts as no time, and an answer must carry the time it returned.
  if (returned_at == 0) return std::nullopt;
  ListingWriteReply reply;
  reply.status = exchange.head.status;
  reply.retry_after_seconds = hint;
  reply.returned_at = returned_at;
  if (reply.status == 200) reply.body = std::move(exchange.body);
  return reply;
}

MrrResult<ListingWriteOutcome> send_listing_write(const ListingWriteTarget& target,
                                                  ListingWriteInput input, std::uint64_t now,
                                                  const CancelFlag& cancel) {
  // The first local, so it is destroyed last: the locks stay held until the agent, the signed
  // request and the reply are gone.
  ReleaseOnReturn release{input.reservation};
  HttpAgent agent = build_http_agent_with_config(target.agent_config);

  const PreparedListingExecutionV2& execution = input.execution;
  const ListingDispatchClaim& claim = input.claim;
  // The claim must name this very execution, permit, authority and body. Both deadlines are
  // exclusive: with `now` at 100, a limit of 100 is already refused.
  if (claim.execution_id != execution.execution_id || claim.permit_id != execution.permit_id ||
      claim.listing_authority_digest != execution.listing_authority_digest ||
      claim.body_digest != execution.listing_authority.body_digest ||
      !(now < execution.authority_until) || !(now < claim.expires_at)) {
    return mrr_fail(K::Refused);
  }
  // The permit names where the write goes; it may name only the listing
  // write's endpoint.
  if (execution.listing_authority.endpoint != kListingEndpoint) return mrr_fail(K::Refused);
  // The only look at the flag here. It is not passed to the post, so a stop raised later does not
  // interrupt a write under way.
  if (is_cancel_raised(cancel)) return mrr_fail(K::Cancelled);
  // The reply screen looks for the secret in every text of the reply; an
  // empty one would be found everywhere and make every reply look refused.
  if (input.credentials.api_secret.view().empty()) return mrr_fail(K::InvalidRequest);

  BW_TRY(auto signed_write, sign_listing_write_request(input.credentials, input.reservation.nonce, execution));

  std::optional<ListingWriteReply> reply =
      post_listing_write(agent, target.clock, target.api_base, signed_write);
  // From here on a failure can no longer be called Refused or Cancelled, as the request may have
  // reached the marketplace.
  if (!reply) return mrr_fail(K::Undetermined);

  const std::uint16_t status = reply->status;
  // Recorded as an authentication failure, which says nothing against the update itself.
  if (status == 401 || status == 403) return answered(status, false, std::nullopt, reply->returned_at);
  if (status == 429) return mrr_fail(K::RateLimited, reply->retry_after_seconds);
  // Must come before the 4xx range below, which would record a timeout as a definite rejection of
  // the write.
  if (status == 408) return mrr_fail(K::Undetermined);
  if (status >= 400 && status <= 499) return answered(status, true, std::nullopt, reply->returned_at);
  // Redirects, server errors and success codes other than 200 do not show whether the update was
  // applied.
  if (status != 200) return mrr_fail(K::Undetermined);

  // A view into `reply`, which has to stay alive while the body is read.
  const std::string_view body(reinterpret_cast<const char*>(reply->body.data()), reply->body.size());
  const MrrReplySecrets secrets{input.credentials.api_secret.view(), signed_write.api_key.view(),
                                signed_write.signature.view()};
  ListingWriteBodyRead read =
      read_listing_write_reply(body, secrets, execution.listing_authority.before_snapshot.rig_id);
  if (read.kind == ListingWriteBodyKind::Undetermined) return mrr_fail(K::Undetermined);
  if (read.kind == ListingWriteBodyKind::Refused) {
    // The marketplace can refuse inside a 200, so this is recorded as a rejection with that
    // status, along with the body's digest and the screened message.
    return answered(200, true, std::move(read.response_digest), reply->returned_at, std::move(read.message));
  }
  ListingWriteOutcome outcome;
  outcome.result = ListingWriteResult::Written;
  // The digest of the body that was signed and sent, kept beside the reply's digest so the outcome
  // ties the two together.
  outcome.request_body_digest = signed_write.body_digest;
  outcome.response_digest = std::move(read.response_digest);
  outcome.rig_id = execution.listing_authority.before_snapshot.rig_id;
  return outcome;
}

}  // namespace bw
