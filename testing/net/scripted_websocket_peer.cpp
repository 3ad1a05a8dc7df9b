/*
 * Plays a fixed list of steps to each TLS client that connects and records what the client sends.
 * One thread accepts a client, completes the handshake, reads the upgrade request up to its blank
 * line, answers through the head writer, runs the steps and then keeps reading frames until the
 * client leaves. Test code looks on through getters and timed waits, which share one mutex and
 * condition variable with that thread. Frames, the drip count and the gone flag are not reset
 * between clients, so they accumulate over the peer's life.
 */
#include "testing/net/scripted_websocket_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <csignal>
#include <stdexcept>

#include "core/util/ascii.h"
#include "core/util/base64.h"

namespace bw::testing {

// The payload size picks the header: 5 bytes give the length byte 5, and 300 bytes give 126, 0x01,
// 0x2C. The long form writes 127 and eight big-endian bytes even for a tiny payload. Without it
// the payload must stay below 65536 bytes, since just the low 16 bits of its size are written.
std::string server_frame(std::uint8_t first, std::string_view payload, bool long_form) {
  std::string frame(1, static_cast<char>(first));
  const std::size_t n = payload.size();
  if (long_form) {
    frame.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((n >> shift) & 0xFF));
  } else if (n < 126) {
    frame.push_back(static_cast<char>(n));
  } else {
    frame.push_back(static_cast<char>(126));
    frame.push_back(static_cast<char>((n >> 8) & 0xFF));
    frame.push_back(static_cast<char>(n & 0xFF));
  }
  frame.append(payload);
  return frame;
}

std::string ScriptedWebSocketPeer::accepting_head(std::string_view key) {
  // The WebSocket standard fixes this suffix; the client hashes its own key the same way and
  // compares the results.
  const std::string input = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::array<std::uint8_t, 20> digest{};
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha1(), nullptr);
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         base64_encode(digest) + "\r\n\r\n";
}

ScriptedWebSocketPeer::ScriptedWebSocketPeer(const TlsIdentity& identity, std::vector<PeerStep> steps,
                                             HeadWriter head)
    : listener_(identity, 4, "websocket peer"), steps_(std::move(steps)), head_(std::move(head)) {
  // The thread starts in the body, when every member is constructed, because it uses the listener,
  // the script and the mutex straight away.
  acceptor_ = std::thread([this] { accept_loop(); });
}

ScriptedWebSocketPeer::~ScriptedWebSocketPeer() {
  // Stop must come before the join: it wakes the accept and read polls, which could otherwise wait
  // forever. The members are destroyed after the join, when the thread no longer uses them.
  listener_.stop();
  acceptor_.join();
}

std::string ScriptedWebSocketPeer::request() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return request_;
}

std::vector<ClientFrame> ScriptedWebSocketPeer::frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

bool ScriptedWebSocketPeer::wait_for_frames(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is tested before the first wait, so frames that came earlier count, and a
  // spurious wake-up does not end the wait.
  return changed_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
}

bool ScriptedWebSocketPeer::wait_for_client_gone(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return client_gone_; });
}

bool ScriptedWebSocketPeer::wait_for_dripped(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return dripped_ >= count; });
}

namespace {

// The record OpenSSL would write for `plaintext`, taken from a memory BIO
// put in place of the socket for this one write.
std::optional<std::string> sealed_record(SSL* ssl, std::string_view plaintext) {
  BIO* socket_bio = SSL_get_wbio(ssl);
  BIO* memory = BIO_new(BIO_s_mem());
  // The extra reference keeps the socket BIO alive, because SSL_set0_wbio drops the one the SSL
  // object holds when the memory BIO goes in.
  if (socket_bio == nullptr || memory == nullptr || BIO_up_ref(socket_bio) != 1) {
    if (memory != nullptr) BIO_free(memory);
    return std::nullopt;
  }
  SSL_set0_wbio(ssl, memory);
  const bool written = SSL_write(ssl, plaintext.data(), static_cast<int>(plaintext.size())) ==
                       static_cast<int>(plaintext.size());
  char* data = nullptr;
  const long length = BIO_get_mem_data(memory, &data);
  std::optional<std::string> record;
  // The bytes are copied before the swap back, which frees the memory BIO and the storage `data`
  // points into.
  if (written && length > 0) record.emplace(data, static_cast<std::size_t>(length));
  SSL_set0_wbio(ssl, socket_bio);  // takes our reference back; the memory BIO goes
  return record;
}

}  // namespace

void ScriptedWebSocketPeer::accept_loop() {
  while (const auto accepted = listener_.accept_next()) {
    const int fd = *accepted;
    // Counted before the handshake, so a client that fails TLS is included.
    ++connections_;
    serve(fd);  // one client at a time: the feed holds at most one socket
  }
}

void ScriptedWebSocketPeer::serve(int fd) {
  SSL* ssl = SSL_new(listener_.context());
  std::string buffer;
  auto read_more = [&]() { return listener_.read_more(ssl, fd, buffer); };
  auto write_all = [&](std::string_view bytes) { return LoopbackTlsListener::write_all(ssl, bytes); };
  // One whole client frame from the buffer, reading more as needed.
  auto read_frame = [&]() -> bool {
    for (;;) {
      if (buffer.size() >= 2) {
        const auto b0 = static_cast<std::uint8_t>(buffer[0]);
        const auto b1 = static_cast<std::uint8_t>(buffer[1]);
        std::size_t header = 2;
        // The low seven bits are the length itself up to 125; 126 and 127 announce two or eight
        // further length bytes, which move the end of the header to 4 or 10.
        std::size_t length = b1 & 0x7FU;
        if (length == 126) header = 4;
        if (length == 127) header = 10;
        const bool masked = (b1 & 0x80U) != 0;
        if (masked) header += 4;
        // Nothing leaves the buffer until the whole frame is there. Each pass decodes the header
        // anew, so a frame split over several reads needs no saved state.
        if (buffer.size() >= header) {
          if (length == 126) {
            length = (static_cast<std::size_t>(static_cast<std::uint8_t>(buffer[2])) << 8) |
                     static_cast<std::uint8_t>(buffer[3]);
          } else if (length == 127) {
            length = 0;
            // Most significant byte first: 0, 0, 0, 0, 0, 1, 0, 0 folds to 65536.
            for (int i = 2; i < 10; ++i) length = (length << 8) | static_cast<std::uint8_t>(buffer[static_cast<std::size_t>(i)]);
          }
          if (buffer.size() >= header + length) {
            ClientFrame frame;
            frame.fin = (b0 & 0x80U) != 0;
            frame.opcode = b0 & 0x0FU;
            frame.masked = masked;
            frame.length_byte = b1;
            frame.payload = buffer.substr(header, length);
            if (masked) {
              // The mask is the last four header bytes and repeats, so payload byte 5 is XORed
              // with mask byte 1.
              for (std::size_t i = 0; i < length; ++i) {
                frame.payload[i] = static_cast<char>(static_cast<std::uint8_t>(frame.payload[i]) ^
                                                     static_cast<std::uint8_t>(buffer[header - 4 + i % 4]));
              }
            }
            // Removing just this frame keeps the start of the next one when both arrived in the
            // same read.
            buffer.erase(0, header + length);
            std::lock_guard<std::mutex> lock(mutex_);
            frames_.push_back(std::move(frame));
            changed_.notify_all();
            return true;
          }
        }
      }
      if (!read_more()) return false;
    }
  };

  // A failure at any point clears `ok`, which skips the remaining exchange but still reaches the
  // cleanup at the end.
  bool ok = ssl != nullptr && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1;
  std::size_t head_end = std::string::npos;
  while (ok && (head_end = buffer.find("\r\n\r\n")) == std::string::npos) ok = read_more();
  if (ok) {
    const std::string head = buffer.substr(0, head_end + 4);
    // Bytes after the blank line may already belong to the first frame, so they stay for
    // read_frame.
    buffer.erase(0, head_end + 4);
    std::string key;
    std::size_t at = 0;
    while (at < head.size()) {
      const std::size_t end = head.find("\r\n", at);
      const std::string_view line(head.data() + at, end - at);
      // The name with its colon is 18 characters long. Without a value after it the key stays
      // empty, and the head writer is still called with that.
      if (line.size() > 18 && equals_ignoring_case(line.substr(0, 18), "Sec-WebSocket-Key:")) {
        key = std::string(line.substr(18));
        while (!key.empty() && key.front() == ' ') key.erase(0, 1);
      }
      at = end + 2;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      request_ = head;
    }
    ok = write_all(head_(key));
  }
  bool closed = false;
  for (const PeerStep& step : steps_) {
    if (!ok) break;
    switch (step.kind) {
      case PeerStep::Kind::Send:
        ok = write_all(step.bytes);
        break;
      // The total includes frames from earlier clients: with 2 recorded, waiting for 3 reads one
      // more.
      case PeerStep::Kind::AwaitFrames:
        while (ok && frames().size() < step.frames) ok = read_frame();
        break;
      case PeerStep::Kind::Pause:
        // This sleep does not watch the stop pipe, so destroying the peer may have to wait for it
        // to end.
        std::this_thread::sleep_for(step.pause);
        break;
      case PeerStep::Kind::DripRecord: {
        const auto record = sealed_record(ssl, step.bytes);
        // Sealing has already advanced the TLS write sequence, so these bytes must go out in full
        // before a later step writes. A drip that fails ends the script.
        ok = record && listener_.drip(fd, *record, step.pause, [this] {
          std::lock_guard<std::mutex> lock(mutex_);
          ++dripped_;
          changed_.notify_all();
        });
        break;
      }
      case PeerStep::Kind::CloseTcp:
        closed = true;
        ok = false;
        break;
    }
  }
  // Then every further client frame is recorded until the client leaves.
  while (ok && !closed && read_frame()) {
  }
  // No SSL_shutdown comes first, so the client sees the TCP connection end without a close
  // notification on every path.
  if (ssl != nullptr) SSL_free(ssl);
  // OpenSSL's error queue belongs to the thread, and entries left in it could mislead the calls
  // made for the next client.
  ERR_clear_error();
  // SSL_set_fd does not pass on ownership of the descriptor, so SSL_free has left it open.
  close(fd);
  std::lock_guard<std::mutex> lock(mutex_);
  client_gone_ = true;
  changed_.notify_all();
}

}  // namespace bw::testing
