#include "core/util/secret_bytes.h"

#include <sodium.h>

namespace bw {

void secure_wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) sodium_memzero(data, size);
}

}  // namespace bw
