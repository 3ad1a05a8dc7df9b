#include "platform/heap/wiping_free.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace bw {

void wipe_and_free(void* block) noexcept {
  if (block == nullptr) return;
  // explicit_bzero is never elided as a store before free.
  ::explicit_bzero(block, ::malloc_usable_size(block));
  std::free(block);
}

void* wiping_realloc(void* block, std::size_t size) noexcept {
  if (block == nullptr) return std::malloc(size);
  if (size == 0) {
    wipe_and_free(block);
    return nullptr;
  }
  const std::size_t held = ::malloc_usable_size(block);
  if (size <= held) return block;
  void* grown = std::malloc(size);
  if (grown == nullptr) return nullptr;  // the old block stays valid, as realloc leaves it
  std::memcpy(grown, block, held);
  wipe_and_free(block);
  return grown;
}

}  // namespace bw
