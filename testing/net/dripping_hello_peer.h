#pragma once
// A TLS server on 127.0.0.1 that reads the client's hello and then sends its
// real answer (ServerHello and the rest of its first flight) one byte at a
// time: a peer that keeps a handshake alive without ever finishing it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "testing/net/loopback_tls_listener.h"
#include "testing/net/test_pki.h"

namespace bw::testing {

class DrippingHelloPeer {
 public:
  DrippingHelloPeer(const TlsIdentity& identity, std::chrono::milliseconds interval);
  ~DrippingHelloPeer();
  DrippingHelloPeer(const DrippingHelloPeer&) = delete;
  DrippingHelloPeer& operator=(const DrippingHelloPeer&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  // Waits up to `timeout` until `count` bytes of the answer were sent.
  bool wait_for_dripped(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void serve(int fd);

  LoopbackTlsListener listener_;
  std::chrono::milliseconds interval_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::size_t dripped_ = 0;
  std::thread acceptor_;
};

}  // namespace bw::testing
