#include "core/util/secret_bytes.h"

#include <sodium.h>

#include <atomic>

namespace bw {

std::atomic<std::size_t> WipeCounter::wiped_bytes_{0};

void secure_wipe(void* data, std::size_t size) noexcept {
  if (data == nullptr || size == 0) return;
  sodium_memzero(data, size);
  WipeCounter::wiped_bytes_.fetch_add(size, std::memory_order_relaxed);
}

void wipe_and_release(std::string& text) noexcept {
  // Growing to the capacity never reallocates, and makes the whole buffer
  // addressable for the wipe.
  text.resize(text.capacity());
  secure_wipe(text.data(), text.size());
  text.clear();
  std::string().swap(text);
}

}  // namespace bw
