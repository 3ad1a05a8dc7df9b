/*
 * Runs one request on the agent's easy handle and works out how it ended. perform_exchange keeps
 * an ExchangeState on its stack and gives libcurl a pointer to it. on_header collects the head
 * there, asks the plan about the body and sets the limit, which on_body then enforces. A callback
 * ends the transfer by returning a count other than the one it was given. libcurl's code does not
 * say why that happened, so flags in the state record the reason and perform_exchange reads them
 * afterwards.
 */
#include "client/http/http_exchange.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "core/util/ascii.h"

namespace bw {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Removes one LF and then one CR, in that order, so "Age: 5\r\n" becomes "Age: 5" and a line ended
// by LF alone also works.
std::string_view strip_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Lives for one perform_exchange call. `limit` means something only after the plan has answered.
struct ExchangeState {
  const std::function<BodyPlan(const HttpHead&)>* plan = nullptr;
  HttpHead head;
  std::size_t head_bytes = 0;
  bool status_seen = false;
  bool head_complete = false;
  bool head_too_large = false;
  bool stopped = false;
  bool over_limit = false;
  std::size_t limit = 0;
  std::size_t trailer_bytes = 0;
  // Points into `head`, at the field the latest header line went to. It is null after a line that
  // is not kept, so that line's continuations are dropped too.
  std::optional<std::string>* last_field = nullptr;  // for folded lines
  SecretBytes body;
};

// Two lines "Age: 1" and "Age: 2" give "1, 2". A repeated content-length joined this way is no
// longer plain digits, so parse_content_length yields nothing for it.
void add_field(std::optional<std::string>& field, std::string_view value) {
  if (field) {
    field->append(", ");
    field->append(value);
  } else {
    field.emplace(value);
  }
}

std::optional<std::string>* field_for(HttpHead& head, std::string_view name) {
  if (equals_ignoring_case(name, "retry-after")) return &head.retry_after;
  if (equals_ignoring_case(name, "content-type")) return &head.content_type;
  if (equals_ignoring_case(name, "content-encoding")) return &head.content_encoding;
  if (equals_ignoring_case(name, "content-length")) return &head.content_length;
  if (equals_ignoring_case(name, "age")) return &head.age;
  return nullptr;
}

// libcurl hands every head line here, interim (1xx) heads and trailers too.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& st = *static_cast<ExchangeState*>(user);
  const std::size_t n = size * count;
  const std::string_view raw(data, n);
  if (st.head_complete) {
    // Trailers of a chunked body: bounded like a head.
    st.trailer_bytes += n;
    // Trailers are counted but not stored. Going over the bound ends the exchange as BodyFailed,
    // because the head was already complete.
    return st.trailer_bytes > kMaxResponseHeadBytes ? 0 : n;
  }
  const std::string_view line = strip_line_end(raw);
  const std::uint16_t status = parse_status_line(line);
  if (status != 0) {
    // A new response begins (after any interim one). Its fields start afresh
    // but its bytes count on from the interim heads before it, so a stream
    // of 1xx heads runs into the same limit as one long head.
    st.head = HttpHead{};
    st.head.status = status;
    st.status_seen = true;
    st.last_field = nullptr;
  }
  st.head_bytes += n;
  // The count includes line ends: 8192 bytes pass, one more ends the call.
  if (st.head_bytes > kMaxResponseHeadBytes) {
    st.head_too_large = true;
    return 0;
  }
  if (!st.status_seen) return n;
  if (line.empty()) {
    if (st.head.status < 200) {
      st.status_seen = false;  // the interim response ended; wait for the next
      return n;
    }
    // Set before the plan is asked, because from here on each further header line counts as a
    // trailer.
    st.head_complete = true;
    const BodyPlan plan = (*st.plan)(st.head);
    if (!plan.read) {
      st.stopped = true;
      return 0;
    }
    st.limit = plan.limit;
    // Only a hint for the first allocation, capped by the limit: a declared 5000000 with a limit
    // of 65536 reserves 65536. on_body still counts what really arrives.
    if (const auto declared = parse_content_length(st.head.content_length.value_or(""))) {
      st.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*declared, st.limit)));
    }
    return n;
  }
  if (status != 0) return n;
  // front() needs a non-empty line; the empty one has returned above.
  if (is_blank(line.front())) {
    // An obsolete folded continuation of the previous field.
    if (st.last_field != nullptr && *st.last_field) {
      (*st.last_field)->push_back(' ');
      (*st.last_field)->append(trim_blanks(line));
    }
    return n;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    st.last_field = nullptr;
    return n;
  }
  // The name is taken up to the colon untrimmed, so "Age : 5" matches no kept field.
  st.last_field = field_for(st.head, line.substr(0, colon));
  if (st.last_field != nullptr) add_field(*st.last_field, trim_blanks(line.substr(colon + 1)));
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& st = *static_cast<ExchangeState*>(user);
  const std::size_t n = size * count;
  if (!st.head_complete || st.stopped) return 0;
  // Written as a subtraction so that it cannot overflow; the body never grows past the limit, so
  // it cannot wrap either. With limit 10 and 8 bytes held, a chunk of 2 fits, while one of 3 is
  // dropped whole and ends the exchange.
  if (n > st.limit - st.body.size()) {
    st.over_limit = true;
    return 0;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  st.body.insert(st.body.end(), bytes, bytes + n);
  return n;
}

// A non-zero return makes libcurl abort the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

// Owns the list. When an append fails the earlier list is still valid, so it is kept for the
// destructor, and `failed` lets the caller check once after the last add.
struct HeaderList {
  curl_slist* list = nullptr;
  bool failed = false;
  ~HeaderList() {
    if (list != nullptr) curl_slist_free_all(list);
  }
  void add(const char* line) {
    curl_slist* grown = curl_slist_append(list, line);
    if (grown == nullptr) {
      failed = true;
      return;
    }
    list = grown;
  }
};

}  // namespace

bool has_control_bytes(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

std::uint16_t parse_status_line(std::string_view line) {
  if (line.substr(0, 5) != "HTTP/") return 0;
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  // Exactly three digits: an unsigned read takes no sign.
  std::uint16_t status = 0;
  const char* first = line.data() + space + 1;
  // For "HTTP/2 200" the space is at index 6 and the digits are read from 7 to 9. "HTTP/1.1 2000"
  // is refused below, since a space or the end must follow the third digit.
  const auto read = std::from_chars(first, first + 3, status);
  if (read.ec != std::errc{} || read.ptr != first + 3) return 0;
  if (line.size() > space + 4 && line[space + 4] != ' ') return 0;
  return status;
}

ExchangeResult perform_exchange(HttpAgent& agent, const HttpRequest& request,
                                const std::function<BodyPlan(const HttpHead&)>& plan) {
  ExchangeResult result;
  CURL* easy = static_cast<CURL*>(agent.easy_handle());
  // The early returns leave the default result: NoHead, with an empty head and body.
  if (easy == nullptr || has_control_bytes(request.url)) return result;
  if (request.cancel != nullptr && request.cancel->load()) return result;

  // The header lines hold the API key and the signature: each is made
  // NUL-terminated in wiping storage for libcurl, whose own copy is freed
  // through the wiping allocator it was started with.
  HeaderList headers;
  for (std::string_view header : request.headers) {
    if (has_control_bytes(header)) return result;
    // A temporary is enough, since curl_slist_append copies the text.
    const SecretText line(header);
    headers.add(line.view().data());  // the string's storage ends in a NUL
  }
  // No "Expect: 100-continue" whatever libcurl's size threshold is.
  headers.add("Expect:");
  if (headers.failed) return result;

  ExchangeState st;
  st.plan = &plan;
  const SecretText url(request.url);
  bool ok = true;
  // One failed option keeps `ok` false, so the transfer is not started with settings partly
  // applied.
  auto set = [&](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(curl_easy_setopt(easy, CURLOPT_URL, url.view().data()));
  set(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list));
  // The handle keeps its options between calls, so both branches set the method; otherwise a GET
  // after a POST would still be a POST.
  if (request.post) {
    // Never a null pointer: libcurl would then read the body from stdin.
    static const char kEmpty[] = "";
    const void* data = request.body.empty() ? static_cast<const void*>(kEmpty)
                                            : static_cast<const void*>(request.body.data());
    set(curl_easy_setopt(easy, CURLOPT_POST, 1L));
    set(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, data));
    set(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size())));
  } else {
    set(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
  }
  set(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header));
  set(curl_easy_setopt(easy, CURLOPT_HEADERDATA, &st));
  set(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body));
  set(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &st));
  if (request.cancel != nullptr) {
    set(curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress));
    set(curl_easy_setopt(easy, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(request.cancel)));
    set(curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L));
  }
  CURLcode code = CURLE_FAILED_INIT;
  if (ok) code = curl_easy_perform(easy);
  // Nothing of this request may outlive the call inside the handle.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
  // `st` is on this stack while the handle lives on in the agent, so these pointers are cleared
  // even when nothing was sent.
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, nullptr);
  if (!ok) return result;

  result.head = std::move(st.head);
  // The two flags are tested before head_complete, which is also true in both cases; otherwise a
  // chosen stop would be reported as BodyFailed.
  if (st.stopped) {
    result.end = ExchangeEnd::Stopped;
  } else if (st.over_limit) {
    result.end = ExchangeEnd::BodyOverLimit;
  } else if (st.head_complete) {
    result.end = code == CURLE_OK ? ExchangeEnd::BodyComplete : ExchangeEnd::BodyFailed;
    // A partial body is not handed out; it goes with `st`.
    if (code == CURLE_OK) result.body = std::move(st.body);
  } else if (st.status_seen && !st.head_too_large && code == CURLE_WEIRD_SERVER_REPLY) {
    result.end = ExchangeEnd::MalformedHead;
  } else {
    // Also reached by a cancel before the final head, whose `head` may then be partly filled.
    result.end = ExchangeEnd::NoHead;
  }
  return result;
}

bool is_visible_ascii(std::string_view value) {
  // Bytes from 0x80 up fail whether char is signed (negative) or unsigned (above 0x7E). An empty
  // value passes.
  return std::all_of(value.begin(), value.end(),
                     [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

bool is_identity_encoding(std::string_view value) {
  return equals_ignoring_case(value, "identity");
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  return ascii_digits_value(value);
}

bool is_json_content_type(std::string_view value) {
  if (!is_visible_ascii(value)) return false;
  // "application/json; charset=utf-8" is cut at the semicolon and matches. Without one, find gives
  // npos and substr takes the whole value.
  return equals_ignoring_case(trim_blanks(value.substr(0, value.find(';'))), "application/json");
}

}  // namespace bw
