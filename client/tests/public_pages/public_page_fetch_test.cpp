#include "client/public_pages/public_page_fetch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/public_pages/rental_history_reader.h"
#include "testing/fake_clock.h"
#include "testing/net/loopback_https_server.h"
#include "testing/net/test_pki.h"
#include "testing/public_pages.h"

namespace bw {
namespace {

using testing::HeaderList;
using testing::LoopbackHttpsServer;
using testing::RecordedRequest;
using testing::ScriptedReply;
using testing::TestPki;

constexpr std::string_view kOrigin = "https://web.test";
const std::string kEmptyHistory = "{\"draw\":1,\"recordsTotal\":0,\"recordsFiltered\":0,\"data\":[]}";

std::string list_page(const std::string& region_href = "/regions/us-east?sort=1") {
  testing::RigRowSpec row;
  row.region_href = region_href;
  testing::RigListSpec spec;
  spec.rows = {testing::rig_row_html(row)};
  return testing::rig_list_html(spec);
}

// A failure kind as the outcomes below spell it.
constexpr std::string_view public_fetch_error_label(PublicFetchErrorKind k) {
  switch (k) {
    case PublicFetchErrorKind::InvalidResponse: return "invalid response";
    case PublicFetchErrorKind::Unavailable: return "unavailable";
    case PublicFetchErrorKind::RateLimited: return "rate limited";
    case PublicFetchErrorKind::RedirectRejected: return "redirect rejected";
    case PublicFetchErrorKind::SchemaRejected: return "schema rejected";
    case PublicFetchErrorKind::Cancelled: return "cancelled";
    case PublicFetchErrorKind::LocalPacing: return "local pacing";
  }
  return "";
}

// A list page padded to exactly `size` bytes.
std::string list_page_of_size(std::size_t size) {
  testing::RigListSpec spec;
  spec.rows = {testing::rig_row_html({})};
  spec.filler = std::string(size - testing::rig_list_html(spec).size(), ' ');
  return testing::rig_list_html(spec);
}

TEST(PublicMarketUrl, AddressesOfEveryKind) {
  EXPECT_EQ(*build_public_market_url(kOrigin, MarketPageRequest{MarketCurrency::DOGE}),
            "https://web.test/rigs/sha256/doge");
  EXPECT_EQ(*build_public_market_url(kOrigin, ListPageRequest{3, MarketCurrency::ETH, true}),
            "https://web.test/ajax/list?ajax=true&currency=ETH&type=sha256&regionlist="
            "us-east%2Cus-central%2Cus-south%2Cus-tx%2Cus-west%2Cus-nw&incexcl=incl&showoff=no"
            "&showrented=no&is_live=no&min_rpi=70&max_rpi=1000&min_hash=&max_hash=&hash_type=ph"
            "&min_cost=&max_cost=&order=default&orderdir=&page=3&rent_hours=&xnonce=all"
            "&rent_canpay=no");
  EXPECT_EQ(*build_public_market_url(kOrigin, ListPageRequest{40, MarketCurrency::BTC, false}),
            "https://web.test/ajax/list?ajax=true&currency=BTC&type=sha256&regionlist=&incexcl="
            "excl&showoff=no&showrented=no&is_live=no&min_rpi=70&max_rpi=1000&min_hash=&max_hash="
            "&hash_type=ph&min_cost=&max_cost=&order=default&orderdir=&page=40&rent_hours="
            "&xnonce=all&rent_canpay=no");
  EXPECT_EQ(*build_public_market_url(kOrigin, RentalHistoryRequest{"98765", 50}),
            "https://web.test/ajax/rentalhistory?ajax=true&new=true&method=rig&rigid=98765&draw=1"
            "&start=50&length=25");
}

TEST(PublicMarketUrl, RequestsOutsideTheirRangesAreRefused) {
  const PublicRequest refused[] = {
      ListPageRequest{0, MarketCurrency::BTC, true},
      ListPageRequest{41, MarketCurrency::BTC, true},
      RentalHistoryRequest{"7", 10},
      RentalHistoryRequest{"7", 100},
      // The rig id is put into the query as it stands, so only a decimal id passes.
      RentalHistoryRequest{"", 0},
      RentalHistoryRequest{"0", 0},
      RentalHistoryRequest{"0123", 0},
      RentalHistoryRequest{"-1", 0},
      RentalHistoryRequest{"+1", 0},
      RentalHistoryRequest{"12&start=0", 0},
      RentalHistoryRequest{"12 ", 0},
      RentalHistoryRequest{"123456789012345678901", 0},
  };
  for (const auto& r : refused) {
    auto url = build_public_market_url(kOrigin, r);
    ASSERT_FALSE(url) << url.value();
    EXPECT_EQ(url.error(), PageParseError::Limit);
    EXPECT_EQ(check_public_request(r), PageParseError::Limit);
  }
  for (std::uint32_t start : {0U, 25U, 50U, 75U}) {
    EXPECT_TRUE(build_public_market_url(kOrigin, RentalHistoryRequest{"12345678901234567890", start}));
  }
  EXPECT_TRUE(build_public_market_url(kOrigin, ListPageRequest{1, MarketCurrency::BCH, true}));
}

class PublicPageFetch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pki_ = new TestPki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  void SetUp() override {
    server_ = std::make_unique<LoopbackHttpsServer>(
        pki_->issue("web.test"), [](const RecordedRequest&) { return ScriptedReply::json(500, ""); });
    HttpAgentConfig config;
    config.ca_bundle_path = pki_->ca_bundle_path();
    config.resolve = {server_->resolve_entry("web.test")};
    agent_ = std::make_unique<HttpAgent>(build_http_agent_with_config(config));
    origin_ = server_->url("", "web.test");
  }
  void serve(ScriptedReply reply) {
    server_->set_handler([reply](const RecordedRequest&) { return reply; });
  }
  PublicFetchResult fetch(const PublicRequest& request) {
    return fetch_public_page(*agent_, origin_, clock_, request);
  }
  // "ok" or the failure's label, with its delay or reader code.
  std::string outcome(const PublicRequest& request) {
    auto r = fetch(request);
    if (r) return "ok";
    std::string text(public_fetch_error_label(r.error().kind));
    if (r.error().kind == PublicFetchErrorKind::RateLimited) {
      text += " " + std::to_string(r.error().retry_seconds);
    }
    if (r.error().kind == PublicFetchErrorKind::SchemaRejected) {
      text += " " + std::to_string(static_cast<int>(r.error().parse_error));
    }
    return text;
  }

  static TestPki* pki_;
  testing::FakeClock clock_;
  std::unique_ptr<LoopbackHttpsServer> server_;
  std::unique_ptr<HttpAgent> agent_;
  std::string origin_;
};
TestPki* PublicPageFetch::pki_ = nullptr;

const ListPageRequest kList{1, MarketCurrency::BTC, true};
const RentalHistoryRequest kHistory{"4242", 0};

TEST_F(PublicPageFetch, GetsWithoutCredentialsAndReadsThePage) {
  serve(ScriptedReply::http(200, {{"Content-Type", "text/html; charset=UTF-8"}}, list_page()));
  auto page = fetch(kList);
  ASSERT_TRUE(page);
  ASSERT_EQ(std::get<RigListPage>(*page).rows.size(), 1U);

  serve(ScriptedReply::json(200, kEmptyHistory));
  auto history = fetch(kHistory);
  ASSERT_TRUE(history);
  EXPECT_EQ(std::get<RentalHistoryPage>(*history).rig_id, "4242");

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, build_public_market_url("", kList).value());
  EXPECT_EQ(requests[0].header("Accept"), "text/html");
  EXPECT_EQ(requests[1].header("Accept"), "application/json");
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("Accept-Encoding"), "identity");
    EXPECT_FALSE(r.header("x-api-key"));
    EXPECT_FALSE(r.header("Cookie"));
  }
}

TEST_F(PublicPageFetch, StatusesAndRetryDelays) {
  struct Case {
    int status;
    HeaderList headers;
    std::string expected;
  } cases[] = {
      {429, {}, "rate limited 60"},
      {429, {{"Retry-After", "0"}}, "rate limited 60"},
      {429, {{"Retry-After", "120"}}, "rate limited 120"},
      {429, {{"Retry-After", "12\x7F"}}, "rate limited 60"},
      {429, {{"Retry-After", "Fri, 15 Jan 2027 08:00:30 GMT"}}, "rate limited 30"},
      {301, {{"Location", "https://elsewhere.test/"}}, "redirect rejected"},
      {399, {}, "redirect rejected"},
      {404, {}, "unavailable"},
      {500, {}, "unavailable"},
      {204, {}, "unavailable"},
  };
  for (const auto& c : cases) {
    serve(ScriptedReply::http(c.status, c.headers, ""));
    EXPECT_EQ(outcome(kList), c.expected) << c.status;
  }
}

TEST_F(PublicPageFetch, MediaTypeAndEncoding) {
  struct Case {
    HeaderList headers;
    bool accepted;
  } cases[] = {
      {{{"Content-Type", "text/html"}}, true},
      {{{"Content-Type", "text/html ; charset=utf-8"}}, true},
      {{{"Content-Type", "TEXT/HTML"}}, true},
      {{{"Content-Type", "text/html"}, {"Content-Encoding", "identity"}}, true},
      {{{"Content-Type", "application/json"}}, false},
      {{{"Content-Type", "text/htmlx"}}, false},
      {{{"Content-Type", "text/html; charset=\xC3\xA9"}}, false},
      {{}, false},
      {{{"Content-Type", "text/html"}, {"Content-Encoding", "gzip"}}, false},
      {{{"Content-Type", "text/html"}, {"Content-Encoding", "Identity"}}, false},
  };
  for (const auto& c : cases) {
    serve(ScriptedReply::http(200, c.headers, list_page()));
    EXPECT_EQ(outcome(kList), c.accepted ? "ok" : "invalid response")
        << (c.headers.empty() ? "" : c.headers[0].second);
  }
  serve(ScriptedReply::http(200, {{"Content-Type", "text/html"}}, kEmptyHistory));
  EXPECT_EQ(outcome(kHistory), "invalid response");
}

TEST_F(PublicPageFetch, BodiesUpToTheirLimits) {
  const HeaderList html = {{"Content-Type", "text/html"}};
  serve(ScriptedReply::http(200, html, list_page_of_size(kMaxPublicHtmlBytes)));
  EXPECT_EQ(outcome(kList), "ok");
  serve(ScriptedReply::http(200, html, list_page_of_size(kMaxPublicHtmlBytes + 1)));
  EXPECT_EQ(outcome(kList), "invalid response");
  // Without a length the body ends with the connection; the limit holds too.
  serve(ScriptedReply::http(200, html, list_page_of_size(kMaxPublicHtmlBytes + 1), false));
  EXPECT_EQ(outcome(kList), "invalid response");

  std::string history = kEmptyHistory;
  history.append(kMaxRentalHistoryBytes - history.size(), ' ');
  serve(ScriptedReply::json(200, history));
  EXPECT_EQ(outcome(kHistory), "ok");
  history.push_back(' ');
  serve(ScriptedReply::json(200, history));
  EXPECT_EQ(outcome(kHistory), "invalid response");
}

TEST_F(PublicPageFetch, ReaderRefusalsAndRegions) {
  const HeaderList html = {{"Content-Type", "text/html"}};
  serve(ScriptedReply::http(200, html, list_page("/regions/eu-west?sort=1")));
  EXPECT_EQ(outcome(kList), "schema rejected 1");
  EXPECT_EQ(outcome(ListPageRequest{1, MarketCurrency::BTC, false}), "ok");

  serve(ScriptedReply::json(200, "{\"draw\":2,\"recordsTotal\":0,\"recordsFiltered\":0,\"data\":[]}"));
  EXPECT_EQ(outcome(kHistory), "schema rejected 5");
  serve(ScriptedReply::http(200, html, "<html></html>"));
  EXPECT_EQ(outcome(MarketPageRequest{MarketCurrency::LTC}), "schema rejected 1");

  // A request refused before anything is sent.
  const std::size_t before = server_->connection_count();
  EXPECT_EQ(outcome(RentalHistoryRequest{"1&x=1", 0}), "schema rejected 0");
  EXPECT_EQ(server_->connection_count(), before);
}

TEST_F(PublicPageFetch, TransportFailuresAreUnavailable) {
  serve(ScriptedReply::raw("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 900\r\n\r\n<ht"));
  EXPECT_EQ(outcome(kList), "unavailable");
  serve(ScriptedReply::raw(""));
  EXPECT_EQ(outcome(kList), "unavailable");
  HttpAgentConfig untrusting;  // the system's roots, which do not hold the test CA
  untrusting.resolve = {server_->resolve_entry("web.test")};
  agent_ = std::make_unique<HttpAgent>(build_http_agent_with_config(untrusting));
  serve(ScriptedReply::http(200, {{"Content-Type", "text/html"}}, list_page()));
  EXPECT_EQ(outcome(kList), "unavailable");
}

TEST(UnixClock, SecondsSince1970) {
  EXPECT_EQ(unix_seconds_of(0), 0U);
  EXPECT_EQ(unix_seconds_of(1'999'999'999), 1U);
  EXPECT_EQ(unix_seconds_of(-1), std::nullopt);
  const auto now = read_unix_clock();
  ASSERT_TRUE(now);
  EXPECT_GT(*now, 1'700'000'000U);
}

}  // namespace
}  // namespace bw
