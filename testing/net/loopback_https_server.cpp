/*
 * Serves HTTP/1.1 over TLS with one thread per connection, started by a single acceptor thread.
 * Each worker does the handshake, then loops: it cuts one request out of its buffer, records it,
 * asks the handler for a reply and writes those bytes untouched. The reply's `after` decides
 * whether the loop goes on. One mutex guards the handler, the recorded requests and the list of
 * open sockets, which the destructor uses to wake workers that are still busy.
 */
#include "testing/net/loopback_https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>

#include "core/util/ascii.h"

namespace bw::testing {
namespace {

const char* reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

ScriptedReply ScriptedReply::http(int status, const HeaderList& headers, std::string_view body,
                                  bool content_length) {
  std::string bytes = "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) + "\r\n";
  for (const auto& [name, value] : headers) bytes += name + ": " + value + "\r\n";
  // Added after the caller's headers without looking at them: a test that scripts its own
  // Content-Length passes false, or two go out. False also makes the reply close the connection.
  if (content_length) bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  bytes += "\r\n";
  bytes.append(body);
  // Without a length the body ends with the connection.
  return ScriptedReply{std::move(bytes), content_length ? After::KeepOpen : After::Close};
}

ScriptedReply ScriptedReply::json(int status, std::string_view body) {
  return http(status, {{"Content-Type", "application/json"}}, body);
}

ScriptedReply ScriptedReply::raw(std::string bytes, After after) {
  return ScriptedReply{std::move(bytes), after};
}

LoopbackHttpsServer::LoopbackHttpsServer(const TlsIdentity& identity, Handler handler)
    : listener_(identity, 16, "loopback server"), handler_(std::move(handler)) {
  acceptor_ = std::thread([this] { accept_loop(); });
}

void LoopbackHttpsServer::limit_tls_versions(int min, int max) {
  if (SSL_CTX_set_min_proto_version(listener_.context(), min) != 1 ||
      SSL_CTX_set_max_proto_version(listener_.context(), max) != 1) {
    throw std::runtime_error("loopback server: TLS versions");
  }
  if (max < TLS1_2_VERSION) SSL_CTX_set_security_level(listener_.context(), 0);
}

LoopbackHttpsServer::~LoopbackHttpsServer() {
  // The order matters. Once the acceptor is joined, no new socket or worker can appear, so the
  // list below is complete and `workers_` can be walked without the lock.
  listener_.stop();
  acceptor_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Shutting down wakes a worker blocked on the socket but leaves the close to that worker.
    // Workers take their descriptor off the list and close it under this same lock, so a number
    // found here cannot have been reused.
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
  }
  // Joined with the mutex released, because each worker needs it for its last steps.
  for (std::thread& worker : workers_) worker.join();
}

std::string LoopbackHttpsServer::resolve_entry(std::string_view host) const {
  return std::string(host) + ":" + std::to_string(port()) + ":127.0.0.1";
}

std::string LoopbackHttpsServer::url(std::string_view path, std::string_view host) const {
  return "https://" + std::string(host) + ":" + std::to_string(port()) + std::string(path);
}

void LoopbackHttpsServer::set_handler(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

void LoopbackHttpsServer::set_recording(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  recording_ = on;
}

std::vector<RecordedRequest> LoopbackHttpsServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void LoopbackHttpsServer::accept_loop() {
  while (const auto accepted = listener_.accept_next()) {
    const int fd = *accepted;
    // Counted before the handshake, so the first connection is 1 even if its TLS setup fails.
    const std::size_t connection = ++connections_;
    std::lock_guard<std::mutex> lock(mutex_);
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd, connection] { serve(fd, connection); });
  }
}

void LoopbackHttpsServer::serve(int fd, std::size_t connection) {
  SSL* ssl = SSL_new(listener_.context());
  // Waits for readable data, or gives up when the server stops.
  auto read_more = [&](std::string& buffer) { return listener_.read_more(ssl, fd, buffer); };
  auto write_all = [&](std::string_view bytes) { return LoopbackTlsListener::write_all(ssl, bytes); };

  bool clean_close = false;
  if (ssl != nullptr && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) {
    std::string buffer;
    for (;;) {
      std::size_t head_end = 0;
      bool have_head = true;
      // The buffer is searched before anything is read, since it may already hold the next
      // request, sent along with the previous one. A head still unfinished after more than 1 MiB
      // (1 << 20 bytes) ends the connection without a reply.
      while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > (1U << 20) || !read_more(buffer)) {
          have_head = false;
          break;
        }
      }
      if (!have_head) break;
      RecordedRequest request;
      request.connection = connection;
      const std::string_view head(buffer.data(), head_end);
      std::size_t line_end = head.find("\r\n");
      const std::string_view request_line = head.substr(0, line_end);
      const std::size_t first = request_line.find(' ');
      const std::size_t second = request_line.find(' ', first + 1);
      if (first == std::string_view::npos || second == std::string_view::npos) break;
      request.method = request_line.substr(0, first);
      request.target = request_line.substr(first + 1, second - first - 1);
      request.version = request_line.substr(second + 1);
      // `line_end` is the end of the line before the one being read. In "GET / HTTP/1.1\r\nHost:
      // a" it starts at 14, the header starts at 16, and finding no further line break marks that
      // header as the last. A head with no headers skips the loop.
      while (line_end != std::string_view::npos && line_end < head.size()) {
        const std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, line_end == std::string_view::npos
                                                             ? std::string_view::npos
                                                             : line_end - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
      }
      // Only a Content-Length announces a body here; without one the body is empty.
      std::size_t body_length = 0;
      if (const auto declared = request.header("Content-Length")) {
        body_length = static_cast<std::size_t>(std::stoull(*declared));
      }
      // The 4 is the blank line's "\r\n\r\n": a head ending at 40 with a body of 10 makes 54
      // bytes. Just that many are erased below, so the start of a following request stays in the
      // buffer.
      const std::size_t total = head_end + 4 + body_length;
      bool have_body = true;
      while (buffer.size() < total) {
        if (!read_more(buffer)) {
          have_body = false;
          break;
        }
      }
      if (!have_body) break;
      request.body = buffer.substr(head_end + 4, body_length);
      buffer.erase(0, total);

      ScriptedReply reply;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the reply is written, so a client that has its answer will find its
        // request in `requests()`.
        if (recording_) requests_.push_back(request);
        // The handler runs with the mutex held. Calls from different connections therefore never
        // overlap, and a handler must not call `requests`, `set_handler` or `set_recording` on
        // this server, as the mutex is not recursive.
        reply = handler_ ? handler_(request) : ScriptedReply::json(500, "{}");
      }
      if (!write_all(reply.bytes)) break;
      if (reply.after == ScriptedReply::After::Close) {
        clean_close = true;
        break;
      }
      if (reply.after == ScriptedReply::After::Hold) {
        // Reading goes on only to notice the client leaving or the server stopping; what arrives
        // is dropped so that the buffer cannot grow.
        std::string discard;
        while (read_more(discard)) discard.clear();
        break;
      }
    }
  }
  if (ssl != nullptr) {
    // The TLS close notice goes out only after a scripted close, telling the client that the body
    // ended on purpose. The other ways out of the loop drop the connection without it.
    if (clean_close) SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  ERR_clear_error();
  // Erasing and closing under one lock keeps the destructor from shutting down a descriptor that
  // is already closed.
  std::lock_guard<std::mutex> lock(mutex_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  close(fd);
}

}  // namespace bw::testing
