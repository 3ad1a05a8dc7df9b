/*
 * Turns a public page request into a parsed page or a typed failure. fetch_public_page drives the
 * path: build_public_market_url refuses a bad request before anything is sent, the head callback
 * of perform_exchange decides whether the body is wanted, and parse_public_page sees only a
 * complete body. The request's kind picks the URL, accept type, body limit and parser, so these
 * must change together. The two clock helpers at the end stand apart from this path.
 */
#include "client/public_pages/public_page_fetch.h"

#include <array>
#include <ctime>

#include "client/http/http_exchange.h"
#include "client/http/retry_after.h"
#include "client/public_pages/rental_history_reader.h"
#include "core/protocol/value_formats.h"
#include "core/util/ascii.h"

namespace bw {
namespace {

// The commas are written as %2C because the list goes into the query as it stands.
constexpr std::string_view kUsRegionList =
    "us-east%2Cus-central%2Cus-south%2Cus-tx%2Cus-west%2Cus-nw";

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

Err<PublicFetchError> failure(PublicFetchErrorKind kind, std::uint64_t retry_seconds = 0,
                              PageParseError parse_error = PageParseError::Structure) {
  return Err{PublicFetchError{kind, retry_seconds, parse_error}};
}

// Passed to BW_TRY_AS to carry a parse error into a fetch error. It serves both a refused request
// and a refused body, so SchemaRejected can also mean that nothing was sent.
Err<PublicFetchError> schema_rejected(PageParseError parse_error) {
  return failure(PublicFetchErrorKind::SchemaRejected, 0, parse_error);
}

std::uint64_t retry_delay(const HttpHead& head, const Clock& clock) {
  if (!head.retry_after || !is_visible_ascii(*head.retry_after)) return kDefaultPublicRetrySeconds;
  const std::uint64_t seconds = parse_retry_after(*head.retry_after, clock.now_unix_seconds());
  // A zero delay is replaced by the default, just like a header that is absent or unreadable.
  return seconds == 0 ? kDefaultPublicRetrySeconds : seconds;
}

// The status's own verdict, or nothing for a 200.
std::optional<PublicFetchError> judge_status(const HttpHead& head, const Clock& clock) {
  // Only this verdict carries a delay; the others leave the retry seconds at their default.
  if (head.status == 429) {
    return PublicFetchError{PublicFetchErrorKind::RateLimited, retry_delay(head, clock)};
  }
  if (head.status >= 300 && head.status <= 399) {
    return PublicFetchError{PublicFetchErrorKind::RedirectRejected};
  }
  // Other success codes count as failures too: a 204 is Unavailable.
  if (head.status != 200) return PublicFetchError{PublicFetchErrorKind::Unavailable};
  return std::nullopt;
}

bool head_fits(const HttpHead& head, PublicRequestKind kind) {
  if (!head.content_type || !is_visible_ascii(*head.content_type)) return false;
  const std::string_view type = *head.content_type;
  // Parameters are cut off before comparing, so "text/html; charset=utf-8" passes as "text/html".
  // Without a ';' find gives npos and the whole value is compared.
  if (!equals_ignoring_case(trim_blanks(type.substr(0, type.find(';'))),
                            public_accept_type(kind))) {
    return false;
  }
  // The request asks for identity, so a body declared with another encoding is not accepted for
  // parsing.
  return !head.content_encoding || *head.content_encoding == "identity";
}

}  // namespace

std::optional<PageParseError> check_public_request(const PublicRequest& request) {
  if (const auto* list = std::get_if<ListPageRequest>(&request)) {
    if (list->page < 1 || list->page > kMaxRigListPage) return PageParseError::Limit;
  } else if (const auto* history = std::get_if<RentalHistoryRequest>(&request)) {
    // The start must fall on a window boundary as well as within the limit. A market request has
    // nothing to check and passes.
    if (history->start > kMaxRentalHistoryStart || history->start % kRentalHistoryWindow != 0) {
      return PageParseError::Limit;
    }
    // The id goes into the URL without escaping, so it has to be plain decimal.
    if (!is_decimal_id(history->rig_id)) return PageParseError::Limit;
  }
  return std::nullopt;
}

PageResult<std::string> build_public_market_url(std::string_view origin,
                                                const PublicRequest& request) {
  if (auto refused = check_public_request(request)) return Err{*refused};
  std::string url(origin);
  if (const auto* market = std::get_if<MarketPageRequest>(&request)) {
    url += "/rigs/sha256/";
    url += market_currency_lower(market->currency);
  } else if (const auto* list = std::get_if<ListPageRequest>(&request)) {
    url += "/ajax/list?ajax=true&currency=";
    url += market_currency_upper(list->currency);
    url += "&type=sha256&regionlist=";
    // The list and the mode below belong together: the listed regions with "incl", or an empty
    // list with "excl", which names no region to leave out.
    url += list->us_regions_only ? kUsRegionList : "";
    url += "&incexcl=";
    url += list->us_regions_only ? "incl" : "excl";
    url +=
        "&showoff=no&showrented=no&is_live=no&min_rpi=70&max_rpi=1000&min_hash=&max_hash="
        "&hash_type=ph&min_cost=&max_cost=&order=default&orderdir=&page=";
    url += std::to_string(list->page);
    url += "&rent_hours=&xnonce=all&rent_canpay=no";
  } else {
    const auto& history = std::get<RentalHistoryRequest>(request);
    url += "/ajax/rentalhistory?ajax=true&new=true&method=rig&rigid=";
    url += history.rig_id;  // a decimal id, checked above
    url += "&draw=1&start=";
    url += std::to_string(history.start);
    url += "&length=25";
  }
  return url;
}

std::string_view public_accept_type(PublicRequestKind kind) {
  return kind == PublicRequestKind::RentalHistory ? "application/json" : "text/html";
}

std::size_t public_body_limit(PublicRequestKind kind) {
  return kind == PublicRequestKind::RentalHistory ? kMaxRentalHistoryBytes : kMaxPublicHtmlBytes;
}

PageResult<PublicPage> parse_public_page(const PublicRequest& request, std::string_view body) {
  if (const auto* market = std::get_if<MarketPageRequest>(&request)) {
    BW_TRY(auto summary, parse_market_cards(body, market->currency));
    return PublicPage{std::move(summary)};
  }
  if (const auto* list = std::get_if<ListPageRequest>(&request)) {
    BW_TRY(auto page, parse_rig_list_page(body, list->currency, list->page));
    if (list->us_regions_only) {
      for (const auto& row : page.rows) {
        // One row with an unknown region refuses the whole page, not just that row.
        if (!is_known_region_code(row.region)) return Err{PageParseError::Structure};
      }
    }
    return PublicPage{std::move(page)};
  }
  const auto& history = std::get<RentalHistoryRequest>(request);
  BW_TRY(auto page, parse_rental_history(body, history.rig_id, history.start));
  return PublicPage{std::move(page)};
}

PublicFetchResult fetch_public_page(HttpAgent& agent, std::string_view origin, const Clock& clock,
                                    const PublicRequest& request) {
  BW_TRY_AS(schema_rejected, auto url, build_public_market_url(origin, request));
  const PublicRequestKind kind = kind_of(request);
  // Kept in a named string because headers stores views, and a view of a temporary would dangle by
  // the time of the exchange.
  const std::string accept = "Accept: " + std::string(public_accept_type(kind));
  const std::array<std::string_view, 2> headers = {accept, "Accept-Encoding: identity"};
  HttpRequest http;
  http.url = url;
  http.headers = headers;

  // Declared outside the callback, which fills it by reference, so that the switch can read it
  // after the exchange.
  std::optional<PublicFetchError> verdict;
  ExchangeResult exchange = perform_exchange(agent, http, [&](const HttpHead& head) {
    verdict = judge_status(head, clock);
    // The status is judged first, so a 429 with an unexpected content type is still RateLimited
    // and not InvalidResponse.
    if (!verdict && !head_fits(head, kind)) {
      verdict = PublicFetchError{PublicFetchErrorKind::InvalidResponse};
    }
    return BodyPlan{!verdict.has_value(), public_body_limit(kind)};
  });

  switch (exchange.end) {
    case ExchangeEnd::NoHead:
      return failure(PublicFetchErrorKind::Unavailable);
    case ExchangeEnd::MalformedHead:
      // A head libcurl could not read: the status still decides, and a 200
      // with an unreadable field is an invalid response.
      if (auto by_status = judge_status(exchange.head, clock)) return Err{*by_status};
      return failure(PublicFetchErrorKind::InvalidResponse);
    case ExchangeEnd::Stopped:
      // The callback declines the body only after setting verdict; the dereference relies on
      // Stopped meaning just that.
      return Err{*verdict};
    case ExchangeEnd::BodyOverLimit:
      return failure(PublicFetchErrorKind::InvalidResponse);
    case ExchangeEnd::BodyFailed:
      return failure(PublicFetchErrorKind::Unavailable);
    case ExchangeEnd::BodyComplete:
      break;
  }
  const auto& bytes = exchange.body;
  BW_TRY_AS(schema_rejected, auto page,
            parse_public_page(request, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  return page;
}

std::optional<std::uint64_t> unix_seconds_of(std::int64_t nanoseconds) {
  // A negative value cast to the unsigned type would wrap to a huge time, so it gives nothing
  // instead. The division drops the fraction: 1'999'999'999 becomes 1.
  if (nanoseconds < 0) return std::nullopt;
  return static_cast<std::uint64_t>(nanoseconds / 1'000'000'000);
}

std::optional<std::uint64_t> read_unix_clock() {
  timespec now{};
  // A failed read and a clock set before 1970 both give nothing.
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(now.tv_sec);
}

}  // namespace bw
