/*
 * Answers the three provider context calls of the fake service: challenge, collect and status. The
 * challenge fixes the scope and identity that the later two calls repeat, and both are refused
 * until one has been issued. A collect builds the context document, either from a scripted listing
 * per rig or by sending the delegated signed reads to a marketplace over HTTPS, then binds it by
 * digest and stores the signed observation. Status reports how far that has come, from ready
 * through running to observed. The responders and the test's accessors share one state under a
 * mutex, which a collect releases during its marketplace reads.
 */
#include "testing/fake_service/context_script.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <utility>

#include "core/context/context_status.h"
#include "core/context/observation_reply.h"
#include "core/json/canonical_json.h"
#include "core/util/sha.h"

namespace bw::testing {
namespace {

// Seconds added to the service's now for both expires_at and dispatch_deadline: a challenge issued
// at 1000 carries 1030 in both.
constexpr std::uint64_t kChallengeLife = 30;

ServiceAnswer forbidden(std::string code) { return ServiceAnswer::refusal(403, std::move(code)); }

// ---- The marketplace reads of a collect ----
// testing/ sees only core/, so the service's side of the marketplace is a
// plain libcurl GET here rather than the desktop's own agent.

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* out) {
  // libcurl may deliver a body in several pieces, so each is appended. Returning a count other
  // than the bytes offered would make libcurl abort the transfer.
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The `data` of a successful answer to one signed GET; nothing when the
// marketplace refuses it or cannot be reached.
std::optional<Json> marketplace_get(const ContextMarketplace& market, const std::string& api_key,
                                    const Json& read, const std::string& target) {
  // The nonce and signature come ready-made from the request. This side holds no secret and cannot
  // sign a read itself, so an entry lacking either one ends here without a call.
  if (!read.is_object() || !read.contains("nonce") || !read.contains("signature") || !read["nonce"].is_string() ||
      !read["signature"].is_string()) {
    return std::nullopt;
  }
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::nullopt;
  std::string body;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("x-api-key: " + api_key).c_str());
  headers = curl_slist_append(headers, ("x-api-nonce: " + read["nonce"].get<std::string>()).c_str());
  headers = curl_slist_append(headers, ("x-api-sign: " + read["signature"].get<std::string>()).c_str());
  curl_slist* resolve = nullptr;
  // Resolve entries map the host name to an address inside libcurl, so a test host needs no DNS
  // while the certificate is still checked against its name.
  for (const std::string& entry : market.resolve) resolve = curl_slist_append(resolve, entry.c_str());
  const std::string url = market.api_base + target;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
  curl_easy_setopt(curl, CURLOPT_CAINFO, market.ca_bundle_path.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  // Keeps libcurl from using signals for its timeouts, which matters when the transfer runs beside
  // other threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 5L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const CURLcode sent = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // libcurl does not copy these lists, so they must stay allocated through the transfer and are
  // freed after the handle is gone.
  curl_slist_free_all(headers);
  curl_slist_free_all(resolve);
  if (sent != CURLE_OK || status != 200) return std::nullopt;
  // With exceptions turned off, malformed text gives a discarded value, which the next test turns
  // into the same empty result as a refusal.
  Json answer = Json::parse(body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object() || answer.value("success", false) != true ||
      !answer.contains("data")) {
    return std::nullopt;
  }
  return answer["data"];
}

// Lets ids and amounts arrive as strings or numbers: 4242 and "4242" both give 4242. Null,
// booleans, arrays and objects give an empty string.
std::string scalar_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return value.dump();
  return {};
}

// MRR writes amounts as "100.50" or 3; the document has one spelling.
std::string canonical_amount(const Json& value) {
  std::string t = scalar_text(value);
  // Zeros are stripped only behind a decimal point, so "100.50" becomes "100.5" and "3.00" becomes
  // "3", while "100" keeps its zeros. A missing amount ends up as "0".
  if (t.find('.') != std::string::npos) {
    while (!t.empty() && t.back() == '0') t.pop_back();
    if (!t.empty() && t.back() == '.') t.pop_back();
  }
  return t.empty() ? "0" : t;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Returns a reference to one static null for a missing member or a non-object, so lookups can be
// nested without checks in between. Otherwise the reference points into the object passed in and
// is valid only as long as that object.
const Json& at_or_null(const Json& object, const char* name) {
  static const Json kNull;
  return object.is_object() && object.contains(name) ? object[name] : kNull;
}

Capacity capacity_of(const Json& rate) {
  return Capacity{canonical_amount(at_or_null(rate, "hash")), upper(scalar_text(at_or_null(rate, "type")))};
}

// Seconds in a pricing period: "hour" gives 3,600 and "week" 604,800. Any other text, including
// "day" and an empty one, counts as a day.
std::uint32_t period_of(const std::string& period) {
  if (period == "hour") return 3'600;
  if (period == "week") return 7 * 86'400;
  return 86'400;
}

// A rig of /rig/mine as the document lists it.
Listing listing_of(const Json& rig) {
  Listing l;
  l.rig_id = scalar_text(at_or_null(rig, "id"));
  l.name = scalar_text(at_or_null(rig, "name"));
  l.algorithm = scalar_text(at_or_null(rig, "type"));
  // The fake marketplace keeps no region.
  l.region = rig.contains("region") ? scalar_text(rig["region"]) : "us-east";
  const Json& status = at_or_null(rig, "status");
  l.status = scalar_text(at_or_null(status, "status"));
  l.available_status = scalar_text(at_or_null(rig, "available_status"));
  // Comparing with true accepts only a JSON boolean. A missing member, a number or the string
  // "true" reads as false, here and for the other flags below.
  l.online = at_or_null(status, "online") == true;
  l.rented = at_or_null(status, "rented") == true;
  const Json& hashrate = at_or_null(rig, "hashrate");
  l.advertised = capacity_of(at_or_null(hashrate, "advertised"));
  for (const char* window : {"last_5min", "last_15min", "last_30min"}) {
    // A window the marketplace left out gets no entry, rather than a measured rate of zero.
    if (hashrate.is_object() && hashrate.contains(window)) {
      l.measured.push_back({window, capacity_of(hashrate[window])});
    }
  }
  const Json& price = at_or_null(rig, "price");
  l.rate_unit = upper(scalar_text(at_or_null(price, "type")));
  l.period_seconds = period_of(scalar_text(at_or_null(price, "period")));
  if (price.is_object()) {
    for (const auto& [currency, entry] : price.items()) {  // in currency order
      // The price object holds plain members such as "type" and "period" beside the currencies,
      // and only the currencies are objects.
      if (!entry.is_object()) continue;
      CurrencyPrice p{currency, canonical_amount(at_or_null(entry, "price")), at_or_null(entry, "enabled") == true,
                      at_or_null(entry, "autoprice") == true, std::nullopt};
      // Null and absent both leave the modifier unset, which stays distinct from an empty text.
      if (entry.contains("modifier") && !entry["modifier"].is_null()) p.modifier = scalar_text(entry["modifier"]);
      l.prices.push_back(std::move(p));
    }
  }
  l.minimum_hours = canonical_amount(at_or_null(rig, "minhours"));
  l.maximum_hours = canonical_amount(at_or_null(rig, "maxhours"));
  l.extensions = at_or_null(rig, "extensions") == true;
  return l;
}

// "2024-01-02 03:04:05 UTC" in Unix seconds; 0 for another form.
std::uint64_t utc_seconds(const std::string& text) {
  std::tm tm{};
  char zone[4] = {};
  // Seven conversions are required, so a text without its zone fails. The width of 3 leaves room
  // in the four-byte buffer for the terminator.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d %3s", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, zone) != 7 ||
      std::string(zone) != "UTC") {
    return 0;
  }
  // std::tm counts years from 1900 and months from 0, so 2024-01 is stored as 124 and 0. timegm
  // reads the fields as UTC whatever the machine's time zone; the example above gives
  // 1,704,164,645.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  const std::time_t seconds = timegm(&tm);
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// A current rental of the owner rental list as the document's contract.
Contract contract_of(const Json& rental) {
  Contract c;
  const Json& rig = at_or_null(rental, "rig");
  const Json& price = at_or_null(rental, "price");
  const Json& converted = at_or_null(rental, "price_converted");
  c.rental_id = scalar_text(at_or_null(rental, "id"));
  c.rig_id = scalar_text(at_or_null(rig, "id"));
  c.algorithm = scalar_text(at_or_null(rig, "type"));
  c.advertised = capacity_of(at_or_null(at_or_null(rig, "hashrate"), "advertised"));
  // The contract's own currency, price and unit come from the converted price, while the original_
  // fields and the amount paid come from the price as listed. The original unit keeps its
  // spelling; the converted one is put in capitals.
  c.currency = scalar_text(at_or_null(converted, "currency"));
  c.price = canonical_amount(at_or_null(converted, "advertised"));
  c.rate_unit = upper(scalar_text(at_or_null(converted, "type")));
  c.original_price = canonical_amount(at_or_null(price, "advertised"));
  c.original_rate_unit = scalar_text(at_or_null(price, "type"));
  c.paid = canonical_amount(at_or_null(price, "paid"));
  c.period_seconds = 86'400;
  c.starts_at = utc_seconds(scalar_text(at_or_null(rental, "start")));
  c.ends_at = utc_seconds(scalar_text(at_or_null(rental, "end")));
  c.length_hours = canonical_amount(at_or_null(rental, "length"));
  c.extended_hours = canonical_amount(at_or_null(rental, "extended"));
  return c;
}

// Orders decimal ids without leading zeros by value and without converting them, so "99" comes
// before "100" and a long id cannot overflow.
bool shorter_id_first(const Contract& a, const Contract& b) {
  if (a.rental_id.size() != b.rental_id.size()) return a.rental_id.size() < b.rental_id.size();
  return a.rental_id < b.rental_id;
}

// The digest covers the parsed data written out again in compact form, not the bytes received.
// Start and finish are the same instant because one service time stands for the whole collect.
ContextSource source_of(std::string endpoint, std::uint64_t now, const Json& data) {
  return ContextSource{std::move(endpoint), now, now, sha256_hex(data.dump())};
}

// The document of the scoped rigs from the marketplace's answers to the
// delegated reads, or nothing when a read is refused, the account is not the
// challenge's user, or a scoped rig is not the owner's.
std::optional<ContextData> read_marketplace_context(const ContextMarketplace& market, const Json& delegated,
                                                    const std::vector<std::string>& scope,
                                                    const std::string& provider_userid, std::uint64_t now,
                                                    std::size_t& reads) {
  if (!delegated.is_object() || !delegated.contains("api_key") || !delegated["api_key"].is_string()) {
    return std::nullopt;
  }
  const std::string key = delegated["api_key"].get<std::string>();
  ContextData c;
  c.started_at = now;
  c.finished_at = now;

  // Counted before the call, so a read that is refused or cannot connect still shows in the total.
  ++reads;
  auto whoami = marketplace_get(market, key, at_or_null(delegated, "whoami"), "/whoami");
  // The key must belong to the user named in the challenge. Comparing as text makes a numeric
  // userid match a string one.
  if (!whoami || scalar_text(at_or_null(*whoami, "userid")) != provider_userid) return std::nullopt;
  c.sources.push_back(source_of("/whoami", now, *whoami));

  ++reads;
  auto mine = marketplace_get(market, key, at_or_null(delegated, "rig_mine"), "/rig/mine?hashrate=true");
  if (!mine || !mine->is_array()) return std::nullopt;
  c.sources.push_back(source_of("/rig/mine?hashrate=true", now, *mine));
  // Walking the scope rather than the marketplace's list keeps rig_ids and listings in scope
  // order, with matching positions. One missing rig voids the whole document.
  for (const std::string& rig_id : scope) {
    const auto found = std::find_if(mine->begin(), mine->end(),
                                    [&](const Json& rig) { return scalar_text(at_or_null(rig, "id")) == rig_id; });
    if (found == mine->end()) return std::nullopt;
    c.rig_ids.push_back(rig_id);
    c.listings.push_back(listing_of(*found));
  }

  // The owner's active rentals, page by page until the total is read.
  const Json& pages = at_or_null(delegated, "rental_pages");
  if (!pages.is_array()) return std::nullopt;
  std::uint64_t total = 0;
  for (std::uint64_t page = 0;; ++page) {
    // Each page spends its own delegated nonce and signature. If the entries run out before the
    // total is covered, the result is nothing rather than a partial list.
    if (page >= pages.size()) return std::nullopt;
    const std::string target = "/rental?type=owner&history=false&start=" +
                               std::to_string(page * kRentalPageSize) + "&limit=" + std::to_string(kRentalPageSize);
    ++reads;
    auto listed = marketplace_get(market, key, pages[page], target);
    if (!listed || !listed->is_object() || !at_or_null(*listed, "rentals").is_array()) return std::nullopt;
    c.sources.push_back(source_of(target, now, *listed));
    // Taken anew from each page, so the last page read decides both the end of the loop and the
    // total stored. A missing total counts as 0 and ends the loop after this page.
    total = at_or_null(*listed, "total").is_number_unsigned() ? (*listed)["total"].get<std::uint64_t>() : 0;
    for (const Json& rental : (*listed)["rentals"]) {
      if (at_or_null(rental, "ended") == true) continue;
      const std::string rig_id = scalar_text(at_or_null(at_or_null(rental, "rig"), "id"));
      // Rentals of rigs outside the scope are dropped here but still count in the marketplace's
      // total, so active_api_total may exceed the number of contracts.
      if (std::find(scope.begin(), scope.end(), rig_id) != scope.end()) c.contracts.push_back(contract_of(rental));
    }
    // With a page size of 25 and a total of 60, the pages start at 0, 25 and 50, and the loop ends
    // there because 75 covers 60.
    if ((page + 1) * kRentalPageSize >= total) break;
  }
  std::sort(c.contracts.begin(), c.contracts.end(), shorter_id_first);
  c.active_api_total = total;
  return c;
}

}  // namespace

// The listing a collect uses for a scoped rig when neither a marketplace nor a listing function is
// scripted: online, available, not rented and priced in BTC.
Listing idle_listing(const std::string& rig_id) {
  Listing l;
  l.rig_id = rig_id;
  l.name = "Rig " + rig_id;
  l.algorithm = "sha256";
  l.region = "us-east";
  l.status = "active";
  l.available_status = "available";
  l.advertised = {"10.5", "TH"};
  l.measured = {{"last_5min", {"10", "TH"}}, {"last_30min", {"0", "TH"}}};
  l.rate_unit = "TH";
  l.period_seconds = 86'400;
  l.prices = {{"BTC", "0.0001", true, false, std::nullopt}};
  l.minimum_hours = "3";
  l.maximum_hours = "24";
  l.online = true;
  l.extensions = true;
  return l;
}

FakeContextService::FakeContextService(FakeService& service, ContextScript script)
    : state_(std::make_shared<State>()) {
  state_->script = std::move(script);
  // Each responder captures this pointer by value, so the state lives as long as the service can
  // call them, even after this object is destroyed.
  std::shared_ptr<State> state = state_;

  service.on("provider_context_challenge", [state](const ServiceCall& call, FakeService& s) {
    std::lock_guard lock(state->mutex);
    Json reply = s.reply_frame(call, "brackenway_context_challenge");
    reply["expires_at"] = call.now + kChallengeLife;
    reply["account_id"] = state->script.account_id;
    reply["purpose"] = "provider_context_challenge_only";
    reply["provider"] = "miningrigrentals";
    reply["grant_id"] = state->script.grant_id;
    reply["provider_userid"] = state->script.provider_userid;
    reply["scope"] = call.request.at("payload").at("scope");
    reply["challenge_id"] = std::string(64, 'e');
    reply["dispatch_deadline"] = call.now + kChallengeLife;
    reply["maximum_provider_calls"] = 12;
    // Stored before the reply is moved away. Collect and status copy the account, user, scope and
    // ids from it, and dropping the old observation takes status back to "ready".
    state->challenge = reply;
    state->observation.reset();
    return ServiceAnswer::signed_reply(std::move(reply));
  });

  service.on("provider_context_collect", [state](const ServiceCall& call, FakeService& s) {
    std::unique_lock lock(state->mutex);
    ++state->collects;
    if (!state->challenge) return forbidden("context_challenge_unknown");
    const Json& delegated = call.request.at("payload").at("delegated");
    if (state->script.accept_delegated && !state->script.accept_delegated(delegated)) {
      return forbidden("provider_auth_failed");
    }
    // A copy, because the lock is released below and a new challenge may replace the stored one in
    // the meantime. The reply then still matches the challenge it began with.
    const Json challenge = *state->challenge;
    std::vector<std::string> scope;
    for (const Json& entry : challenge.at("scope")) scope.push_back(entry.at("rig_id").get<std::string>());
    std::optional<ContextData> observed;
    if (const std::optional<ContextMarketplace> market = state->script.marketplace) {
      // Not held while the marketplace answers.
      const std::string userid = state->script.provider_userid;
      lock.unlock();
      std::size_t reads = 0;
      observed = read_marketplace_context(*market, delegated, scope, userid, call.now, reads);
      // Taken again before the counter is touched. The reads are added even when the collect is
      // then refused.
      lock.lock();
      state->marketplace_reads += reads;
      if (!observed) return forbidden("provider_auth_failed");
    }
    Json reply = s.reply_frame(call, kContextObservationTyp);
    reply["expires_at"] = call.now + kContextReplyLifetime;
    reply["account_id"] = challenge.at("account_id");
    reply["purpose"] = kContextObservationPurpose;
    reply["challenge_id"] = challenge.at("challenge_id");
    // Each collection read from the marketplace is a context of its own.
    reply["context_id"] = observed ? sha256_hex(call.request_id) : std::string(64, 'a');
    reply["grant_id"] = challenge.at("grant_id");
    reply["provider"] = "miningrigrentals";
    reply["provider_userid"] = challenge.at("provider_userid");
    reply["scope"] = challenge.at("scope");
    ContextData c;
    // Without a marketplace the document is made up from the script: one listing per scoped rig,
    // no contracts, and fixed digests for the three sources.
    if (observed) {
      c = std::move(*observed);
    } else {
      for (const std::string& rig_id : scope) {
        c.rig_ids.push_back(rig_id);
        c.listings.push_back(state->script.listing ? state->script.listing(rig_id) : idle_listing(rig_id));
      }
      c.started_at = call.now;
      c.finished_at = call.now;
      c.active_api_total = 0;
      c.sources = {{"/whoami", call.now, call.now, std::string(64, '0')},
                   {"/rig/mine?hashrate=true", call.now, call.now, std::string(64, '1')},
                   {"/rental?type=owner&history=false&start=0&limit=25", call.now, call.now, std::string(64, '2')}};
    }
    c.schema = kProviderContextSchema;
    c.purpose = kProviderContextPurpose;
    c.provider = "miningrigrentals";
    c.provider_userid = state->script.provider_userid;
    c.active_api_coverage = "complete";
    c.future_contract_coverage = "unverified";
    reply["context"] = context_data_to_value(c);
    // The digest binds the document to the reply's own identity members.
    reply["signature"] = "";
    reply["context_digest"] = "";
    auto read = deserialize_buffered_observation_reply(reply);
    if (!read) return forbidden("context_not_built");
    auto digest = observation_binding_digest(*read);
    auto signed_request = canonical_signing_bytes(call.request);
    if (!digest || !signed_request) return forbidden("context_not_built");
    reply["context_digest"] = *digest;
    reply.erase("signature");
    state->collect_request_id = call.request_id;
    // The intent the desktop saved: the digest of the request's signed bytes.
    state->collect_intent = sha256_hex(*signed_request);
    // Signed here as well, since status must later hand out the complete signed observation as its
    // terminal result. This has to come before the reply is moved into the answer.
    state->observation = Json::parse(FakeService::sign_reply_text(reply));
    return ServiceAnswer::signed_reply(std::move(reply));
  });

  service.on("provider_context_status", [state](const ServiceCall& call, FakeService& s) {
    std::lock_guard lock(state->mutex);
    ++state->statuses;
    if (!state->challenge) return forbidden("context_challenge_unknown");
    const Json& challenge = *state->challenge;
    Json reply = s.reply_frame(call, kContextStatusTyp);
    reply["expires_at"] = call.now + 30;
    reply["account_id"] = challenge.at("account_id");
    reply["purpose"] = "provider_context_status_only";
    reply["challenge_id"] = challenge.at("challenge_id");
    reply["dispatch_deadline"] = challenge.at("dispatch_deadline");
    reply["authority_restored"] = false;
    if (!state->observation) {
      reply["state"] = "ready";
      reply["collect_request_id"] = nullptr;
      reply["collect_intent"] = "";
    } else {
      reply["collect_request_id"] = state->collect_request_id;
      reply["collect_intent"] = state->collect_intent;
    }
    // Only a status call made after a collect uses up the count. With set_running_statuses(2), the
    // next two answers say "running" and the third says "observed" and carries the result.
    if (state->observation && state->running > 0) {
      --state->running;
      reply["state"] = "running";
    } else if (state->observation) {
      reply["state"] = "observed";
      reply["terminal_result"] = *state->observation;
      reply["terminal_http_status"] = 200;
    }
    // These members are sent as null rather than left out: a "ready" or "running" answer has no
    // terminal result or HTTP status yet.
    for (const char* name : {"collect_request_id", "terminal_result", "terminal_http_status"}) {
      if (!reply.contains(name)) reply[name] = nullptr;
    }
    return ServiceAnswer::signed_reply(std::move(reply));
  });
}

// The count is not cleared by a new challenge, so what is left of it applies to the next collect.
void FakeContextService::set_running_statuses(int count) {
  std::lock_guard lock(state_->mutex);
  state_->running = count;
}

std::size_t FakeContextService::collects() const {
  std::lock_guard lock(state_->mutex);
  return state_->collects;
}

std::size_t FakeContextService::statuses() const {
  std::lock_guard lock(state_->mutex);
  return state_->statuses;
}

std::size_t FakeContextService::marketplace_reads() const {
  std::lock_guard lock(state_->mutex);
  return state_->marketplace_reads;
}

}  // namespace bw::testing
