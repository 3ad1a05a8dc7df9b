/*
 * Runs send_mrr_get against an HTTPS server on loopback and checks the request it sends, how
 * status and header fields turn into a reply or an error, and which limits it keeps. serve() sets
 * up a server with one scripted reply and an agent that resolves api.test to it, and get()
 * flattens the outcome to one string so that a table can hold expected results as text. A test
 * calls serve() before request() or get(), since these use the agent and base address it sets. The
 * test PKI is shared by the suite, while server, agent and clock belong to one test.
 */
#include "client/mrr/mrr_get_sender.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/tests/http/marketplace_error_support.h"
#include "testing/fake_clock.h"
#include "testing/net/loopback_https_server.h"
#include "testing/net/test_pki.h"
#include "testing/wipe_counter.h"

namespace bw {
namespace {

using testing::FakeClock;
using testing::HeaderList;
using testing::LoopbackHttpsServer;
using testing::RecordedRequest;
using testing::ScriptedReply;
using testing::TestPki;

constexpr std::uint64_t kNow = 1'800'000'000;  // Fri, 15 Jan 2027 08:00:00 GMT
const HeaderList kJson = {{"Content-Type", "application/json"}};

class MrrGetSender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pki_ = new TestPki(); }
  static void TearDownTestSuite() {
    delete pki_;
    // With --gtest_repeat the suite is set up again in the same process, so no dangling pointer is
    // left between rounds.
    pki_ = nullptr;
  }

  // Gives the same answer to each request until the next call; the lambda holds its own copy of
  // the reply, which therefore outlives the parameter.
  void serve(ScriptedReply reply, std::uint32_t timeout_seconds = 8) {
    server_ = std::make_unique<LoopbackHttpsServer>(
        pki_->issue("api.test"), [reply](const RecordedRequest&) { return reply; });
    HttpAgentConfig config;
    config.timeout_seconds = timeout_seconds;
    config.ca_bundle_path = pki_->ca_bundle_path();
    // Only the name lookup is redirected, so the URL, the certificate and the Host header all
    // still say api.test.
    config.resolve = {server_->resolve_entry("api.test")};
    agent_ = std::make_unique<HttpAgent>(build_http_agent_with_config(config));
    base_ = server_->url("/api/v2", "api.test");
  }
  // Needs base_ from serve(). Key, nonce and signature are fixed texts, which the sender is
  // expected to put into the headers unchanged. A query of nullopt differs from a given one in
  // that no '?' is added.
  MrrGetRequest request(std::string_view path = "/rig/mine",
                        std::optional<std::string_view> query = "hashrate=true") const {
    return MrrGetRequest{base_, path, query, "mrrKeyExample0123456789", "1700000000123",
                         "0fb89a3eb6b6b1d46911de63bbe8e25cc85ab7f0"};
  }
  // A reply reads as status, retry seconds and body, so a 201 with Retry-After 5 and no body is
  // "201 5 " with a trailing space. An error reads as its kind and, where the kind has one, its
  // wait, as in "RateLimited (60 s)".
  std::string get(const MrrGetRequest& r) {
    const auto result = send_mrr_get(*agent_, clock_, r);
    if (!result) return marketplace_error_text(result.error());
    return std::to_string(result->status) + " " + std::to_string(result->retry_after_seconds) +
           " " + std::string(result->body.begin(), result->body.end());
  }
  std::string get() { return get(request()); }

  static TestPki* pki_;
  FakeClock clock_{kNow};
  // Declared before agent_, so at the end of a test the agent is destroyed first and the server
  // after it.
  std::unique_ptr<LoopbackHttpsServer> server_;
  std::unique_ptr<HttpAgent> agent_;
  std::string base_;
};
TestPki* MrrGetSender::pki_ = nullptr;

TEST_F(MrrGetSender, SendsASignedGetWithItsHeadersInOrder) {
  serve(ScriptedReply::json(200, "{\"success\":true}"));
  EXPECT_EQ(get(), "200 0 {\"success\":true}");
  const std::vector<RecordedRequest> requests = server_->requests();
  ASSERT_EQ(requests.size(), 1U);
  const RecordedRequest& r = requests[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/api/v2/rig/mine?hashrate=true");
  EXPECT_TRUE(r.body.empty());
  // The whole list is compared, so an extra, missing or reordered header fails the test. The port
  // comes from the running server.
  const HeaderList expected = {
      {"Host", "api.test:" + std::to_string(server_->port())},
      {"User-Agent", "Velmorant-Brackenway/0.2.0-dev.1"},
      {"Accept", "application/json"},
      {"Accept-Encoding", "identity"},
      {"Cache-Control", "no-store"},
      {"x-api-key", "mrrKeyExample0123456789"},
      {"x-api-nonce", "1700000000123"},
      {"x-api-sign", "0fb89a3eb6b6b1d46911de63bbe8e25cc85ab7f0"},
  };
  EXPECT_EQ(r.headers, expected);

  // Without a query there is no '?'.
  EXPECT_EQ(get(request("/whoami", std::nullopt)), "200 0 {\"success\":true}");
  EXPECT_EQ(server_->requests().back().target, "/api/v2/whoami");
}

// A 200 must be application/json, in any letter case and with parameters allowed, while a 404 may
// carry HTML. An unsupported encoding is refused for both. 429 becomes RateLimited; 408, 5xx and
// broken transfers become Unavailable; a redirect is an InvalidResponse and is not followed.
TEST_F(MrrGetSender, RepliesAndErrorsByStatusAndHead) {
  // Content-Length must be plain digits and at most 16777216; 16777217 is refused on the
  // announcement alone, as the server holds the connection after two bytes. A wait over an hour is
  // cut, so 7200 gives 3600. Retry-After survives a transfer that fails later, as in the cases
  // with length -1 and with a body cut short.
  const struct {
    std::string name;
    ScriptedReply reply;
    std::string expected;
  } cases[] = {
      {"200 json", ScriptedReply::json(200, "{}"), "200 0 {}"},
      {"200 json with charset",
       ScriptedReply::http(200, {{"Content-Type", "application/JSON;charset=utf-8"}}, "{}"),
       "200 0 {}"},
      {"200 text/json", ScriptedReply::http(200, {{"Content-Type", "text/json"}}, "{}"),
       "InvalidResponse"},
      {"200 no content type", ScriptedReply::http(200, {}, "{}"), "InvalidResponse"},
      {"200 IDENTITY",
       ScriptedReply::http(200, {{"Content-Type", "application/json"},
                                 {"Content-Encoding", "IDENTITY"}}, "{}"),
       "200 0 {}"},
      {"200 gzip",
       ScriptedReply::http(200, {{"Content-Type", "application/json"},
                                 {"Content-Encoding", "gzip"}}, "{}"),
       "InvalidResponse"},
      {"200 empty encoding",
       ScriptedReply::http(200, {{"Content-Type", "application/json"}, {"Content-Encoding", ""}},
                           "{}"),
       "InvalidResponse"},
      {"200 encoding that is no visible text is passed over",
       ScriptedReply::http(200, {{"Content-Type", "application/json"},
                                 {"Content-Encoding", "gzip\xC3\xA9"}}, "{}"),
       "200 0 {}"},
      {"200 +2", ScriptedReply::raw("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                    "Content-Length: +2\r\n\r\n{}"),
       "InvalidResponse"},
      {"200 2a", ScriptedReply::raw("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                    "Content-Length: 2a\r\n\r\n{}"),
       "InvalidResponse"},
      {"200 length over 16 MiB",
       ScriptedReply::raw("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                          "Content-Length: 16777217\r\n\r\n{}",
                          ScriptedReply::After::Hold),
       "InvalidResponse"},
      {"401 small json", ScriptedReply::json(401, "{\"success\":false}"),
       "401 0 {\"success\":false}"},
      {"404 html", ScriptedReply::http(404, {{"Content-Type", "text/html"}}, "<p>no</p>"),
       "404 0 <p>no</p>"},
      {"404 gzip", ScriptedReply::http(404, {{"Content-Encoding", "gzip"}}, "x"),
       "InvalidResponse"},
      {"201 with hint", ScriptedReply::http(201, {{"Retry-After", "5"}}, ""), "201 5 "},
      {"429 7200", ScriptedReply::http(429, {{"Retry-After", "7200"}}, ""), "RateLimited (3600 s)"},
      {"429 no hint", ScriptedReply::http(429, {}, ""), "RateLimited (0 s)"},
      {"503 30", ScriptedReply::http(503, {{"Retry-After", "30"}}, "{}"), "Unavailable (30 s)"},
      {"500", ScriptedReply::http(500, {}, "{}"), "Unavailable (0 s)"},
      {"408", ScriptedReply::http(408, {{"Retry-After", "9"}}, ""), "Unavailable (9 s)"},
      {"301", ScriptedReply::http(301, {{"Location", "/api/v2/x"}}, ""), "InvalidResponse"},
      {"302 with a length libcurl refuses",
       ScriptedReply::raw("HTTP/1.1 302 Found\r\nContent-Length: -1\r\n\r\n"),
       "InvalidResponse"},
      {"429 with a length libcurl refuses",
       ScriptedReply::raw("HTTP/1.1 429 Too Many\r\nRetry-After: 60\r\nContent-Length: -1\r\n\r\n"),
       "RateLimited (60 s)"},
      {"no reply", ScriptedReply::raw(""), "Unavailable (0 s)"},
      {"closed mid-body",
       ScriptedReply::raw("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nRetry-After: 3\r\n"
                          "Content-Length: 10\r\n\r\n{\""),
       "Unavailable (3 s)"},
  };
  for (const auto& c : cases) {
    // A new server for each case starts its request count at zero, so the count of one below shows
    // that nothing was retried or redirected.
    serve(c.reply);
    EXPECT_EQ(get(), c.expected) << c.name;
    EXPECT_EQ(server_->requests().size(), 1U) << c.name;
  }
}

TEST_F(MrrGetSender, RetryDateIsReadAgainstTheClock) {
  serve(ScriptedReply::http(200, {{"Content-Type", "application/json"},
                                  {"Retry-After", "Fri, 15 Jan 2027 08:00:30 GMT"}}, "{}"));
  EXPECT_EQ(get(), "200 30 {}");
  clock_.advance_wall(std::chrono::seconds(10));
  EXPECT_EQ(get(), "200 20 {}");
  // The clock is now 110 seconds past the start and the date 80 seconds in the past; the wait
  // stops at 0 instead of going negative.
  clock_.advance_wall(std::chrono::seconds(100));
  EXPECT_EQ(get(), "200 0 {}");
}

TEST_F(MrrGetSender, BodyOfSixteenMebibytesAndOneMore) {
  const std::string exact(kMaxMrrReplyBytes, 'x');
  serve(ScriptedReply::json(200, exact));
  {
    const auto result = send_mrr_get(*agent_, clock_, request());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->body.size(), kMaxMrrReplyBytes);
  }
  // With no announced length, the extra byte can be noticed only while the body is being read.
  for (bool announced : {true, false}) {
    serve(ScriptedReply::http(200, kJson, exact + "x", announced));
    // The counter runs on across the process, so only its growth during this request counts.
    const std::size_t wiped_before = wiped_bytes_for_testing();
    const auto result = send_mrr_get(*agent_, clock_, request());
    ASSERT_FALSE(result) << announced;
    EXPECT_EQ(result.error().kind, MarketplaceErrorKind::InvalidResponse);
    // Announced, it is refused before reading; read, its buffer was wiped
    // over its whole capacity.
    if (!announced) {
      EXPECT_GE(wiped_bytes_for_testing() - wiped_before, kMaxMrrReplyBytes);
    }
  }
}

TEST_F(MrrGetSender, RefusedLocallyWithoutAConnection) {
  // The script would succeed, so a request that slipped through would show as "200 0 {}" instead
  // of an error.
  serve(ScriptedReply::json(200, "{}"));
  const std::string prefix = base_ + "/rig/";
  // The base address contains the port, whose digits may vary, so the filler is computed from the
  // real prefix to land exactly on the limit; one more digit goes over it.
  const std::string fits(kMaxMrrAddressBytes - prefix.size(), '1');
  const std::string over = fits + "1";
  EXPECT_EQ(get(request("/rig/" + over, std::nullopt)), "InvalidResponse");
  MrrGetRequest injected = request();
  // CR LF inside the key would end its header line and start a new header, so the value has to be
  // refused before anything is written.
  injected.api_key = "key\r\nx-extra: 1";
  EXPECT_EQ(get(injected), "InvalidResponse");
  // Connections are counted, not just requests, so even a handshake without a request would fail
  // here. The check must come before the permitted send below.
  EXPECT_EQ(server_->connection_count(), 0U);
  // An address of exactly 32768 bytes is sent.
  EXPECT_EQ(get(request("/rig/" + fits, std::nullopt)), "200 0 {}");
  EXPECT_EQ(server_->requests().size(), 1U);
}

TEST_F(MrrGetSender, StalledBodyEndsAtTheTimeLimit) {
  // Ten bytes are announced, two arrive and the connection stays open, so only the one-second
  // limit can end the read. The hint of 2 seconds came with the head and is kept.
  serve(ScriptedReply::raw("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nRetry-After: 2\r\n"
                           "Content-Length: 10\r\n\r\n{\"",
                           ScriptedReply::After::Hold),
        1);
  EXPECT_EQ(get(), "Unavailable (2 s)");
  EXPECT_EQ(server_->requests().size(), 1U);
}

}  // namespace
}  // namespace bw
