/*
 * Serves scripted, signed JSON replies over a loopback HTTPS server whose handler calls handle for
 * a request. There a request is checked, may take one queued fault, and is then answered from the
 * record of an earlier identical request or by the responder registered under its path's name.
 * Replies are kept by operation name and request id, which is what the recovery responders search.
 * One mutex guards the responders, faults, records and log; handle lets go of it while a responder
 * or the after-answer hook runs, so those may call back into the fake. Register responders and
 * queue faults before the client sends the calls they are meant for.
 */
#include "testing/fake_service/fake_service.h"

#include <utility>

#include "core/json/canonical_json.h"
#include "core/json/strict_json.h"
#include "core/protocol/value_signature.h"
#include "core/util/sha.h"
#include "testing/test_keys.h"

namespace bw::testing {
namespace {

// The certificate, the origin and the resolve entry must all carry this one name, or the client's
// host check would not match the certificate.
constexpr std::string_view kHost = "service.test";
constexpr std::string_view kUnknownKeyId = "brackenway-ed25519-unknown";
constexpr std::size_t kPricingLimit = 65'536;

// An empty retry_after leaves the header out altogether rather than sending it with no value.
HeaderList refusal_headers(const std::string& retry_after) {
  HeaderList headers = {{"Content-Type", "application/json"}};
  if (!retry_after.empty()) headers.emplace_back("Retry-After", retry_after);
  return headers;
}

// Refusals are plain unsigned JSON, for example {"detail":"control_unavailable"}.
std::string refusal_body(std::string_view code) {
  return Json{{"detail", std::string(code)}}.dump();
}

// The pointer leads into `object` itself, so it holds only while that value lives unchanged. Null
// covers three cases alike: not an object, no such member, and a member that is not a string.
const std::string* text_of(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

// The bytes a Delay, BadSignature or other reply fault turns `text` into.
std::string apply_reply_fault(const ServiceFault& fault, const std::string& text) {
  // A responder's exact text need not be a JSON object; such text has no members to alter and goes
  // out as it came.
  auto parsed = parse_bounded_json(text);
  if (!parsed || !parsed->is_object()) return text;
  Json reply = std::move(*parsed);
  switch (fault.kind) {
    case ServiceFaultKind::BadSignature: {
      std::string signature = reply.value("signature", std::string());
      // Swapping the eleventh character for a different one keeps the length, so the reply still
      // looks whole and fails only when the signature is checked. A signature of ten characters or
      // fewer is left alone.
      if (signature.size() > 10) signature[10] = signature[10] == 'A' ? 'B' : 'A';
      reply["signature"] = signature;
      return reply.dump();
    }
    case ServiceFaultKind::UnknownKeyId:
      // sign_reply_text keeps a key id that is already there, so the unknown id is itself covered
      // by the signature.
      reply["signing_key_id"] = std::string(kUnknownKeyId);
      return FakeService::sign_reply_text(std::move(reply));
    case ServiceFaultKind::ChangeMember:
      reply[fault.member] = fault.value;
      return FakeService::sign_reply_text(std::move(reply));
    case ServiceFaultKind::RepeatMember: {
      reply[fault.member] = fault.value;
      const std::string signed_text = FakeService::sign_reply_text(std::move(reply));
      // A Json object cannot hold one name twice, so the repeat is spliced into the text: the
      // signed text loses its opening brace and is put behind a new one. With member "decision"
      // the result starts {"decision":"an earlier copy", and the signed members follow.
      return "{" + Json(fault.member).dump() + ":\"an earlier copy\"," + signed_text.substr(1);
    }
    case ServiceFaultKind::Oversize: {
      // The signature has a fixed length, so the padding grows the text by
      // exactly its own length.
      reply["padding"] = "";
      // Measured with the empty padding member already in place; each 'x' then adds one byte, as
      // it needs no escape. With a base of 1,500 and a size of 65,537, 64,037 are added. A size at
      // or below the base adds none.
      const std::size_t base = FakeService::sign_reply_text(reply).size();
      if (fault.size > base) reply["padding"] = std::string(fault.size - base, 'x');
      return FakeService::sign_reply_text(std::move(reply));
    }
    // Delay and RecordThenDrop come through here with the text unchanged; handle acts on them
    // itself.
    default:
      return text;
  }
}

}  // namespace

// Built once on first use and never changed afterwards, so the entry pointers that
// find_fake_service_path hands out, and ServiceCall carries, stay valid.
const std::vector<FakeServicePath>& fake_service_paths() {
  static const std::vector<FakeServicePath> paths = [] {
    // The columns are path, required operation, name, request limit and reply limit. An empty
    // operation switches off the operation check in handle for that path.
    std::vector<FakeServicePath> list = {
        {"/v2/brackenway/session/start", "", "session_start", 4'096, 8'192},
        {"/v2/brackenway/session/checkin", "", "session_checkin", 32'768, 32'768},
        {"/v2/brackenway/provider/context/challenge", "", "provider_context_challenge", 262'144,
         524'288},
        {"/v2/brackenway/provider/context/collect", "", "provider_context_collect", 262'144,
         524'288},
        {"/v2/brackenway/provider/context/status", "", "provider_context_status", 262'144,
         524'288},
        {"/v2/brackenway/provider/challenge", "", "provider_challenge", 262'144, 1'048'576},
        {"/v2/brackenway/provider/prove", "", "provider_prove", 262'144, 1'048'576},
        {"/v2/brackenway/controller/acquire", "", "controller_acquire", 4'096, 4'096},
        {"/v2/brackenway/controller/renew", "", "controller_renew", 4'096, 4'096},
        {"/v2/brackenway/controller/release", "", "controller_release", 4'096, 4'096},
        {"/v2/brackenway/controller/reconcile", "", "controller_reconcile", 8'192, 8'192},
        {"/v2/brackenway/economics/get", "economics_get", "economics_get", 65'536, 65'536},
        {"/v2/brackenway/economics/put", "economics_put", "economics_put", 65'536, 65'536},
        {"/v2/brackenway/premium/open", "", "premium_open", 65'536, 65'536},
    };
    constexpr std::pair<std::string_view, std::string_view> kPricing[] = {
        {"pricing_challenge", "/v2/brackenway/pricing/challenge"},
        {"pricing_recommend", "/v2/brackenway/pricing/recommend"},
        {"pricing_permit", "/v2/brackenway/pricing/permit"},
        {"pricing_recover", "/v2/brackenway/pricing/recover"},
        {"pricing_claim", "/v2/brackenway/pricing/claim"},
        {"pricing_claim_recover", "/v2/brackenway/pricing/claim/recover"},
        {"pricing_not_sent", "/v2/brackenway/pricing/not-sent"},
        {"pricing_settle", "/v2/brackenway/pricing/settle"},
        {"pricing_settlement_recover", "/v2/brackenway/pricing/settlement/recover"},
        {"pricing_attempt_not_applied", "/v2/brackenway/pricing/attempt-not-applied"},
        {"pricing_attempt_not_applied_recover",
         "/v2/brackenway/pricing/attempt-not-applied/recover"},
        {"pricing_observed_after_unknown", "/v2/brackenway/pricing/observed-after-unknown"},
        {"pricing_observed_after_unknown_recover",
         "/v2/brackenway/pricing/observed-after-unknown/recover"},
    };
    // For pricing the operation doubles as the name, so responders and faults are keyed by the
    // same word the request carries. The views point at string literals and outlive the local
    // table.
    for (const auto& [operation, path] : kPricing) {
      list.push_back({path, operation, operation, kPricingLimit, kPricingLimit});
    }
    return list;
  }();
  return paths;
}

// The match is exact: a trailing slash or a query string makes the target unknown, which handle
// answers with 404.
const FakeServicePath* find_fake_service_path(std::string_view path) {
  for (const FakeServicePath& entry : fake_service_paths()) {
    if (entry.path == path) return &entry;
  }
  return nullptr;
}

FakeServiceSession test_service_session() {
  FakeServiceSession session;
  session.session_id = kTestSessionId;
  session.activation_epoch = kTestActivationEpoch;
  // Only the public half is held, so a test client must sign with the matching installation key to
  // pass handle's signature check.
  session.installation_key = installation_key().public_key();
  return session;
}

ServiceAnswer ServiceAnswer::refusal(int status, std::string code, std::string retry_after) {
  ServiceAnswer answer;
  answer.status = status;
  answer.code = std::move(code);
  answer.retry_after = std::move(retry_after);
  // handle returns on a status other than 200 before it reaches the recording step, so a refused
  // new request leaves its id free to be sent again.
  answer.record = false;
  return answer;
}

// The status stays 200. handle still ties the request id to the request's bytes but keeps no
// reply, so a repeat of the request asks the responder again.
ServiceAnswer ServiceAnswer::exact(std::string text) {
  ServiceAnswer answer;
  answer.exact_text = std::move(text);
  answer.record = false;
  return answer;
}

FakeService::FakeService(const TestPki& pki, std::shared_ptr<FakeClock> clock,
                         FakeServiceSession session)
    : session_(std::move(session)), clock_(std::move(clock)) {
  // The handler captures `this` and may run as soon as the server exists, so the server is made in
  // the body, after the other members are initialised.
  server_ = std::make_unique<LoopbackHttpsServer>(
      pki.issue(kHost), [this](const RecordedRequest& request) { return handle(request); });
}

// The server goes first because its handler uses the mutex, maps and log of this object.
FakeService::~FakeService() { server_.reset(); }

std::string FakeService::origin() const {
  return "https://" + std::string(kHost) + ":" + std::to_string(server_->port());
}

std::string FakeService::resolve_entry() const { return server_->resolve_entry(kHost); }

void FakeService::on(std::string_view name, ServiceResponder responder) {
  std::lock_guard<std::mutex> lock(mutex_);
  // handle works on its own copy of the responder, so replacing one during a call affects later
  // calls only.
  responders_[std::string(name)] = std::move(responder);
}

// Faults wait in order per name and are taken only after a request has passed handle's checks, so
// a rejected request uses none up. A repeat of a recorded request does take one.
void FakeService::fail_next(std::string_view name, ServiceFault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_[std::string(name)].push_back(std::move(fault));
}

void FakeService::set_outage(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  outage_ = on;
}

void FakeService::approve_installation(const Ed25519PublicKey& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  // One key is held at a time: requests signed with the former key are refused from here on.
  session_.installation_key = key;
}

void FakeService::on_delay(std::function<void(std::uint64_t)> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  delay_hook_ = std::move(hook);
}

void FakeService::after_each_answer(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  answer_hook_ = std::move(hook);
}

// Unlike recorded_reply, this also returns entries whose reply is empty, so a restored service
// still knows which bytes an id was used for.
std::vector<FakeService::KeptRecord> FakeService::records_of(std::string_view request_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<KeptRecord> records;
  for (const auto& [key, recorded] : by_request_id_) {
    if (key.second == request_id) records.push_back({key.first, key.second, recorded.body, recorded.reply});
  }
  return records;
}

void FakeService::restore_record(KeptRecord record) {
  std::lock_guard<std::mutex> lock(mutex_);
  // try_emplace lets an entry already present win, so restoring cannot overwrite a reply given
  // since the start.
  by_request_id_.try_emplace(std::make_pair(std::move(record.name), std::move(record.request_id)),
                             Recorded{std::move(record.body), std::move(record.reply)});
}

// Takes no lock: the only session member changed after construction is the installation key, which
// is not read here. With now at 1,800,000,000 and the default lifetime of 20, expires_at is
// 1,800,000,020.
Json FakeService::reply_frame(const ServiceCall& call, std::string_view typ) const {
  Json reply = Json::object();
  reply["schema_version"] = 2;
  reply["typ"] = std::string(typ);
  reply["issuer"] = session_.issuer;
  reply["audience"] = session_.audience;
  reply["product_id"] = session_.product_id;
  reply["session_id"] = session_.session_id;
  reply["activation_epoch"] = session_.activation_epoch;
  reply["request_id"] = call.request_id;
  reply["issued_at"] = call.now;
  reply["expires_at"] = call.now + session_.reply_lifetime_seconds;
  reply["signing_key_id"] = std::string(kServiceKeyId);
  return reply;
}

Json FakeService::pricing_reply_frame(const ServiceCall& call, const Binding& binding,
                                      std::string_view typ) const {
  Json reply = reply_frame(call, typ);
  if (const std::string* protocol = text_of(call.request, "protocol")) {
    reply["protocol"] = *protocol;
  }
  reply["request_intent"] = call.request_digest;
  reply["account_id"] = binding.account_id;
  reply["client_id"] = binding.client_id;
  // The binding's session and epoch replace those set by reply_frame, so a binding for another
  // session gives a reply that names that session.
  reply["session_id"] = binding.session_id;
  reply["activation_epoch"] = binding.activation_epoch;
  reply["startup_nonce"] = binding.startup_nonce;
  reply["grant_id"] = binding.grant_id;
  reply["provider"] = binding.provider;
  reply["provider_userid"] = binding.provider_userid;
  reply["rig_id"] = binding.rig_id;
  reply["generation"] = binding.generation;
  reply["proof_id"] = binding.proof_id;
  reply["premium_id"] = binding.premium_id;
  reply["context_id"] = binding.context_id;
  reply["observation_digest"] = binding.observation_digest;
  reply["policy_digest"] = binding.policy_digest;
  reply["currency"] = binding.currency;
  return reply;
}

std::string FakeService::sign_reply_text(Json reply) {
  // The signature cannot cover itself, so an old one is removed first; the key id is filled in
  // before the bytes are taken, so that it is covered.
  reply.erase("signature");
  if (!reply.contains("signing_key_id")) reply["signing_key_id"] = std::string(kServiceKeyId);
  auto bytes = canonical_signing_bytes(reply);
  reply["signature"] = service_signature_text(bytes.ok() ? *bytes : std::string());
  return reply.dump();
}

ServiceResponder FakeService::replay_recorded(std::string member, ServiceResponder otherwise,
                                              std::string missing_code) {
  return [member = std::move(member), otherwise = std::move(otherwise),
          missing_code = std::move(missing_code)](
             const ServiceCall& call, FakeService& service) -> ServiceAnswer {
    // Indexing a const Json by a missing key is not allowed, hence the contains test. A payload
    // that is not an object is handled by text_of, which returns null.
    const Json* payload = call.request.is_object() && call.request.contains("payload")
                              ? &call.request["payload"]
                              : nullptr;
    const std::string* original = payload != nullptr ? text_of(*payload, member) : nullptr;
    if (original != nullptr) {
      // recorded_reply locks the mutex, which is why handle must have released it before calling a
      // responder. The id is searched under every operation's name, since the recovery's own name
      // differs from the original's.
      if (auto reply = service.recorded_reply(*original)) return ServiceAnswer::exact(std::move(*reply));
    }
    if (otherwise) return otherwise(call, service);
    return ServiceAnswer::refusal(409, missing_code);
  };
}

// Builds a denial for the original request out of the copy the recovery carries. A missing or
// wrongly shaped original_pending, binding or request is answered with 400 instead.
ServiceAnswer FakeService::pricing_tombstone(const ServiceCall& call, const FakeService& service) {
  const Json* payload = call.request.is_object() && call.request.contains("payload")
                            ? &call.request["payload"]
                            : nullptr;
  if (payload == nullptr || !payload->contains("original_pending") ||
      !(*payload)["original_pending"].is_object()) {
    return ServiceAnswer::refusal(400, "control_request_malformed");
  }
  const Json& original = (*payload)["original_pending"];
  // An absent member becomes a null Json, which the object check below refuses. The conditional
  // yields a temporary whose life the reference extends.
  const Json& binding = original.contains("binding") ? original["binding"] : Json();
  const Json& request = original.contains("request") ? original["request"] : Json();
  if (!binding.is_object() || !request.is_object()) {
    return ServiceAnswer::refusal(400, "control_request_malformed");
  }
  // The same steps as handle's request digest, so request_intent equals the digest the original
  // would have had on arrival.
  Json unsigned_original = request;
  unsigned_original.erase("signature");
  auto canonical = canonical_signing_bytes(unsigned_original);

  // Starting from the binding means that the assignments below win over any binding member of the
  // same name.
  Json reply = binding;  // the 16 binding members, session and epoch among them
  reply["schema_version"] = 2;
  reply["protocol"] = request.value("protocol", std::string());
  reply["typ"] = "brackenway_pricing_recovery_tombstone";
  reply["issuer"] = service.session_.issuer;
  reply["audience"] = service.session_.audience;
  reply["product_id"] = service.session_.product_id;
  // This is the original's id, not the recovery's, while issued_at is taken from the recovery
  // call.
  reply["request_id"] = request.value("request_id", std::string());
  reply["request_intent"] = canonical.ok() ? sha256_hex(*canonical) : std::string();
  reply["original_operation"] = request.value("operation", std::string());
  reply["issued_at"] = call.now;
  reply["expires_at"] = call.now + 1;
  reply["decision"] = "denied";
  reply["reason"] = "original_request_not_recorded";
  reply["signing_key_id"] = std::string(kServiceKeyId);
  // The answer is recordable, so handle keeps it under the recovery's own name and id: the same
  // recovery bytes sent again get this same tombstone, even if the original has been recorded
  // meanwhile.
  ServiceAnswer answer = ServiceAnswer::signed_reply(std::move(reply));
  return answer;
}

ServiceResponder FakeService::pricing_recover_responder() {
  return replay_recorded("original_request_id", [](const ServiceCall& call, FakeService& service) {
    return pricing_tombstone(call, service);
  });
}

std::vector<ServiceLogEntry> FakeService::log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

std::vector<ServiceLogEntry> FakeService::accepted(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ServiceLogEntry> out;
  for (const ServiceLogEntry& entry : log_) {
    const FakeServicePath* path = find_fake_service_path(entry.path);
    // An empty rejection means that the request passed the fake's checks, not that it succeeded:
    // scripted refusals, Status faults and dropped or stalled calls are included.
    if (entry.rejection.empty() && path != nullptr && path->name == name) out.push_back(entry);
  }
  return out;
}

std::optional<std::string> FakeService::recorded_reply(std::string_view request_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [key, recorded] : by_request_id_) {
    // Entries without a reply are passed over, so a request known only by its bytes counts as not
    // recorded. If two operations used the same id, the one whose name sorts first is returned.
    if (key.second == request_id && !recorded.reply.empty()) return recorded.reply;
  }
  return std::nullopt;
}

std::optional<std::string> FakeService::recorded_reply(std::string_view name,
                                                       std::string_view request_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found =
      by_request_id_.find(std::make_pair(std::string(name), std::string(request_id)));
  if (found == by_request_id_.end() || found->second.reply.empty()) return std::nullopt;
  return found->second.reply;
}

// The caller must hold the mutex, which is not recursive; locking here would deadlock handle. A
// drained queue stays in the map, hence the test for empty.
std::optional<ServiceFault> FakeService::take_fault(std::string_view name) {
  const auto found = faults_.find(name);
  if (found == faults_.end() || found->second.empty()) return std::nullopt;
  ServiceFault fault = std::move(found->second.front());
  found->second.pop_front();
  return fault;
}

// Also called with the mutex held. `why` goes into the log alone; the client sees the status and
// the code.
ScriptedReply FakeService::reject(ServiceLogEntry entry, int status, std::string_view code,
                                  std::string_view why) {
  entry.rejection = std::string(why);
  entry.status = status;
  log_.push_back(std::move(entry));
  return ScriptedReply::http(status, refusal_headers(""), refusal_body(code));
}

ScriptedReply FakeService::handle(const RecordedRequest& request) {
  // A unique_lock rather than a lock_guard, because the lock is given up and retaken around the
  // responder.
  std::unique_lock<std::mutex> lock(mutex_);
  ServiceLogEntry entry;
  entry.path = request.target;
  entry.body = request.body;
  entry.at = clock_->now_unix_seconds();
  entry.connection = request.connection;

  const FakeServicePath* path = find_fake_service_path(request.target);
  if (request.method != "POST" || path == nullptr) {
    return reject(std::move(entry), 404, "control_endpoint_not_found", "unknown path or method");
  }
  // The limit itself is allowed: on session_start 4,096 bytes pass and 4,097 get 413, before any
  // parsing.
  if (request.body.size() > path->request_limit) {
    return reject(std::move(entry), 413, "control_request_too_large", "request over the limit");
  }
  auto parsed = parse_bounded_json(request.body);
  if (!parsed || !parsed->is_object()) {
    return reject(std::move(entry), 400, "control_request_malformed", "body is not a JSON object");
  }
  const Json& body = *parsed;
  // Filled in before the remaining checks so that the log names the operation and id of rejected
  // requests too.
  if (const std::string* operation = text_of(body, "operation")) entry.operation = *operation;
  if (const std::string* id = text_of(body, "request_id")) entry.request_id = *id;

  // A sign-in names its own key and has no session yet: its responder
  // decides whether the installation is approved.
  const bool signing_in = path->name == "session_start";
  if (!signing_in && !verify_signature_member(body, session_.installation_key)) {
    return reject(std::move(entry), 403, "control_request_signature_invalid",
                  "installation signature does not verify");
  }
  const std::string* session_id = text_of(body, "session_id");
  const auto epoch = body.find("activation_epoch");
  // The order of the tests matters: presence, then type, then value. An epoch sent as a string or
  // a negative number is refused without being converted.
  if (!signing_in && (session_id == nullptr || *session_id != session_.session_id || epoch == body.end() ||
                      !epoch->is_number_unsigned() ||
                      epoch->get<std::uint64_t>() != session_.activation_epoch)) {
    return reject(std::move(entry), 403, "control_session_invalid", "session or epoch differs");
  }
  if (!path->operation.empty() && entry.operation != path->operation) {
    return reject(std::move(entry), 404, "control_endpoint_not_found",
                  "operation does not belong to this path");
  }
  if (entry.request_id.empty()) {
    return reject(std::move(entry), 400, "control_request_malformed", "no request id");
  }
  // Placed before the fault is taken, so queued faults are still there when the outage ends.
  if (outage_) {
    return reject(std::move(entry), 503, "control_unavailable", "service outage: nothing recorded");
  }
  // The name is part of the key, so two operations may use the same request id without a clash.
  const auto key = std::make_pair(std::string(path->name), entry.request_id);
  const auto earlier = by_request_id_.find(key);
  // The comparison is of raw bytes: the same JSON with different spacing counts as another request
  // and gets 409.
  if (earlier != by_request_id_.end() && earlier->second.body != request.body) {
    return reject(std::move(entry), 409, "control_request_id_reused",
                  "request id reused for other bytes");
  }

  ServiceCall call;
  call.path = path;
  call.body = request.body;
  call.request = body;
  call.request_id = entry.request_id;
  Json unsigned_request = body;
  unsigned_request.erase("signature");
  auto canonical = canonical_signing_bytes(unsigned_request);
  call.request_digest = canonical.ok() ? sha256_hex(*canonical) : std::string();

  const std::optional<ServiceFault> fault = take_fault(path->name);
  // Replies are dated from this reading, before a Delay moves the clock. With a lifetime of 20 and
  // a delay of 25, the client receives a reply that expired five seconds earlier.
  call.now = clock_->now_unix_seconds();

  // Returns before anything is recorded, so the same id can be retried and is then processed as
  // new.
  if (fault && fault->kind == ServiceFaultKind::Status) {
    entry.status = fault->status;
    log_.push_back(std::move(entry));
    return ScriptedReply::http(fault->status, refusal_headers(fault->retry_after),
                               refusal_body(fault->code));
  }
  if (fault && fault->kind == ServiceFaultKind::DoNotRecord) {
    // The status stays 0 in the log, which marks a request that got no reply.
    log_.push_back(std::move(entry));
    return ScriptedReply::raw("", ScriptedReply::After::Close);
  }
  if (fault && fault->kind == ServiceFaultKind::Stall) {
    log_.push_back(std::move(entry));
    return ScriptedReply::raw("", ScriptedReply::After::Hold);
  }

  // The same bytes again are answered as the service does, with the reply it
  // recorded for them; the responder is not asked twice.
  std::string reply_text;
  bool record = false;
  // Once a responder has answered, the saving hook runs before the reply
  // goes out, with the lock released (the hook reads the fake's records).
  bool answered = false;
  // `answered` stays false for a replayed reply, so the hook does not run for it. The hook is
  // copied because it runs unlocked and could be replaced meanwhile. Log entries must be pushed
  // before this is called, as the lock is gone afterwards.
  const auto after_answer = [&](ScriptedReply reply) {
    if (!answered || !answer_hook_) return reply;
    const std::function<void()> hook = answer_hook_;
    lock.unlock();
    hook();
    return reply;
  };
  // An entry with an empty reply fixes the bytes only; such a request goes to the responder again.
  if (earlier != by_request_id_.end() && !earlier->second.reply.empty()) {
    reply_text = earlier->second.reply;
  } else {
    const auto responder = responders_.find(path->name);
    if (responder == responders_.end()) {
      return reject(std::move(entry), 501, "control_not_scripted", "no responder scripted");
    }
    // Copied so that a call to on() while the lock is released cannot destroy the function being
    // run.
    ServiceResponder respond = responder->second;
    // The responder may read the fake's records.
    lock.unlock();
    ServiceAnswer answer = respond(call, *this);
    lock.lock();
    answered = true;
    // A scripted refusal leaves here unrecorded; a reply fault already taken for this call is used
    // up without effect.
    if (answer.status != 200) {
      entry.status = answer.status;
      log_.push_back(std::move(entry));
      return after_answer(ScriptedReply::http(answer.status, refusal_headers(answer.retry_after),
                                              refusal_body(answer.code)));
    }
    if (answer.exact_text) {
      reply_text = std::move(*answer.exact_text);
    } else {
      reply_text = sign_reply_text(std::move(answer.reply));
    }
    record = answer.record;
  }
  if (record) {
    // Overwrites an earlier entry that held the bytes but no reply.
    by_request_id_[key] = Recorded{request.body, reply_text};
  } else if (earlier == by_request_id_.end()) {
    // Keeps the bytes with no reply, so the id stays bound to them: other bytes under it get 409,
    // while recorded_reply finds nothing.
    by_request_id_[key] = Recorded{request.body, std::string()};
  }

  // A reply fault changes what is sent, never what is recorded: a recovery
  // gets the reply the service meant.
  if (fault) reply_text = apply_reply_fault(*fault, reply_text);
  // The reply text is final by now, so moving the clock changes what the client's clock reads and
  // not the dates in the reply. The delay hook runs with the lock still held.
  if (fault && fault->kind == ServiceFaultKind::Delay) {
    clock_->advance_wall(std::chrono::seconds(fault->seconds));
    if (delay_hook_) delay_hook_(fault->seconds);
  }
  // Comes after the recording step, so a recovery or a repeat of the same bytes can still obtain
  // the reply that was dropped.
  if (fault && fault->kind == ServiceFaultKind::RecordThenDrop) {
    log_.push_back(std::move(entry));
    return after_answer(ScriptedReply::raw("", ScriptedReply::After::Close));
  }
  entry.status = 200;
  log_.push_back(std::move(entry));
  return after_answer(ScriptedReply::json(200, reply_text));
}

}  // namespace bw::testing
