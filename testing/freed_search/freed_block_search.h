#pragma once
// A search of freed heap blocks for secrets, for the test programs that
// prove no freed block keeps one. Linking freed_block_search.cpp replaces
// the program's free and realloc (glibc's own are reached through
// __libc_free and __libc_malloc): every block freed on a thread that
// searches is scanned for the needles before it goes back to the C library.
// A block that moves in realloc is searched as it is freed; one that shrinks
// keeps its place, and the tail glibc would have freed is searched.
//
// The application's wiping operator delete gives every block back through
// free, so its blocks are searched as well; Qt's own strings, libcurl's and
// OpenSSL's allocations end in free too.
//
// A sanitizer owns malloc and free, so under AddressSanitizer or
// ThreadSanitizer nothing is replaced and `heap_is_searched()` is false.

#include <cstddef>
#include <string>
#include <string_view>

namespace bw::testing::freed_search {

inline constexpr std::size_t kMaxNeedles = 512;
inline constexpr std::size_t kMaxNeedleBytes = 512;
// A window this long of a random key or secret occurs nowhere else by
// chance, and a copy of that many bytes of it is a copy worth finding.
inline constexpr std::size_t kWindowBytes = 12;

// False when a sanitizer owns the heap and nothing is searched.
bool heap_is_searched();

// Drops every needle; call before any thread searches.
void reset_needles();
// Adds one needle; false when it is empty, longer than kMaxNeedleBytes or
// finds no free slot, and then it is not searched for. Any thread may add.
bool add_needle(std::string_view bytes);
// Adds the text whole and every kWindowBytes window of it, each as its
// bytes and as UTF-16 (how Qt holds a typed text); true when every one was
// accepted.
bool add_text_and_windows(std::string_view text);
std::size_t needle_count();

// Searches the frees of the thread that makes it while it lives; the hit
// and searched counts start again at 0.
class SearchThisThread {
 public:
  SearchThisThread();
  ~SearchThisThread();
  SearchThisThread(const SearchThisThread&) = delete;
  SearchThisThread& operator=(const SearchThisThread&) = delete;
};

std::size_t hits();
std::size_t searched();
// The hits' block sizes, needles and backtraces.
std::string hit_report();

// Frees, unwiped, a block that holds `bytes` at `offset` among zeros: the
// stray copy a search must find. (Here, out of the caller's sight, so that
// the compiler cannot drop the block as unused.)
void free_plain_copy(std::string_view bytes, std::size_t offset = 0);

// The first backtrace loads the unwinder, which allocates: a program calls
// this once before it searches, so that never happens inside a free.
void prime_backtraces();

}  // namespace bw::testing::freed_search
