#include "app/account/session/session_start.h"

namespace bw {

Result<StartedAccountSession, SessionStartError> start_account_session(ServiceApi&, const TrustedKeySet&,
                                                                       const InstallationIdentity&,
                                                                       std::string_view, const WorkerClock&,
                                                                       RandomSource&) {
  return Err{SessionStartError{SessionStartFailure::InvalidLocalState, std::nullopt}};
}

}  // namespace bw
