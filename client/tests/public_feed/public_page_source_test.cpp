#include "client/public_feed/public_page_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "testing/fake_clock.h"
#include "testing/net/loopback_https_server.h"
#include "testing/net/test_pki.h"

namespace bw {
namespace {

using testing::LoopbackHttpsServer;
using testing::RecordedRequest;
using testing::ScriptedReply;

const std::string kEmptyHistory =
    "{\"draw\":1,\"recordsTotal\":0,\"recordsFiltered\":0,\"data\":[]}";
const RentalHistoryRequest kHistory{"4242", 0};

TEST(PublicPageSource, FetchesUnlessCancelledBeforeOrDuring) {
  testing::TestPki pki;
  std::atomic<bool> cancel{false};
  LoopbackHttpsServer server(pki.issue("web.test"), [](const RecordedRequest&) {
    return ScriptedReply::json(200, kEmptyHistory);
  });
  HttpAgentConfig trust;
  trust.ca_bundle_path = pki.ca_bundle_path();
  trust.resolve = {server.resolve_entry("web.test")};
  testing::FakeClock clock;
  HttpsPublicPageSource source(trust, server.url("", "web.test"), clock);

  auto page = fetch_public_page_unless_cancelled(source, kHistory, cancel);
  ASSERT_TRUE(page);
  EXPECT_EQ(std::get<RentalHistoryPage>(*page).rig_id, "4242");
  // Each fetch has an agent of its own: fetches on several threads share none.
  auto again = fetch_public_page_unless_cancelled(source, kHistory, cancel);
  EXPECT_TRUE(again);

  cancel = true;
  const std::size_t connections = server.connection_count();
  auto refused = fetch_public_page_unless_cancelled(source, kHistory, cancel);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, PublicFetchErrorKind::Cancelled);
  EXPECT_EQ(server.connection_count(), connections);  // nothing was sent

  // Raised while the reply was on its way: the page is dropped.
  cancel = false;
  server.set_handler([&cancel](const RecordedRequest&) {
    cancel = true;
    return ScriptedReply::json(200, kEmptyHistory);
  });
  auto dropped = fetch_public_page_unless_cancelled(source, kHistory, cancel);
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().kind, PublicFetchErrorKind::Cancelled);
  EXPECT_EQ(server.requests().size(), 3U);
}

}  // namespace
}  // namespace bw
