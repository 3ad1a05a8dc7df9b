#include "core/util/sha.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdlib>

#include "core/util/hex.h"

namespace bw {

Sha256 sha256(std::string_view bytes) {
  Sha256 out{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
  return out;
}

Sha512 sha512(std::string_view bytes) {
  Sha512 out{};
  SHA512(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
  return out;
}

Sha512 sha512_of_parts(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Sha512 out{};
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // SHA-512 over memory cannot fail short of allocation failure, which
  // leaves no key to return: end the process rather than hand out a wrong one.
  if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha512(), nullptr) != 1) std::abort();
  for (auto part : parts) {
    if (EVP_DigestUpdate(context, part.data(), part.size()) != 1) std::abort();
  }
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context, out.data(), &length) != 1 || length != out.size()) std::abort();
  EVP_MD_CTX_free(context);
  return out;
}

std::string sha256_hex(std::string_view bytes) { return to_lower_hex(sha256(bytes)); }

}  // namespace bw
