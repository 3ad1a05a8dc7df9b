#pragma once
// An HTTPS server on 127.0.0.1 (an ephemeral port) for client tests. Every
// reply is scripted as raw bytes, so a test can send what no well-behaved
// server library would: odd content-lengths, interim responses, heads of an
// exact size, a stall, a connection closed mid-body. It records each request
// (method, target, headers in the order sent, body) and counts connections,
// so a test can show that nothing was sent.
//
// Typical use:
//   TestPki pki;
//   LoopbackHttpsServer server(pki.issue("service.test"),
//       [](const RecordedRequest&) { return ScriptedReply::json(200, "{}"); });
//   agent config: ca_bundle_path = pki.ca_bundle_path(),
//                 resolve = {server.resolve_entry()}
//   address:      server.url("/v2/brackenway/...")

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "testing/net/loopback_tls_listener.h"
#include "testing/net/test_pki.h"

namespace bw::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query, as on the request line
  std::string version;
  HeaderList headers;  // in the order received, names as sent
  std::string body;
  std::size_t connection = 0;  // 1 for the first connection accepted, ...

  // The first header of this name (any letter case), or nothing.
  std::optional<std::string> header(std::string_view name) const;
};

struct ScriptedReply {
  enum class After : std::uint8_t {
    KeepOpen,  // serve the next request on this connection
    Close,     // close the connection after the bytes
    Hold,      // keep the connection silent until the client leaves
  };
  std::string bytes;  // written exactly as given
  After after = After::KeepOpen;

  // "HTTP/1.1 <status> <reason>", the headers in order, a Content-Length
  // (unless `content_length` is false) and the body.
  static ScriptedReply http(int status, const HeaderList& headers, std::string_view body,
                            bool content_length = true);
  // A reply with "Content-Type: application/json".
  static ScriptedReply json(int status, std::string_view body);
  // Raw bytes.
  static ScriptedReply raw(std::string bytes, After after = After::Close);
};

class LoopbackHttpsServer {
 public:
  using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

  LoopbackHttpsServer(const TlsIdentity& identity, Handler handler);
  ~LoopbackHttpsServer();
  LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
  LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  // "host:port:127.0.0.1", for the client's resolve override.
  std::string resolve_entry(std::string_view host = "service.test") const;
  // "https://host:port" + path.
  std::string url(std::string_view path, std::string_view host = "service.test") const;

  void set_handler(Handler handler);
  // Offers only TLS versions `min` to `max` (OpenSSL's TLS1_x_VERSION) from
  // the next connection on; below TLS 1.2 the security level drops to 0, which
  // those versions need. Call before the client connects.
  void limit_tls_versions(int min, int max);
  // Off: requests are served but not kept (long benchmark runs).
  void set_recording(bool on);
  std::vector<RecordedRequest> requests() const;
  // TCP connections accepted so far (failed handshakes included).
  std::size_t connection_count() const { return connections_.load(); }

 private:
  void accept_loop();
  void serve(int fd, std::size_t connection);

  LoopbackTlsListener listener_;
  std::atomic<std::size_t> connections_{0};
  mutable std::mutex mutex_;
  Handler handler_;
  bool recording_ = true;
  std::vector<RecordedRequest> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace bw::testing
