/*
 * Asks the service how a saved collect stands and turns its signed answer into an outcome. Signing
 * first checks the saved collect against the signer, then moves it into the request, which also
 * keeps the request id and time. Verification takes that request back and compares the reply with
 * it, in the order size, parsing, envelope, signatures, binding, state. The parsed reply is
 * rebuilt as a value tree for the signature check, so the reader and the writer here must change
 * together.
 */
#include "core/context/context_status.h"

#include <array>

#include "core/context/challenge_reply.h"
#include "core/context/context_challenge.h"
#include "core/json/record_reader.h"
#include "core/util/saturating.h"
#include "core/protocol/sensitive_text.h"
#include "core/context/service_reply.h"
#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/protocol/request_envelope.h"
#include "core/protocol/value_formats.h"
#include "core/util/hex.h"

namespace bw {

namespace {

// The collect request id and the two terminal members may be missing or null.
constexpr std::array<MemberRule, 22> kStatusRules{{
    {"typ"},          {"schema_version"}, {"issuer"},
    {"audience"},     {"product_id"},     {"account_id"},
    {"session_id"},   {"activation_epoch"}, {"request_id"},
    {"issued_at"},    {"expires_at"},     {"signing_key_id"},
    {"signature"},    {"purpose"},        {"challenge_id"},
    {"state"},        {"collect_request_id", true}, {"collect_intent"},
    {"dispatch_deadline"}, {"authority_restored"}, {"terminal_result", true},
    {"terminal_http_status", true}}};

// The two forms are told apart by content, the context reply first: a value
// that reads as a context reply is never taken as a failure.
std::optional<Terminal> read_terminal(const Json& v) {
  if (auto reply = deserialize_buffered_observation_reply(v)) {
    return Terminal{Terminal::Form::ContextReply, std::move(*reply), {}};
  }
  // A failure is read from {"detail": "x"} or from ["x"]. A missing member, a second member or a
  // detail that is not a string leaves no usable text and refuses the value.
  const Json* detail = nullptr;
  if (v.is_object() && v.size() == 1) detail = find_member(v, "detail");
  if (v.is_array() && v.size() == 1) detail = &v[0];
  if (detail == nullptr || !detail->is_string()) return std::nullopt;
  return Terminal{Terminal::Form::Failure, {}, detail->get<std::string>()};
}

}  // namespace

// Slot numbers are positions in kStatusRules, so moving or inserting a rule means renumbering the
// reads below. The reader remembers a refusal instead of returning at once, which is why ok() must
// be asked before the record is handed out.
std::optional<StatusReply> deserialize_status_reply(std::string_view bytes) {
  auto tree = parse_strict_json(bytes);
  if (!tree) return std::nullopt;
  auto members = read_record_members(*tree, kStatusRules, kStatusRules.size());
  if (!members) return std::nullopt;
  const auto& slot = *members;

  RecordReader in(slot);
  StatusReply r;
  read_service_reply_envelope(in, r);
  in.text(13, r.purpose);
  in.text(14, r.challenge_id);
  in.text(15, r.state);
  // A null slot leaves the optional empty; otherwise the string is created first so that the
  // reader has a place to write to.
  if (slot[16] != nullptr) {
    r.collect_request_id.emplace();
    in.text(16, *r.collect_request_id);
  }
  in.text(17, r.collect_intent);
  r.dispatch_deadline = in.number(18, UINT64_MAX);
  if (auto restored = read_bool(slot[19])) r.authority_restored = *restored; else in.refuse();
  // An unreadable terminal must refuse the whole reply, or it would look the same as one without a
  // terminal.
  if (slot[20] != nullptr) {
    r.terminal_result = read_terminal(*slot[20]);
    if (!r.terminal_result) in.refuse();
  }
  if (slot[21] != nullptr) {
    // The limit given to the reader keeps the number within 16 bits, so the cast loses nothing.
    r.terminal_http_status = static_cast<std::uint16_t>(in.number(21, UINT16_MAX));
  }
  if (!in.ok()) return std::nullopt;
  return r;
}

// This tree is what the signature is verified over, so member names and forms are part of the
// contract with the service. Absent optionals are written as null, never left out, and a failure
// is written as an object even if it was read from an array.
Json status_reply_to_value(const StatusReply& r) {
  Json v = Json::object();
  service_reply_envelope_to_value(v, r);
  v["purpose"] = r.purpose;
  v["challenge_id"] = r.challenge_id;
  v["state"] = r.state;
  v["collect_request_id"] = r.collect_request_id ? Json(*r.collect_request_id) : Json(nullptr);
  v["collect_intent"] = r.collect_intent;
  v["dispatch_deadline"] = r.dispatch_deadline;
  v["authority_restored"] = r.authority_restored;
  if (!r.terminal_result) {
    v["terminal_result"] = nullptr;
  } else if (r.terminal_result->form == Terminal::Form::Failure) {
    v["terminal_result"] = Json{{"detail", r.terminal_result->detail}};
  } else {
    v["terminal_result"] = observation_reply_to_value(r.terminal_result->context_reply);
  }
  v["terminal_http_status"] =
      r.terminal_http_status ? Json(*r.terminal_http_status) : Json(nullptr);
  return v;
}

ContextResult<ContextStatusRequest> sign_context_status_request(const InstallationSigner& signer,
                                                                std::uint64_t now, Saved saved,
                                                                std::string_view issuer,
                                                                RandomSource& random) {
  // A collect saved for another installation is refused before anything is verified or signed.
  if (saved.installation_id != signer.installation_hash()) return Err{ContextFailure::Binding};
  BW_TRY_STATUS(verify_saved_context_collect(saved, signer.public_key(), issuer));
  // This reference points into `saved`, so `saved` may only be moved away after the last use of
  // the challenge.
  const ChallengeReply& challenge = saved.challenge;
  if (!is_signing_identity_valid(challenge.session_id, challenge.activation_epoch, now)) {
    return Err{ContextFailure::Identity};
  }
  BW_TRY(auto request_id, random_nonce_b64(random));
  Json payload = Json::object();
  // The payload names only the challenge; the saved collect is not sent in it but kept for
  // comparing the reply.
  payload["challenge_id"] = challenge.challenge_id;
  auto body = sign_request_envelope(signer, challenge.session_id, challenge.activation_epoch,
                                    kContextStatusOperation, request_id,
                                    static_cast<std::int64_t>(now), payload);
  if (!body) {
    return Err{body.error() == EnvelopeFailure::Refused ? ContextFailure::Identity
                                                        : ContextFailure::Malformed};
  }
  ContextStatusRequest request;
  request.body = SecretText(*body);
  // The wipe must follow the line above, which still reads the plain body.
  secure_wipe(body->data(), body->size());
  request.request_id = std::move(request_id);
  request.saved = std::move(saved);
  request.issued_at = now;
  return request;
}

ContextResult<VerifiedContextStatus> verify_context_status_reply(ContextStatusRequest request,
                                                                 std::string_view text,
                                                                 const TrustedKeySet& keys,
                                                                 std::uint64_t now,
                                                                 std::string_view issuer) {
  // The signed body is not needed to judge the reply, so it is dropped first, on failing paths as
  // well.
  request.body.clear();
  using F = ContextFailure;
  // The size limit comes before parsing, so an oversized reply costs no parse.
  if (text.size() > kMaxContextReplyBytes) return Err{F::Malformed};
  auto read = deserialize_status_reply(text);
  if (!read) return Err{F::Malformed};
  const StatusReply& r = *read;

  // Envelope.
  if (!is_valid_service_reply_envelope(r, issuer, kMaxProtocolTime)) return Err{F::Invalid};

  // Signature.
  BW_TRY_STATUS(verify_service_signature(status_reply_to_value(r), r.signing_key_id,
                                         r.signature, keys));

  const Saved& saved = request.saved;
  const ChallengeReply& challenge = saved.challenge;
  // The saved challenge is the yardstick for the binding below, so its own signature is verified
  // first with the same keys.
  BW_TRY_STATUS(verify_service_reply_signature(challenge, issuer, keys));

  // Binding.
  const bool bound =
      r.typ == kContextStatusTyp && r.purpose == kContextStatusPurpose && !r.authority_restored &&
      r.account_id == challenge.account_id && r.session_id == challenge.session_id &&
      r.activation_epoch == challenge.activation_epoch && r.request_id == request.request_id &&
      r.challenge_id == challenge.challenge_id && r.dispatch_deadline == challenge.dispatch_deadline &&
      r.issued_at >= saturating_sub(request.issued_at, kClockAllowance) &&
      r.issued_at <= saturating_add(now, kClockAllowance) && r.expires_at > now &&
      r.expires_at <= saturating_add(r.issued_at, kStatusReplyLifetime);
  // For a request issued at 1000 and now at 1010, issued_at may lie from 1000 minus the allowance
  // to 1010 plus it. Saturating arithmetic keeps small or huge times from wrapping round. Expiry
  // gets no allowance: expires_at equal to now is refused.
  if (!bound) return Err{F::Binding};
  // Id and intent go together: either both are missing or both equal the saved ones. An id without
  // its intent, or an intent without an id, fits neither case and is a binding failure.
  const bool no_collect = !r.collect_request_id && r.collect_intent.empty();
  const bool saved_collect = r.collect_request_id &&
                             *r.collect_request_id == saved.collect_request_id &&
                             r.collect_intent == saved.collect_intent;
  if (!no_collect && !saved_collect) return Err{F::Binding};

  // State and its companions.
  const bool no_terminal = !r.terminal_result && !r.terminal_http_status;
  // The deadline is compared with the service's issue time, not with the local clock. With a
  // deadline of 500, a reply issued at 499 is before it and one issued at 500 is not.
  const bool before_deadline = r.issued_at < r.dispatch_deadline;
  ContextStatusOutcome outcome;
  // Each state is accepted only with its own companions. Ready needs no collect, running and
  // observed need the saved one, while expired_unknown and failed accept either. Failed and
  // observed do not look at the deadline.
  if (r.state == "ready" && no_terminal && no_collect && before_deadline) {
    outcome.kind = ContextStatusKind::Ready;
  } else if (r.state == "running" && no_terminal && saved_collect && before_deadline) {
    outcome.kind = ContextStatusKind::Running;
  } else if (r.state == "expired_unknown" && no_terminal && !before_deadline) {
    outcome.kind = ContextStatusKind::ExpiredUnknown;
  } else if (r.state == "failed" && r.terminal_result &&
             r.terminal_result->form == Terminal::Form::Failure && r.terminal_http_status &&
             *r.terminal_http_status >= 400 && *r.terminal_http_status <= 599) {
    const std::string& detail = r.terminal_result->detail;
    // The detail is passed on to the caller, so it must be a wire identifier and clean text within
    // a limit of 128.
    if (!is_wire_identifier(detail) || !is_safe_free_text(detail, 128)) return Err{F::Invalid};
    outcome.kind = ContextStatusKind::Failed;
    outcome.detail = detail;
  } else if (r.state == "observed" && r.terminal_result &&
             r.terminal_result->form == Terminal::Form::ContextReply && r.terminal_http_status &&
             *r.terminal_http_status == 200 && saved_collect) {
    const ObservationReply& context_reply = r.terminal_result->context_reply;
    // The embedded context reply is checked against the saved collect by itself; the outer
    // signature does not replace that.
    BW_TRY_STATUS(check_observation_reply(context_reply, saved, keys, issuer));
    outcome.kind = ContextStatusKind::Observed;
    outcome.context_reply = context_reply;
  } else {
    // An unknown state ends here, and so does a known one with wrong companions, such as "ready"
    // with an HTTP status.
    return Err{F::Invalid};
  }

  // The digest ties the result to the saved collect it was checked against, and the reply is kept
  // as the received text rather than the rebuilt tree.
  BW_TRY(auto digest, saved_collect_digest(saved));
  VerifiedContextStatus verified;
  verified.reply = std::string(text);
  verified.saved_digest = std::move(digest);
  verified.outcome = std::move(outcome);
  verified.issued_at = r.issued_at;
  verified.expires_at = r.expires_at;
  return verified;
}

// Takes the verified status by value and gives up only its outcome; reply text, digest and times
// are discarded with the rest.
ContextStatusOutcome take_context_status_outcome(VerifiedContextStatus status) {
  return std::move(status.outcome);
}

}  // namespace bw
