/*
 * Scans heap memory for registered byte strings just before it is released, by defining the
 * program's free and realloc. Both hand the block, or the tail a shrink gives up, to one search,
 * which acts only on a thread that has switched it on. Needles and hits sit in fixed static arrays
 * with atomic counters, so recording them needs no heap. Add needles first, then search, then read
 * the counts and the report.
 */
#include "testing/freed_search/freed_block_search.h"

#include <execinfo.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "testing/sanitizer_build.h"

namespace bw::testing::freed_search {
namespace {

// The searched texts live in static storage: the search itself keeps no
// heap copy of them.
struct Needle {
  char bytes[kMaxNeedleBytes];
  // The length is stored because a needle may contain zero bytes, as the UTF-16 forms do.
  std::size_t size;
};
Needle g_needles[kMaxNeedles];
// `g_reserved` hands out slots to writers, while `g_published` tells readers how many leading
// slots are completely written.
std::atomic<std::size_t> g_reserved{0};
std::atomic<std::size_t> g_published{0};

constexpr std::size_t kMaxTraces = 6;
constexpr int kFrames = 32;
struct Hit {
  void* frames[kFrames];
  int depth;
  std::size_t needle;
  std::size_t block_size;
};
Hit g_traces[kMaxTraces];
// Counts every hit, though only the first kMaxTraces keep a trace.
std::atomic<std::size_t> g_hits{0};
std::atomic<std::size_t> g_searched{0};

thread_local bool t_searching = false;
// Set while a search runs, so a free made inside it, for instance by the backtrace, does not start
// another.
thread_local bool t_inside = false;

// The UTF-16 (little-endian) bytes of an ASCII text, in static storage.
bool add_as_utf16(std::string_view text) {
  char wide[kMaxNeedleBytes];
  // At most 256 characters fit, as each takes two bytes of the 512.
  if (text.size() * 2 > sizeof wide) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    wide[2 * i] = text[i];
    wide[2 * i + 1] = '\0';
  }
  return add_needle(std::string_view(wide, text.size() * 2));
}

}  // namespace

// Unused where a sanitizer owns the heap and nothing is replaced.
[[maybe_unused]] static void search(const void* block, std::size_t size) {
  // A size of 0 is normal here: realloc to exactly the size already held has no tail.
  if (!t_searching || t_inside || block == nullptr || size == 0) return;
  t_inside = true;
  g_searched.fetch_add(1, std::memory_order_relaxed);
  const std::size_t count = g_published.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < count; ++i) {
    if (::memmem(block, size, g_needles[i].bytes, g_needles[i].size) == nullptr) continue;
    const std::size_t n = g_hits.fetch_add(1);
    if (n < kMaxTraces) {
      g_traces[n].depth = ::backtrace(g_traces[n].frames, kFrames);
      g_traces[n].needle = i;
      g_traces[n].block_size = size;
    }
    // One block counts as one hit, however many needles it holds.
    break;
  }
  t_inside = false;
}

bool heap_is_searched() {
#ifdef BW_SANITIZER_OWNS_HEAP
  return false;
#else
  return true;
#endif
}

void reset_needles() {
  g_reserved = 0;
  g_published = 0;
}

bool add_needle(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxNeedleBytes) return false;
  const std::size_t slot = g_reserved.fetch_add(1);
  // The counter keeps rising past the limit, but a refused slot is not published, so readers stay
  // inside the array.
  if (slot >= kMaxNeedles) return false;
  std::memcpy(g_needles[slot].bytes, bytes.data(), bytes.size());
  g_needles[slot].size = bytes.size();
  // Slots are published in order, so a reader sees only whole needles.
  std::size_t expected = slot;
  // Waits for the earlier slots: the writer of slot 1 loops until the count is 1, then makes it 2.
  // A failed exchange overwrites `expected`, hence the reset.
  while (!g_published.compare_exchange_weak(expected, slot + 1, std::memory_order_release)) {
    expected = slot;
  }
  return true;
}

bool add_text_and_windows(std::string_view text) {
  bool all = add_needle(text) && add_as_utf16(text);
  for (std::size_t at = 0; at + kWindowBytes <= text.size(); ++at) {
    // The add comes before `&& all`, so one refusal does not stop the later windows. A text of 20
    // characters takes 26 slots: two whole forms, 9 byte windows and 15 UTF-16 windows.
    all = add_needle(text.substr(at, kWindowBytes)) && all;
  }
  // A window of kWindowBytes of the UTF-16 form: half as many characters.
  for (std::size_t at = 0; at + kWindowBytes / 2 <= text.size(); ++at) {
    all = add_as_utf16(text.substr(at, kWindowBytes / 2)) && all;
  }
  return all;
}

std::size_t needle_count() { return std::min(g_published.load(), kMaxNeedles); }

SearchThisThread::SearchThisThread() {
  // The counts are shared by the whole program and only the switch is per thread, so a second
  // searcher resets the first one's counts.
  g_hits = 0;
  g_searched = 0;
  t_searching = true;
}

SearchThisThread::~SearchThisThread() { t_searching = false; }

std::size_t hits() { return g_hits.load(); }
std::size_t searched() { return g_searched.load(); }

std::string hit_report() {
  std::string report = std::to_string(g_hits.load()) + " freed blocks held a secret:\n";
  // With 9 hits the first line says 9 and 6 traces follow.
  const std::size_t shown = std::min<std::size_t>(g_hits.load(), kMaxTraces);
  for (std::size_t i = 0; i < shown; ++i) {
    report += "block of " + std::to_string(g_traces[i].block_size) + " bytes held needle " +
              std::to_string(g_traces[i].needle) + ", freed at:\n";
    char** names = ::backtrace_symbols(g_traces[i].frames, g_traces[i].depth);
    for (int f = 0; names != nullptr && f < g_traces[i].depth; ++f) report += std::string("  ") + names[f] + "\n";
    std::free(names);
  }
  return report;
}

void free_plain_copy(std::string_view bytes, std::size_t offset) {
  void* block = std::malloc(bytes.size() + offset);
  if (block == nullptr) std::abort();
  // Clears the whole usable block, so an old copy left in reused memory cannot cause the hit in
  // place of this one.
  std::memset(block, 0, ::malloc_usable_size(block));
  std::memcpy(static_cast<char*>(block) + offset, bytes.data(), bytes.size());
  std::free(block);
}

void prime_backtraces() {
  void* frames[4];
  (void)::backtrace(frames, 4);
}

}  // namespace bw::testing::freed_search

#ifndef BW_SANITIZER_OWNS_HEAP
extern "C" {
void* __libc_malloc(std::size_t size);
void __libc_free(void* block);

void free(void* block) noexcept {
  // The usable size may exceed what was asked for, so the slack at the end is searched too.
  if (block != nullptr) bw::testing::freed_search::search(block, ::malloc_usable_size(block));
  __libc_free(block);
}

void* realloc(void* block, std::size_t size) noexcept {
  if (block == nullptr) return __libc_malloc(size);
  if (size == 0) {
    free(block);
    return nullptr;
  }
  const std::size_t held = ::malloc_usable_size(block);
  if (size <= held) {
    // If 104 bytes are held and 40 are wanted, bytes 40 to 103 are searched.
    bw::testing::freed_search::search(static_cast<char*>(block) + size, held - size);
    return block;
  }
  void* grown = __libc_malloc(size);
  // As C requires, the old block stays valid when growing fails.
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, block, held);
  // This is the free above, so the old block is searched before it goes.
  free(block);
  return grown;
}
}  // extern "C"
#endif
