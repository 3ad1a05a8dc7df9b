#pragma once
// The read-only owner refresh: currencies, the owner's enabled currencies,
// the owned rigs with hash rates, the same rigs by id, and the current
// rentals, cross-checked against one another. All or nothing.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "client/mrr/account_probe.h"
#include "client/mrr/owner_records.h"
#include "client/mrr/rental_pages.h"

namespace bw {

inline constexpr std::size_t kOwnerDataNonces = 5;
using OwnerDataNonces = std::array<std::int64_t, kOwnerDataNonces>;

struct OwnerData {
  std::string userid;
  std::vector<CurrencyAvailability> currencies;  // by name, byte order
  std::vector<OwnedRig> rigs;                    // by id, numeric order; owner text emptied
};

// The candidate is consumed: its user id moves into the result and its digest
// is wiped on every path. Nonce 4 is skipped (never reused) when the owner
// has no rigs. The last nonce reads the first rental page; each further page
// takes its nonce from `further` when it is due (none: one page only).
MrrResult<OwnerData> fetch_owner_data(MrrLink& link, const CredentialDocument& credential,
                                      ValidatedCandidate candidate, const OwnerDataNonces& nonces,
                                      const CancelFlag& cancel, const FurtherNonce& further = {});

// The read-only owner calls, as the profile worker reaches them.
class MrrOwnerApi {
 public:
  virtual ~MrrOwnerApi() = default;
  virtual MrrResult<ValidatedCandidate> probe_mrr_account(const CredentialDocument& credential,
                                                          std::int64_t nonce,
                                                          const CancelFlag& cancel) = 0;
  virtual MrrResult<OwnerData> fetch_owner_data(const CredentialDocument& credential,
                                                ValidatedCandidate candidate,
                                                const OwnerDataNonces& nonces,
                                                const CancelFlag& cancel, const FurtherNonce& further) = 0;
};

// The HTTPS implementation over one agent that the worker owns.
class HttpsMrrOwnerApi final : public MrrOwnerApi {
 public:
  explicit HttpsMrrOwnerApi(MrrLink link) : link_(std::move(link)) {}
  MrrResult<ValidatedCandidate> probe_mrr_account(const CredentialDocument& credential,
                                                  std::int64_t nonce,
                                                  const CancelFlag& cancel) override;
  MrrResult<OwnerData> fetch_owner_data(const CredentialDocument& credential,
                                        ValidatedCandidate candidate,
                                        const OwnerDataNonces& nonces,
                                        const CancelFlag& cancel, const FurtherNonce& further) override;

 private:
  MrrLink link_;
};

}  // namespace bw
