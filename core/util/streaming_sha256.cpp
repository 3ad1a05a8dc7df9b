/*
 * Hashes input that arrives in pieces, with the algorithm chosen by digest size. The flag ok_
 * links the calls: restart sets it, a failed update clears it and finish always clears it. A
 * caller can therefore feed every piece and check only what finish returns, but must call restart
 * before another digest.
 */
#include "core/util/streaming_sha256.h"

#include <openssl/evp.h>

#include "core/util/hex.h"

namespace bw {
namespace {

// Fetched once for the process, as the whole-buffer hashes do: the legacy
// EVP_sha256()/EVP_sha512() forms look the algorithm up on every start,
// which costs more than hashing a short row.
template <std::size_t DigestBytes>
const EVP_MD* fetched_digest() {
  // Each digest size has its own static. A failed fetch is kept as null, so every later restart
  // fails too.
  static const EVP_MD* md = EVP_MD_fetch(nullptr, DigestBytes == 32 ? "SHA2-256" : "SHA2-512", nullptr);
  return md;
}

}  // namespace

template <std::size_t DigestBytes>
void StreamingSha<DigestBytes>::Free::operator()(evp_md_ctx_st* context) const noexcept {
  EVP_MD_CTX_free(context);
}

template <std::size_t DigestBytes>
StreamingSha<DigestBytes>::StreamingSha() : context_(EVP_MD_CTX_new()) {
  restart();
}

template <std::size_t DigestBytes>
StreamingSha<DigestBytes>::~StreamingSha() = default;

template <std::size_t DigestBytes>
bool StreamingSha<DigestBytes>::restart() {
  const EVP_MD* md = fetched_digest<DigestBytes>();
  ok_ = context_ && md != nullptr && EVP_DigestInit_ex(context_.get(), md, nullptr) == 1;
  return ok_;
}

template <std::size_t DigestBytes>
bool StreamingSha<DigestBytes>::update(std::span<const std::uint8_t> bytes) {
  // An empty piece leaves the digest unchanged, and its data pointer may be null.
  if (ok_ && !bytes.empty()) ok_ = EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) == 1;
  return ok_;
}

template <std::size_t DigestBytes>
std::optional<typename StreamingSha<DigestBytes>::Digest> StreamingSha<DigestBytes>::finish() {
  if (!ok_) return std::nullopt;
  // Cleared before finalising, because a finalised context takes no more input until it is
  // initialised again.
  ok_ = false;
  Digest value{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_.get(), value.data(), &length) != 1 || length != value.size()) return std::nullopt;
  return value;
}

template <std::size_t DigestBytes>
std::optional<std::string> StreamingSha<DigestBytes>::finish_hex() {
  auto value = finish();
  if (!value) return std::nullopt;
  return to_lower_hex(*value);
}

template class StreamingSha<32>;
template class StreamingSha<64>;

}  // namespace bw
