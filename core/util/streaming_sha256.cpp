#include "core/util/streaming_sha256.h"

#include <openssl/evp.h>

#include <array>

#include "core/util/hex.h"

namespace bw {

void StreamingSha256::Free::operator()(evp_md_ctx_st* context) const noexcept { EVP_MD_CTX_free(context); }

StreamingSha256::StreamingSha256() : context_(EVP_MD_CTX_new()) {
  ok_ = context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1;
}

StreamingSha256::~StreamingSha256() = default;

bool StreamingSha256::update(std::span<const std::uint8_t> bytes) {
  if (ok_ && !bytes.empty()) ok_ = EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) == 1;
  return ok_;
}

std::optional<std::string> StreamingSha256::finish_hex() {
  if (!ok_) return std::nullopt;
  ok_ = false;
  std::array<std::uint8_t, 32> value{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_.get(), value.data(), &length) != 1 || length != value.size()) return std::nullopt;
  return to_lower_hex(value);
}

}  // namespace bw
