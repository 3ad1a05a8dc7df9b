#pragma once
// The HTTPS client shared by the service transport and the marketplace reads:
// one libcurl easy handle per agent, so one agent keeps at most one idle
// connection. An agent is used by one thread at a time (its owner's).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bw {

inline constexpr std::string_view kProductUserAgent = "Velmorant-Brackenway/0.2.0-dev.1";
inline constexpr std::uint32_t kDefaultHttpTimeoutSeconds = 8;
// Status line and header lines of one response, the closing empty line
// included, with those of any interim (1xx) responses before it.
inline constexpr std::size_t kMaxResponseHeadBytes = 8192;

// A plain record, so the settings of the program can be turned into an agent.
struct HttpAgentConfig {
  // The whole call, name resolution and connecting are each bounded by this.
  std::uint32_t timeout_seconds = kDefaultHttpTimeoutSeconds;
  // PEM bundle of trusted root certificates; empty means the system's bundle.
  // Peer and host name verification are always on, and TLS 1.2 is the
  // lowest version offered.
  std::string ca_bundle_path;
  // The same bundle's PEM text, already read by the caller; when set it is
  // used in place of `ca_bundle_path`, so the file is not opened again.
  std::string ca_bundle_pem;
  // libcurl resolve entries "host:port:address", e.g.
  // "service.test:4433:127.0.0.1"; empty in production.
  std::vector<std::string> resolve;
  // Replaced by set_product_user_agent; the builders always call it.
  std::string user_agent;
};

// The configuration with its User-Agent replaced by the product's.
HttpAgentConfig set_product_user_agent(HttpAgentConfig config);

class HttpAgent {
 public:
  // Uses the configuration as given; the builders below are the usual way in.
  // Never fails: when libcurl cannot make a handle, or could not be started
  // with its wiping allocator (start_http_library), every request through
  // the agent fails before anything is sent.
  explicit HttpAgent(HttpAgentConfig config);
  ~HttpAgent();
  HttpAgent(HttpAgent&& other) noexcept;
  HttpAgent& operator=(HttpAgent&& other) noexcept;
  HttpAgent(const HttpAgent&) = delete;
  HttpAgent& operator=(const HttpAgent&) = delete;

  const HttpAgentConfig& config() const noexcept;

  // The libcurl easy handle (a CURL*), null when none could be made. Only the
  // request code of client/http uses it.
  void* easy_handle() noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// An agent from a full configuration (trust and resolve settings included);
// the User-Agent is set to the product's.
HttpAgent build_http_agent_with_config(HttpAgentConfig config);

}  // namespace bw
