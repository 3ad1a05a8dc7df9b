// One service POST round trip on loopback through post_service_json, beside a
// bare libcurl easy perform of the same request with the same settings, in
// the same run and against the same server. Both keep their connection, so
// the figures compare the per-request cost, not TLS handshakes.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>
#include <string>

#include "client/transport/service_transport.h"
#include "testing/net/loopback_https_server.h"
#include "testing/net/test_pki.h"

namespace {

using bw::testing::LoopbackHttpsServer;
using bw::testing::RecordedRequest;
using bw::testing::ScriptedReply;
using bw::testing::TestPki;

constexpr std::string_view kPath = "/v2/brackenway/pricing/quote";
constexpr std::size_t kLimit = 65536;

struct Loopback {
  TestPki pki;
  std::string reply = "{\"reply\":\"" + std::string(600, 'r') + "\"}";
  LoopbackHttpsServer server{pki.issue("service.test"), [this](const RecordedRequest&) {
                               return ScriptedReply::json(200, reply);
                             }};
  std::string body = "{\"request\":\"" + std::string(1000, 'q') + "\"}";
  std::string url = server.url(kPath);
  Loopback() { server.set_recording(false); }
};

Loopback& loopback() {
  static Loopback instance;
  return instance;
}

void BM_PostServiceJson(benchmark::State& state) {
  Loopback& lb = loopback();
  bw::HttpAgentConfig trust;
  trust.ca_bundle_path = lb.pki.ca_bundle_path();
  trust.resolve = {lb.server.resolve_entry()};
  bw::HttpAgent agent = bw::build_service_agent(trust);
  for (auto _ : state) {
    auto reply = bw::post_service_json(agent, lb.url, lb.body, 1'800'000'000, kLimit, kLimit);
    if (!reply) {
      state.SkipWithError("post failed");
      break;
    }
    benchmark::DoNotOptimize(reply->data());
  }
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

void BM_BareCurlPost(benchmark::State& state) {
  Loopback& lb = loopback();
  CURL* easy = curl_easy_init();
  curl_slist* resolve = curl_slist_append(nullptr, lb.server.resolve_entry().c_str());
  curl_slist* headers = nullptr;
  for (const char* line : {"Content-Type: application/json", "Accept: application/json",
                           "Accept-Encoding: identity", "Cache-Control: no-store", "Expect:"}) {
    headers = curl_slist_append(headers, line);
  }
  std::string reply;
  curl_easy_setopt(easy, CURLOPT_URL, lb.url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_CAINFO, lb.pki.ca_bundle_path().c_str());
  curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  // The agent's own settings, so only the transport's work differs.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 8000L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 8000L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 8192L);
  curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "Velmorant-Brackenway/0.2.0-dev.1");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, lb.body.data());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(lb.body.size()));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
  for (auto _ : state) {
    reply.clear();
    if (curl_easy_perform(easy) != CURLE_OK) {
      state.SkipWithError("perform failed");
      break;
    }
    benchmark::DoNotOptimize(reply.data());
  }
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  curl_slist_free_all(resolve);
}

// Interleaved, so drift in the machine's load affects both alike.
BENCHMARK(BM_BareCurlPost)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PostServiceJson)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
