#pragma once
// The account session's check-in client: the check-in client of the
// retained session, a status cell the other account code reads to learn
// whether the last check-in succeeded, and a re-check mark that retires the
// client for good once its exchange lock was found broken.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/account/session/session_checkin.h"
#include "core/util/result.h"

namespace bw {

inline constexpr std::size_t kMaxSessionCapabilities = 16;
inline constexpr std::size_t kMaxSessionCapabilityBytes = 128;

// The status byte: 0 to 8 the kind of the last failure (0 to 4 the transport
// kinds, 5 InvalidSignedReply, 6 InvalidLocalState, 7 Busy, 8 Stopped), then
// the states below.
inline constexpr std::uint8_t kSessionNoCheckinYet = 9;
inline constexpr std::uint8_t kSessionCheckinRunning = 10;
inline constexpr std::uint8_t kSessionCheckedIn = 11;
inline constexpr std::uint8_t kSessionNeedsRecheck = 13;

std::uint8_t session_status_of(const SignedExchangeError& error);

struct SessionStatusRecord {
  std::uint8_t status = kSessionNoCheckinYet;
  std::optional<SignedExchangeError> failure;  // the last failure, with its transport detail
};

// 1 to 16 texts, each 1 to 128 bytes, every byte below 0x80.
bool is_valid_capability_set(const std::vector<std::string>& capabilities);

class SessionCheckinClient {
 public:
  SessionCheckinClient(InstallationSigner signer, std::vector<std::string> capabilities, TrustedKeySet keys,
                       std::string issuer, ServiceApi& service);
  SessionCheckinClient(const SessionCheckinClient&) = delete;
  SessionCheckinClient& operator=(const SessionCheckinClient&) = delete;

  // The lock is only tried: a held lock is Busy and leaves the cell as it
  // was. A broken lock sets the re-check mark (InvalidLocalState); once the
  // mark is set every exchange is Stopped.
  SignedExchangeResult<VerifiedCheckinReply> check_in(const std::atomic<bool>& closed, const Clock& clock,
                                                      RandomSource& random,
                                                      const std::optional<MarketDemandIntent>& demand);

  // 13 whenever the re-check mark is set, 6 while the status lock is poisoned.
  SessionStatusRecord read_status() const;
  // Skipped while the status lock is poisoned.
  void set_status(SessionStatusRecord record);
  bool checked_in() const { return read_status().status == kSessionCheckedIn; }

  const InstallationSigner& signer() const { return client_.signer; }
  // The signer, keys and issuer the session's other signed clients share.
  const CheckinClient& checkin_client() const { return client_; }
  const std::vector<std::string>& capabilities() const { return client_.capabilities; }
  // The other signed exchanges of the session run under the same lock.
  ExchangeLock& exchange_lock() { return client_.lock; }
  bool needs_recheck() const { return recheck_.load(); }
  // Retires the client: every later exchange is Stopped.
  void retire() { recheck_.store(true); }

 private:
  friend class SessionCheckinClientTestPeer;

  CheckinClient client_;
  ServiceApi& service_;
  mutable std::mutex status_mutex_;
  bool status_poisoned_ = false;
  SessionStatusRecord status_;
  std::atomic<bool> recheck_{false};
};

// A new client with status 9; InvalidLocalState for a capability set that
// breaks its rule.
SignedExchangeResult<std::unique_ptr<SessionCheckinClient>> create_checkin_client(
    InstallationSigner signer, std::vector<std::string> capabilities, TrustedKeySet keys, std::string issuer,
    ServiceApi& service);

}  // namespace bw
