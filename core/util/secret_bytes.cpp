#include "core/util/secret_bytes.h"

#include <sodium.h>

#include <atomic>

namespace bw {
namespace {
std::atomic<std::size_t> wiped_bytes{0};
}  // namespace

void secure_wipe(void* data, std::size_t size) noexcept {
  if (data == nullptr || size == 0) return;
  sodium_memzero(data, size);
  wiped_bytes.fetch_add(size, std::memory_order_relaxed);
}

std::size_t wiped_bytes_for_testing() noexcept { return wiped_bytes.load(std::memory_order_relaxed); }

void wipe_and_release(std::string& text) noexcept {
  // Growing to the capacity never reallocates, and makes the whole buffer
  // addressable for the wipe.
  text.resize(text.capacity());
  secure_wipe(text.data(), text.size());
  text.clear();
  std::string().swap(text);
}

}  // namespace bw
