#pragma once
// One session check-in in the signed exchange frame: the heartbeat built and
// signed at the first clock reading, posted, and its reply verified at the
// second against the request that was sent.

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "app/common/signed_exchange.h"
#include "core/util/clock.h"
#include "client/service/service_api.h"
#include "core/checkin/checkin_reply.h"
#include "core/checkin/checkin_signing.h"
#include "core/protocol/trusted_keys.h"
#include "core/util/random.h"

namespace bw {

// The session's check-in client. Its lock makes a second check-in while one
// runs Busy, without waiting.
struct CheckinClient {
  InstallationSigner signer;
  std::vector<std::string> capabilities;
  TrustedKeySet service_keys;
  std::string issuer;
  ExchangeLock lock;
};

// A request that cannot be built (random source, signing) is
// InvalidLocalState; a reply that does not verify is InvalidSignedReply.
SignedExchangeResult<VerifiedCheckinReply> run_session_checkin(CheckinClient& client, ServiceApi& service,
                                                               const std::atomic<bool>& closed,
                                                               const Clock& clock, RandomSource& random,
                                                               const std::optional<MarketDemandIntent>& demand);

}  // namespace bw
