/*
 * Answers HTTPS requests on the loopback as a small in-memory marketplace: a signed JSON API under
 * one path prefix, and unsigned public HTML pages beside it. A request first reaches the hook,
 * then the public pages, then a scripted reply if one is queued for its path, then the signature
 * check, and last the lookup or write that builds the data. Tests fill rigs, rentals, currencies
 * and modes from outside while the server's handler reads them, so both sides take the same mutex.
 * Private helpers that touch this state take no lock themselves and count on the handler holding
 * it. Accepted nonces must rise, so the order of signed requests matters.
 */
#include "testing/fake_mrr/fake_mrr.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <charconv>

#include "core/listing/price_units.h"
#include "testing/public_pages.h"

namespace bw::testing {
namespace {

// The certificate is issued for this name and the URLs carry it, so the two must stay the same for
// a client's host name check to pass.
constexpr std::string_view kHost = "mrr.test";
constexpr std::string_view kPrefix = "/api/v2";

// Lower-case hex of the 20-byte SHA-1 MAC, 40 characters, compared as text with the request's
// signature header.
std::string hmac_sha1_hex(std::string_view key, std::string_view message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // An empty view may hold a null pointer, which HMAC can take as no key given; one static byte
  // with length 0 stands for the empty key.
  static const unsigned char kEmpty = 0;
  HMAC(EVP_sha1(), key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data()),
       static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), out, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // The high half of a byte comes first: 0xAF gives "a", then "f".
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[out[i] >> 4];
    hex += kHex[out[i] & 0x0F];
  }
  return hex;
}

// An id text as the JSON number MRR may write instead.
void number_id(Json& holder) {
  // Only a text id is turned, and it must be decimal digits, since std::stoull throws on text such
  // as "abc".
  if (!holder.is_object() || !holder.contains("id") || !holder["id"].is_string()) return;
  holder["id"] = std::stoull(holder["id"].get<std::string>());
}

// Refusals travel with HTTP status 200; a client has to read "success" and the message under
// "data" to notice them.
ScriptedReply refusal(std::string_view message) {
  return ScriptedReply::json(
      200, Json{{"success", false}, {"data", {{"message", std::string(message)}}}}.dump());
}

// An empty retry_after leaves the header out altogether, so a test can tell a missing Retry-After
// from one with a value.
HeaderList with_retry_after(const std::string& retry_after) {
  HeaderList headers = {{"Content-Type", "application/json"}};
  if (!retry_after.empty()) headers.emplace_back("Retry-After", retry_after);
  return headers;
}

// Cuts at semicolons and keeps empty parts: "7;8" gives "7" and "8", "7;" gives "7" and an empty
// id, and empty text gives one empty id.
std::vector<std::string> split_ids(std::string_view text) {
  std::vector<std::string> ids;
  std::size_t start = 0;
  while (start <= text.size()) {
    // With no further semicolon find returns npos, which min turns into the end of the text; start
    // then becomes size + 1 and ends the loop.
    const std::size_t end = std::min(text.find(';', start), text.size());
    ids.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return ids;
}

Json currency_list(const std::vector<std::pair<std::string, bool>>& list) {
  Json out = Json::array();
  for (const auto& [name, enabled] : list) out.push_back({{"name", name}, {"enabled", enabled}});
  return out;
}

// The value of `name` in a query text; empty when it is absent.
std::string_view query_value(std::string_view query, std::string_view name) {
  std::size_t at = 0;
  while (at < query.size()) {
    const std::size_t end = std::min(query.find('&', at), query.size());
    const std::string_view pair = query.substr(at, end - at);
    // The name must be followed directly by "=", so "start" does not match "starting=1". The first
    // match wins, nothing is percent-decoded, and "page=" reads the same as no page at all.
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=') {
      return pair.substr(name.size() + 1);
    }
    at = end + 1;
  }
  return {};
}

ScriptedReply html(std::string body) {
  return ScriptedReply::http(200, {{"Content-Type", "text/html; charset=utf-8"}}, body);
}

// A public list row of rig `id`: the account's own rig as its record lists
// it (its advertised rate and price moved to the list's PH), so that Market
// and the account side tell one story; a made-up listing otherwise.
std::string public_row(const std::string& id, const std::string& currency, const std::map<std::string, Json>& rigs) {
  RigRowSpec row;
  row.rig_id = id;
  row.currency = currency;
  const auto own = rigs.find(id);
  if (own != rigs.end() && own->second.is_object()) {
    const Json& rig = own->second;
    const Json advertised = rig.value("hashrate", Json::object()).value("advertised", Json::object());
    const Json price = rig.value("price", Json::object());
    const Json listed = price.value(currency, Json::object());
    // The record's rate and price are used when all four fields are text; otherwise the row keeps
    // the defaults of RigRowSpec.
    if (advertised.value("hash", Json()).is_string() && advertised.value("type", Json()).is_string() &&
        price.value("type", Json()).is_string() && listed.value("price", Json()).is_string()) {
      // The sample rig's 100.50 TH is 0.1005 PH, and its 0.0001 per TH is 0.1 per PH: the rate
      // shrinks by a thousand while the price grows by it.
      const auto rate = hashrate_in_unit(advertised["hash"].get<std::string>(), advertised["type"].get<std::string>(), "ph");
      const auto per_ph = price_in_unit(listed["price"].get<std::string>(), price["type"].get<std::string>(), "ph");
      if (rate && per_ph) {
        // Rate and price are set together or not at all, so a row does not pair one of the rig's
        // figures with a made-up one.
        row.hash_rate = *rate + "P";
        row.price = *per_ph;
      }
    }
    // The live rates of the row's title from the rig's own measured windows
    // (a window the record does not carry reads as the advertised rate).
    const Json measured = rig.value("hashrate", Json::object());
    std::string title = "Live Hash Rate";
    const char* separator = " ";
    // The sample rig measures just the 5-minute window, so its 15m and 30m entries repeat the
    // advertised rate.
    for (const auto& [window, shown] : {std::pair{"last_5min", "5m"}, {"last_15min", "15m"}, {"last_30min", "30m"}}) {
      Json reading = measured.value(window, Json::object());
      if (!reading.value("hash", Json()).is_string() || !reading.value("type", Json()).is_string()) reading = advertised;
      if (!reading.value("hash", Json()).is_string() || !reading.value("type", Json()).is_string()) {
        // With neither a measured nor an advertised rate to show, the row goes out without this
        // title rather than with a partial one; the same holds when a rate cannot be converted.
        return rig_row_html(row);
      }
      const auto in_ph = hashrate_in_unit(reading["hash"].get<std::string>(), reading["type"].get<std::string>(), "ph");
      if (!in_ph) return rig_row_html(row);
      title += separator + std::string(shown) + ": [" + *in_ph + "P]";
      separator = ", ";
    }
    row.title = title;
  }
  return rig_row_html(row);
}

// The public web site beside the API: every currency's SHA-256 market page
// and the first page of its rig list, listings 100 to 102 in each currency.
// Nothing else of the site is served.
std::optional<ScriptedReply> public_page(std::string_view target, const std::map<std::string, Json>& rigs) {
  constexpr std::string_view kMarket = "/rigs/sha256/";
  constexpr std::string_view kList = "/ajax/list?";
  if (target.substr(0, kMarket.size()) == kMarket) return html(market_page_html());
  // No value tells the handler to go on with the API, while the 404 below is a final answer for a
  // list page other than the first.
  if (target.substr(0, kList.size()) != kList) return std::nullopt;
  const std::string_view query = target.substr(kList.size());
  if (query_value(query, "page") != "1") return ScriptedReply::http(404, {{"Content-Type", "text/html"}}, "");
  RigListSpec list;
  // The line's "1-3 of 3" is fixed text and must be changed together with the ids listed below it.
  list.record_line = "Showing records 1-3 of 3 not including 0 rented";
  for (const char* id : {"100", "101", "102"}) {
    list.rows.push_back(public_row(id, std::string(query_value(query, "currency")), rigs));
  }
  return html(rig_list_html(list));
}

}  // namespace

FakeMrr::FakeMrr(const TestPki& pki, FakeMrrAccount account) : account_(std::move(account)) {
  // By default LTC is enabled on the marketplace but not for the account, so the two lists differ
  // without further setup.
  marketplace_currencies_ = {{"BTC", true}, {"LTC", true}};
  account_currencies_ = {{"BTC", true}, {"LTC", false}};
  // The server comes last because its handler captures this and reads the fields set above.
  server_ = std::make_unique<LoopbackHttpsServer>(
      pki.issue(kHost), [this](const RecordedRequest& request) { return handle(request); });
}

// The server goes first, while the mutex, the records and the hook that its handler uses still
// exist.
FakeMrr::~FakeMrr() { server_.reset(); }

std::string FakeMrr::api_base() const { return server_->url(kPrefix, kHost); }
std::string FakeMrr::resolve_entry() const { return server_->resolve_entry(kHost); }
std::string FakeMrr::web_origin() const { return server_->url("", kHost); }

// Ids are text here, as in the stored records; the number form is made when a reply is written. A
// test changes the returned record as it needs and hands it to put_rig.
Json FakeMrr::sample_rig(std::string_view id, std::string_view owner) {
  return Json{
      {"id", std::string(id)},
      {"name", "Rig " + std::string(id)},
      {"owner", std::string(owner)},
      {"type", "sha256"},
      {"status", {{"status", "available"}, {"rented", false}, {"online", true}, {"hours", "0"}}},
      {"available_status", "available"},
      {"hashrate",
       {{"advertised", {{"hash", "100.50"}, {"type", "th"}, {"nice", "100.50 TH/s"}}},
        {"last_5min", {{"hash", "99.10"}, {"type", "th"}, {"nice", "99.10 TH/s"}}}}},
      {"price",
       {{"type", "th"},
        {"period", "day"},
        {"BTC", {{"enabled", true}, {"currency", "BTC"}, {"price", "0.0001"}, {"autoprice", true}}},
        {"LTC", {{"enabled", false}, {"currency", "LTC"}, {"price", "0"}, {"autoprice", false}}}}},
      {"minhours", 3},
      {"maxhours", 72},
      {"extensions", true},
  };
}

// The rig must carry id, owner, type and an advertised hashrate, as they are read from a const
// record, which cannot add missing keys. Start, end and the length of 24 hours agree but are
// separate texts, so a test that moves one has to move the others.
Json FakeMrr::sample_rental(std::string_view rental_id, const Json& rig) {
  return Json{
      {"id", std::string(rental_id)},
      {"owner", rig["owner"]},
      {"ended", false},
      {"was_refunded", false},
      {"rig",
       {{"id", rig["id"]},
        {"owner", rig["owner"]},
        {"type", rig["type"]},
        {"hashrate", {{"advertised", rig["hashrate"]["advertised"]}}},
        {"status", {{"hours", "5"}}}}},
      {"price", {{"currency", "BTC"}, {"advertised", "0.00012"}, {"paid", "0.0036"}, {"type", "TH"}}},
      {"price_converted", {{"currency", "BTC"}, {"advertised", "0.00012"}, {"type", "TH"}}},
      {"start", "2024-01-02 03:04:05 UTC"},
      {"end", "2024-01-03 03:04:05 UTC"},
      {"length", "24"},
      {"extended", "0"},
      {"extensions", Json::array()},
  };
}

void FakeMrr::set_modes(FakeMrrModes modes) {
  std::lock_guard lock(mutex_);
  modes_ = std::move(modes);
  // The floor can raise the last nonce but not lower it. With 50 accepted, a floor of 20 leaves
  // 50; a floor of 90 makes 90 stale and 91 the first nonce that passes. It is read from modes_
  // because the parameter has been moved from.
  last_nonce_ = std::max(last_nonce_, modes_.nonce_floor);
}

ScriptedReply FakeMrr::ok_reply(const Json& data) const {
  const std::string body = Json{{"success", true}, {"data", data}}.dump();
  if (modes_.reply_content_type.empty()) return ScriptedReply::json(200, body);
  return ScriptedReply::http(200, {{"Content-Type", modes_.reply_content_type}}, body);
}

// A rig or a rental as the current modes write it.
Json FakeMrr::shown(const Json& record) const {
  // The change is made on a copy, so stored ids keep their form and lookups by text work in either
  // mode.
  if (!modes_.numeric_ids) return record;
  Json out = record;
  number_id(out);
  // A rental nests its rig's id, which has to change form along with its own.
  if (out.contains("rig")) number_id(out["rig"]);
  return out;
}

void FakeMrr::put_rig(Json rig) {
  std::lock_guard lock(mutex_);
  // The map key is text even for a numeric id: 7 is filed under "7", the key a request path or a
  // batch item yields. A second rig with the same id replaces the first.
  const std::string id = rig["id"].is_string() ? rig["id"].get<std::string>() : rig["id"].dump();
  rigs_[id] = std::move(rig);
}

void FakeMrr::put_rental(Json rental) {
  std::lock_guard lock(mutex_);
  // Rentals keep their order of arrival, which is the order pages are cut in; a repeated id is
  // added, not replaced.
  rentals_.push_back(std::move(rental));
}

void FakeMrr::set_currencies(std::vector<std::pair<std::string, bool>> marketplace,
                             std::vector<std::pair<std::string, bool>> account) {
  std::lock_guard lock(mutex_);
  marketplace_currencies_ = std::move(marketplace);
  account_currencies_ = std::move(account);
}

std::optional<Json> FakeMrr::rig(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const auto it = rigs_.find(std::string(id));
  if (it == rigs_.end()) return std::nullopt;
  // Returns a copy taken under the lock, so a later write does not change what the test holds.
  return it->second;
}

std::size_t FakeMrr::writes_applied() const {
  std::lock_guard lock(mutex_);
  // Counts batch writes that changed a rig, including one whose reply was then dropped by
  // ReplyLost; an item refused through refuse_batch_item is not counted.
  return writes_;
}

std::int64_t FakeMrr::last_nonce() const {
  std::lock_guard lock(mutex_);
  return last_nonce_;
}

void FakeMrr::fail_next(FakeMrrFault fault, std::string retry_after, std::string path_prefix) {
  std::lock_guard lock(mutex_);
  // Queued for one request whose path, without the API prefix and query, begins with path_prefix;
  // an empty prefix matches any path.
  scripted_.push_back(Scripted{fault, std::move(retry_after), {}, std::move(path_prefix)});
}

void FakeMrr::reply_next_with(std::string body, std::string path_prefix) {
  std::lock_guard lock(mutex_);
  // Without a fault the entry replaces just the body: the request must still pass the signature
  // check, and its nonce is used up.
  scripted_.push_back(Scripted{std::nullopt, {}, std::move(body), std::move(path_prefix)});
}

void FakeMrr::on_request(std::function<void(const RecordedRequest&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::optional<FakeMrr::Scripted> FakeMrr::take_scripted(std::string_view path) {
  // The oldest matching entry is taken and the others stay queued. With a "/rental" entry ahead of
  // one with an empty prefix, a "/whoami" request takes the second and leaves the first waiting.
  for (auto it = scripted_.begin(); it != scripted_.end(); ++it) {
    if (path.substr(0, it->path_prefix.size()) == it->path_prefix) {
      Scripted taken = std::move(*it);
      scripted_.erase(it);
      return taken;
    }
  }
  return std::nullopt;
}

// Nothing when the request is signed and fresh; otherwise MRR's refusal text.
std::optional<std::string> FakeMrr::check_signature(const RecordedRequest& request,
                                                    std::string_view path) {
  const std::optional<std::string> key = request.header("x-api-key");
  const std::optional<std::string> nonce = request.header("x-api-nonce");
  const std::optional<std::string> sign = request.header("x-api-sign");
  if (!key || !nonce || !sign) return "Missing authentication headers";
  if (*key != account_.api_key) return "Invalid API key";
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(nonce->data(), nonce->data() + nonce->size(), value);
  // The whole text has to be a number: "12a" parses as 12 but stops before the end, so it is
  // refused.
  if (ec != std::errc{} || end != nonce->data() + nonce->size()) return "Invalid nonce";
  // The signed text is key, nonce and path joined without separators. The path has neither the API
  // prefix nor the query, so "/api/v2/rig/mine?hashrate=true" is signed as "/rig/mine".
  if (*sign != hmac_sha1_hex(account_.api_secret, *key + *nonce + std::string(path))) {
    return "Invalid signature";
  }
  // Freshness is tested after the signature, and the nonce is stored last, so a request refused
  // for another reason does not use up its nonce. An equal nonce counts as stale.
  if (value <= last_nonce_) return std::string(kFakeMrrNonceRefusal);
  last_nonce_ = value;
  return std::nullopt;
}

// Applies a batch of exactly one rig. When ok stays false the caller answers "Not found"; when it
// is true the result is the list of item outcomes.
Json FakeMrr::apply_write(const std::string& body, bool& ok) {
  ok = false;
  Json parsed = Json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.contains("rigs") || !parsed["rigs"].is_array() ||
      parsed["rigs"].size() != 1) {
    return Json();
  }
  const Json& item = parsed["rigs"][0];
  // The id must be an unsigned JSON number in the request, although stored records may hold it as
  // text; dump turns 100 into the map key "100".
  if (!item.contains("id") || !item["id"].is_number_unsigned()) return Json();
  const std::string id = item["id"].dump();
  const auto it = rigs_.find(id);
  if (it == rigs_.end()) return Json();
  if (!modes_.refuse_batch_item.empty()) {
    // The request as a whole succeeds and the item inside it fails, so a client must check both
    // levels. The rig and the write count stay as they were.
    ok = true;
    return Json::array({shown(Json{{"id", id}, {"success", false}, {"message", modes_.refuse_batch_item}})});
  }
  Json& rig = it->second;
  if (item.contains("price")) {
    for (const auto& [name, value] : item["price"].items()) {
      // Under "price", "type" is the unit's text, while the other names are currencies with an
      // object of their own; a currency the rig does not list is refused.
      if (name == "type") {
        rig["price"]["type"] = value;
        continue;
      }
      if (!rig["price"].contains(name)) return Json();
      // Price and autoprice are replaced, while the currency's "enabled" flag keeps its stored
      // value.
      rig["price"][name]["price"] = value["price"];
      rig["price"][name]["autoprice"] = value["autoprice"];
    }
  }
  for (const char* setting : {"minhours", "maxhours", "extensions"}) {
    // A setting missing from the request keeps its stored value.
    if (item.contains(setting)) rig[setting] = item[setting];
  }
  ++writes_;
  ok = true;
  return Json::array({shown(Json{{"id", id}, {"success", true}})});
}

// Must run after check_signature has passed, because "/whoami" reads the three authentication
// headers without testing that they are there.
Json FakeMrr::answer(const RecordedRequest& request, std::string_view path, std::string_view query,
                     bool& found) {
  found = true;
  if (request.method == "POST" && path == "/rig/batch") {
    bool ok = false;
    Json data = apply_write(request.body, ok);
    if (!ok) found = false;
    return data;
  }
  if (request.method != "GET") {
    found = false;
    return Json();
  }
  if (path == "/whoami") {
    Json data = {{"authed", true},
                 {"username", account_.owner},
                 {"api_key", *request.header("x-api-key")},
                 {"api_sign", *request.header("x-api-sign")},
                 {"api_nonce", *request.header("x-api-nonce")},
                 {"permissions", {{"rigs", account_.rigs_permission}, {"rent", "yes"}}}};
    if (account_.userid_as_number) {
      data["userid"] = std::stoull(account_.userid);
    } else {
      data["userid"] = account_.userid;
    }
    return data;
  }
  if (path == "/info/currencies") return currency_list(marketplace_currencies_);
  if (path == "/account/currencies") return currency_list(account_currencies_);
  // Tested before the "/rig/" prefix below, which would otherwise take "mine" for a rig id.
  if (path == "/rig/mine" && query == "hashrate=true") {
    Json list = Json::array();
    for (const auto& [id, rig] : rigs_) list.push_back(shown(rig));
    return list;
  }
  if (path.substr(0, 5) == "/rig/") {
    const std::vector<std::string> ids = split_ids(path.substr(5));
    Json list = Json::array();
    for (const std::string& id : ids) {
      const auto it = rigs_.find(id);
      // Unknown ids are left out without an error: "/rig/100;999" with only 100 stored gives a
      // list of one.
      if (it != rigs_.end()) list.push_back(shown(it->second));
    }
    // The bare object replaces the list only when one id was asked for and found; an unknown
    // single id still gives an empty list.
    if (modes_.rig_by_id_object && ids.size() == 1 && list.size() == 1) return list[0];
    return list;
  }
  if (path == "/rental" && query_value(query, "type") == "owner" && query_value(query, "history") == "false") {
    // One page of the owner's current rentals.
    std::size_t start = 0;
    std::size_t limit = 0;
    const std::string_view start_text = query_value(query, "start");
    const std::string_view limit_text = query_value(query, "limit");
    const auto s = std::from_chars(start_text.data(), start_text.data() + start_text.size(), start);
    const auto l = std::from_chars(limit_text.data(), limit_text.data() + limit_text.size(), limit);
    // A missing or non-numeric start or limit, or a limit of 0, falls through to "Not found".
    if (s.ec == std::errc{} && l.ec == std::errc{} && limit > 0) {
      // The capped limit is also what the reply reports, so a client that asked for more can see
      // the page size it got.
      if (modes_.rental_page_size > 0) limit = std::min(limit, modes_.rental_page_size);
      const bool later = start > 0;
      std::size_t from = start;
      std::size_t count = limit;
      // Steps back one row: with a limit of 2, the page at start 2 holds rows 1 and 2 instead of 2
      // and 3, so row 1 is seen twice. Start is above 0 here, so this cannot wrap.
      if (later && modes_.rental_pages_overlap) --from;
      // Drops one row from the second page alone: with five rentals and a limit of 2, start 2
      // gives one row instead of two. The test against the size keeps the subtraction at 0 or
      // more.
      if (later && modes_.rental_second_page_short && start == limit && start < rentals_.size()) {
        count = std::min(limit, rentals_.size() - start) - 1;
      }
      Json page = Json::array();
      for (std::size_t i = from; i < rentals_.size() && i - from < count; ++i) page.push_back(shown(rentals_[i]));
      // The claimed total can differ from the rows held, and the growing mode adds one on later
      // pages: five rentals read as 5 on the first page and 6 after it.
      std::size_t total = modes_.rental_total_claim > 0 ? modes_.rental_total_claim : rentals_.size();
      if (later && modes_.rental_total_grows) ++total;
      return Json{{"total", total},
                  {"returned", page.size()},
                  {"start", start},
                  {"limit", limit},
                  {"rentals", std::move(page)}};
    }
  }
  if (path.substr(0, 8) == "/rental/" && query == "type=owner") {
    for (const Json& rental : rentals_) {
      // Compares with the stored id as text, whatever form the reply will give it.
      if (rental["id"] == std::string(path.substr(8))) return shown(rental);
    }
  }
  found = false;
  return Json();
}

ScriptedReply FakeMrr::handle(const RecordedRequest& request) {
  std::function<void(const RecordedRequest&)> hook;
  {
    std::lock_guard lock(mutex_);
    // The hook is copied under the lock and called without it, so it can call methods such as
    // put_rig or fail_next, which take the same mutex.
    hook = hook_;
  }
  if (hook) hook(request);

  // Held until the reply is built, so the nonce check, the write and the answer of one request are
  // not mixed with those of another.
  std::lock_guard lock(mutex_);
  std::string_view target = request.target;
  if (request.method == "GET") {
    // Public pages need no signature and leave scripted replies and the nonce untouched.
    if (auto page = public_page(target, rigs_)) return std::move(*page);
  }
  if (target.substr(0, kPrefix.size()) != kPrefix) return ScriptedReply::json(404, "{}");
  target.remove_prefix(kPrefix.size());
  const std::size_t mark = target.find('?');
  const std::string_view path = target.substr(0, mark);
  const std::string_view query =
      mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);

  // Taken before the signature check, so a badly signed request uses up its entry too. The faults
  // below, apart from ReplyLost, leave the nonce unused.
  std::optional<Scripted> scripted = take_scripted(path);
  if (scripted && scripted->fault) {
    const std::string& ra = scripted->retry_after;
    switch (*scripted->fault) {
      case FakeMrrFault::Status401:
        return ScriptedReply::json(401, "{\"success\":false}");
      case FakeMrrFault::Status403:
        return ScriptedReply::json(403, "{\"success\":false}");
      case FakeMrrFault::Status400:
        return ScriptedReply::json(400, "{\"success\":false}");
      case FakeMrrFault::Status404:
        return ScriptedReply::json(404, "{\"success\":false}");
      case FakeMrrFault::Status409:
        return ScriptedReply::json(409, "{\"success\":false}");
      case FakeMrrFault::Status408:
        return ScriptedReply::http(408, with_retry_after(ra), "{}");
      case FakeMrrFault::Status429:
        return ScriptedReply::http(429, with_retry_after(ra), "{}");
      case FakeMrrFault::Status500:
        return ScriptedReply::http(500, with_retry_after(ra), "{}");
      case FakeMrrFault::Status503:
        return ScriptedReply::http(503, with_retry_after(ra), "{}");
      case FakeMrrFault::Redirect302:
        return ScriptedReply::http(302, {{"Location", "https://elsewhere.test/"}}, "");
      case FakeMrrFault::CutBody:
        // Promises 100 bytes and sends 13, so the body ends in the middle of a value.
        return ScriptedReply::raw(
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n"
            "{\"success\":tr");
      case FakeMrrFault::Stall:
        return ScriptedReply::raw("", ScriptedReply::After::Hold);
      case FakeMrrFault::ReplyLost: {
        // The request is carried out in full, with its nonce used and its write applied, and then
        // the connection closes without a reply. A client cannot tell this from a request that
        // never arrived.
        if (!check_signature(request, path)) {
          bool found = false;
          (void)answer(request, path, query, found);
        }
        return ScriptedReply::raw("", ScriptedReply::After::Close);
      }
      case FakeMrrFault::Refused:
        return refusal("Rig update rejected");
      case FakeMrrFault::WrongContentType:
        return ScriptedReply::http(200, {{"Content-Type", "text/json"}}, "{\"success\":true}");
      case FakeMrrFault::WrongEncoding:
        // The header claims gzip but the body is plain text.
        return ScriptedReply::http(
            200, {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}},
            "{\"success\":true}");
      case FakeMrrFault::Oversized:
        // Announces one byte more than 16 MiB and sends no body, so a client can refuse on the
        // header alone.
        return ScriptedReply::raw(
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 16777217\r\n\r\n");
    }
  }
  if (std::optional<std::string> refused = check_signature(request, path)) return refusal(*refused);
  if (scripted) return ScriptedReply::json(200, scripted->body);
  bool found = false;
  Json data = answer(request, path, query, found);
  if (!found) return refusal("Not found");
  return ok_reply(data);
}

}  // namespace bw::testing
