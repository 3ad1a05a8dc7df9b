// The program's replacement of the global operator delete: every block
// handed back through it is overwritten with zeros first.
//
// Why process-wide and not per buffer: our own secret buffers already wipe
// themselves (SecretText, SecretBytes), but the JSON library's lexer copies
// every token it reads into its own std::string and std::vector
// (`token_buffer`, `token_string`), grows them by reallocating and frees
// them without wiping, and so does any std::string a library makes of a
// header or a reply. Those copies hold the API key and secret when a
// credential document is read, and the key and signature when a marketplace
// reply echoes them. No caller can reach them; the allocator sees them all.
// The cost is one memset per freed block (see the JSON benchmarks run with
// and without this file).
//
// Linked into the application only, as its own object (never from a static
// library, where it would replace delete wherever the archive is searched).
// Sanitizer builds keep their runtime's operator delete.

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BW_RUNTIME_OWNS_DELETE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BW_RUNTIME_OWNS_DELETE 1
#endif
#endif

#ifndef BW_RUNTIME_OWNS_DELETE

namespace {

void wipe_block(void* block, std::size_t size) noexcept {
  if (block != nullptr && size != 0) ::explicit_bzero(block, size);
}

void release(void* block) noexcept {
  if (block == nullptr) return;
  // An unsized delete: the block's usable size is what it may hold.
  wipe_block(block, ::malloc_usable_size(block));
  std::free(block);
}

void release_sized(void* block, std::size_t size) noexcept {
  if (block == nullptr) return;
  // Only the `size` bytes asked for were ever written.
  wipe_block(block, size);
  std::free(block);
}

}  // namespace

// The default operator new takes memory from malloc (aligned_alloc for an
// over-aligned type), so free gives every block back.
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t size) noexcept { release_sized(block, size); }
void operator delete[](void* block, std::size_t size) noexcept { release_sized(block, size); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete(void* block, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::size_t size, std::align_val_t) noexcept {
  release_sized(block, size);
}
void operator delete[](void* block, std::size_t size, std::align_val_t) noexcept {
  release_sized(block, size);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  release(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  release(block);
}

#endif
