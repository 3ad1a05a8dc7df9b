#pragma once
// The provider-context side of the fake service: a challenge for the scope
// the desktop asks for, a collect that hands the delegated reads to the
// test's check (as the marketplace would accept or refuse them) before it
// answers with an observation of the scoped rigs, and a status that reports
// that observation (or "running" while told to). Every reply is signed by
// the test service key.
//
// The observation is scripted, or, given a marketplace, read from it as the
// real service reads it: the delegated /whoami, /rig/mine?hashrate=true and
// owner rental pages are sent with the desktop's own key, nonces and
// signatures, and the scoped rigs' listings and current rentals are built
// from the answers. A read the marketplace refuses fails the collect.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/context/context_data.h"
#include "testing/fake_mrr/fake_mrr.h"
#include "testing/fake_service/fake_service.h"
#include "testing/net/test_pki.h"

namespace bw::testing {

// The marketplace the collect reads: its API base ("https://host:port/api/v2"),
// the CA bundle its certificate chains to, and curl resolve entries
// ("host:port:address") for a host that is not in DNS.
struct ContextMarketplace {
  std::string api_base;
  std::string ca_bundle_path;
  std::vector<std::string> resolve;
};

// The fake MRR as the collect's marketplace.
inline ContextMarketplace marketplace_of(const FakeMrr& mrr, const TestPki& pki) {
  return ContextMarketplace{mrr.api_base(), pki.ca_bundle_path(), {mrr.resolve_entry()}};
}

struct ContextScript {
  std::string account_id = "acct-1";
  std::string grant_id = std::string(32, 'b');
  std::string provider_userid = "4242";
  // Whether the marketplace would accept the delegated reads; unset: any.
  std::function<bool(const Json& delegated)> accept_delegated;
  // The listing of a scoped rig; unset: an idle listing at 0.0001 BTC/TH.
  // Not used when the observation is read from `marketplace`.
  std::function<Listing(const std::string& rig_id)> listing;
  // Set: the observation comes from this marketplace's answers.
  std::optional<ContextMarketplace> marketplace;
};

class FakeContextService {
 public:
  // Installs the responders of the three provider-context operations.
  FakeContextService(FakeService& service, ContextScript script);

  // The next `count` status replies say "running".
  void set_running_statuses(int count);
  std::size_t collects() const;
  std::size_t statuses() const;
  // The marketplace reads the collects sent (none in the scripted mode).
  std::size_t marketplace_reads() const;

 private:
  struct State {
    mutable std::mutex mutex;
    ContextScript script;
    std::optional<Json> challenge;
    std::optional<Json> observation;
    std::string collect_request_id;
    std::string collect_intent;
    int running = 0;
    std::size_t collects = 0;
    std::size_t statuses = 0;
    std::size_t marketplace_reads = 0;
  };
  std::shared_ptr<State> state_;
};

// The listing used when the script gives none.
Listing idle_listing(const std::string& rig_id);

}  // namespace bw::testing
