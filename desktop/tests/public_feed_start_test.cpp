// The public feed as the application's account endpoints start it: the
// marketplace's public pages fetched over HTTPS from the fake marketplace's
// web site, paced by a real provider nonce store, reach the worker's snapshot.
#include "app/launch/public_feed_start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/worker/profile_worker.h"
#include "app/worker/public_market_snapshot.h"
#include "app/launch/account_endpoints.h"
#include "profile/nonce_store/nonce_store.h"
#include "testing/fake_mrr/fake_mrr.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PublicFeedStart, TheEndpointsFeedReachesTheSnapshotFromTheFakeMarketsPages) {
  testing::TempDir root;
  testing::TestPki pki;
  testing::FakeMrr mrr(pki);
  const std::string store = root.path() + "/provider-nonce.sqlite3";
  ASSERT_TRUE(open_nonce_store_for_key(store, "key", {}).ok());

  ClientSettings settings = default_client_settings();
  settings.mrr_api_base = mrr.api_base();
  settings.mrr_web_origin = mrr.web_origin();
  settings.ca_bundle_pem = read_file(pki.ca_bundle_path());
  // Nothing listens for the live socket here; the pages do not need it.
  settings.public_socket_host = "localhost";
  settings.public_socket_port = 9;
  const AccountEndpoints endpoints = account_endpoints(settings, EndpointResolve{{mrr.resolve_entry()}, {}, {}});
  ASSERT_TRUE(endpoints.public_feed);
  EXPECT_EQ(endpoints.public_feed->web_origin, mrr.web_origin());

  const PublicFeedStarter starter = make_public_feed_starter(*endpoints.public_feed, store);
  const auto now = system_clock().unix_seconds();
  ASSERT_TRUE(now);
  EXPECT_FALSE(starter(*now));  // a deadline that is not ahead starts nothing
  EXPECT_FALSE(make_public_feed_starter(*endpoints.public_feed, root.path() + "/none.sqlite3")(*now + 600));
  auto feed = starter(*now + 600);
  ASSERT_TRUE(feed);
  ASSERT_EQ((*feed)->set_public_feed_active(true, true, 2), FeedOutcome::Ok);
  PublicFeedHolder holder;
  holder.install(std::move(*feed));

  ProfileWorker worker;
  const auto listed = [&] {
    for (const PublicListingRecord& r : worker.snapshot.public_listings) {
      const auto* l = std::get_if<PublicListing>(&r);
      if (l != nullptr && l->currency == 0 && l->listing_id == "100" && l->body) return true;
    }
    return false;
  };
  const auto summarised = [&] {
    for (const PublicListingRecord& r : worker.snapshot.public_listings) {
      if (std::holds_alternative<PublicCurrencySummary>(r)) return true;
    }
    return false;
  };
  // The worker's ticks, while the feed's threads fetch over the network.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(listed() && summarised()) && std::chrono::steady_clock::now() < bound) {
    publish_public_market(worker, holder);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(listed());
  EXPECT_TRUE(summarised());
  EXPECT_EQ(worker.snapshot.public_feed.feed_state, 2);
  holder.drop();

  std::size_t pages = 0;
  for (const auto& request : mrr.requests()) {
    if (request.target.rfind("/rigs/sha256/", 0) == 0 || request.target.rfind("/ajax/list?", 0) == 0) ++pages;
  }
  EXPECT_GE(pages, 2u);
}

}  // namespace
}  // namespace bw
