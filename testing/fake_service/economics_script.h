#pragma once
// The owner-economics side of the fake service: one head per rig, a get
// answered "current" or "missing", a put answered "updated" when it names
// the head the service holds (compare and set) and refused with 409
// "control_economics_conflict" otherwise (the fake's choice of code). The
// receipts are built with the core's digests of the documents and the
// version identity, so a client that digests differently is refused by its
// own check.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/economics/owner_economics.h"
#include "core/economics/version_identity.h"
#include "testing/fake_service/fake_service.h"
#include "testing/fake_service/session_start_script.h"

namespace bw::testing {

// What the service knows of the account session besides the request.
struct EconomicsSession {
  std::string account_id;
  std::string client_id;
  std::string startup_nonce;
  std::string grant_id;
  std::string commercial_policy_digest = std::string(64, 'c');
  // When set, the account, client and start-up nonce are those of the
  // sign-in the service granted, asked per request; none yet: refused.
  IssuedSessionSource issued_session = nullptr;
};

class FakeEconomicsService {
 public:
  // Installs the responders of "economics_get" and "economics_put".
  FakeEconomicsService(FakeService& service, EconomicsSession session);

  // A head made by another installation, as a get then shows it.
  void seed_head(std::string_view rig_id, std::uint64_t revision,
                 const OwnerEconomicsWire& economics, std::uint64_t created_at);
  // The revision and reference of a rig's head; nothing while none is held.
  std::optional<std::uint64_t> head_revision(std::string_view rig_id) const;
  std::optional<std::string> head_reference(std::string_view rig_id) const;
  // The version identity of a rig's head (its digests among them).
  std::optional<EconomicsVersionIdentityWire> head_identity(std::string_view rig_id) const;
  std::size_t puts_applied() const;

  // The heads as a value, for a service started again on what it kept (a
  // real service keeps the owner economics it acknowledged).
  // restore_state is false, changing nothing, when the value is not one
  // saved_state made.
  Json saved_state() const;
  bool restore_state(const Json& saved);

 private:
  struct Head {
    EconomicsVersionIdentityWire identity;
    OwnerEconomicsWire owner;
    std::string reference;
  };
  struct State {
    mutable std::mutex mutex;
    EconomicsSession session;
    std::map<std::string, Head, std::less<>> heads;
    std::size_t puts = 0;
  };
  std::shared_ptr<State> state_;
};

}  // namespace bw::testing
