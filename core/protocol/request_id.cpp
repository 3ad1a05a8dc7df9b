#include "core/protocol/request_id.h"

#include <array>
#include <cstdint>

#include "core/util/base64.h"
#include "core/util/secret_bytes.h"

namespace bw {

std::optional<std::string> draw_request_id(RandomSource& random) {
  std::array<std::uint8_t, kRequestIdRandomBytes> bytes{};
  std::optional<std::string> id;
  if (random.fill(bytes)) id = base64url_encode(bytes);
  secure_wipe(bytes.data(), bytes.size());
  return id;
}

}  // namespace bw
