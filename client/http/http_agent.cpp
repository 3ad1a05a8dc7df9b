#include "client/http/http_agent.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <utility>

#include "client/http/http_library.h"

namespace bw {
namespace {

// OpenSSL keeps the last deciphered record (a reply that may echo the API
// key and the signature) in its read buffer until the connection is freed;
// this option has it cleansed as soon as libcurl has taken the data.
CURLcode cleanse_plaintext(CURL*, void* ssl_ctx, void*) {
  SSL_CTX_set_options(static_cast<SSL_CTX*>(ssl_ctx), SSL_OP_CLEANSE_PLAINTEXT);
  return CURLE_OK;
}

long to_millis(std::uint32_t seconds) { return static_cast<long>(seconds) * 1000L; }

}  // namespace

struct HttpAgent::State {
  HttpAgentConfig config;
  CURL* easy = nullptr;
  curl_slist* resolve = nullptr;

  ~State() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (resolve != nullptr) curl_slist_free_all(resolve);
  }
};

HttpAgentConfig set_product_user_agent(HttpAgentConfig config) {
  config.user_agent = std::string(kProductUserAgent);
  return config;
}

HttpAgent::HttpAgent(HttpAgentConfig config) : state_(std::make_unique<State>()) {
  state_->config = std::move(config);
  // Without the wiping start, no handle: requests fail before sending.
  if (!start_http_library()) return;
  const HttpAgentConfig& c = state_->config;
  for (const std::string& entry : c.resolve) {
    curl_slist* grown = curl_slist_append(state_->resolve, entry.c_str());
    if (grown == nullptr) return;  // no handle: requests fail before sending
    state_->resolve = grown;
  }
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return;

  bool ok = true;
  auto set = [&](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  // A 3xx reply is handed back like any other reply.
  set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L));
  // No proxy from https_proxy and its kin: the environment must not reroute
  // the program's traffic.
  set(curl_easy_setopt(easy, CURLOPT_PROXY, ""));
  set(curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  // libcurl has no separate resolve limit; its connect limit covers resolution.
  set(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, to_millis(c.timeout_seconds)));
  set(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, to_millis(c.timeout_seconds)));
  // The floor is set here rather than left to the TLS library's defaults,
  // which a system configuration can lower.
  set(curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
  set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
  set(curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &cleanse_plaintext));
  if (!c.ca_bundle_pem.empty()) {
    curl_blob bundle{};
    bundle.data = const_cast<char*>(c.ca_bundle_pem.data());
    bundle.len = c.ca_bundle_pem.size();
    bundle.flags = CURL_BLOB_COPY;
    set(curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &bundle));
    set(curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr));
    set(curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr));
  } else if (!c.ca_bundle_path.empty()) {
    set(curl_easy_setopt(easy, CURLOPT_CAINFO, c.ca_bundle_path.c_str()));
    set(curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr));
  }
  if (state_->resolve != nullptr) set(curl_easy_setopt(easy, CURLOPT_RESOLVE, state_->resolve));
  // 8192-byte reads. libcurl's upload buffer cannot go below 16 KiB, so the
  // 4096-byte write buffer has no libcurl setting; it changes nothing on the
  // wire.
  set(curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 8192L));
  // One easy handle keeps one connection cache: at most one idle connection.
  set(curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, 1L));
  set(curl_easy_setopt(easy, CURLOPT_USERAGENT, c.user_agent.c_str()));
  if (!ok) {
    // A setting that does not hold must not leave a weaker agent behind.
    curl_easy_cleanup(easy);
    return;
  }
  state_->easy = easy;
}

HttpAgent::~HttpAgent() = default;
HttpAgent::HttpAgent(HttpAgent&& other) noexcept = default;
HttpAgent& HttpAgent::operator=(HttpAgent&& other) noexcept = default;

const HttpAgentConfig& HttpAgent::config() const noexcept {
  static const HttpAgentConfig kMovedFrom{};
  return state_ ? state_->config : kMovedFrom;
}

void* HttpAgent::easy_handle() noexcept { return state_ ? state_->easy : nullptr; }

HttpAgent build_http_agent_with_config(HttpAgentConfig config) {
  return HttpAgent(set_product_user_agent(std::move(config)));
}

}  // namespace bw
