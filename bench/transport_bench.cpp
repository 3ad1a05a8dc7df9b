// One service POST round trip on loopback through post_service_json, beside a
// bare libcurl easy perform of the same request with the same settings,
// against the same kind of server. Both keep their connection, so the
// figures compare the per-request cost, not TLS handshakes.
//
// libcurl is started once per process, and the product's start refuses a
// libcurl that someone else started. So every run of either benchmark
// happens in a child process of its own, forked while this process has
// touched neither libcurl nor any thread: the bare child lets libcurl start
// itself, the product's child starts it with start_http_library. The child
// times its requests and hands the total back as the run's manual time.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <string>

#include "client/http/http_library.h"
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

// The product's road: its own libcurl start, its agent, its POST.
class ProductPost {
 public:
  explicit ProductPost(Loopback& lb) : lb_(lb), started_(bw::start_http_library()), agent_(trust(lb)) {}
  bool post() {
    if (!started_) return false;
    auto reply = bw::post_service_json(agent_, lb_.url, lb_.body, 1'800'000'000, kLimit, kLimit);
    if (!reply) return false;
    benchmark::DoNotOptimize(reply->data());
    return true;
  }

 private:
  static bw::HttpAgentConfig trust(const Loopback& lb) {
    bw::HttpAgentConfig config;
    config.ca_bundle_path = lb.pki.ca_bundle_path();
    config.resolve = {lb.server.resolve_entry()};
    return config;
  }
  Loopback& lb_;
  bool started_;
  bw::HttpAgent agent_;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The baseline: one easy handle with the agent's own settings, so only the
// transport's work differs.
class BareCurlPost {
 public:
  explicit BareCurlPost(Loopback& lb) : easy_(curl_easy_init()) {
    resolve_ = curl_slist_append(nullptr, lb.server.resolve_entry().c_str());
    for (const char* line : {"Content-Type: application/json", "Accept: application/json",
                             "Accept-Encoding: identity", "Cache-Control: no-store", "Expect:"}) {
      headers_ = curl_slist_append(headers_, line);
    }
    if (easy_ == nullptr) return;
    curl_easy_setopt(easy_, CURLOPT_URL, lb.url.c_str());
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy_, CURLOPT_CAINFO, lb.pki.ca_bundle_path().c_str());
    curl_easy_setopt(easy_, CURLOPT_RESOLVE, resolve_);
    curl_easy_setopt(easy_, CURLOPT_PROXY, "");
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, 8000L);
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, 8000L);
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, 8192L);
    curl_easy_setopt(easy_, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, "Velmorant-Brackenway/0.2.0-dev.1");
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, lb.body.data());
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(lb.body.size()));
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &reply_);
  }
  ~BareCurlPost() {
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    curl_slist_free_all(headers_);
    curl_slist_free_all(resolve_);
  }
  BareCurlPost(const BareCurlPost&) = delete;
  BareCurlPost& operator=(const BareCurlPost&) = delete;
  bool post() {
    reply_.clear();
    if (easy_ == nullptr || curl_easy_perform(easy_) != CURLE_OK) return false;
    benchmark::DoNotOptimize(reply_.data());
    return true;
  }

 private:
  CURL* easy_;
  curl_slist* resolve_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::string reply_;
};

struct ChildRun {
  bool ok = false;
  std::int64_t nanoseconds = 0;
  std::int64_t cpu_nanoseconds = 0;  // of the child's requesting thread
};

std::int64_t thread_cpu_nanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// In the child: its own server and client, one untimed request that makes
// the connection, then `count` timed ones.
template <class Client>
ChildRun run_posts(std::int64_t count) {
  Loopback lb;
  Client client(lb);
  if (!client.post()) return {};
  const auto start = std::chrono::steady_clock::now();
  const std::int64_t cpu_start = thread_cpu_nanoseconds();
  for (std::int64_t i = 0; i < count; ++i) {
    if (!client.post()) return {};
  }
  const std::int64_t cpu = thread_cpu_nanoseconds() - cpu_start;
  return {true,
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count(),
          cpu};
}

template <class Client>
void run_in_child(benchmark::State& state) {
  const std::int64_t count = static_cast<std::int64_t>(state.max_iterations);
  int fds[2] = {-1, -1};
  if (pipe(fds) != 0) {
    state.SkipWithError("no pipe");
    return;
  }
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    state.SkipWithError("no child");
    return;
  }
  if (child == 0) {
    close(fds[0]);
    const ChildRun run = run_posts<Client>(count);
    const bool sent = write(fds[1], &run, sizeof(run)) == static_cast<ssize_t>(sizeof(run));
    _exit(sent ? 0 : 1);  // none of the parent's exit handlers run twice
  }
  close(fds[1]);
  ChildRun run;
  ssize_t got = -1;
  do {
    got = read(fds[0], &run, sizeof(run));
  } while (got < 0 && errno == EINTR);
  close(fds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (got != static_cast<ssize_t>(sizeof(run)) || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !run.ok) {
    state.SkipWithError("post failed");
    return;
  }
  const double seconds_each = static_cast<double>(run.nanoseconds) / 1e9 / static_cast<double>(count);
  for (auto _ : state) state.SetIterationTime(seconds_each);
  // The CPU column is this process's, which only waits; the child's own:
  state.counters["client_cpu_ns"] =
      static_cast<double>(run.cpu_nanoseconds) / static_cast<double>(count);
}

void BM_PostServiceJson(benchmark::State& state) { run_in_child<ProductPost>(state); }
void BM_BareCurlPost(benchmark::State& state) { run_in_child<BareCurlPost>(state); }

// Interleaved, so drift in the machine's load affects both alike.
BENCHMARK(BM_BareCurlPost)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PostServiceJson)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
