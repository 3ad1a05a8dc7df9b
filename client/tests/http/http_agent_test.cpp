#include "client/http/http_agent.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <string>

#include "client/http/http_exchange.h"
#include "client/http/http_library.h"
#include "testing/net/loopback_https_server.h"
#include "testing/net/test_pki.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

using testing::LoopbackHttpsServer;
using testing::RecordedRequest;
using testing::ScriptedReply;
using testing::TestPki;

// OpenSSL's own level forbids TLS 1.1; at level 0 only the agent's floor is
// left to refuse it.
constexpr const char* kAnyCipherLevel = "DEFAULT:@SECLEVEL=0";

class HttpAgentTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pki_ = new TestPki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  void serve_versions(int min, int max) {
    server_ = std::make_unique<LoopbackHttpsServer>(
        pki_->issue("service.test"),
        [](const RecordedRequest&) { return ScriptedReply::json(200, "{}"); });
    server_->limit_tls_versions(min, max);
  }

  HttpAgentConfig config() const {
    HttpAgentConfig c;
    c.timeout_seconds = 5;
    c.ca_bundle_path = pki_->ca_bundle_path();
    c.resolve = {server_->resolve_entry()};
    return c;
  }

  ExchangeEnd exchange(HttpAgent& agent) {
    const std::string url = server_->url("/");
    return perform_exchange(agent, HttpRequest{false, url, {}, {}},
                            [](const HttpHead&) { return BodyPlan{true, 100}; })
        .end;
  }

  static TestPki* pki_;
  std::unique_ptr<LoopbackHttpsServer> server_;
};

TestPki* HttpAgentTls::pki_ = nullptr;

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

TEST_F(HttpAgentTls, ServerOfferingOnlyTls11IsRefused) {
  serve_versions(TLS1_1_VERSION, TLS1_1_VERSION);
  const HttpAgentConfig c = config();

  // A plain libcurl handle at the same cipher level does get through, so the
  // refusal below is the agent's own. libcurl is started as the agents start
  // it first: a bare handle would otherwise start it with another allocator.
  ASSERT_TRUE(start_http_library());
  CURL* bare = curl_easy_init();
  ASSERT_NE(bare, nullptr);
  curl_slist* resolve = curl_slist_append(nullptr, c.resolve[0].c_str());
  const std::string url = server_->url("/");
  curl_easy_setopt(bare, CURLOPT_URL, url.c_str());
  curl_easy_setopt(bare, CURLOPT_RESOLVE, resolve);
  curl_easy_setopt(bare, CURLOPT_CAINFO, c.ca_bundle_path.c_str());
  curl_easy_setopt(bare, CURLOPT_SSL_CIPHER_LIST, kAnyCipherLevel);
  curl_easy_setopt(bare, CURLOPT_WRITEFUNCTION, &discard);
  curl_easy_setopt(bare, CURLOPT_TIMEOUT_MS, 5000L);
  const CURLcode bare_code = curl_easy_perform(bare);
  curl_easy_cleanup(bare);
  curl_slist_free_all(resolve);
  ASSERT_EQ(bare_code, CURLE_OK) << curl_easy_strerror(bare_code);
  ASSERT_EQ(server_->requests().size(), 1U);

  HttpAgent agent = build_http_agent_with_config(c);
  ASSERT_NE(agent.easy_handle(), nullptr);
  ASSERT_EQ(curl_easy_setopt(static_cast<CURL*>(agent.easy_handle()), CURLOPT_SSL_CIPHER_LIST,
                             kAnyCipherLevel),
            CURLE_OK);
  EXPECT_EQ(exchange(agent), ExchangeEnd::NoHead);
  EXPECT_EQ(server_->requests().size(), 1U) << "nothing was sent over TLS 1.1";
}

TEST_F(HttpAgentTls, Tls12AndTls13AreAccepted) {
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    serve_versions(version, version);
    HttpAgent agent = build_http_agent_with_config(config());
    EXPECT_EQ(exchange(agent), ExchangeEnd::BodyComplete) << version;
    EXPECT_EQ(server_->requests().size(), 1U) << version;
  }
}

TEST_F(HttpAgentTls, BundleGivenAsBytesIsTheOneTrusted) {
  serve_versions(TLS1_2_VERSION, TLS1_3_VERSION);
  HttpAgentConfig c = config();
  c.ca_bundle_pem = testing::read_text_file(c.ca_bundle_path);
  ASSERT_FALSE(c.ca_bundle_pem.empty());
  // The path is not opened again once the bytes are given.
  c.ca_bundle_path = pki_->ca_bundle_path() + ".missing";
  HttpAgent trusting = build_http_agent_with_config(c);
  EXPECT_EQ(exchange(trusting), ExchangeEnd::BodyComplete);

  // Bytes without the test CA: the server is not trusted, nothing is sent.
  c.ca_bundle_pem = "-----BEGIN CERTIFICATE-----\nAA==\n-----END CERTIFICATE-----\n";
  c.ca_bundle_path = pki_->ca_bundle_path();
  HttpAgent other = build_http_agent_with_config(c);
  EXPECT_EQ(exchange(other), ExchangeEnd::NoHead);
  EXPECT_EQ(server_->requests().size(), 1U);
}

}  // namespace
}  // namespace bw
