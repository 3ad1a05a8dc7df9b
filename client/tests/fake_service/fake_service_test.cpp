// The fake maker's service driven by the real client: requests signed by the
// real builders and posted by the real service endpoint, replies checked by
// the real reply verifiers, so a wrong wire form on either side shows.

#include "testing/fake_service/fake_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/service/service_api.h"
#include "client/tests/fake_service/fake_service_fixture.h"
#include "client/transport/service_transport.h"
#include "core/pricing/pricing_requests.h"
#include "core/pricing/recovery_replies.h"
#include "core/pricing/reply_verification.h"
#include "core/protocol/signature_text.h"
#include "core/tests/economics/econ_exchange_fixture.h"
#include "core/tests/pricing/pricing_fixture.h"
#include "testing/test_keys.h"

namespace bw {
namespace {

using fake_service_test::FakeServiceFixture;
using fake_service_test::kNow;
using fake_service_test::text_of;
using fake_service_test::trusting;
using testing::FakeService;
using testing::ServiceAnswer;
using testing::ServiceCall;
using testing::ServiceFault;
using testing::ServiceFaultKind;
using testing::FakeClock;
using testing::TestPki;

const char* const kChallengeTyp = "brackenway_pricing_challenge";

class FakeServiceTest : public FakeServiceFixture {
 protected:
  void SetUp() override {
    FakeServiceFixture::SetUp();
    binding_ = pricing_test::test_binding();
    // The service's decision for a challenge: a challenge id, the rest echoed.
    service_->on("pricing_challenge", [this](const ServiceCall& call, FakeService& service) {
      ++challenge_calls_;
      Json reply = service.pricing_reply_frame(call, binding_, kChallengeTyp);
      reply["challenge_id"] = "challenge-" + std::to_string(challenge_calls_);
      return ServiceAnswer::signed_reply(std::move(reply));
    });
  }

  Pending challenge(const InstallationSigner& signer = testing::installation_signer()) {
    Binding binding = binding_;
    binding.session_id = signer.session_id();
    auto pending = sign_pricing_request(signer, random_, clock_->now_unix_seconds(),
                                        "pricing_challenge", binding,
                                        pricing_test::challenge_payload(binding), Json::object());
    EXPECT_TRUE(pending.ok());
    return std::move(pending).value();
  }

  PricingResult<VerifiedPricingReply> verify(const Pending& pending, const std::string& text) {
    return verify_pricing_protocol_reply(pending, text, pricing_test::test_keys(), true,
                                         clock_->now_unix_seconds());
  }

  Binding binding_;
  int challenge_calls_ = 0;
};

TEST_F(FakeServiceTest, ARealRequestIsAcceptedAndItsReplyPassesTheRealCheck) {
  const Pending pending = challenge();
  auto reply = api_->post_pricing_operation(pending);
  ASSERT_TRUE(reply.ok()) << transport_error_text(reply.error());
  const auto verified = verify(pending, text_of(*reply));
  ASSERT_TRUE(verified.ok()) << int(verified.error());
  EXPECT_EQ(verified->value["challenge_id"], "challenge-1");

  // The log holds the exact bytes the client posted, and the reply is kept.
  const auto log = service_->accepted("pricing_challenge");
  ASSERT_EQ(log.size(), 1U);
  EXPECT_EQ(log[0].body, *pending_request_body(pending));
  EXPECT_EQ(log[0].path, "/v2/brackenway/pricing/challenge");
  EXPECT_EQ(log[0].status, 200);
  EXPECT_EQ(service_->recorded_reply(pending_request_id(pending)), text_of(*reply));
}

TEST_F(FakeServiceTest, RequestsTheServiceWouldRefuseAreRefusedWithoutAnswer) {
  auto other = bind_installation_signer(testing::installation_key(),
                                        "fedcba9876543210fedcba9876543210", 7,
                                        installation_hash_of(
                                            testing::installation_key().public_key()));
  ASSERT_TRUE(other.ok());
  const std::string good = *pending_request_body(challenge());
  Json tampered = Json::parse(good);
  tampered["payload"]["rig_id"] = "124";
  // The same request id over other bytes, signed again.
  Json reused = Json::parse(good);
  reused["issued_at"] = kNow + 1;
  reused.erase("signature");
  reused["signature"] = encode_signature_text(
      testing::installation_signer().sign(*canonical_signing_bytes(reused)));

  struct Case {
    const char* name;
    std::string path;
    std::string body;
    int status;
    DenialReason reason;
  };
  const std::vector<Case> cases = {
      {"payload changed after signing", "/v2/brackenway/pricing/challenge", tampered.dump(), 403,
       DenialReason::AccessDenied},
      {"another session", "/v2/brackenway/pricing/challenge",
       *pending_request_body(challenge(*other)), 403, DenialReason::SessionRejected},
      {"posted to another operation's path", "/v2/brackenway/pricing/recommend", good, 404,
       DenialReason::EndpointUnavailable},
      {"unknown path", "/v2/brackenway/pricing/guess", good, 404,
       DenialReason::EndpointUnavailable},
      {"not JSON", "/v2/brackenway/pricing/challenge", "{\"operation\":", 400,
       DenialReason::RequestRejected},
  };
  HttpAgent agent = build_service_agent(trust());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = service_->log().size();
    auto reply = post_service_json(agent, service_->origin() + c.path, c.body, kNow, 65'536,
                                   65'536);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), TransportError::denied(c.reason)) << transport_error_text(reply.error());
    const auto log = service_->log();
    ASSERT_EQ(log.size(), before + 1);
    EXPECT_EQ(log.back().status, c.status);
    EXPECT_FALSE(log.back().rejection.empty());
    EXPECT_EQ(log.back().body, c.body);
  }
  EXPECT_EQ(challenge_calls_, 0);

  // A request id is the service's key: after the good request is served,
  // other bytes under its id are refused (409), and the same bytes again get
  // the recorded reply without a second decision.
  auto first = post_service_json(agent, service_->origin() + "/v2/brackenway/pricing/challenge",
                                 good, kNow, 65'536, 65'536);
  ASSERT_TRUE(first.ok());
  auto clash = post_service_json(agent, service_->origin() + "/v2/brackenway/pricing/challenge",
                                 reused.dump(), kNow, 65'536, 65'536);
  ASSERT_FALSE(clash.ok());
  EXPECT_EQ(clash.error(), TransportError::denied(DenialReason::StateConflict));
  EXPECT_EQ(service_->log().back().status, 409);
  auto again = post_service_json(agent, service_->origin() + "/v2/brackenway/pricing/challenge",
                                 good, kNow, 65'536, 65'536);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(text_of(*again), text_of(*first));
  EXPECT_EQ(challenge_calls_, 1);
}

TEST_F(FakeServiceTest, ReplyFaultsAreCaughtByTheRealChecks) {
  struct Case {
    const char* name;
    ServiceFault fault;
    PricingFailure code;
  };
  const std::vector<Case> cases = {
      {"one bit of the signature", ServiceFault::of(ServiceFaultKind::BadSignature),
       PricingFailure::Signature},
      {"an untrusted signing key id", ServiceFault::of(ServiceFaultKind::UnknownKeyId),
       PricingFailure::Signature},
      {"a binding member changed", ServiceFault::change_member("rig_id", "124"),
       PricingFailure::Mismatch},
      {"the request intent changed",
       ServiceFault::change_member("request_intent", std::string(64, '0')),
       PricingFailure::Mismatch},
      {"the typ of another stage",
       ServiceFault::change_member("typ", "brackenway_pricing_permit"), PricingFailure::Mismatch},
      {"expiry not after issue", ServiceFault::change_member("expires_at", kNow),
       PricingFailure::TimeWindow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Pending pending = challenge();
    service_->fail_next("pricing_challenge", c.fault);
    auto reply = api_->post_pricing_operation(pending);
    ASSERT_TRUE(reply.ok());
    const auto verified = verify(pending, text_of(*reply));
    ASSERT_FALSE(verified.ok());
    EXPECT_EQ(verified.error(), c.code);
    // What the service recorded is the reply it meant, and that one verifies.
    const auto recorded = service_->recorded_reply(pending_request_id(pending));
    ASSERT_TRUE(recorded.has_value());
    EXPECT_TRUE(verify(pending, *recorded).ok());
  }
}

TEST_F(FakeServiceTest, TransportFaultsReachTheClientAsTheServiceWouldCauseThem) {
  service_->fail_next("pricing_challenge", ServiceFault::refusal(503, "control_busy", "30"));
  auto refused = api_->post_pricing_operation(challenge());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), TransportError::unavailable(30));
  EXPECT_EQ(challenge_calls_, 0);  // a refusal is not processed

  service_->fail_next("pricing_challenge", ServiceFault::oversize());
  const Pending big = challenge();
  auto oversize = api_->post_pricing_operation(big);
  ASSERT_FALSE(oversize.ok());
  EXPECT_EQ(oversize.error(), TransportError::invalid_response());
  // 65,536 bytes is still within the limit.
  service_->fail_next("pricing_challenge", ServiceFault::oversize(65'536));
  auto fits = api_->post_pricing_operation(challenge());
  ASSERT_TRUE(fits.ok());
  EXPECT_EQ(fits->size(), 65'536U);

  // A delay past the reply's life: stamped on arrival, read after the delay.
  service_->fail_next("pricing_challenge", ServiceFault::delay(30));
  const Pending late = challenge();
  auto delayed = api_->post_pricing_operation(late);
  ASSERT_TRUE(delayed.ok());
  EXPECT_EQ(clock_->now_unix_seconds(), kNow + 30);
  EXPECT_EQ(Json::parse(text_of(*delayed))["issued_at"], kNow);
  const auto expired = verify(late, text_of(*delayed));
  ASSERT_FALSE(expired.ok());
  EXPECT_EQ(expired.error(), PricingFailure::TimeWindow);
}

TEST_F(FakeServiceTest, ALostReplyIsRecoveredByteForByteWithoutASecondDecision) {
  service_->on("pricing_recover", FakeService::replay_recorded("original_request_id"));

  // Recorded, then the reply is lost: the client sees a transport failure.
  const Pending kept = challenge();
  service_->fail_next("pricing_challenge", ServiceFault::of(ServiceFaultKind::RecordThenDrop));
  auto lost = api_->post_pricing_operation(kept);
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error().kind, TransportErrorKind::Unavailable);
  ASSERT_EQ(challenge_calls_, 1);

  auto recover = sign_pricing_recover_request(testing::installation_signer(), random_, kNow, kept);
  ASSERT_TRUE(recover.ok());
  auto recovered = api_->post_pricing_operation(*recover);
  ASSERT_TRUE(recovered.ok()) << transport_error_text(recovered.error());
  EXPECT_EQ(text_of(*recovered), service_->recorded_reply(pending_request_id(kept)));
  EXPECT_TRUE(verify_pricing_recovery_reply(*recover, kept, text_of(*recovered),
                                            pricing_test::test_keys())
                  .ok());
  EXPECT_EQ(challenge_calls_, 1);  // recovery never decides again
}

TEST_F(FakeServiceTest, ALostRequestIsRecoveredAsATombstoneAndIsNewWhenSentAgain) {
  service_->on("pricing_recover", FakeService::pricing_recover_responder());
  // The first call of the fixture's agent, so on a fresh connection.
  const Pending dropped = challenge();
  service_->fail_next("pricing_challenge", ServiceFault::of(ServiceFaultKind::DoNotRecord));
  auto lost = api_->post_pricing_operation(dropped);
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error().kind, TransportErrorKind::Unavailable);
  EXPECT_EQ(challenge_calls_, 0);
  EXPECT_FALSE(service_->recorded_reply(pending_request_id(dropped)).has_value());

  auto recover = sign_pricing_recover_request(testing::installation_signer(), random_, kNow,
                                              dropped);
  ASSERT_TRUE(recover.ok());
  auto tombstone = api_->post_pricing_operation(*recover);
  ASSERT_TRUE(tombstone.ok()) << transport_error_text(tombstone.error());
  const auto verified = verify_pricing_recovery_reply(*recover, dropped, text_of(*tombstone),
                                                      pricing_test::test_keys());
  ASSERT_TRUE(verified.ok()) << int(verified.error());
  EXPECT_EQ(verified->value["typ"], "brackenway_pricing_recovery_tombstone");
  EXPECT_EQ(verified->value["reason"], "original_request_not_recorded");

  auto resent = api_->post_pricing_operation(dropped);
  ASSERT_TRUE(resent.ok());
  EXPECT_EQ(challenge_calls_, 1);
  const auto sends = service_->accepted("pricing_challenge");
  ASSERT_EQ(sends.size(), 2U);
  EXPECT_EQ(sends[0].body, sends[1].body);
}

TEST_F(FakeServiceTest, ASettlementRecoveryOfNothingRecordedIsRefusedWithItsOwnCode) {
  service_->on("pricing_settlement_recover",
               FakeService::replay_recorded("request_id", nullptr,
                                            "control_listing_settlement_not_recorded"));
  Json body = Json::parse(*pending_request_body(challenge()));
  body["operation"] = "pricing_settlement_recover";
  body["payload"] = Json{{"request_id", "never-sent"}};
  body.erase("signature");
  body["signature"] = encode_signature_text(
      testing::installation_signer().sign(*canonical_signing_bytes(body)));
  HttpAgent agent = build_service_agent(trust());
  const std::string address = service_->origin() + std::string(kSettlementRecoverPath);
  auto reply = post_service_json(agent, address, body.dump(), kNow, 65'536, 65'536);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), TransportError::denied(DenialReason::ObservationNotRecorded));
  EXPECT_EQ(service_->log().back().status, 409);
}

// Worth knowing when counting the log: when a kept-alive connection closes
// without a reply byte, libcurl sends the same request once more on a fresh
// connection. The service sees the same request id and bytes, so it answers
// as for a resend; the log tells the two sends apart by connection.
TEST_F(FakeServiceTest, AReplyLostOnAKeptConnectionIsSentOnceMoreByTheTransport) {
  ASSERT_TRUE(api_->post_pricing_operation(challenge()).ok());  // opens the kept connection
  const Pending pending = challenge();
  service_->fail_next("pricing_challenge", ServiceFault::of(ServiceFaultKind::RecordThenDrop));
  auto reply = api_->post_pricing_operation(pending);
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(text_of(*reply), service_->recorded_reply(pending_request_id(pending)));
  EXPECT_EQ(challenge_calls_, 2);  // the second send got the recorded reply

  std::vector<testing::ServiceLogEntry> sends;
  for (const auto& entry : service_->log()) {
    if (entry.request_id == pending_request_id(pending)) sends.push_back(entry);
  }
  ASSERT_EQ(sends.size(), 2U);
  EXPECT_EQ(sends[0].body, sends[1].body);
  EXPECT_NE(sends[0].connection, sends[1].connection);
  EXPECT_EQ(sends[0].status, 0);
  EXPECT_EQ(sends[1].status, 200);
}

TEST_F(FakeServiceTest, AnUnscriptedOperationIsRefusedSoATestNoticesIt) {
  Pending recommend = challenge();
  // Any well-signed request on a path nobody scripted.
  HttpAgent agent = build_service_agent(trust());
  Json body = Json::parse(*pending_request_body(recommend));
  body["operation"] = "economics_get";
  body.erase("signature");
  body["signature"] = encode_signature_text(
      testing::installation_signer().sign(*canonical_signing_bytes(body)));
  auto reply = post_service_json(agent, service_->origin() + "/v2/brackenway/economics/get",
                                 body.dump(), kNow, 65'536, 65'536);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(service_->log().back().status, 501);
  EXPECT_EQ(service_->log().back().rejection, "no responder scripted");
}

TEST_F(FakeServiceTest, EconomicsRequestsTravelTheirOwnPathsUnderOneRequestIdEach) {
  // Both records draw the same request id from a fresh scripted source: ids
  // are unique per operation, so the service keeps the two apart.
  const PendingEconomics get = econ_test::get_record(kNow);
  const PendingEconomics put = econ_test::put_record(4, econ_test::kHeadReference, kNow);
  ASSERT_EQ(get.request["request_id"], put.request["request_id"]);
  for (const PendingEconomics* pending : {&get, &put}) {
    const std::string name = pending->request["operation"].get<std::string>();
    service_->on(name, [pending](const ServiceCall& call, FakeService&) {
      // The receipt the service would build for exactly this request.
      EXPECT_EQ(call.request, pending->request);
      return ServiceAnswer::signed_reply(econ_test::receipt_for(*pending, call.now));
    });
  }
  for (const PendingEconomics* pending : {&get, &put}) {
    SCOPED_TRACE(pending->request["operation"].get<std::string>());
    auto reply = api_->post_economics(*pending);
    ASSERT_TRUE(reply.ok()) << transport_error_text(reply.error());
    auto verified = verify_economics_reply(*pending, text_of(*reply), econ_test::service_keys(),
                                           kServiceIssuer, kNow);
    EXPECT_TRUE(verified.ok());
  }
  ASSERT_EQ(service_->accepted("economics_get").size(), 1U);
  ASSERT_EQ(service_->accepted("economics_put").size(), 1U);
  EXPECT_EQ(service_->accepted("economics_get")[0].path, "/v2/brackenway/economics/get");
  EXPECT_EQ(service_->accepted("economics_put")[0].path, "/v2/brackenway/economics/put");
}

TEST_F(FakeServiceTest, WithoutTheTestCaTheClientRefusesTheFakeBeforeSendingARequest) {
  HttpAgentConfig system_roots;
  system_roots.resolve = {service_->resolve_entry()};
  HttpServiceEndpoint untrusting(service_->origin(), build_service_agent(system_roots), clock_);
  auto reply = untrusting.post_pricing_operation(challenge());
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().kind, TransportErrorKind::Unavailable);
  EXPECT_TRUE(service_->log().empty());
  EXPECT_EQ(challenge_calls_, 0);
}

// The ids of this process's threads.
std::set<std::string> thread_ids() {
  std::set<std::string> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(task.path().filename().string());
  }
  return ids;
}

// Whether every thread named in `ids` has left, read again until it has,
// within a bound: a joined thread's entry leaves /proc a moment after the join
// returns (the kernel wakes the joiner before it releases the task). The test
// follows the threads it saw start, never a count of all threads: an entry of
// a thread an earlier test joined may still be there when this one starts,
// and leaves while it runs.
bool threads_gone(const std::set<std::string>& ids) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const auto any_left = [&] {
    return std::any_of(ids.begin(), ids.end(), [](const std::string& id) {
      return std::filesystem::exists("/proc/self/task/" + id);
    });
  };
  bool left = any_left();
  while (left && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    left = any_left();
  }
  return !left;
}

// The names of this process's threads, to tell which one stayed.
std::string thread_names() {
  std::string names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names += task.path().filename().string() + ":" + name + " ";
  }
  return names;
}

TEST(FakeServiceLifetime, StopsEveryThreadItStartedWithAConnectionStillOpen) {
  TestPki pki;
  const std::set<std::string> before = thread_ids();
  auto clock = std::make_shared<FakeClock>(kNow);
  auto service = std::make_unique<FakeService>(pki, clock);
  service->on("economics_get", [](const ServiceCall& call, FakeService& fake) {
    return ServiceAnswer::signed_reply(fake.reply_frame(call, "brackenway_economics_get"));
  });
  auto api = std::make_unique<HttpServiceEndpoint>(
      service->origin(), build_service_agent(trusting(pki, *service)), clock);
  ASSERT_TRUE(api->post_economics(econ_test::get_record(kNow)).ok());
  std::set<std::string> started;
  const std::set<std::string> during = thread_ids();
  std::set_difference(during.begin(), during.end(), before.begin(), before.end(),
                      std::inserter(started, started.end()));
  EXPECT_FALSE(started.empty());  // the server's acceptor and the connection's worker
  service.reset();  // the client still holds its kept-alive connection
  EXPECT_TRUE(threads_gone(started)) << "after: " << thread_names();
  api.reset();
}

}  // namespace
}  // namespace bw
