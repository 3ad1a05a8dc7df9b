/*
 * Keeps an Ed25519 signing seed, with an optional account session beside it, as a small JSON text
 * that is stored only in protected form. Creation draws a random seed, builds the key from it and
 * passes it to the encoder, which writes the text and hands it to `UserProtection::protect`.
 * Loading goes the other way: unprotect, parse, check the shape, then check the values and rebuild
 * the key. The two re-encoding functions at the end put an already loaded identity through the
 * same encoder, so a single routine decides the written form.
 */
#include "platform/identity/installation_identity.h"

#include <array>
#include <utility>

#include "core/checkin/session_start_values.h"
#include "core/json/json_values.h"
#include "core/json/json_wipe.h"
#include "core/json/strict_json.h"
#include "core/util/base64.h"
#include "core/util/secret_bytes.h"

namespace bw {
namespace {

constexpr std::size_t kSeedBytes = 32;
// Bounds the unprotected text before it is parsed: 16384 bytes are still accepted, 16385 are not.
constexpr std::size_t kMaxIdentityTextBytes = 16384;

// Reads the session object by the reading rules; nothing when malformed.
std::optional<RetainedAccountSession> read_session(Json& value) {
  // Exactly these four members must be there, so the lookups below find each one and an extra
  // member makes the session malformed.
  if (!has_exact_members(value,
                         {"account_id", "startup_nonce", "session_id", "activation_epoch"})) {
    return std::nullopt;
  }
  Json& account_id = value["account_id"];
  Json& startup_nonce = value["startup_nonce"];
  Json& session_id = value["session_id"];
  auto epoch = as_u64(value["activation_epoch"]);
  if (!account_id.is_string() || !startup_nonce.is_string() || !session_id.is_string() || !epoch) {
    return std::nullopt;
  }
  return RetainedAccountSession{account_id.get<std::string>(), startup_nonce.get<std::string>(),
                                session_id.get<std::string>(), *epoch};
}

// Member dumps of permitted values: ASCII that needs no escaping.
void append_string_member(SecretText& out, std::string_view name, std::string_view value) {
  // Nothing is escaped, so a quote or backslash in `value` would break the document. Callers pass
  // base64 or session values that were validated first, and write the commas between members
  // themselves.
  out.append("\"");
  out.append(name);
  out.append("\":\"");
  out.append(value);
  out.append("\"");
}

}  // namespace

PlatformResult<IdentitySigningKey> IdentitySigningKey::from_seed(
    std::span<const std::uint8_t> seed) {
  if (seed.size() != kSeedBytes) return Err{PlatformError::InvalidInput};
  auto pair = Ed25519KeyPair::from_seed(seed);
  if (!pair) return Err{PlatformError::InvalidInput};
  // The seed is copied and kept beside the pair because encoding writes the seed back out; the
  // caller may wipe its own copy afterwards.
  return IdentitySigningKey(SecretBytes(seed.begin(), seed.end()), std::move(pair).value());
}

PlatformStatus validate_retained_account_session(const RetainedAccountSession& session) {
  if (!are_account_session_values_valid(session.account_id, session.startup_nonce, session.session_id,
                                        session.activation_epoch)) {
    return Err{PlatformError::InvalidDocument};
  }
  return Ok<PlatformError>();
}

PlatformResult<RetainedAccountSession> build_retained_account_session(
    std::string&& account_id, std::string&& startup_nonce, std::string&& session_id,
    std::uint64_t activation_epoch) {
  RetainedAccountSession session{std::move(account_id), std::move(startup_nonce),
                                 std::move(session_id), activation_epoch};
  // The strings were moved in, so a refusal wipes them here before returning.
  if (!validate_retained_account_session(session)) {
    wipe_and_release(session.account_id);
    wipe_and_release(session.startup_nonce);
    wipe_and_release(session.session_id);
    return Err{PlatformError::InvalidDocument};
  }
  return session;
}

PlatformResult<std::vector<std::uint8_t>> encode_identity_document(
    const UserProtection& protection, const IdentitySigningKey& key,
    const RetainedAccountSession* session) {
  // Checked before any text is built, since the session strings are appended unescaped below.
  if (session != nullptr && !validate_retained_account_session(*session)) {
    return Err{PlatformError::InvalidDocument};
  }
  std::string key_text = base64_encode(key.seed());
  SecretText text;
  text.append(R"({"schema":1,)");
  append_string_member(text, "private_key_b64", key_text);
  // `base64_encode` returned an ordinary string holding the key, so it is wiped as soon as `text`
  // has its copy.
  wipe_and_release(key_text);
  // Without a session the member is left out altogether, giving
  // {"schema":1,"private_key_b64":"..."}.
  if (session != nullptr) {
    text.append(R"(,"retained_account_session":{)");
    append_string_member(text, "account_id", session->account_id);
    text.append(",");
    append_string_member(text, "startup_nonce", session->startup_nonce);
    text.append(",");
    append_string_member(text, "session_id", session->session_id);
    text.append(R"(,"activation_epoch":)");
    text.append(std::to_string(session->activation_epoch));
    text.append("}");
  }
  text.append("}");
  // `bytes` points into `text`, which must stay alive and unchanged until `protect` returns.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.view().data());
  return protection.protect({bytes, text.size()}, kIdentityDescription);
}

PlatformResult<std::vector<std::uint8_t>> create_identity_document(const UserProtection& protection,
                                                                   RandomSource& random) {
  SecretBytes seed(kSeedBytes);
  if (!random.fill(seed)) return Err{PlatformError::SystemService};  // wiped as it is freed
  auto key = IdentitySigningKey::from_seed(seed);
  if (!key) return Err{PlatformError::SystemService};
  return encode_identity_document(protection, *key, nullptr);
}

PlatformResult<InstallationIdentity> load_identity_document(const UserProtection& protection,
                                                            std::span<const std::uint8_t> bytes) {
  BW_TRY(auto clear, protection.unprotect(bytes));
  if (clear.empty() || clear.size() > kMaxIdentityTextBytes)
    return Err{PlatformError::SystemService};

  auto parsed = parse_strict_json({reinterpret_cast<const char*>(clear.data()), clear.size()});
  if (!parsed) return Err{PlatformError::Malformed};
  Json& tree = *parsed;
  JsonWipeGuard wipe(tree);
  const Json* session_member = find_member(tree, "retained_account_session");
  // Two shapes pass: with the session member or without it. A member that is present but null
  // passes too and is read as no session.
  const bool members_ok =
      session_member != nullptr
          ? has_exact_members(tree, {"schema", "private_key_b64", "retained_account_session"})
          : has_exact_members(tree, {"schema", "private_key_b64"});
  if (!members_ok) return Err{PlatformError::Malformed};
  auto schema = as_u64(tree["schema"]);
  Json& key_member = tree["private_key_b64"];
  // A schema that does not fit 32 bits is Malformed, while one that fits but is not 1 is refused
  // further down as InvalidDocument: 4294967296 gives the first, 4294967295 the second.
  if (!schema || *schema > 0xFFFFFFFFU || !key_member.is_string()) {
    return Err{PlatformError::Malformed};
  }
  std::optional<RetainedAccountSession> session;
  if (session_member != nullptr && !session_member->is_null()) {
    session = read_session(tree["retained_account_session"]);
    if (!session) return Err{PlatformError::Malformed};
  }

  // Shape errors have all been reported as Malformed by now; from here on a well-formed document
  // with unacceptable values is InvalidDocument.
  if (*schema != 1) return Err{PlatformError::InvalidDocument};
  if (session && !validate_retained_account_session(*session)) {
    return Err{PlatformError::InvalidDocument};
  }
  const std::string& key_text = key_member.get_ref<const std::string&>();
  auto seed = base64_decode_secret(key_text);
  if (!seed) return Err{PlatformError::InvalidDocument};
  bool canonical = seed->size() == kSeedBytes;
  // Encoding the seed again must give the same text, so each key has one accepted spelling. 32
  // bytes take 43 characters and one "=", and the last character carries two unused bits that
  // could otherwise differ unnoticed.
  if (canonical) {
    std::string again = base64_encode(*seed);
    canonical = again == key_text;
    wipe_and_release(again);
  }
  auto key = canonical ? IdentitySigningKey::from_seed(*seed)
                       : PlatformResult<IdentitySigningKey>(Err{PlatformError::InvalidDocument});
  // The key holds its own copy of the seed, so this one is dropped before the result is looked at.
  seed.reset();
  if (!key) return Err{PlatformError::InvalidDocument};
  return InstallationIdentity{std::move(session), std::move(key).value()};
}

PlatformResult<std::vector<std::uint8_t>> encode_identity_with_session(
    const UserProtection& protection, const InstallationIdentity& identity,
    const RetainedAccountSession& session) {
  // The given session takes the place of any that `identity` carries; the key stays the same.
  return encode_identity_document(protection, identity.signing_key, &session);
}

PlatformResult<std::vector<std::uint8_t>> encode_identity_keeping_session(
    const UserProtection& protection, const InstallationIdentity& identity) {
  const auto& kept = identity.retained_account_session;
  // The pointer refers into `identity`, which outlives the call; null makes the encoder omit the
  // session.
  return encode_identity_document(protection, identity.signing_key, kept ? &*kept : nullptr);
}

}  // namespace bw
