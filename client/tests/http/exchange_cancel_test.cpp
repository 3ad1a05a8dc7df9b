// Cancelling an exchange from another thread: a server that stops answering
// must not keep the caller for the agent's whole time limit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "client/http/http_agent.h"
#include "client/http/http_exchange.h"
#include "testing/net/loopback_https_server.h"
#include "testing/net/test_pki.h"

namespace bw {
namespace {

using testing::LoopbackHttpsServer;
using testing::RecordedRequest;
using testing::ScriptedReply;

struct CancelCase {
  const char* what;
  std::string reply;  // then the connection is held silent
  ExchangeEnd end;
};

TEST(ExchangeCancel, ARaisedFlagEndsAStalledExchangeLongBeforeItsLimit) {
  testing::TestPki pki;
  const CancelCase cases[] = {
      {"no head", "", ExchangeEnd::NoHead},
      {"half a head", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", ExchangeEnd::NoHead},
      {"part of the body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\":", ExchangeEnd::BodyFailed},
  };
  for (const CancelCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> asked{false};
    LoopbackHttpsServer server(pki.issue("service.test"), [&](const RecordedRequest&) {
      asked = true;
      return ScriptedReply::raw(c.reply, ScriptedReply::After::Hold);
    });
    HttpAgentConfig config;
    config.timeout_seconds = 60;
    config.ca_bundle_path = pki.ca_bundle_path();
    config.resolve = {server.resolve_entry()};
    HttpAgent agent = build_http_agent_with_config(config);
    const std::string url = server.url("/");
    std::atomic<bool> cancel{false};
    HttpRequest request;
    request.url = url;
    request.cancel = &cancel;

    // The flag goes up once the server holds the request and, where the
    // case is a stalled body, once the client has read the head: raised any
    // earlier, the exchange would rightly end before the head.
    std::atomic<bool> head_read{false};
    std::thread raiser([&] {
      while (!asked.load() || (c.end == ExchangeEnd::BodyFailed && !head_read.load())) std::this_thread::yield();
      cancel = true;
    });
    const auto before = std::chrono::steady_clock::now();
    const ExchangeResult result = perform_exchange(agent, request, [&](const HttpHead&) {
      head_read = true;
      return BodyPlan{true, 1000};
    });
    const auto took = std::chrono::steady_clock::now() - before;
    raiser.join();
    EXPECT_EQ(result.end, c.end);
    EXPECT_TRUE(result.body.empty());
    // libcurl looks at the flag about once a second while nothing moves.
    EXPECT_LT(took, std::chrono::seconds(20));
  }
}

TEST(ExchangeCancel, AFlagNeverRaisedChangesNothingAndOneRaisedBeforeSendsNothing) {
  testing::TestPki pki;
  LoopbackHttpsServer server(pki.issue("service.test"),
                             [](const RecordedRequest&) { return ScriptedReply::json(200, "{\"ok\":true}"); });
  HttpAgentConfig config;
  config.timeout_seconds = 10;
  config.ca_bundle_path = pki.ca_bundle_path();
  config.resolve = {server.resolve_entry()};
  HttpAgent agent = build_http_agent_with_config(config);
  const std::string url = server.url("/");
  std::atomic<bool> cancel{false};
  HttpRequest request;
  request.url = url;
  request.cancel = &cancel;
  const auto plan = [](const HttpHead&) { return BodyPlan{true, 1000}; };

  const ExchangeResult whole = perform_exchange(agent, request, plan);
  ASSERT_EQ(whole.end, ExchangeEnd::BodyComplete);
  EXPECT_EQ(std::string(whole.body.begin(), whole.body.end()), "{\"ok\":true}");

  cancel = true;
  EXPECT_EQ(perform_exchange(agent, request, plan).end, ExchangeEnd::NoHead);
  EXPECT_EQ(server.requests().size(), 1u);

  // The hook goes with the call: the same agent without a flag works again.
  request.cancel = nullptr;
  EXPECT_EQ(perform_exchange(agent, request, plan).end, ExchangeEnd::BodyComplete);
}

}  // namespace
}  // namespace bw
