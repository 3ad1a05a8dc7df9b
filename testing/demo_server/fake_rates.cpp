/*
 * Answers one exact GET over loopback HTTPS with a fixed rates body. The certificate, the origin
 * and the resolve entry share one host name, so a client's name check can succeed.
 */
#include "testing/demo_server/fake_rates.h"

#include <string_view>

#include "core/json/json.h"

namespace bw::testing {
namespace {

constexpr std::string_view kHost = "rates.test";
constexpr std::string_view kRatesTarget = "/v2/exchange-rates?currency=USD";

}  // namespace

FakeRates::FakeRates(const TestPki& pki)
    : server_(std::make_unique<LoopbackHttpsServer>(pki.issue(kHost), [](const RecordedRequest& request) {
        // The target is compared whole, query included: the same path asking for another currency
        // gets the 404.
        if (request.method != "GET" || request.target != kRatesTarget) {
          return ScriptedReply::json(404, R"({"errors":[{"id":"not_found"}]})");
        }
        return ScriptedReply::json(200, body());
      })) {
  // The demo serves for hours: a log of every minute's fetch is not kept.
  server_->set_recording(false);
}

std::string FakeRates::origin() const { return server_->url("", kHost); }
std::string FakeRates::resolve_entry() const { return server_->resolve_entry(kHost); }

std::string FakeRates::body() {
  Json rates = Json::object();
  // The rates stay strings, so BTC goes out as "0.00001" and not as a float's 1e-05.
  for (const FakeRate& rate : kFakeRates) rates[rate.code] = rate.per_usd;
  return Json{{"data", {{"currency", "USD"}, {"rates", std::move(rates)}}}}.dump();
}

}  // namespace bw::testing
