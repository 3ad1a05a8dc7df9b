// The demonstration's settings: the demo server's file is taken as written,
// anything that could send the program elsewhere or make it trust another
// key is refused with the member named, and applying them replaces the
// addresses and roots in one piece.
#include "app/launch/demo_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "core/json/json.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

// Feeds JSON texts and files to parse_demo_settings, load_demo_settings and apply_demo_settings
// and compares the outcome, with refusals checked as exact error strings. The tests start from the
// one valid document of server_document and change it, so a refusal can be traced to that change.
// Parsing works on text alone; the file and apply tests write into a TempDir through write_file.
// The last test follows the whole path: parse, apply to a ClientSettings, then build the account
// endpoints from the result.
constexpr const char* kKey = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

// The trailing slash of mrr_api_base and the capital in the service host give the normalising
// something to change. Each resolve entry reads host:port:address and has to agree with the host
// and port of its own origin, so changing one means changing the other. The default bundle path is
// created by no test: parsing accepts it as text, and only applying reads the file.
Json server_document(const std::string& bundle = "/tmp/demo/ca.pem") {
  return Json{{"demonstration", true},
              {"mrr_api_base", "https://mrr.test:40001/api/v2/"},
              {"mrr_resolve", "mrr.test:40001:127.0.0.1"},
              {"service_origin", "https://Service.test:40002"},
              {"service_resolve", "service.test:40002:127.0.0.1"},
              {"ca_bundle", bundle},
              {"service_key", kKey},
              {"mrr_api_key", "demo-key"},
              {"mrr_api_secret", "demo-secret"},
              {"live_feed_port", 40003},
              {"exchange_rate_origin", "https://Rates.test:40004"},
              {"exchange_rate_resolve", "rates.test:40004:127.0.0.1"}};
}

void write_file(const std::string& path, const std::string& text, mode_t mode = 0600) {
  // The temporary stream is destroyed at the end of this statement, so the text is flushed and
  // closed before the mode is set.
  std::ofstream(path, std::ios::trunc) << text;
  // Truncating an existing file keeps its old mode, and the umask can narrow a new one, so the
  // mode is set explicitly on every call. A rewrite with the default therefore also undoes an
  // earlier 0620 or 0666.
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

TEST(DemoSettings, TakesTheDemoServersFileNormalised) {
  auto settings = parse_demo_settings(server_document().dump(2));
  ASSERT_TRUE(settings.ok()) << settings.error();
  EXPECT_EQ(settings->mrr_api_base, "https://mrr.test:40001/api/v2");
  EXPECT_EQ(settings->service_origin, "https://service.test:40002");
  EXPECT_EQ(settings->mrr_resolve, "mrr.test:40001:127.0.0.1");
  EXPECT_EQ(settings->service_resolve, "service.test:40002:127.0.0.1");
  EXPECT_EQ(settings->ca_bundle, "/tmp/demo/ca.pem");
  EXPECT_EQ(settings->service_key, kKey);
  EXPECT_EQ(settings->live_feed_port, 40003);
}

TEST(DemoSettings, DefaultPortEntriesNameThePort) {
  Json document = server_document();
  // With no port in the origin, the resolve entry must name 443, the https default: the two are
  // compared by the port in effect, not by their text.
  document["service_origin"] = "https://service.test";
  document["service_resolve"] = "service.test:443:127.0.0.1";
  EXPECT_TRUE(parse_demo_settings(document.dump()).ok());
}

TEST(DemoSettings, RefusesWithTheMemberNamed) {
  struct Case {
    const char* member;
    Json value;  // null: the member is removed
    const char* error;
  };
  // An error names the member at fault, except that a missing or an extra member is reported
  // against the file as a whole. The ports 0 and 65536 sit just outside the valid range of 1 to
  // 65535, and "40003" shows that a number written as text is not converted.
  const Case cases[] = {
      {"demonstration", false, "demo settings: demonstration: not true"},
      {"demonstration", "true", "demo settings: demonstration: not true"},
      {"mrr_api_base", "http://mrr.test:40001/api/v2", "demo settings: mrr_api_base: invalid address"},
      {"mrr_api_base", 7, "demo settings: mrr_api_base: not a text"},
      {"service_origin", "https://service.test:40002/v2", "demo settings: service_origin: invalid address"},
      // Another address, another port, another host: requests would leave the fakes.
      {"mrr_resolve", "mrr.test:40001:10.0.0.8", "demo settings: mrr_resolve: not a loopback entry for mrr_api_base"},
      {"mrr_resolve", "mrr.test:40009:127.0.0.1", "demo settings: mrr_resolve: not a loopback entry for mrr_api_base"},
      {"service_resolve", "www.miningrigrentals.com:443:127.0.0.1",
       "demo settings: service_resolve: not a loopback entry for service_origin"},
      {"exchange_rate_origin", "http://rates.test:40004", "demo settings: exchange_rate_origin: invalid address"},
      {"exchange_rate_resolve", "api.coinbase.com:443:127.0.0.1",
       "demo settings: exchange_rate_resolve: not a loopback entry for exchange_rate_origin"},
      {"exchange_rate_resolve", nullptr, "demo settings: file: members other than the demo server's"},
      {"ca_bundle", "ca.pem", "demo settings: ca_bundle: not an absolute path"},
      {"service_key", "", "demo settings: service_key: empty"},
      {"mrr_api_secret", Json::array(), "demo settings: mrr_api_secret: not a text"},
      {"live_feed_port", 0, "demo settings: live_feed_port: not a port number"},
      {"live_feed_port", 65536, "demo settings: live_feed_port: not a port number"},
      {"live_feed_port", "40003", "demo settings: live_feed_port: not a port number"},
      {"service_key", nullptr, "demo settings: file: members other than the demo server's"},
      {"extra", "x", "demo settings: file: members other than the demo server's"},
  };
  for (const Case& c : cases) {
    // A fresh document for each case keeps one case's change out of the next.
    Json document = server_document();
    if (c.value.is_null()) {
      document.erase(c.member);
    } else {
      // Replaces a member that is there and adds one that is not, which is how "extra" gets in.
      document[c.member] = c.value;
    }
    auto settings = parse_demo_settings(document.dump());
    ASSERT_FALSE(settings.ok()) << c.member << " " << c.value.dump();
    EXPECT_EQ(settings.error(), c.error) << c.member << " " << c.value.dump();
  }
  // An empty text, an array, a repeated member and a byte order mark before the object all get the
  // same error. The repeated member must be caught while reading, since a parsed object would hold
  // it only once.
  for (const char* text : {"", "[]", "{\"demonstration\":true,\"demonstration\":true}", "\xEF\xBB\xBF{}"}) {
    auto settings = parse_demo_settings(text);
    ASSERT_FALSE(settings.ok());
    EXPECT_EQ(settings.error(), "demo settings: file: not one strict JSON object");
  }
}

TEST(DemoSettings, FileChecksOfTheSettingsFile) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/settings.json";
  EXPECT_EQ(load_demo_settings(path).error(), "demo settings: file: missing");
  write_file(path, server_document().dump());
  EXPECT_TRUE(load_demo_settings(path).ok());
  // 0620 adds write permission for the group; the content stays valid, so the mode alone causes
  // the refusal.
  write_file(path, server_document().dump(), 0620);
  EXPECT_EQ(load_demo_settings(path).error(), "demo settings: file: WritableByOthers");
  write_file(path, server_document().dump());
  const std::string link = dir.path() + "/link.json";
  // The target was just rewritten with valid content and mode 0600, so only the link itself can be
  // refused.
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  EXPECT_EQ(load_demo_settings(link).error(), "demo settings: file: SymbolicLink");
  // One byte over the limit. Spaces are no JSON object either, so TooLarge shows that the size is
  // judged before the content.
  write_file(path, std::string(kMaxDemoSettingsBytes + 1, ' '));
  EXPECT_EQ(load_demo_settings(path).error(), "demo settings: file: TooLarge");
}

TEST(DemoSettings, ApplyingReplacesAddressesAndRootsOnlyUnderTheBuildsKey) {
  testing::TempDir dir;
  const std::string bundle = dir.path() + "/ca.pem";
  write_file(bundle, "-----BEGIN CERTIFICATE-----\ntest\n-----END CERTIFICATE-----\n");
  auto demo = parse_demo_settings(server_document(bundle).dump());
  ASSERT_TRUE(demo.ok()) << demo.error();

  const ClientSettings defaults = default_client_settings();
  // All the attempts below work on this one object, while defaults stays untouched for comparison;
  // a refused attempt that changed an address would show.
  ClientSettings settings = defaults;
  auto refused = apply_demo_settings(*demo, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", settings);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "demo settings: service_key: not the key this build trusts");
  EXPECT_EQ(settings.service_origin, defaults.service_origin);
  EXPECT_EQ(settings.mrr_api_base, defaults.mrr_api_base);
  EXPECT_TRUE(settings.ca_bundle_pem.empty());

  // An empty bundle counts as Unreadable even though its mode is fine.
  write_file(bundle, "", 0600);
  EXPECT_EQ(apply_demo_settings(*demo, kKey, settings).error(), "demo settings: ca_bundle: Unreadable");
  write_file(bundle, "pem", 0666);
  EXPECT_EQ(apply_demo_settings(*demo, kKey, settings).error(), "demo settings: ca_bundle: WritableByOthers");
  EXPECT_EQ(settings.service_origin, defaults.service_origin);

  // The document was parsed before this text was written, so the bundle is read when the settings
  // are applied. This call also sets the mode back to 0600.
  write_file(bundle, "pem bytes");
  auto network = apply_demo_settings(*demo, kKey, settings);
  ASSERT_TRUE(network.ok()) << network.error();
  EXPECT_EQ(settings.service_origin, "https://service.test:40002");
  EXPECT_EQ(settings.mrr_api_base, "https://mrr.test:40001/api/v2");
  EXPECT_EQ(settings.ca_bundle_pem, "pem bytes");
  // The display estimates come from the demo's fake rates, never the real service.
  EXPECT_EQ(settings.exchange_rate_origin, "https://rates.test:40004");
  EXPECT_EQ(network->rates, std::vector<std::string>{"rates.test:40004:127.0.0.1"});

  const AccountEndpoints endpoints = account_endpoints(settings, *network);
  EXPECT_EQ(endpoints.mrr_api_base, "https://mrr.test:40001/api/v2");
  EXPECT_EQ(endpoints.service_origin, "https://service.test:40002");
  EXPECT_EQ(endpoints.mrr_agent.ca_bundle_pem, "pem bytes");
  EXPECT_EQ(endpoints.mrr_agent.resolve, std::vector<std::string>{"mrr.test:40001:127.0.0.1"});
  EXPECT_EQ(endpoints.service_agent.resolve, std::vector<std::string>{"service.test:40002:127.0.0.1"});
  // The public feed goes to the fake marketplace too, never to the real one.
  ASSERT_TRUE(endpoints.public_feed);
  EXPECT_EQ(endpoints.public_feed->web_origin, "https://mrr.test:40001");
  EXPECT_EQ(endpoints.public_feed->web_agent.resolve, std::vector<std::string>{"mrr.test:40001:127.0.0.1"});
  // The socket connects to localhost on live_feed_port, yet still carries the marketplace's web
  // origin.
  EXPECT_EQ(endpoints.public_feed->socket.host, "localhost");
  EXPECT_EQ(endpoints.public_feed->socket.port, 40003);
  EXPECT_EQ(endpoints.public_feed->socket.web_origin, "https://mrr.test:40001");
  // Without the network value that applying returns, no host is redirected.
  EXPECT_TRUE(account_endpoints(defaults).service_agent.resolve.empty());
}

}  // namespace
}  // namespace bw
