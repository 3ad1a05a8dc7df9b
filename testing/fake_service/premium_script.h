#pragma once
// The premium-scope side of the fake service: a "premium_open" answered
// with a signed receipt for the scope the request names, for the account
// session the service knows. Each receipt has its own premium id.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "testing/fake_service/fake_service.h"
#include "testing/fake_service/session_start_script.h"

namespace bw::testing {

// What the service knows of the account session besides the request.
struct PremiumSession {
  std::string account_id;
  std::string client_id;
  std::string startup_nonce;
  std::uint64_t lifetime_seconds = 600;
  // When set, the account, client and start-up nonce are those of the
  // sign-in the service granted, asked per request; none yet: refused.
  IssuedSessionSource issued_session = nullptr;
};

class FakePremiumService {
 public:
  // Installs the responder of "premium_open".
  FakePremiumService(FakeService& service, PremiumSession session);

  // Receipts issued so far.
  std::uint64_t issued() const;

 private:
  struct State {
    mutable std::mutex mutex;
    PremiumSession session;
    std::uint64_t issued = 0;
  };
  std::shared_ptr<State> state_;
};

}  // namespace bw::testing
