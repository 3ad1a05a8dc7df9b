#pragma once
// Releasing C heap blocks wiped. Libraries that take allocator callbacks
// (libcurl) are given these, so the header lines, request buffers and
// strings they copy from our secrets are overwritten before the C library
// can hand the memory to anyone else. glibc's malloc_usable_size gives the
// size of a block, so the whole block is wiped, not only what was asked for.

#include <cstddef>

namespace bw {

// Overwrites the block's whole usable size with zeros, then frees it.
void wipe_and_free(void* block) noexcept;

// realloc whose old block, when it moves, is wiped before it is freed. A
// block that already holds `size` bytes is returned as it is (never shrunk
// in place, which would free its tail unwiped).
void* wiping_realloc(void* block, std::size_t size) noexcept;

}  // namespace bw
