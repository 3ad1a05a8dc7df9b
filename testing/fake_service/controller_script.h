#pragma once
// The rig controller side of the fake service: acquire, renew, release and
// reconcile answered from per-rig lease state, as the service keeps it.
// Each rig has a controller generation and at most one holder (installation
// and session) whose authority ends at `authority_until` by the fake's
// clock. An acquire takes a free rig at its current generation and moves it
// on by one; only the holder renews (same generation, authority extended)
// or releases (generation moved on, the rig free again, its earlier
// authority draining). A reconcile names a saved request by its quoted
// original: "committed" when that request took effect here, otherwise the
// request id is closed for good and "not_committed_closed" is answered.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "testing/fake_service/fake_service.h"

namespace bw::testing {

struct ControllerTerms {
  // The grant the account's rigs are controlled under; the account is the
  // fake session's.
  std::string grant_id;
  // Authority a lease gives from the moment it is granted or renewed (the
  // app accepts at most 300 s past the reply's issue, and never less than
  // the reply's own lifetime).
  std::uint64_t authority_seconds = 120;
};

// The service's view of one rig.
struct ControllerRigState {
  std::uint64_t generation = 1;
  std::optional<std::string> holder_installation;
  std::optional<std::string> holder_session;
  std::string proof_id;
  std::uint64_t authority_until = 0;
};

class FakeControllerService {
 public:
  // Installs the responders of "controller_acquire", "controller_renew",
  // "controller_release" and "controller_reconcile".
  FakeControllerService(FakeService& service, ControllerTerms terms);

  // Makes a rig known at `generation` (at least 1), free of any holder.
  // Requests for rigs never made known are refused.
  void put_rig(const std::string& rig_id, std::uint64_t generation);
  std::optional<ControllerRigState> rig(const std::string& rig_id) const;

  // What a real service keeps between its starts: each rig's generation and
  // holder, and the requests reconcile answers for.
  Json saved_state() const;
  // Replaces that state with a saved one; false, with nothing changed, when
  // the value is not one saved_state made.
  bool restore_state(const Json& saved);

 private:
  // What a lease request that took effect left behind, for reconcile.
  struct Applied {
    std::string digest;         // of the request's value tree, signature included
    std::string result_digest;  // SHA-256 hex of the reply sent
  };
  struct State {
    mutable std::mutex mutex;
    ControllerTerms terms;
    std::map<std::string, ControllerRigState, std::less<>> rigs;
    std::map<std::string, Applied, std::less<>> applied;  // by request id
    std::set<std::string, std::less<>> closed;            // request ids closed unapplied
  };
  std::shared_ptr<State> state_;
};

}  // namespace bw::testing
