/*
 * Takes a client's hello, lets OpenSSL build the genuine answer in memory and sends it slowly
 * through the listener. One acceptor thread, started by the constructor, serves the connections in
 * turn, so a second client waits until the first is done. Progress is a count kept under the mutex
 * and never reset between connections; tests wait for it on the condition variable.
 */
#include "testing/net/dripping_hello_peer.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace bw::testing {
namespace {

constexpr std::size_t kRecordHeaderBytes = 5;

}  // namespace

DrippingHelloPeer::DrippingHelloPeer(const TlsIdentity& identity, std::chrono::milliseconds interval)
    : listener_(identity, 4, "dripping hello peer"), interval_(interval) {
  acceptor_ = std::thread([this] {
    while (const auto accepted = listener_.accept_next()) serve(*accepted);
  });
}

DrippingHelloPeer::~DrippingHelloPeer() {
  // The join returns only once `accept_next` yields nothing, so the listener has to be stopped
  // first.
  listener_.stop();
  acceptor_.join();
}

bool DrippingHelloPeer::wait_for_dripped(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return dripped_ >= count; });
}

void DrippingHelloPeer::serve(int fd) {
  // The client's first record: its hello.
  std::string hello;
  bool ok = true;
  // Bytes 3 and 4 of the record header hold its length, high byte first: 02 00 gives 5 + 512 = 517
  // bytes in all. Until five bytes are in, only the header is asked for, which keeps both indexes
  // in range.
  auto wanted = [&hello] {
    if (hello.size() < kRecordHeaderBytes) return kRecordHeaderBytes;
    return kRecordHeaderBytes + ((static_cast<std::size_t>(static_cast<unsigned char>(hello[3])) << 8) |
                                 static_cast<unsigned char>(hello[4]));
  };
  while (ok && hello.size() < wanted()) {
    char chunk[4096];
    ok = listener_.wait_readable(fd);
    const ssize_t n = ok ? ::recv(fd, chunk, sizeof(chunk), 0) : -1;
    ok = n > 0;
    if (ok) hello.append(chunk, static_cast<std::size_t>(n));
  }
  // The server's answer, made by OpenSSL on memory BIOs and sent slowly.
  SSL* ssl = ok ? SSL_new(listener_.context()) : nullptr;
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  if (ssl != nullptr && in != nullptr && out != nullptr) {
    SSL_set_bio(ssl, in, out);  // the SSL owns both now
    in = out = nullptr;
    BIO_write(SSL_get_rbio(ssl), hello.data(), static_cast<int>(hello.size()));
    (void)SSL_accept(ssl);  // wants the client's next flight, after writing its own
    char* data = nullptr;
    // `data` points into the BIO's own memory, so `ssl` must outlive the drip.
    const long length = BIO_get_mem_data(SSL_get_wbio(ssl), &data);
    if (length > 0) {
      listener_.drip(fd, std::string_view(data, static_cast<std::size_t>(length)), interval_, [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        ++dripped_;
        changed_.notify_all();
      });
    }
  }
  if (in != nullptr) BIO_free(in);
  if (out != nullptr) BIO_free(out);
  if (ssl != nullptr) SSL_free(ssl);
  ERR_clear_error();
  ::close(fd);
}

}  // namespace bw::testing
