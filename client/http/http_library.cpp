#include "client/http/http_library.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/heap/wiping_free.h"

namespace bw {
namespace {

// Set once libcurl has allocated through these callbacks.
std::atomic<bool> callbacks_used{false};

void* wiping_curl_malloc(std::size_t size) {
  callbacks_used.store(true, std::memory_order_relaxed);
  return std::malloc(size);
}
void wiping_curl_free(void* block) { wipe_and_free(block); }
void* wiping_curl_realloc(void* block, std::size_t size) {
  callbacks_used.store(true, std::memory_order_relaxed);
  return wiping_realloc(block, size);
}
char* wiping_curl_strdup(const char* text) {
  callbacks_used.store(true, std::memory_order_relaxed);
  return ::strdup(text);
}
void* wiping_curl_calloc(std::size_t count, std::size_t size) {
  callbacks_used.store(true, std::memory_order_relaxed);
  return std::calloc(count, size);
}

// curl_global_init_mem answers CURLE_OK without installing anything when
// libcurl was started before; an allocation made through libcurl shows
// whether these callbacks are the ones in use.
bool callbacks_in_use() {
  callbacks_used.store(false, std::memory_order_relaxed);
  char* escaped = curl_easy_escape(nullptr, "probe", 5);
  if (escaped == nullptr) return false;
  ::curl_free(escaped);
  return callbacks_used.load(std::memory_order_relaxed);
}

}  // namespace

bool start_http_library() noexcept {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    started = curl_global_init_mem(CURL_GLOBAL_DEFAULT, &wiping_curl_malloc, &wiping_curl_free,
                                   &wiping_curl_realloc, &wiping_curl_strdup,
                                   &wiping_curl_calloc) == CURLE_OK &&
              callbacks_in_use();
  });
  return started;
}

}  // namespace bw
