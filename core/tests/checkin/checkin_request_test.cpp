#include "core/checkin/checkin_request.h"
#include "core/json/json.h"

#include <gtest/gtest.h>

#include <string>

namespace bw {
namespace {

CheckinRequest request() {
  CheckinRequest r;
  r.session_id = "0123456789abcdef0123456789abcdef";
  r.activation_epoch = 7;
  r.operation = std::string(kCheckinOperation);
  r.request_id = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYX";
  r.issued_at = 1000;
  r.signature = "sig";
  return r;
}

const std::string kHead =
    R"({"schema_version":2,"session_id":"0123456789abcdef0123456789abcdef","activation_epoch":7,)"
    R"("operation":"heartbeat","request_id":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYX","issued_at":1000,)";

TEST(CheckinRequestText, PayloadShapes) {
  CheckinRequest r = request();
  EXPECT_EQ(write_checkin_request(r).value(), kHead + R"("payload":{},"signature":"sig"})");

  r.payload.accept_capability = std::string(kCheckinCapability);
  EXPECT_EQ(write_checkin_request(r).value(),
            kHead + R"("payload":{"accept_capability":"public_market_observation_v1"},)"
                    R"("signature":"sig"})");

  MarketDemandIntent demand{std::string(kMarketDemandProtocol), 3, 4, std::string(64, 'a'),
                            "ctx-1", std::string(64, 'b'), {}};
  r.payload.market_demand = demand;
  const std::string demand_head =
      R"("market_demand":{"protocol":"velmorant.brackenway.market-demand/v1",)"
      R"("automation_revision":3,"stop_generation":4,"policy_digest":")" +
      std::string(64, 'a') + R"(","context_id":"ctx-1","observation_digest":")" +
      std::string(64, 'b') + R"(","cohorts":)";
  EXPECT_EQ(write_checkin_request(r).value(),
            kHead + R"("payload":{"accept_capability":"public_market_observation_v1",)" +
                demand_head + R"([]}},"signature":"sig"})");

  r.payload.accept_capability.reset();
  r.payload.market_demand->cohorts = {{"sha256", "BTC", "12"}, {"scrypt\"\n\x01", "LTC", "é"}};
  EXPECT_EQ(write_checkin_request(r).value(),
            kHead + R"("payload":{)" + demand_head +
                R"([{"algorithm":"sha256","currency":"BTC","rig_id":"12"},)"
                R"({"algorithm":"scrypt\"\n\u0001","currency":"LTC","rig_id":"é"}]}},)"
                R"("signature":"sig"})");
}

TEST(CheckinRequestText, SizeLimitAndWriterFailure) {
  CheckinRequest r = request();
  r.signature.clear();
  const std::size_t base = write_checkin_request(r).value().size();
  r.signature = std::string(kMaxCheckinRequestBytes - base, 's');
  EXPECT_EQ(write_checkin_request(r).value().size(), kMaxCheckinRequestBytes);
  r.signature.push_back('s');
  EXPECT_EQ(write_checkin_request(r).error(), CheckinWriteFailure::TooLarge);
  r.signature = "\xff";
  EXPECT_EQ(write_checkin_request(r).error(), CheckinWriteFailure::WriterFailed);
}

TEST(CheckinRequestText, CohortsField) {
  Json tree = Json::object();
  serialize_cohorts_field(tree, {{"sha256", "BTC", "12"}});
  EXPECT_EQ(tree.dump(), R"({"cohorts":[{"algorithm":"sha256","currency":"BTC","rig_id":"12"}]})");
  serialize_cohorts_field(tree, {});
  EXPECT_EQ(tree.dump(), R"({"cohorts":[]})");
}

}  // namespace
}  // namespace bw
