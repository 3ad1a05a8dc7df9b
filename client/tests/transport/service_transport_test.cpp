/*
 * Drives post_service_json over real TLS against a loopback server that plays scripted replies,
 * and compares the outcomes in their text form. The fixture's serve functions build the server and
 * an agent that resolves to it, so one of them has to run before post, and a further call replaces
 * both. Several tests are tables: serve a row's reply, post once, compare the text. Others look at
 * the server's side, at the recorded requests and the connection count, to show what was sent or
 * that nothing was.
 */
#include "client/transport/service_transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "testing/net/loopback_https_server.h"
#include "testing/net/test_pki.h"

namespace bw {
namespace {

using testing::HeaderList;
using testing::LoopbackHttpsServer;
using testing::RecordedRequest;
using testing::ScriptedReply;
using testing::TestPki;

// Handed to the transport as the current time, which gives the date forms of Retry-After a fixed
// result: 08:00:30 on that day yields 30 seconds.
constexpr std::uint64_t kNow = 1'800'000'000;  // 2027-01-15T08:00:00Z
constexpr std::string_view kPath = "/v2/brackenway/pricing/quote";
constexpr std::size_t kLimit = 64;

// The test PKI is made once for the suite, while the server and agent belong to a single test,
// since gtest builds a new fixture object per test. The agent is declared after the server and so
// is destroyed first, while the server it talks to still exists.
class ServiceTransport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pki_ = new TestPki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  // Serves `reply` to every request on a server for "service.test".
  void serve(ScriptedReply reply) {
    serve_with([reply](const RecordedRequest&) { return reply; });
  }
  // Issues the certificate for the given name, either from the suite's CA or from an untrusted
  // one, then builds a new agent around the new server. A table row therefore starts with an empty
  // request log and no connection left from the row before.
  void serve_with(LoopbackHttpsServer::Handler handler,
                  std::string_view certificate_name = "service.test", bool trusted = true) {
    server_ = std::make_unique<LoopbackHttpsServer>(
        trusted ? pki_->issue(certificate_name) : pki_->issue_untrusted(certificate_name),
        std::move(handler));
    HttpAgentConfig trust;
    trust.ca_bundle_path = pki_->ca_bundle_path();
    trust.resolve = {server_->resolve_entry()};
    agent_ = std::make_unique<HttpAgent>(build_service_agent(trust));
  }
  // Needs a prior serve or serve_with, as it dereferences both pointers. The request limit is
  // fixed at kLimit; a test that sends a larger body has to call post_service_json itself.
  Result<ServiceReplyBytes, TransportError> post(std::string_view body = "{\"a\":1}",
                                                 std::string_view path = kPath,
                                                 std::size_t reply_limit = kLimit) {
    return post_service_json(*agent_, server_->url(path), body, kNow, kLimit, reply_limit);
  }

  static TestPki* pki_;
  std::unique_ptr<LoopbackHttpsServer> server_;
  std::unique_ptr<HttpAgent> agent_;
};
TestPki* ServiceTransport::pki_ = nullptr;

std::string text_of(const Result<ServiceReplyBytes, TransportError>& result) {
  if (result) return "OK:" + std::string(result->begin(), result->end());
  return transport_error_text(result.error());
}

// Adds no header of its own, so a case can leave out a length, state a wrong one or repeat a
// header.
std::string head_of(int status, const std::string& reason, const HeaderList& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  return head + "\r\n";
}

// The path comes last with a default, so just the 409 rows whose outcome depends on the endpoint
// have to name it.
struct ReplyCase {
  std::string name;
  ScriptedReply reply;
  std::string expected;
  std::string path = std::string(kPath);
};

ScriptedReply with(int status, const HeaderList& headers, std::string_view body) {
  return ScriptedReply::http(status, headers, body);
}

const HeaderList kJson = {{"Content-Type", "application/json"}};

TEST_F(ServiceTransport, EveryReplyClass) {
  const std::string big(5000, 'x');
  // The rows fix how much of a reply matters for its status. A 200 needs application/json, in
  // either letter case, and at most one identity encoding. A 403 code counts when the body is
  // valid JSON with a single detail; otherwise the result is AccessDenied. A 503 body that cannot
  // be used falls back to Unavailable with the hint, while a 404 body over 4096 bytes gives
  // InvalidResponse. The NUL row passes length 38, 36 bytes of JSON plus the NUL and the x,
  // because a plain literal would stop at the NUL.
  const ReplyCase cases[] = {
      {"200 json", ScriptedReply::json(200, "{\"ok\":true}"), "OK:{\"ok\":true}"},
      {"200 json with charset",
       with(200, {{"Content-Type", " Application/JSON ; charset=utf-8"}}, "{}"), "OK:{}"},
      {"200 empty json body", ScriptedReply::json(200, ""), "OK:"},
      {"200 text/json", with(200, {{"Content-Type", "text/json"}}, "{}"), "InvalidResponse"},
      {"200 json-seq", with(200, {{"Content-Type", "application/json-seq"}}, "{}"),
       "InvalidResponse"},
      {"200 no content type", with(200, {}, "{}"), "InvalidResponse"},
      {"200 empty content type", with(200, {{"Content-Type", ""}}, "{}"), "InvalidResponse"},
      {"200 IDENTITY", with(200, {{"Content-Type", "application/json"},
                                  {"Content-Encoding", "IDENTITY"}}, "{}"), "OK:{}"},
      {"200 gzip", with(200, {{"Content-Type", "application/json"},
                              {"Content-Encoding", "gzip"}}, "{}"), "InvalidResponse"},
      {"200 empty encoding", with(200, {{"Content-Type", "application/json"},
                                        {"Content-Encoding", ""}}, "{}"), "InvalidResponse"},
      {"200 identity twice is a list",
       with(200, {{"Content-Type", "application/json"}, {"Content-Encoding", "identity"},
                  {"Content-Encoding", "identity"}}, "{}"),
       "InvalidResponse"},
      {"201", ScriptedReply::json(201, "{}"), "InvalidResponse"},
      {"204", ScriptedReply::raw(head_of(204, "No Content", {}), ScriptedReply::After::KeepOpen),
       "InvalidResponse"},
      {"302 with retry-after",
       with(302, {{"Location", "https://service.test/elsewhere"}, {"Retry-After", "5"}}, ""),
       "RedirectRejected"},
      {"401 any detail", with(401, kJson, "{\"detail\":\"whatever\"}"), "Denied(SessionRejected)"},
      {"401 text body", with(401, {{"Content-Type", "text/plain"}}, "no"),
       "Denied(SessionRejected)"},
      {"401 gzip", with(401, {{"Content-Encoding", "gzip"}}, "{}"), "InvalidResponse"},
      {"403 session invalid", with(403, kJson, "{\"detail\":\"control_session_invalid\"}"),
       "Denied(SessionRejected)"},
      {"403 request expired", with(403, kJson, "{\"detail\":\"control_request_expired\"}"),
       "Denied(SessionRejected)"},
      {"403 other code", with(403, kJson, "{\"detail\":\"control_forbidden\"}"),
       "Denied(AccessDenied)"},
      {"403 code but not JSON",
       with(403, {{"Content-Type", "text/plain"}}, "{\"detail\":\"control_session_invalid\"}"),
       "Denied(AccessDenied)"},
      {"403 code twice", with(403, kJson,
                              "{\"detail\":\"control_session_invalid\","
                              "\"detail\":\"control_session_invalid\"}"),
       "Denied(AccessDenied)"},
      {"403 code, then a NUL and more text",
       with(403, kJson, std::string("{\"detail\":\"control_session_invalid\"}\0x", 38)),
       "Denied(AccessDenied)"},
      {"404", with(404, kJson, "{}"), "Denied(EndpointUnavailable)"},
      {"404 5000-byte body", with(404, kJson, big), "InvalidResponse"},
      {"404 5000-byte body without length", ScriptedReply::http(404, kJson, big, false),
       "InvalidResponse"},
      {"404 4096-byte body", with(404, {}, std::string(4096, ' ')),
       "Denied(EndpointUnavailable)"},
      {"408", with(408, {{"Retry-After", "3"}}, ""), "Unavailable { retry_after_seconds: 3 }"},
      {"409 settlement code, claim path",
       with(409, kJson, "{\"detail\":\"control_listing_settlement_not_recorded\"}"),
       "Denied(StateConflict)", "/v2/brackenway/pricing/claim/recover"},
      {"409 settlement code, settlement path",
       with(409, kJson, "{\"detail\":\"control_listing_settlement_not_recorded\"}"),
       "Denied(ObservationNotRecorded)", std::string(kSettlementRecoverPath)},
      {"409 inconclusive, observed path",
       with(409, kJson, "{\"detail\":\"control_unknown_resolution_inconclusive\"}"),
       "Denied(ObservationNotRecorded)", std::string(kObservedAfterUnknownRecoverPath)},
      {"409 other", with(409, kJson, "{\"detail\":\"x\"}"), "Denied(StateConflict)"},
      {"422", with(422, kJson, "{}"), "Denied(RequestRejected)"},
      {"429 120", with(429, {{"Retry-After", "120"}}, "{}"),
       "Unavailable { retry_after_seconds: 120 }"},
      {"429 gzip, body not looked at",
       with(429, {{"Content-Encoding", "gzip"}, {"Retry-After", "1"}}, big),
       "Unavailable { retry_after_seconds: 1 }"},
      {"500", with(500, {{"Retry-After", "2"}}, big), "Unavailable { retry_after_seconds: 2 }"},
      {"502", with(502, {}, ""), "Unavailable { retry_after_seconds: 0 }"},
      {"504", with(504, {}, ""), "Unavailable { retry_after_seconds: 0 }"},
      {"599", with(599, {}, ""), "Unavailable { retry_after_seconds: 0 }"},
      {"503 policy unconfigured",
       with(503, kJson, "{\"detail\":\"update_policy_unconfigured\"}"),
       "Denied(ServiceDisabled)"},
      {"503 other code", with(503, {{"Content-Type", "application/json"}, {"Retry-After", "30"}},
                              "{\"detail\":\"maintenance\"}"),
       "Unavailable { retry_after_seconds: 30 }"},
      {"503 text body",
       with(503, {{"Content-Type", "text/plain"}, {"Retry-After", "30"}},
            "{\"detail\":\"update_policy_unconfigured\"}"),
       "Unavailable { retry_after_seconds: 30 }"},
      {"503 gzip", with(503, {{"Content-Encoding", "gzip"}, {"Retry-After", "30"}}, "{}"),
       "Unavailable { retry_after_seconds: 30 }"},
      {"503 over 4096",
       with(503, {{"Content-Type", "application/json"}, {"Retry-After", "30"}}, big),
       "Unavailable { retry_after_seconds: 30 }"},
      {"600", with(600, kJson, "{}"), "InvalidResponse"},
      {"100 then 200",
       ScriptedReply::raw("HTTP/1.1 100 Continue\r\n\r\n" +
                              with(200, kJson, "{\"n\":1}").bytes,
                          ScriptedReply::After::KeepOpen),
       "OK:{\"n\":1}"},
      {"103 with its own headers then 200",
       ScriptedReply::raw(head_of(103, "Early Hints", {{"Content-Type", "text/plain"},
                                                       {"Content-Encoding", "gzip"}}) +
                              with(200, kJson, "{}").bytes,
                          ScriptedReply::After::KeepOpen),
       "OK:{}"},
  };
  // A fresh server per row makes the count mean exactly one request: a retry after a 503 or a
  // followed 302 would raise it.
  for (const ReplyCase& c : cases) {
    serve(c.reply);
    EXPECT_EQ(text_of(post("{}", c.path)), c.expected) << c.name;
    EXPECT_EQ(server_->requests().size(), 1U) << c.name;
  }
}

// A Content-Length on a 200 must be plain digits in range, so 012 still counts as 12, while a
// sign, a list or the 21-digit value is refused. A 503 gives the same result on all rows, since
// its outcome does not need the body.
TEST_F(ServiceTransport, ContentLengthFormsCurlWouldAccept) {
  const std::string body = "{\"a\":\"1234\"}";  // 12 bytes
  const struct {
    std::string length;
    std::string expected_200;
    std::string expected_503;
  } cases[] = {
      {"12", "OK:" + body, "Unavailable { retry_after_seconds: 30 }"},
      {"012", "OK:" + body, "Unavailable { retry_after_seconds: 30 }"},
      {"+12", "InvalidResponse", "Unavailable { retry_after_seconds: 30 }"},
      {"12a", "InvalidResponse", "Unavailable { retry_after_seconds: 30 }"},
      {"1 2", "InvalidResponse", "Unavailable { retry_after_seconds: 30 }"},
      {"12, 12", "InvalidResponse", "Unavailable { retry_after_seconds: 30 }"},
      {"100000000000000000012", "InvalidResponse", "Unavailable { retry_after_seconds: 30 }"},
      {"-1", "InvalidResponse", "Unavailable { retry_after_seconds: 30 }"},
      {"", "InvalidResponse", "Unavailable { retry_after_seconds: 30 }"},
  };
  for (const auto& c : cases) {
    // The retry hint comes first, so even a head libcurl refuses keeps it.
    for (int status : {200, 503}) {
      serve(ScriptedReply::raw(head_of(status, "X", {{"Retry-After", "30"},
                                                    {"Content-Type", "application/json"},
                                                    {"Content-Length", c.length}}) + body));
      EXPECT_EQ(text_of(post()), status == 200 ? c.expected_200 : c.expected_503)
          << status << " content-length \"" << c.length << "\"";
    }
  }
  // A 302 with a length libcurl refuses itself is still a redirect.
  serve(ScriptedReply::raw(head_of(302, "Found", {{"Content-Length", "-1"}})));
  EXPECT_EQ(text_of(post()), "RedirectRejected");
}

// The limit is inclusive and holds for a stated length, for no length and for chunks alike: 64
// bytes pass and 65 fail.
TEST_F(ServiceTransport, BodyLimits) {
  const std::string exact(kLimit, ' ');
  const std::string over(kLimit + 1, ' ');
  // Splits the body into a first chunk of 16 bytes, 10 in hex, and a second with the rest: 64
  // bytes give sizes 10 and 30, 65 give 10 and 31. The body that is one over thus crosses the
  // limit in the second chunk, after a first one that fits. The body has to be longer than 16
  // bytes, because a second size of 0 would end it early.
  auto chunked = [](const std::string& body) {
    return ScriptedReply::raw(head_of(200, "OK", {{"Content-Type", "application/json"},
                                                  {"Transfer-Encoding", "chunked"}}) +
                                  "10\r\n" + body.substr(0, 16) + "\r\n" +
                                  [&] {
                                    std::ostringstream size;
                                    size << std::hex << body.size() - 16;
                                    return size.str();
                                  }() + "\r\n" + body.substr(16) + "\r\n0\r\n\r\n",
                              ScriptedReply::After::KeepOpen);
  };
  // In the held case InvalidResponse is telling: waiting for the missing bytes would end at the
  // time limit as Unavailable. In the last case the server sends 65 bytes under a length of 64,
  // and the surplus byte is ignored.
  const ReplyCase cases[] = {
      {"exact", ScriptedReply::json(200, exact), "OK:" + exact},
      {"exact, no length", ScriptedReply::http(200, kJson, exact, false), "OK:" + exact},
      {"exact, chunked", chunked(exact), "OK:" + exact},
      {"one over, announced", ScriptedReply::json(200, over), "InvalidResponse"},
      {"one over, no length", ScriptedReply::http(200, kJson, over, false), "InvalidResponse"},
      {"one over, chunked", chunked(over), "InvalidResponse"},
      // Refused on the announced length alone: the held body is never awaited.
      {"one over announced, body held",
       ScriptedReply::raw(head_of(200, "OK", {{"Content-Type", "application/json"},
                                              {"Content-Length", std::to_string(kLimit + 1)}}) +
                              "{}",
                          ScriptedReply::After::Hold),
       "InvalidResponse"},
      {"length says exact, more follows",
       ScriptedReply::raw(head_of(200, "OK", {{"Content-Type", "application/json"},
                                              {"Content-Length", std::to_string(kLimit)}}) +
                          over),
       "OK:" + exact},
  };
  for (const ReplyCase& c : cases) {
    serve(c.reply);
    EXPECT_EQ(text_of(post()), c.expected) << c.name;
  }
}

// A value that cannot be used yields 0, the same as no header. Digits may have blanks around them,
// and 100000 is capped at 86400, one day, yet the ten-digit value gives 0 and not the cap. The
// three date forms name the same instant, 30 seconds after kNow; a date before kNow gives 0.
// Control or non-ASCII bytes spoil the value even after a valid number or date.
TEST_F(ServiceTransport, RetryAfterFormsOnA429) {
  const struct {
    std::string value;
    std::uint64_t seconds;
  } cases[] = {
      {"120", 120},
      {"  120\t", 120},
      {"1234567890", 0},
      {"100000", 86400},
      {"Fri, 15 Jan 2027 08:00:30 GMT", 30},
      {"Friday, 15-Jan-27 08:00:30 GMT", 30},
      {"Fri Jan 15 08:00:30 2027", 30},
      {"Fri, 15 Jan 2027 07:59:30 GMT", 0},
      {"soon", 0},
      {"12\x01", 0},
      {"12\x7F", 0},
      {"Fri, 15 Jan 2027 08:00:30 GMT\xE2\x80\x8A", 0},
      {std::string(81, '1'), 0},
  };
  for (const auto& c : cases) {
    serve(with(429, {{"Retry-After", c.value}}, ""));
    EXPECT_EQ(text_of(post()), transport_error_text(TransportError::unavailable(c.seconds)))
        << '"' << c.value << '"';
  }
  // Two retry-after lines form a list, which is no usable hint.
  serve(with(429, {{"Retry-After", "5"}, {"Retry-After", "5"}}, ""));
  EXPECT_EQ(text_of(post()), "Unavailable { retry_after_seconds: 0 }");
}

// A head of `size` bytes (status line through the empty line) for a 200.
std::string head_of_size(std::size_t size) {
  // The fixed parts come to 79 bytes, 75 before the padding and 4 after, so a size of 100 gets 21
  // bytes of padding. A size below 79 would wrap the unsigned subtraction. The stated length of 2
  // matches the {} that callers append.
  const std::string start = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                            "Content-Length: 2\r\nX-Pad: ";
  const std::string end = "\r\n\r\n";
  return start + std::string(size - start.size() - end.size(), 'p') + end;
}

std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out.append(text);
  return out;
}

TEST_F(ServiceTransport, HeadSizeAndMalformedHeads) {
  // This interim head is 4034 bytes long, so the final head is built with 4158 bytes to reach 8192
  // in total, or 4159 to pass it by one.
  const std::string kInterim =
      "HTTP/1.1 100 Continue\r\nX-Pad: " + std::string(4000, 'p') + "\r\n\r\n";
  // An oversized or broken head gives Unavailable, not InvalidResponse, the same outcome as a
  // connection closed without a reply. The 400 small heads of 25 bytes make 10000 bytes, which
  // pass the limit although no single one comes near it. A reply cut off in the body keeps its
  // hint of 4 seconds, because the head had already been read.
  const ReplyCase cases[] = {
      {"head of 8192", ScriptedReply::raw(head_of_size(8192) + "{}"), "OK:{}"},
      {"head of 8193", ScriptedReply::raw(head_of_size(8193) + "{}"),
       "Unavailable { retry_after_seconds: 0 }"},
      // Interim heads count towards the limit with the final one.
      {"interim head and final head of 8192 together",
       ScriptedReply::raw(kInterim + head_of_size(8192 - kInterim.size()) + "{}"), "OK:{}"},
      {"interim head and final head of 8193 together",
       ScriptedReply::raw(kInterim + head_of_size(8193 - kInterim.size()) + "{}"),
       "Unavailable { retry_after_seconds: 0 }"},
      {"a stream of small interim heads",
       ScriptedReply::raw(repeated("HTTP/1.1 100 Continue\r\n\r\n", 400) + head_of_size(100) +
                          "{}"),
       "Unavailable { retry_after_seconds: 0 }"},
      {"no status line", ScriptedReply::raw("HTTX/1.1 200 OK\r\n\r\n{}"),
       "Unavailable { retry_after_seconds: 0 }"},
      {"not HTTP at all", ScriptedReply::raw("hello\r\n\r\n"),
       "Unavailable { retry_after_seconds: 0 }"},
      {"closed before any reply", ScriptedReply::raw(""), "Unavailable { retry_after_seconds: 0 }"},
      {"closed mid-head", ScriptedReply::raw("HTTP/1.1 200 OK\r\nContent-Type: appl"),
       "Unavailable { retry_after_seconds: 0 }"},
      {"closed mid-body",
       ScriptedReply::raw(head_of(200, "OK", {{"Content-Type", "application/json"},
                                              {"Retry-After", "4"},
                                              {"Content-Length", "40"}}) + "{\"partial\":"),
       "Unavailable { retry_after_seconds: 4 }"},
  };
  for (const ReplyCase& c : cases) {
    serve(c.reply);
    EXPECT_EQ(text_of(post()), c.expected) << c.name;
  }
}

TEST_F(ServiceTransport, RequestIsSentAsIsWithItsHeadersInOrder) {
  serve(ScriptedReply::json(200, "{}"));
  const std::string body(kLimit, 'b');
  ASSERT_TRUE(post(body));
  const std::vector<RecordedRequest> requests = server_->requests();
  ASSERT_EQ(requests.size(), 1U);
  const RecordedRequest& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, kPath);
  EXPECT_EQ(r.version, "HTTP/1.1");
  EXPECT_EQ(r.body, body);
  // The whole list is compared, so an extra header added by the agent or by libcurl fails the test
  // just as a missing or moved one does.
  const HeaderList expected = {
      {"Host", "service.test:" + std::to_string(server_->port())},
      {"User-Agent", "Velmorant-Brackenway/0.2.0-dev.1"},
      {"Content-Type", "application/json"},
      {"Accept", "application/json"},
      {"Accept-Encoding", "identity"},
      {"Cache-Control", "no-store"},
      {"Content-Length", std::to_string(kLimit)},
  };
  EXPECT_EQ(r.headers, expected);
}

TEST_F(ServiceTransport, LargeBodyGoesWithoutExpectAndReusesOneConnection) {
  serve(ScriptedReply::json(200, "{}"));
  const std::string body(2 * 1024 * 1024, 'b');  // above libcurl's own Expect threshold
  for (int i = 0; i < 2; ++i) {
    // Calls the transport directly with the body's own size as the limit, since post would refuse
    // more than 64 bytes. Both rounds use one agent, because the connection to reuse is kept
    // there.
    ASSERT_TRUE(post_service_json(*agent_, server_->url(kPath), body, kNow, body.size(), kLimit));
  }
  const std::vector<RecordedRequest> requests = server_->requests();
  ASSERT_EQ(requests.size(), 2U);
  for (const RecordedRequest& r : requests) {
    EXPECT_EQ(r.body.size(), body.size());
    EXPECT_FALSE(r.header("Expect"));
    EXPECT_EQ(r.connection, 1U);
  }
  EXPECT_EQ(server_->connection_count(), 1U);
}

TEST_F(ServiceTransport, RequestOverItsLimitOpensNoConnection) {
  serve(ScriptedReply::json(200, "{}"));
  // One byte over, 65 against 64. The error text alone would not tell a refusal before connecting
  // from one after it, hence the connection count.
  EXPECT_EQ(text_of(post(std::string(kLimit + 1, 'b'))), "InvalidRequest");
  EXPECT_EQ(server_->connection_count(), 0U);
}

TEST_F(ServiceTransport, RedirectIsNotFollowed) {
  serve_with([](const RecordedRequest& r) {
    // The redirect target answers with a good 200, so a client that followed it would yield OK:{}
    // and a second request, and both checks would fail.
    if (r.target == "/elsewhere") return ScriptedReply::json(200, "{}");
    return with(302, {{"Location", "/elsewhere"}}, "");
  });
  EXPECT_EQ(text_of(post()), "RedirectRejected");
  EXPECT_EQ(server_->requests().size(), 1U);
}

TEST_F(ServiceTransport, StallEndsAtTheTimeLimitWithoutARetry) {
  // The reply given here is replaced by set_handler before the first request. The fixture's agent
  // goes unused, since the test needs one with a limit of one second.
  serve(ScriptedReply::json(200, "{}"));
  HttpAgentConfig config;
  config.timeout_seconds = 1;
  config.ca_bundle_path = pki_->ca_bundle_path();
  config.resolve = {server_->resolve_entry()};
  HttpAgent quick = build_http_agent_with_config(config);
  // In the second case the head arrives in full and 5 of the announced 20 bytes follow, so the
  // hint of 7 seconds outlives the timeout; without a head there is no hint to keep.
  const struct {
    std::string name;
    ScriptedReply reply;
    std::string expected;
  } cases[] = {
      {"no head", ScriptedReply::raw("", ScriptedReply::After::Hold),
       "Unavailable { retry_after_seconds: 0 }"},
      {"half a body",
       ScriptedReply::raw(head_of(200, "OK", {{"Content-Type", "application/json"},
                                              {"Retry-After", "7"},
                                              {"Content-Length", "20"}}) + "{\"a\":",
                          ScriptedReply::After::Hold),
       "Unavailable { retry_after_seconds: 7 }"},
  };
  for (const auto& c : cases) {
    server_->set_handler([&c](const RecordedRequest&) { return c.reply; });
    // Both cases share one server, whose log keeps growing, so the check is on the increase.
    const std::size_t before = server_->requests().size();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(text_of(post_service_json(quick, server_->url(kPath), "{}", kNow, kLimit, kLimit)),
              c.expected)
        << c.name;
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // The bound leaves slack above the one-second limit. A single retry would take about two
    // seconds and still fit, so the request count is what rules it out.
    EXPECT_LT(elapsed, std::chrono::seconds(3)) << c.name;
    EXPECT_EQ(server_->requests().size(), before + 1) << c.name << ": nothing retried";
  }
}

// Covers three ways for the TLS handshake to fail: a certificate for another name, one from an
// untrusted CA, and a client without the test CA. The empty request log shows that no request was
// sent, since that would need a completed handshake.
TEST_F(ServiceTransport, ServerIdentityIsVerified) {
  const auto unavailable = "Unavailable { retry_after_seconds: 0 }";
  serve_with([](const RecordedRequest&) { return ScriptedReply::json(200, "{}"); },
             "other.test");
  EXPECT_EQ(text_of(post()), unavailable) << "certificate for another name";
  EXPECT_TRUE(server_->requests().empty());

  serve_with([](const RecordedRequest&) { return ScriptedReply::json(200, "{}"); },
             "service.test", false);
  EXPECT_EQ(text_of(post()), unavailable) << "certificate from an untrusted CA";
  EXPECT_TRUE(server_->requests().empty());

  serve(ScriptedReply::json(200, "{}"));
  // Leaves ca_bundle_path unset but keeps the resolve entry; without that entry the lookup of
  // service.test could fail and give the same Unavailable text for the wrong reason.
  HttpAgentConfig system_roots;
  system_roots.resolve = {server_->resolve_entry()};
  HttpAgent agent = build_service_agent(system_roots);
  EXPECT_EQ(text_of(post_service_json(agent, server_->url(kPath), "{}", kNow, kLimit, kLimit)),
            unavailable)
      << "the test CA is not among the system roots";
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(ServiceTransport, OnlyHttpsAndNoProxyFromTheEnvironment) {
  serve(ScriptedReply::json(200, "{}"));
  // Uses the host and port of the running server, so a client that allowed http would connect and
  // be counted. The check for zero connections has to come before the successful post further
  // down.
  const std::string plain = "http://service.test:" + std::to_string(server_->port()) +
                            std::string(kPath);
  EXPECT_EQ(text_of(post_service_json(*agent_, plain, "{}", kNow, kLimit, kLimit)),
            "Unavailable { retry_after_seconds: 0 }");
  EXPECT_EQ(text_of(post_service_json(*agent_, "not an address", "{}", kNow, kLimit, kLimit)),
            "Unavailable { retry_after_seconds: 0 }");
  EXPECT_EQ(server_->connection_count(), 0U);

  // A proxy that does not exist: the request must not go there.
  setenv("https_proxy", "http://127.0.0.1:9", 1);
  setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
  setenv("all_proxy", "http://127.0.0.1:9", 1);
  // The result is stored so that the variables are cleared before it is checked and do not reach
  // later tests. A request sent to the proxy would fail, so OK:{} shows that it went straight to
  // the server.
  const auto result = post();
  unsetenv("https_proxy");
  unsetenv("HTTPS_PROXY");
  unsetenv("all_proxy");
  EXPECT_EQ(text_of(result), "OK:{}");
}

}  // namespace
}  // namespace bw
