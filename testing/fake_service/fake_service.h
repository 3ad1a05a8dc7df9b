#pragma once
// A fake of the maker's service on 127.0.0.1 for the client's and the
// pricing runtime's tests. It speaks HTTPS with a certificate from the test
// CA, checks every request as the service does (the path of its operation,
// the size limit, the installation's Ed25519 signature, the session and
// epoch, a request id never reused for other bytes), answers from scripted
// responders with replies signed by the test service key, records what it
// answered so that recovery requests can be served the original bytes, and
// keeps a log of the exact request bytes. Faults are queued per operation.
//
// The paths and limits are stated here a second time on purpose: a client
// that posts to a wrong path or over a limit is refused, as by the service.
//
// Typical use:
//   TestPki pki;
//   auto clock = std::make_shared<FakeClock>(1'800'000'000);
//   FakeService service(pki, clock);
//   service.on("pricing_challenge", [&](const ServiceCall& call, FakeService& s) {
//     Json reply = s.pricing_reply_frame(call, binding, "brackenway_pricing_challenge");
//     reply["challenge_id"] = "challenge-1";
//     return ServiceAnswer::signed_reply(std::move(reply));
//   });
//   client: origin service.origin(), CA pki.ca_bundle_path(),
//           resolve {service.resolve_entry()}, the same clock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "core/protocol/binding.h"
#include "core/protocol/installation_signer.h"
#include "core/util/clock.h"
#include "testing/fake_clock.h"
#include "testing/net/loopback_https_server.h"
#include "testing/net/test_pki.h"

namespace bw::testing {

// One path of the service: the operation served there and its two limits.
struct FakeServicePath {
  std::string_view path;
  // The request's `operation` member must equal this; empty where one path
  // serves several operations (check-in) and the path alone decides.
  std::string_view operation;
  std::string_view name;  // the name faults and responders are keyed by
  std::size_t request_limit = 0;
  std::size_t reply_limit = 0;
};

// Every path the fake serves; nothing else is answered but with 404.
const std::vector<FakeServicePath>& fake_service_paths();
const FakeServicePath* find_fake_service_path(std::string_view path);

// Who the service believes it talks to.
struct FakeServiceSession {
  std::string session_id;
  std::uint64_t activation_epoch = 0;
  // The account the approved installation signs in to.
  std::string account_id = "acct-1";
  Ed25519PublicKey installation_key{};
  std::string issuer = "https://velmorant.com/brackenway";
  std::string audience = "velmorant-brackenway-desktop";
  std::string product_id = "cobalt_windmills";
  // Lifetime of a reply built by the frame helpers.
  std::uint64_t reply_lifetime_seconds = 20;
};

// The fixture's session: the test installation key, session and epoch.
FakeServiceSession test_service_session();

// An accepted request, as the responder sees it.
struct ServiceCall {
  const FakeServicePath* path = nullptr;
  std::string body;      // the exact bytes received
  Json request;          // the parsed body
  std::string request_id;
  std::string request_digest;  // SHA-256 hex of the canonical JSON without `signature`
  std::uint64_t now = 0;       // the fake's clock when the request arrived
};

// What a responder answers.
struct ServiceAnswer {
  int status = 200;
  // For 200: the reply without `signature`; the fake signs it. Otherwise
  // ignored.
  Json reply;
  std::string code;         // a refusal's `detail`
  std::string retry_after;  // the retry-after header of a refusal, or empty
  // For 200: these bytes are sent as they are, in place of `reply`.
  std::optional<std::string> exact_text;
  // True: the reply is recorded (a recovery request may return it).
  bool record = true;

  static ServiceAnswer signed_reply(Json reply) {
    ServiceAnswer answer;
    answer.reply = std::move(reply);
    return answer;
  }
  static ServiceAnswer refusal(int status, std::string code, std::string retry_after = "");
  // Earlier reply bytes sent again as they are, not recorded a second time.
  static ServiceAnswer exact(std::string text);
};

class FakeService;
using ServiceResponder = std::function<ServiceAnswer(const ServiceCall&, FakeService&)>;

enum class ServiceFaultKind : std::uint8_t {
  // The reply is built when the request arrives, then the shared clock (and
  // the delay hook) moves by `seconds` before it is sent: the client reads
  // its clock after a service that took that long.
  Delay,
  // Keeps the connection silent until the client gives up (its own time-out
  // on the real clock: use sparingly).
  Stall,
  // The request is answered and recorded, then the connection closes
  // without a reply.
  RecordThenDrop,
  // The request is lost before the service keeps it: not processed, not
  // recorded, the connection closes without a reply. A recovery finds
  // nothing, and the same bytes sent again are processed as new.
  DoNotRecord,
  // A refusal with `status`, `code` and `retry_after` instead of the reply;
  // the request is not processed.
  Status,
  // The signature of the reply has one bit changed.
  BadSignature,
  // The reply names a signing key nobody trusts (signed by the test key).
  UnknownKeyId,
  // The member `member` of the reply is set to `value`, then signed: a
  // valid signature over a wrong echo.
  ChangeMember,
  // As ChangeMember, then the signed text gains an earlier copy of `member`
  // holding another value: a reader that keeps the last of repeated members
  // sees the signed reply, one that refuses repeats sees none.
  RepeatMember,
  // The reply is padded (a signed `padding` member) to `size` bytes,
  // 65,537 unless given.
  Oversize,
};

struct ServiceFault {
  ServiceFaultKind kind = ServiceFaultKind::Status;
  std::uint64_t seconds = 0;
  int status = 503;
  std::string code;
  std::string retry_after;
  std::string member;
  Json value;
  std::size_t size = 65'537;

  static ServiceFault of(ServiceFaultKind kind) {
    ServiceFault fault;
    fault.kind = kind;
    return fault;
  }
  static ServiceFault delay(std::uint64_t seconds) {
    ServiceFault fault = of(ServiceFaultKind::Delay);
    fault.seconds = seconds;
    return fault;
  }
  static ServiceFault refusal(int status, std::string code, std::string retry_after = "") {
    ServiceFault fault = of(ServiceFaultKind::Status);
    fault.status = status;
    fault.code = std::move(code);
    fault.retry_after = std::move(retry_after);
    return fault;
  }
  static ServiceFault change_member(std::string member, Json value) {
    ServiceFault fault = of(ServiceFaultKind::ChangeMember);
    fault.member = std::move(member);
    fault.value = std::move(value);
    return fault;
  }
  static ServiceFault repeat_member(std::string member, Json value) {
    ServiceFault fault = change_member(std::move(member), std::move(value));
    fault.kind = ServiceFaultKind::RepeatMember;
    return fault;
  }
  static ServiceFault oversize(std::size_t size = 65'537) {
    ServiceFault fault = of(ServiceFaultKind::Oversize);
    fault.size = size;
    return fault;
  }
};

// One request as received, whether it was accepted or not.
struct ServiceLogEntry {
  std::string path;
  std::string operation;  // the request's `operation` member, or empty
  std::string request_id;
  std::string body;            // exact bytes
  std::uint64_t at = 0;        // the fake's clock on arrival
  std::string rejection;       // why the fake refused the request; empty when accepted
  int status = 0;              // the status sent (0: no reply was sent)
  std::size_t connection = 0;  // 1 for the first connection accepted, ...
};

class FakeService {
 public:
  FakeService(const TestPki& pki, std::shared_ptr<FakeClock> clock,
              FakeServiceSession session = test_service_session());
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // "https://service.test:<port>" and the agent's resolve entry.
  std::string origin() const;
  std::string resolve_entry() const;
  const FakeServiceSession& session() const { return session_; }
  FakeClock& clock() { return *clock_; }

  // The responder of a path's name (the operation name for the pricing and
  // economics paths, else the last path words joined by '_', such as
  // "session_checkin" or "provider_context_status"). Replaces an earlier one.
  void on(std::string_view name, ServiceResponder responder);
  // Queues a fault for the next accepted call of `name`; several queue in order.
  void fail_next(std::string_view name, ServiceFault fault);
  // While on, every well-formed signed call is refused with 503
  // "control_unavailable" (logged as rejected) before anything is recorded.
  void set_outage(bool on);
  // Accepts signed requests of `key` from now on: an installation approved
  // while the fake runs (the demonstration's first sign-in).
  void approve_installation(const Ed25519PublicKey& key);
  // Also run on a Delay, with its seconds: a test whose client reads another
  // injected clock steps that one here too. Runs on the server thread under
  // the fake's lock, so it must not call the fake.
  void on_delay(std::function<void(std::uint64_t)> hook);
  // Run after each call a responder answered (and its reply was recorded),
  // before the reply is sent, without the fake's lock: a service that keeps
  // its state across starts saves it there, as a real one commits before
  // it answers.
  void after_each_answer(std::function<void()> hook);

  // ---- Reply helpers for responders ----
  // The members every signed reply carries: schema_version, typ, issuer,
  // audience, product_id, session_id, activation_epoch, request_id,
  // issued_at (now), expires_at (now + lifetime), signing_key_id.
  Json reply_frame(const ServiceCall& call, std::string_view typ) const;
  // reply_frame plus `protocol` (the request's), `request_intent` (the
  // request digest) and the 16 binding members of `binding`.
  Json pricing_reply_frame(const ServiceCall& call, const Binding& binding,
                           std::string_view typ) const;
  // The text of `reply` signed by the test key (the given `signing_key_id`
  // is kept, the service's id is set when there is none).
  static std::string sign_reply_text(Json reply);

  // A responder that returns the recorded reply of the request whose id is
  // the payload member `member` of the call, byte for byte; when none was
  // recorded, `otherwise` answers, or without one a 409 with `missing_code`
  // (the settlement recovery's own code is
  // "control_listing_settlement_not_recorded").
  static ServiceResponder replay_recorded(std::string member, ServiceResponder otherwise = nullptr,
                                          std::string missing_code =
                                              "control_original_not_recorded");
  // The service's answer to a "pricing_recover" of the pricing protocol:
  // the original's recorded reply byte for byte, else the tombstone built
  // from the record the request carries (`original_pending`): decision
  // "denied", reason "original_request_not_recorded", one second of life.
  static ServiceResponder pricing_recover_responder();
  // The tombstone alone (for a test that wants it whatever was recorded).
  static ServiceAnswer pricing_tombstone(const ServiceCall& call, const FakeService& service);

  // ---- What the fake saw ----
  std::vector<ServiceLogEntry> log() const;
  // Accepted requests of one name, in order.
  std::vector<ServiceLogEntry> accepted(std::string_view name) const;
  // The reply bytes recorded for a request id (of any operation, since a
  // recovery names only the id), or for the id under one operation's name.
  std::optional<std::string> recorded_reply(std::string_view request_id) const;
  std::optional<std::string> recorded_reply(std::string_view name,
                                            std::string_view request_id) const;
  std::size_t connection_count() const { return server_->connection_count(); }

  // A recorded request and its reply, as a service started again keeps it
  // for the recoveries that name it.
  struct KeptRecord {
    std::string name;
    std::string request_id;
    std::string body;
    std::string reply;
  };
  // Every record of a request id (under any operation's name).
  std::vector<KeptRecord> records_of(std::string_view request_id) const;
  // Keeps a record again; an existing record of the same name and id stays.
  void restore_record(KeptRecord record);

 private:
  struct Recorded {
    std::string body;   // the request bytes
    std::string reply;  // the reply bytes, empty when not recorded
  };

  ScriptedReply handle(const RecordedRequest& request);
  std::optional<ServiceFault> take_fault(std::string_view name);
  ScriptedReply reject(ServiceLogEntry entry, int status, std::string_view code,
                       std::string_view why);

  FakeServiceSession session_;
  std::shared_ptr<FakeClock> clock_;
  mutable std::mutex mutex_;
  std::map<std::string, ServiceResponder, std::less<>> responders_;
  std::function<void(std::uint64_t)> delay_hook_;
  std::function<void()> answer_hook_;
  bool outage_ = false;
  std::map<std::string, std::deque<ServiceFault>, std::less<>> faults_;
  // By (operation name, request id): ids are unique per operation.
  std::map<std::pair<std::string, std::string>, Recorded, std::less<>> by_request_id_;
  std::vector<ServiceLogEntry> log_;
  std::unique_ptr<LoopbackHttpsServer> server_;
};

}  // namespace bw::testing
