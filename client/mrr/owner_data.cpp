#include "client/mrr/owner_data.h"

#include <algorithm>
#include <map>

#include "core/util/rig_id_order.h"

namespace bw {
namespace {

using K = MarketplaceErrorKind;

// Wipes the candidate's digest when the fetch ends, whichever way.
struct DigestWipe {
  ValidatedCandidate& candidate;
  ~DigestWipe() {
    candidate.digest.clear();
    candidate.digest.shrink_to_fit();
  }
};

MrrResult<std::vector<OwnedRig>> read_rigs(const Json& value, const CurrencyFlags& flags) {
  BW_MRR_TRY(data, unwrap_mrr_envelope(value));
  BW_MRR_TRY(rigs, parse_owned_rigs(**data, flags));
  std::sort(rigs->begin(), rigs->end(),
            [](const OwnedRig& a, const OwnedRig& b) { return rig_id_less(a.id, b.id); });
  return std::move(*rigs);
}

}  // namespace

MrrResult<OwnerData> fetch_owner_data(MrrLink& link, const CredentialDocument& credential,
                                      ValidatedCandidate candidate, const OwnerDataNonces& nonces,
                                      const CancelFlag& cancel, const FurtherNonce& further) {
  DigestWipe wipe{candidate};
  if (nonces[0] < 1) return mrr_fail(K::InvalidRequest);
  for (std::size_t i = 1; i < nonces.size(); ++i) {
    if (nonces[i] <= nonces[i - 1]) return mrr_fail(K::InvalidRequest);
  }
  if (!verify_credential_candidate_digest(candidate, credential)) return mrr_fail(K::Mismatch);

  BW_MRR_TRY(info, call_mrr_endpoint(link, credential, nonces[0],
                                     MrrEndpoint::of(MrrEndpointKind::InfoCurrencies), cancel));
  BW_MRR_TRY(account, call_mrr_endpoint(link, credential, nonces[1],
                                        MrrEndpoint::of(MrrEndpointKind::AccountCurrencies), cancel));
  BW_MRR_TRY(info_data, unwrap_mrr_envelope(info->value));
  BW_MRR_TRY(account_data, unwrap_mrr_envelope(account->value));
  BW_MRR_TRY(currencies, merge_currency_lists(**info_data, **account_data));
  CurrencyFlags account_flags;
  for (const CurrencyAvailability& c : *currencies) account_flags.emplace(c.name, c.account_enabled);

  BW_MRR_TRY(mine, call_mrr_endpoint(link, credential, nonces[2],
                                     MrrEndpoint::of(MrrEndpointKind::OwnRigs), cancel));
  BW_MRR_TRY(listed, read_rigs(mine->value, account_flags));

  std::vector<std::string> ids;
  ids.reserve(listed->size());
  std::optional<std::string> owner;
  for (const OwnedRig& rig : *listed) {
    ids.push_back(rig.id);
    if (owner && *owner != rig.owner) return mrr_fail(K::Mismatch);
    owner = rig.owner;
  }

  std::vector<OwnedRig> rigs;
  if (!listed->empty()) {
    BW_MRR_TRY(by_id, call_mrr_endpoint(link, credential, nonces[3], MrrEndpoint::rigs(ids), cancel));
    BW_MRR_TRY(read, read_rigs(by_id->value, account_flags));
    if (read->size() != listed->size()) return mrr_fail(K::Mismatch);
    for (std::size_t i = 0; i < read->size(); ++i) {
      const OwnedRig& a = (*listed)[i];
      const OwnedRig& b = (*read)[i];
      if (a.id != b.id || a.owner != b.owner || a.type != b.type) return mrr_fail(K::Mismatch);
    }
    rigs = std::move(*read);
  }

  MrrNonceRun rental_nonces({nonces[4]}, further);
  BW_MRR_TRY(pages, read_owner_rental_pages(link, credential, rental_nonces, cancel));
  BW_MRR_TRY(rentals, parse_owner_rentals(pages->data, ids, owner));
  std::map<std::string_view, const OwnerRental*> by_rig;
  for (const OwnerRental& rental : *rentals) by_rig.emplace(rental.rig_id, &rental);

  OwnerData out;
  for (OwnedRig& rig : rigs) {
    const auto it = by_rig.find(rig.id);
    if (it != by_rig.end()) rig.rental = *it->second;
    rig.owner.clear();
  }
  out.userid = std::move(candidate.userid);
  out.currencies = std::move(*currencies);
  out.rigs = std::move(rigs);
  return out;
}

MrrResult<ValidatedCandidate> HttpsMrrOwnerApi::probe_mrr_account(
    const CredentialDocument& credential, std::int64_t nonce, const CancelFlag& cancel) {
  return bw::probe_mrr_account(link_, credential, nonce, cancel);
}

MrrResult<OwnerData> HttpsMrrOwnerApi::fetch_owner_data(const CredentialDocument& credential,
                                                        ValidatedCandidate candidate,
                                                        const OwnerDataNonces& nonces,
                                                        const CancelFlag& cancel, const FurtherNonce& further) {
  return bw::fetch_owner_data(link_, credential, std::move(candidate), nonces, cancel, further);
}

}  // namespace bw
