#include "core/util/sha.h"

#include <openssl/sha.h>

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

std::string sha256_hex(std::string_view bytes) { return to_lower_hex(sha256(bytes)); }

}  // namespace bw
