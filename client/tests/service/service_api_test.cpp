/*
 * Drives ServiceApi over HTTPS against a loopback server and checks paths, posted bytes, size
 * limits and the meaning given to replies. A Poster builds an input whose posted body has an exact
 * size, and every_operation pairs each one with its path and limits. The fixture supplies a
 * scripted server, a fake clock and an endpoint made from parsed settings. A test scripts the
 * reply first, then calls the API, then compares text_of the result and often what the server
 * recorded. Inputs that must be refused locally are recognised by an unchanged connection count.
 */
#include "client/service/service_api.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "client/service/service_endpoints.h"
#include "client/settings/client_settings.h"
#include "client/settings/settings_file.h"
#include "client/tests/service/service_endpoint_support.h"
#include "core/json/canonical_json.h"
#include "core/util/base64.h"
#include "testing/fake_clock.h"
#include "testing/net/loopback_https_server.h"
#include "testing/net/test_pki.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

using testing::FakeClock;
using testing::LoopbackHttpsServer;
using testing::RecordedRequest;
using testing::ScriptedReply;
using testing::TestPki;

// A JSON text of exactly `size` bytes (size >= 8).
std::string json_of_size(std::size_t size) {
  // The fixed text takes 8 bytes, 6 before the letters and 2 after, so 4'096 needs 4'088 letters.
  // Below 8 the unsigned subtraction wraps and the string constructor throws.
  return "{\"p\":\"" + std::string(size - 8, 'a') + "\"}";
}

// Economics and premium records hold their body in this form and the API posts the decoded bytes,
// so their request limits count decoded bytes, not the longer encoded text.
std::string base64url_of(std::string_view text) {
  return base64url_encode(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// ---- Inputs whose posted body is exactly `size` bytes ----

// The posted body is written in `*posted`.
using Poster = std::function<ServiceReply(ServiceApi&, std::size_t size, std::string* posted)>;

// Serves the operations that take finished JSON text and post it unchanged. The text lives in the
// caller's string, so the view handed to the API stays valid during the call.
Poster bytes_poster(ServiceReply (ServiceApi::*operation)(std::string_view)) {
  return [operation](ServiceApi& api, std::size_t size, std::string* posted) {
    *posted = json_of_size(size);
    return (api.*operation)(*posted);
  };
}

// Acquire and renew share one API method and differ only in this value, which selects the path.
// Release has a method of its own.
Poster lease_poster(LeaseOperation lease) {
  return [lease](ServiceApi& api, std::size_t size, std::string* posted) {
    *posted = json_of_size(size);
    return api.post_controller_lease(*posted, lease);
  };
}

// The API writes this body itself from the fields, so the size cannot be set directly. The request
// is written once with an empty session_id to learn its base size, then that field is filled: with
// a base of 500 bytes, a size of 1'024 takes 524 letters. `size` must not be below the base, or
// the subtraction wraps.
CheckinRequest checkin_of_size(std::size_t size, std::string* posted) {
  CheckinRequest request;
  request.operation = "heartbeat";
  request.request_id = "req-0123456789abcdef";
  request.issued_at = 1'800'000'000;
  request.activation_epoch = 7;
  request.payload.accept_capability = "public_market_observation_v1";
  request.signature = std::string(86, 's');
  const std::size_t base = write_checkin_request(request)->size();
  request.session_id = std::string(size - base, 'a');
  // A failed write leaves `posted` empty but still returns the request, so that the oversized case
  // reaches the API and is judged there.
  auto text = write_checkin_request(request);
  *posted = text.ok() ? *text : std::string();
  return request;
}

Pending pending_of_size(std::string_view operation, std::size_t size, std::string* posted) {
  Pending record;
  record.request = Json::object({{"operation", std::string(operation)}, {"pad", ""}});
  // The base already counts the key and the empty quotes of "pad", so each added letter adds one
  // byte. The size must cover the operation name too: with pricing_observed_after_unknown_recover
  // and no blanks the base is 63 bytes, so a size of 64 leaves room for a single letter.
  const std::size_t base = compact_json(record.request)->size();
  record.request["pad"] = std::string(size - base, 'a');
  *posted = *compact_json(record.request);
  return record;
}

Poster pricing_poster(std::string_view operation) {
  // The lambda keeps only a view of the name, so the name must outlive the Poster. The string
  // literals used in every_operation do.
  return [operation](ServiceApi& api, std::size_t size, std::string* posted) {
    return api.post_pricing_operation(pending_of_size(operation, size, posted));
  };
}

// The operation in `request` selects the path, but the bytes that are posted come from
// `request_bytes`. The two are set independently here, so a test can pair any name with any body.
PendingEconomics economics_record(std::string_view operation, std::string_view body) {
  PendingEconomics record;
  record.request = Json::object({{"operation", std::string(operation)}});
  record.request_bytes = base64url_of(body);
  return record;
}

Poster economics_poster(std::string_view operation) {
  return [operation](ServiceApi& api, std::size_t size, std::string* posted) {
    *posted = json_of_size(size);
    return api.post_economics(economics_record(operation, *posted));
  };
}

// There is only one premium path, so the record needs no operation name, just the encoded body.
ServiceReply post_premium(ServiceApi& api, std::size_t size, std::string* posted) {
  *posted = json_of_size(size);
  PendingOpenPremium record;
  record.request_bytes = base64url_of(*posted);
  return api.post_premium_open(record);
}

ServiceReply post_checkin(ServiceApi& api, std::size_t size, std::string* posted) {
  return api.post_session_checkin(checkin_of_size(size, posted));
}

// Both limits count body bytes and are inclusive: a body of exactly this size passes and one byte
// more is refused.
struct OperationCase {
  std::string name;
  std::string path;
  std::size_t request_limit;
  std::size_t reply_limit;
  Poster post;
};

// An operation gets its path and limit checks only by being listed here. The first entry is also
// used by the settings test, which posts 1'024 bytes through it.
std::vector<OperationCase> every_operation() {
  std::vector<OperationCase> cases = {
      {"session_start", "/v2/brackenway/session/start", 4'096, 8'192,
       bytes_poster(&ServiceApi::post_session_start)},
      {"session_checkin", "/v2/brackenway/session/checkin", 32'768, 32'768, post_checkin},
      {"context_challenge", "/v2/brackenway/provider/context/challenge", 262'144, 524'288,
       bytes_poster(&ServiceApi::post_context_challenge)},
      {"context_collect", "/v2/brackenway/provider/context/collect", 262'144, 524'288,
       bytes_poster(&ServiceApi::post_context_collect)},
      {"context_status", "/v2/brackenway/provider/context/status", 262'144, 524'288,
       bytes_poster(&ServiceApi::post_context_status)},
      {"provider_challenge", "/v2/brackenway/provider/challenge", 262'144, 1'048'576,
       bytes_poster(&ServiceApi::post_provider_challenge)},
      {"provider_prove", "/v2/brackenway/provider/prove", 262'144, 1'048'576,
       bytes_poster(&ServiceApi::post_provider_prove)},
      {"controller_acquire", "/v2/brackenway/controller/acquire", 4'096, 4'096,
       lease_poster(LeaseOperation::Acquire)},
      {"controller_renew", "/v2/brackenway/controller/renew", 4'096, 4'096,
       lease_poster(LeaseOperation::Renew)},
      {"controller_release", "/v2/brackenway/controller/release", 4'096, 4'096,
       bytes_poster(&ServiceApi::post_controller_release)},
      {"controller_reconcile", "/v2/brackenway/controller/reconcile", 8'192, 8'192,
       bytes_poster(&ServiceApi::post_controller_reconcile)},
      {"economics_get", "/v2/brackenway/economics/get", 65'536, 65'536,
       economics_poster("economics_get")},
      {"economics_put", "/v2/brackenway/economics/put", 65'536, 65'536,
       economics_poster("economics_put")},
      {"premium_open", "/v2/brackenway/premium/open", 65'536, 65'536, post_premium},
  };
  // The paths are spelt out because they do not follow from the names: in pricing_claim_recover
  // the last underscore becomes a slash, in pricing_not_sent it becomes a hyphen.
  const std::pair<const char*, const char*> pricing[] = {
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
  // The pricing operations go through one API method and share the same limits, so only name and
  // path vary.
  for (const auto& [operation, path] : pricing) {
    cases.push_back({operation, path, 65'536, 65'536, pricing_poster(operation)});
  }
  return cases;
}

class ServiceApiTest : public ::testing::Test {
 protected:
  // One set of test certificates serves the whole suite, while each test gets its own server,
  // clock and endpoint.
  static void SetUpTestSuite() { pki_ = new TestPki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  void SetUp() override {
    // The server has to exist before the settings are written, because its port is part of the
    // origin. Its certificate is issued for service.test, the host the origin names once it is
    // normalised. Until reply_with is called it answers 200 with a two-byte body.
    server_ = std::make_unique<LoopbackHttpsServer>(
        pki_->issue("service.test"),
        [](const RecordedRequest&) { return ScriptedReply::json(200, "{}"); });
    ClientSettings settings = default_client_settings();
    // Spelt with a trailing slash and capitals on purpose: the settings
    // normalise it, so endpoint addresses still compare exactly.
    auto parsed = parse_client_settings(
        "{\"service_origin\":\"https://Service.Test:" + std::to_string(server_->port()) +
        "/\",\"ca_bundle\":\"" + pki_->ca_bundle_path() + "\"}");
    // GoogleTest skips the test body after a fatal failure in SetUp, so the tests can use api_
    // without checking it.
    ASSERT_TRUE(parsed.ok());
    auto endpoint = make_http_service_endpoint(*parsed, clock_, {server_->resolve_entry()});
    ASSERT_TRUE(endpoint.ok());
    api_ = *endpoint;
  }

  // Through the server's own lock: its handler runs on the server's thread.
  void reply_with(ScriptedReply reply) {
    // The handler owns the reply and returns a copy for each request, so it keeps answering until
    // the next reply_with.
    server_->set_handler([reply = std::move(reply)](const RecordedRequest&) { return reply; });
  }

  static TestPki* pki_;
  // This is Friday, 15 January 2027, 08:00:00 UTC. The Retry-After test depends on it.
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(1'800'000'000);
  std::unique_ptr<LoopbackHttpsServer> server_;
  std::shared_ptr<ServiceApi> api_;
};
TestPki* ServiceApiTest::pki_ = nullptr;

// Gives results and errors one comparable text. A success shows only its size, so a failed check
// does not print a body of up to a megabyte.
std::string text_of(const ServiceReply& reply) {
  if (reply.ok()) return "OK(" + std::to_string(reply->size()) + ")";
  return transport_error_text(reply.error());
}

TEST_F(ServiceApiTest, EveryOperationPostsToItsPathWithinItsLimits) {
  for (const OperationCase& c : every_operation()) {
    SCOPED_TRACE(c.name);
    // A request at its limit is sent unchanged and a reply at its limit returned.
    reply_with(ScriptedReply::json(200, json_of_size(c.reply_limit)));
    std::string posted;
    // One server handles all cases of the loop and its record keeps growing, so the new request is
    // found by comparing with the count taken here.
    const std::size_t before = server_->requests().size();
    auto reply = c.post(*api_, c.request_limit, &posted);
    ASSERT_EQ(text_of(reply), "OK(" + std::to_string(c.reply_limit) + ")");
    ASSERT_EQ(posted.size(), c.request_limit);
    auto requests = server_->requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().method, "POST");
    EXPECT_EQ(requests.back().target, c.path);
    // Compared inside EXPECT_TRUE, so a mismatch does not print two bodies of up to 262'144 bytes.
    EXPECT_TRUE(requests.back().body == posted);

    // One byte more of request: refused locally, no connection made.
    const std::size_t connections = server_->connection_count();
    auto over = c.post(*api_, c.request_limit + 1, &posted);
    EXPECT_EQ(text_of(over), "InvalidRequest");
    EXPECT_EQ(server_->connection_count(), connections);
    EXPECT_EQ(server_->requests().size(), before + 1);

    // One byte more of reply: refused.
    reply_with(ScriptedReply::json(200, json_of_size(c.reply_limit + 1)));
    // 1'024 bytes is within every request limit, the smallest being 4'096, so only the reply can
    // be at fault. It is refused as a whole, not cut to the limit.
    EXPECT_EQ(text_of(c.post(*api_, 1'024, &posted)), "InvalidResponse");
  }
}

TEST_F(ServiceApiTest, RefusalsOtherThan200AreHeldTo4096Bytes) {
  // Even on the 1 MiB endpoint, a 404 with a 5000-byte body is no 404.
  reply_with(ScriptedReply::json(404, json_of_size(5'000)));
  EXPECT_EQ(text_of(api_->post_provider_prove("{}")), "InvalidResponse");
  // The bound is inclusive: at 4'096 bytes the status counts again and the 404 is reported as a
  // denial.
  reply_with(ScriptedReply::json(404, json_of_size(4'096)));
  EXPECT_EQ(text_of(api_->post_provider_prove("{}")), "Denied(EndpointUnavailable)");
}

TEST_F(ServiceApiTest, UnknownPricingNamesAreRefusedBeforeAnyConnection) {
  // Names are matched exactly: a capital, a blank at either end, an unknown name and an empty one
  // are all refused, with no trimming or case folding.
  const char* names[] = {"Pricing_recover", "pricing_recover ", " pricing_recover",
                         "pricing_quote", ""};
  std::string posted;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(text_of(api_->post_pricing_operation(pending_of_size(name, 64, &posted))),
              "InvalidRequest");
  }
  // No `operation` member, or not a text.
  Pending missing;
  missing.request = Json::object({{"payload", Json::object()}});
  EXPECT_EQ(text_of(api_->post_pricing_operation(missing)), "InvalidRequest");
  Pending number;
  number.request = Json::object({{"operation", 4}});
  EXPECT_EQ(text_of(api_->post_pricing_operation(number)), "InvalidRequest");
  // The count starts with the server, so zero also shows that creating the endpoint in SetUp opens
  // no connection.
  EXPECT_EQ(server_->connection_count(), 0U);
}

TEST_F(ServiceApiTest, UndecodableOrUnknownEconomicsAndPremiumInputsAreRefused) {
  PendingEconomics padded = economics_record("economics_put", "{}");
  // Padding is refused, not stripped, although it would decode to the same two bytes.
  padded.request_bytes += "=";  // "e30" -> "e30="
  EXPECT_EQ(text_of(api_->post_economics(padded)), "InvalidRequest");
  PendingEconomics foreign = economics_record("economics_put", "{}");
  foreign.request_bytes = "e3+";  // standard alphabet
  EXPECT_EQ(text_of(api_->post_economics(foreign)), "InvalidRequest");
  // Here the body is valid and only the operation name is wrong, so the refusal comes from
  // choosing the path.
  for (const char* operation : {"economics_delete", "Economics_get", "economics_get ", ""}) {
    EXPECT_EQ(text_of(api_->post_economics(economics_record(operation, "{}"))),
              "InvalidRequest")
        << operation;
  }
  PendingOpenPremium premium;
  premium.request_bytes = "e30=";
  EXPECT_EQ(text_of(api_->post_premium_open(premium)), "InvalidRequest");
  // The enum has a Release value, but this method takes only Acquire and Renew; a release goes
  // through post_controller_release.
  EXPECT_EQ(text_of(api_->post_controller_lease("{}", LeaseOperation::Release)),
            "InvalidRequest");
  EXPECT_EQ(server_->connection_count(), 0U);
}

TEST_F(ServiceApiTest, SettlementNotRecordedOnlyFromItsRecoveryEndpoint) {
  // One reply is sent to three operations, and its meaning depends on the endpoint. Only the
  // settlement recovery reads this detail as "not recorded"; for the others the same 409 is a
  // plain state conflict.
  reply_with(ScriptedReply::json(409, R"({"detail":"control_listing_settlement_not_recorded"})"));
  std::string posted;
  EXPECT_EQ(text_of(api_->post_pricing_operation(
                pending_of_size("pricing_settlement_recover", 64, &posted))),
            "Denied(ObservationNotRecorded)");
  EXPECT_EQ(text_of(api_->post_pricing_operation(pending_of_size("pricing_settle", 64, &posted))),
            "Denied(StateConflict)");
  EXPECT_EQ(text_of(api_->post_pricing_operation(
                pending_of_size("pricing_claim_recover", 64, &posted))),
            "Denied(StateConflict)");

  // The same split for the second pair: this detail is special on the recovery endpoint only, not
  // on the operation it recovers.
  reply_with(ScriptedReply::json(409, R"({"detail":"control_unknown_resolution_inconclusive"})"));
  EXPECT_EQ(text_of(api_->post_pricing_operation(
                pending_of_size("pricing_observed_after_unknown_recover", 64, &posted))),
            "Denied(ObservationNotRecorded)");
  EXPECT_EQ(text_of(api_->post_pricing_operation(
                pending_of_size("pricing_observed_after_unknown", 64, &posted))),
            "Denied(StateConflict)");
}

TEST_F(ServiceApiTest, RetryAfterDateIsReadAgainstTheInjectedClock) {
  // The date lies 30 seconds after the fixture clock's start, which gives the 30 below.
  reply_with(ScriptedReply::http(429, {{"Retry-After", "Fri, 15 Jan 2027 08:00:30 GMT"}}, ""));
  EXPECT_EQ(text_of(api_->post_controller_release("{}")),
            "Unavailable { retry_after_seconds: 30 }");
  // The header stays the same while the clock moves 10 seconds, so 20 remain. Reading the system
  // clock would give a different figure.
  clock_->advance_wall(std::chrono::seconds(10));
  EXPECT_EQ(text_of(api_->post_controller_release("{}")),
            "Unavailable { retry_after_seconds: 20 }");
}

TEST_F(ServiceApiTest, TheSameRecordPostsTheSameBytesAgain) {
  std::string posted;
  const Pending record = pending_of_size("pricing_permit", 200, &posted);
  // A copy taken before the first post; the last check compares it with the record to show that
  // posting changes nothing in it.
  const Json before = record.request;
  reply_with(ScriptedReply::json(503, R"({"detail":"busy"})"));
  // A 503 without a Retry-After header is still Unavailable, with a wait of 0 seconds.
  EXPECT_EQ(text_of(api_->post_pricing_operation(record)),
            "Unavailable { retry_after_seconds: 0 }");
  reply_with(ScriptedReply::json(200, "{}"));
  EXPECT_TRUE(api_->post_pricing_operation(record).ok());
  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2U);
  // Both bodies are compared with the text computed before the first call, so a repeat after a
  // failure must be identical byte for byte, not merely equal as JSON.
  EXPECT_EQ(requests[0].body, posted);
  EXPECT_EQ(requests[1].body, posted);
  EXPECT_EQ(record.request.dump(), before.dump());
}

TEST_F(ServiceApiTest, LoadedSettingsTrustTheBundleBytesThatWereChecked) {
  testing::TempDir dir("bw-service-settings");
  testing::write_text_file(dir / "ca.pem", testing::read_text_file(pki_->ca_bundle_path()));
  // The bundle is named by a relative path, which is resolved against the directory of the
  // settings file.
  testing::write_text_file(dir / kSettingsFileName,
                           "{\"service_origin\":\"https://service.test:" +
                               std::to_string(server_->port()) + "\",\"ca_bundle\":\"ca.pem\"}");
  auto settings = load_client_settings(dir.path());
  ASSERT_TRUE(settings.ok());
  // Whatever happens to the file after the check, the checked bytes are used.
  testing::write_text_file(dir / "ca.pem", "not a bundle");
  // The endpoint must be made after the file is overwritten. If it read the bundle again here, it
  // would find no certificate and the post below could not succeed.
  auto endpoint = make_http_service_endpoint(*settings, clock_, {server_->resolve_entry()});
  ASSERT_TRUE(endpoint.ok());
  const OperationCase c = every_operation().front();
  std::string posted;
  // The fixture's default reply is still in place, and its "{}" is the 2 bytes reported.
  EXPECT_EQ(text_of(c.post(**endpoint, 1'024, &posted)), "OK(2)");
}

TEST(ServiceEndpointSettings, UncheckedOriginIsRefused) {
  ClientSettings settings = default_client_settings();
  // These origins are set by hand and so bypass parse_client_settings, which would normalise a
  // trailing slash or capitals. The endpoint does not repair them: it refuses a trailing slash,
  // plain http, an upper-case scheme and an explicit port 443.
  for (const char* origin : {"https://service.test/", "http://service.test", "HTTPS://service.test",
                             "https://service.test:443"}) {
    settings.service_origin = origin;
    auto endpoint = make_http_service_endpoint(settings);
    ASSERT_FALSE(endpoint.ok()) << origin;
    EXPECT_EQ(endpoint.error().kind, SettingsErrorKind::InvalidAddress);
  }
  // A port other than 443 belongs to the origin and is kept, both in the origin and in the
  // addresses built from it.
  settings.service_origin = "https://service.test:8443";
  auto endpoint = make_http_service_endpoint(settings);
  ASSERT_TRUE(endpoint.ok());
  EXPECT_EQ((*endpoint)->service_origin(), "https://service.test:8443");
  EXPECT_EQ(service_endpoint_address((*endpoint)->service_origin(), kPremiumOpenEndpoint),
            "https://service.test:8443/v2/brackenway/premium/open");
}

}  // namespace
}  // namespace bw
