// The signed check-in request, its reply check and the market demand it carries.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/json/canonical_json.h"
#include "core/protocol/ed25519_verify.h"
#include "core/protocol/service_identity.h"
#include "core/protocol/signature_text.h"
#include "core/checkin/checkin_reply.h"
#include "core/checkin/checkin_signing.h"
#include "core/checkin/market_demand.h"
#include "testing/fake_random.h"
#include "testing/test_keys.h"

namespace bw {
namespace {

constexpr std::uint64_t kNow = 1'700'000'000;
const std::vector<std::string> kCapabilities{std::string(kCheckinCapability)};

MarketDemandRigMap rig_map(std::size_t n) {
  MarketDemandRigMap map;
  for (std::size_t i = 0; i < n; ++i) {
    map[{"algo-" + std::to_string(1000 + i), "BTC"}] = std::to_string(i + 1);
  }
  return map;
}

std::vector<MarketDemandCohort> items_of(const MarketDemandRigMap& map) {
  std::vector<MarketDemandCohort> items;
  for (const auto& [key, rig] : map) items.push_back({key.first, key.second, rig});
  return items;
}

std::optional<MarketDemandIntent> demand_of(const MarketDemandRigMap& map) {
  return build_market_demand_record(4, 2, std::string(64, 'a'), "ctx-1", std::string(64, 'b'),
                                    map, items_of(map));
}

TEST(MarketDemandRecord, EntriesAndRules) {
  EXPECT_FALSE(demand_of(rig_map(0)));
  EXPECT_FALSE(demand_of(rig_map(129)));
  EXPECT_TRUE(demand_of(rig_map(128)));
  auto one = demand_of(rig_map(1));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->protocol, "velmorant.brackenway.market-demand/v1");
  EXPECT_EQ(one->automation_revision, 4u);
  EXPECT_EQ(one->stop_generation, 2u);
  EXPECT_EQ(one->context_id, "ctx-1");
  ASSERT_EQ(one->cohorts.size(), 1u);
  EXPECT_EQ(one->cohorts[0].rig_id, "1");

  const MarketDemandRigMap map = rig_map(2);
  auto swapped = items_of(map);
  std::swap(swapped[0], swapped[1]);
  EXPECT_FALSE(build_market_demand_record(4, 2, std::string(64, 'a'), "ctx-1",
                                          std::string(64, 'b'), map, swapped));
  EXPECT_FALSE(build_market_demand_record(4, 2, std::string(64, 'A'), "ctx-1",
                                          std::string(64, 'b'), map, items_of(map)));
  EXPECT_FALSE(build_market_demand_record(4, 2, std::string(64, 'a'), "",
                                          std::string(64, 'b'), map, items_of(map)));
  MarketDemandRigMap bad;
  bad[{"sha256", "USD"}] = "7";
  EXPECT_FALSE(demand_of(bad));
  bad.clear();
  bad[{"sha256", "BTC"}] = "07";
  EXPECT_FALSE(demand_of(bad));
}

TEST(CheckinRequestSigning, SignsTheHeartbeat) {
  testing::ScriptedRandom random;
  auto request = build_checkin_request(testing::installation_signer(), kCapabilities, kNow,
                                       demand_of(rig_map(2)), random);
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(random.bytes_drawn(), 24u);
  EXPECT_EQ(request->schema_version, 2u);
  EXPECT_EQ(request->session_id, testing::kTestSessionId);
  EXPECT_EQ(request->activation_epoch, testing::kTestActivationEpoch);
  EXPECT_EQ(request->operation, "heartbeat");
  EXPECT_EQ(request->request_id, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYX");
  EXPECT_EQ(request->issued_at, kNow);
  EXPECT_EQ(request->payload.accept_capability, "public_market_observation_v1");
  ASSERT_TRUE(request->payload.market_demand);
  EXPECT_EQ(request->payload.market_demand->cohorts.size(), 2u);

  // The signature covers the canonical JSON without `signature`, never the wire text.
  auto message = canonical_signing_bytes(checkin_request_to_value(*request));
  auto signature = decode_signature_text(request->signature);
  ASSERT_TRUE(message.ok() && signature);
  EXPECT_TRUE(
      verify_ed25519_strict(testing::installation_key().public_key(), *message, *signature));
  EXPECT_TRUE(write_checkin_request(*request).ok());
}

TEST(CheckinRequestSigning, RefusesBeforeAnyDraw) {
  const std::vector<std::string> sixteen(16, std::string(128, 'c'));
  testing::ScriptedRandom random;
  EXPECT_TRUE(build_checkin_request(testing::installation_signer(), sixteen, kNow, std::nullopt,
                                    random)
                  .ok());

  MarketDemandIntent broken = *demand_of(rig_map(1));
  broken.cohorts.clear();
  struct Case {
    const char* what;
    std::vector<std::string> capabilities;
    std::uint64_t now;
    std::optional<MarketDemandIntent> demand;
  };
  const Case cases[] = {
      {"no capability", {}, kNow, std::nullopt},
      {"17 capabilities", std::vector<std::string>(17, "c"), kNow, std::nullopt},
      {"empty capability", {""}, kNow, std::nullopt},
      {"129-byte capability", {std::string(129, 'c')}, kNow, std::nullopt},
      {"non-ASCII capability", {"caf\xc3\xa9"}, kNow, std::nullopt},
      {"time 0", kCapabilities, 0, std::nullopt},
      {"time 2^63", kCapabilities, 9'223'372'036'854'775'808ULL, std::nullopt},
      {"demand without cohorts", kCapabilities, kNow, broken},
  };
  for (const auto& c : cases) {
    testing::ScriptedRandom counted;
    auto request = build_checkin_request(testing::installation_signer(), c.capabilities, c.now,
                                         c.demand, counted);
    ASSERT_FALSE(request.ok()) << c.what;
    EXPECT_EQ(request.error(), CheckinFailure::Mismatch) << c.what;
    EXPECT_EQ(counted.calls(), 0u) << c.what;
  }
  testing::FailingRandom failing;
  auto request = build_checkin_request(testing::installation_signer(), kCapabilities, kNow,
                                       std::nullopt, failing);
  ASSERT_FALSE(request.ok());
  EXPECT_EQ(request.error(), CheckinFailure::NoEntropy);
}

class CheckinReplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ScriptedRandom random;
    request_ = build_checkin_request(testing::installation_signer(), kCapabilities, kNow,
                                     std::nullopt, random)
                   .value();
    keys_ = service_trusted_key_set(testing::service_key().public_key());
  }

  Json reply() const {
    Json r = Json::object();
    r["typ"] = "brackenway_session_checkin";
    r["schema_version"] = 2;
    r["issuer"] = kServiceIssuer;
    r["audience"] = kServiceAudience;
    r["product_id"] = kServiceProductId;
    r["session_id"] = request_.session_id;
    r["activation_epoch"] = request_.activation_epoch;
    r["request_id"] = request_.request_id;
    r["request_intent"] = checkin_request_intent(request_).value();
    r["accepted_capability"] = kCheckinCapability;
    r["ready_until"] = kNow + 600;
    r["session_state"] = "active";
    r["commands"] = Json::array();
    r["transfers"] = Json::array();
    r["issued_at"] = kNow + 1;
    r["expires_at"] = kNow + 60;
    r["signing_key_id"] = testing::kServiceKeyId;
    return r;
  }

  static std::string signed_text(Json r) {
    r.erase("signature");
    r["signature"] = testing::service_signature_text(canonical_json_bytes(r).value());
    return r.dump();
  }

  CheckinResult<VerifiedCheckinReply> verify(const std::string& body,
                                             std::uint64_t now = kNow + 2) const {
    return verify_checkin_reply(body, request_, keys_, kCapabilities, kServiceIssuer, now);
  }

  CheckinRequest request_;
  TrustedKeySet keys_;
};

TEST_F(CheckinReplyTest, AcceptsAVerifiedReply) {
  auto verified = verify(signed_text(reply()));
  ASSERT_TRUE(verified.ok());
  EXPECT_EQ(verified->ready_until, kNow + 600);
  EXPECT_TRUE(verified->commands.empty());
  EXPECT_TRUE(verified->transfers.empty());
  EXPECT_FALSE(verified->ended_or_transferring);

  // Absent optional members are not in the signed form; null means absent.
  Json r = reply();
  r.erase("ready_until");
  r.erase("accepted_capability");
  r["session_state"] = "transferring";
  r["transfers"] = Json::array({Json{{"to", "elsewhere"}}});
  Json sent = Json::parse(signed_text(r));
  sent["accepted_capability"] = nullptr;
  verified = verify(sent.dump());
  ASSERT_TRUE(verified.ok());
  EXPECT_FALSE(verified->ready_until);
  EXPECT_TRUE(verified->ended_or_transferring);
  ASSERT_EQ(verified->transfers.size(), 1u);
}

TEST_F(CheckinReplyTest, OneMemberChangedAndSignedAgainIsRefused) {
  struct Case {
    const char* what;
    std::function<void(Json&)> mutate;
    CheckinFailure expected;
  };
  const Case cases[] = {
      {"typ", [](Json& r) { r["typ"] = "brackenway_controller"; }, CheckinFailure::Mismatch},
      {"schema", [](Json& r) { r["schema_version"] = 1; }, CheckinFailure::Mismatch},
      {"issuer", [](Json& r) { r["issuer"] = "https://example.test"; }, CheckinFailure::Mismatch},
      {"audience", [](Json& r) { r["audience"] = "other"; }, CheckinFailure::Mismatch},
      {"product", [](Json& r) { r["product_id"] = "other"; }, CheckinFailure::Mismatch},
      {"session", [](Json& r) { r["session_id"] = std::string(32, 'f'); }, CheckinFailure::Mismatch},
      {"epoch", [](Json& r) { r["activation_epoch"] = 8; }, CheckinFailure::Mismatch},
      {"request id", [](Json& r) { r["request_id"] = "BBECAwQFBgcICQoLDA0ODxAREhMUFRYX"; },
       CheckinFailure::Mismatch},
      {"intent", [](Json& r) { r["request_intent"] = std::string(64, '0'); },
       CheckinFailure::Mismatch},
      {"state", [](Json& r) { r["session_state"] = "paused"; }, CheckinFailure::Mismatch},
      {"capability not asked", [](Json& r) { r["accepted_capability"] = "other"; },
       CheckinFailure::Capability},
      {"issued 6 s late", [](Json& r) { r["issued_at"] = kNow + 8; }, CheckinFailure::TimeWindow},
      {"issued before request", [](Json& r) { r["issued_at"] = kNow - 6; },
       CheckinFailure::TimeWindow},
      {"expired", [](Json& r) { r["expires_at"] = kNow + 2; }, CheckinFailure::TimeWindow},
      {"ready before issue", [](Json& r) { r["ready_until"] = kNow + 1; },
       CheckinFailure::TimeWindow},
      {"unknown member", [](Json& r) { r["extra"] = 1; }, CheckinFailure::Malformed},
      {"missing member", [](Json& r) { r.erase("commands"); }, CheckinFailure::Malformed},
      {"commands not a list", [](Json& r) { r["commands"] = Json::object(); },
       CheckinFailure::Malformed},
      {"negative time", [](Json& r) { r["issued_at"] = -1; }, CheckinFailure::Malformed},
      {"unknown key", [](Json& r) { r["signing_key_id"] = "brackenway-ed25519-v2"; },
       CheckinFailure::Signature},
  };
  for (const auto& c : cases) {
    Json r = reply();
    c.mutate(r);
    auto verified = verify(signed_text(r));
    ASSERT_FALSE(verified.ok()) << c.what;
    EXPECT_EQ(verified.error(), c.expected) << c.what;
  }
  // Limits just inside.
  Json r = reply();
  r["issued_at"] = kNow + 7;  // now + 5
  EXPECT_TRUE(verify(signed_text(r)).ok());
  r = reply();
  r["issued_at"] = kNow - 5;
  EXPECT_TRUE(verify(signed_text(r)).ok());
}

TEST_F(CheckinReplyTest, SignatureAndSize) {
  // Changed after signing.
  Json r = Json::parse(signed_text(reply()));
  r["ready_until"] = kNow + 601;
  auto verified = verify(r.dump());
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(verified.error(), CheckinFailure::Signature);

  // The positional form is the same reply.
  Json signed_reply = Json::parse(signed_text(reply()));
  Json array = Json::array();
  for (const char* name : {"typ", "schema_version", "issuer", "audience", "product_id",
                           "session_id", "activation_epoch", "request_id", "request_intent",
                           "accepted_capability", "ready_until", "session_state", "commands",
                           "transfers", "issued_at", "expires_at", "signing_key_id", "signature"}) {
    array.push_back(signed_reply[name]);
  }
  EXPECT_TRUE(verify(array.dump()).ok());

  // Exactly 32,768 bytes are read; one more is refused unparsed.
  Json padded = reply();
  padded["commands"] = Json::array({""});
  const std::size_t base = signed_text(padded).size();
  padded["commands"] = Json::array({std::string(kMaxCheckinReplyBytes - base, 'x')});
  const std::string at_limit = signed_text(padded);
  ASSERT_EQ(at_limit.size(), kMaxCheckinReplyBytes);
  EXPECT_TRUE(verify(at_limit).ok());
  padded["commands"] = Json::array({std::string(kMaxCheckinReplyBytes - base + 1, 'x')});
  verified = verify(signed_text(padded));
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(verified.error(), CheckinFailure::TooLarge);
}

}  // namespace
}  // namespace bw
