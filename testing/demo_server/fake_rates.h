#pragma once
// A fake exchange-rate service on 127.0.0.1 for the demonstration: it
// answers the rates path the display-rate worker asks for with one fixed
// set of USD-based rates, so a demo shows fiat estimates beside its crypto
// amounts without reaching the real service. The rates are made up and
// stated here, never fetched.

#include <memory>
#include <string>

#include "testing/net/loopback_https_server.h"
#include "testing/net/test_pki.h"

namespace bw::testing {

// Units per 1 USD, as decimal texts: BTC at 100,000 USD, EUR at 0.92.
struct FakeRate {
  const char* code;
  const char* per_usd;
};
inline constexpr FakeRate kFakeRates[] = {{"USD", "1"},        {"EUR", "0.92"},   {"GBP", "0.79"},
                                          {"BTC", "0.00001"},  {"LTC", "0.0125"}, {"ETH", "0.00029"},
                                          {"DOGE", "3.2"},     {"BCH", "0.0021"}};

class FakeRates {
 public:
  explicit FakeRates(const TestPki& pki);
  FakeRates(const FakeRates&) = delete;
  FakeRates& operator=(const FakeRates&) = delete;

  // "https://rates.test:<port>" and the agent's resolve entry for it.
  std::string origin() const;
  std::string resolve_entry() const;

  // The reply body: {"data":{"currency":"USD","rates":{...}}}.
  static std::string body();

 private:
  std::unique_ptr<LoopbackHttpsServer> server_;
};

}  // namespace bw::testing
