#pragma once
// The sign-in side of the fake service: a session-start request is accepted
// when it names the approved installation (its key, and the id derived from
// it) and is signed by that key; the reply gives the fake session's account,
// session id and epoch, echoing the request id and start-up nonce. An
// installation that is not approved gets a 403 "installation_not_approved".

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/protocol/installation_signer.h"
#include "testing/fake_service/fake_service.h"

namespace bw::testing {

// The key the owner approved, or none yet. Asked on every request.
using ApprovedInstallation = std::function<std::optional<Ed25519PublicKey>()>;

// The account session the last accepted sign-in granted, as the service
// keeps it: what its later replies name for that session.
struct IssuedSession {
  std::string account_id;
  std::string session_id;
  std::uint64_t activation_epoch = 0;
  std::string startup_nonce;
  // The installation id, which is the session's client id.
  std::string client_id;
};

// Asked per request by the other sides of the fake; none before a sign-in.
using IssuedSessionSource = std::function<std::optional<IssuedSession>()>;

// Fills a side's session members from the issued session when the side
// follows sign-ins; false when it does and nobody has signed in yet.
template <class Session>
bool take_issued_session(Session& known) {
  if (!known.issued_session) return true;
  const std::optional<IssuedSession> issued = known.issued_session();
  if (!issued) return false;
  known.account_id = issued->account_id;
  known.client_id = issued->client_id;
  known.startup_nonce = issued->startup_nonce;
  return true;
}

class FakeSessionStartService {
 public:
  // Installs the responder of "session_start". Without `approved`, the
  // fake session's installation key is the approved one. A request accepted
  // for another key makes the fake accept that key's signed requests too.
  explicit FakeSessionStartService(FakeService& service, ApprovedInstallation approved = nullptr);

  std::size_t accepted() const;
  // The start-up nonce of the last accepted request: the session's, which
  // later replies of the fake can echo.
  std::optional<std::string> last_startup_nonce() const;
  // The session the last accepted sign-in granted.
  std::optional<IssuedSession> issued_session() const;
  // The same, for a side of the fake that may outlive this object.
  IssuedSessionSource issued_session_source() const;

  // The granted session as a value, for a service started again on what it
  // kept (a real service keeps its sessions across its own restarts, and an
  // application restores its session rather than signing in again); null
  // before any sign-in. restore_state is false, changing nothing, when the
  // value is not one saved_state made.
  Json saved_state() const;
  bool restore_state(const Json& saved);

 private:
  struct State {
    mutable std::mutex mutex;
    std::size_t accepted = 0;
    std::optional<std::string> last_startup_nonce;
    std::optional<IssuedSession> issued;
  };
  std::shared_ptr<State> state_;
};

}  // namespace bw::testing
