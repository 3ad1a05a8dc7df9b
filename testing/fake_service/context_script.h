#pragma once
// The provider-context side of the fake service: a challenge for the scope
// the desktop asks for, a collect that hands the delegated reads to the
// test's check (as the marketplace would accept or refuse them) before it
// answers with an observation of the scoped rigs, and a status that reports
// that observation (or "running" while told to). Every reply is signed by
// the test service key.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/context/context_data.h"
#include "testing/fake_service/fake_service.h"

namespace bw::testing {

struct ContextScript {
  std::string account_id = "acct-1";
  std::string grant_id = std::string(32, 'b');
  std::string provider_userid = "4242";
  // Whether the marketplace would accept the delegated reads; unset: any.
  std::function<bool(const Json& delegated)> accept_delegated;
  // The listing of a scoped rig; unset: an idle listing at 0.0001 BTC/TH.
  std::function<Listing(const std::string& rig_id)> listing;
};

class FakeContextService {
 public:
  // Installs the responders of the three provider-context operations.
  FakeContextService(FakeService& service, ContextScript script);

  // The next `count` status replies say "running".
  void set_running_statuses(int count);
  std::size_t collects() const;
  std::size_t statuses() const;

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
  };
  std::shared_ptr<State> state_;
};

// The listing used when the script gives none.
Listing idle_listing(const std::string& rig_id);

}  // namespace bw::testing
