#include "client/http/http_library.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/heap/wiping_free.h"

namespace bw {
namespace {

void* curl_malloc(std::size_t size) { return std::malloc(size); }
void curl_free(void* block) { wipe_and_free(block); }
void* curl_realloc(void* block, std::size_t size) { return wiping_realloc(block, size); }
char* curl_strdup(const char* text) { return ::strdup(text); }
void* curl_calloc(std::size_t count, std::size_t size) { return std::calloc(count, size); }

}  // namespace

bool start_http_library() noexcept {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    started = curl_global_init_mem(CURL_GLOBAL_DEFAULT, &curl_malloc, &curl_free, &curl_realloc,
                                   &curl_strdup, &curl_calloc) == CURLE_OK;
  });
  return started;
}

}  // namespace bw
