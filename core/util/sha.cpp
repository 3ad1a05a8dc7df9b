#include "core/util/sha.h"

#include <openssl/evp.h>

#include <cstdlib>

#include "core/util/hex.h"

namespace bw {
namespace {

// Fetched once for the process: the legacy EVP_sha256()/SHA256() forms
// look the algorithm up in the provider store (under a lock) on every
// call, which costs more than hashing a short record. The fetched objects
// are immutable and shared by every thread; they are never freed.
const EVP_MD* fetched_sha256() {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  return md;
}

const EVP_MD* fetched_sha512() {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA2-512", nullptr);
  return md;
}

// SHA-2 over memory cannot fail short of allocation failure (or a missing
// default provider), which leaves no digest to return: end the process
// rather than hand out a wrong one.
template <class Digest>
Digest digest_of_parts(const EVP_MD* md, std::span<const std::span<const std::uint8_t>> parts) {
  Digest out{};
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (md == nullptr || context == nullptr || EVP_DigestInit_ex(context, md, nullptr) != 1) std::abort();
  for (auto part : parts) {
    if (EVP_DigestUpdate(context, part.data(), part.size()) != 1) std::abort();
  }
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context, out.data(), &length) != 1 || length != out.size()) std::abort();
  EVP_MD_CTX_free(context);
  return out;
}

}  // namespace

Sha256 sha256(std::string_view bytes) {
  const std::span<const std::uint8_t> one[] = {bytes_of(bytes)};
  return digest_of_parts<Sha256>(fetched_sha256(), one);
}

Sha512 sha512(std::string_view bytes) {
  const std::span<const std::uint8_t> one[] = {bytes_of(bytes)};
  return digest_of_parts<Sha512>(fetched_sha512(), one);
}

Sha512 sha512_of_parts(std::initializer_list<std::span<const std::uint8_t>> parts) {
  return digest_of_parts<Sha512>(fetched_sha512(), std::span(parts.begin(), parts.size()));
}

std::string sha256_hex(std::string_view bytes) { return to_lower_hex(sha256(bytes)); }

}  // namespace bw
