#pragma once
// The rig-ownership side of the fake service: a provider challenge for the
// exact rigs asked about, then a prove that takes the delegated marketplace
// reads for that challenge and answers with the service's observation of
// the owner's account: the rigs' names and algorithms as the marketplace
// lists them, and one proof per rig at the controller generation the
// service keeps. Only rigs made known here are owned by the account; a
// challenge is answered once by a prove and runs out after its life.
//
// The fake does not send the delegated reads on to the marketplace: it
// checks that they are there in their form (the API key and two headers of
// nonce and signature, nonces increasing), as the service would before
// using them.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/fake_service/fake_service.h"

namespace bw::testing {

struct ProviderProofTerms {
  // The grant the account's rigs are controlled under, and the generation
  // each proof names (the controller's, so that a lease can follow).
  std::string grant_id;
  std::uint64_t generation = 1;
  // The marketplace user id of the account's owner.
  std::string provider_userid = "4242";
  std::uint64_t challenge_life_seconds = 60;
  std::uint64_t proof_life_seconds = 21'600;
};

// A rig of the owner's marketplace account, as its listing shows it.
struct OwnedRig {
  std::string rig_id;
  std::string name;
  std::string algorithm;
};

class FakeProviderProofService {
 public:
  // Installs the responders of "provider_challenge" and "provider_prove".
  FakeProviderProofService(FakeService& service, ProviderProofTerms terms);

  // Makes a rig the account's; a challenge naming any other is refused.
  void put_rig(OwnedRig rig);
  std::size_t proves_answered() const;

 private:
  struct Challenge {
    std::string purpose;
    std::vector<std::string> rig_ids;
    std::uint64_t expires_at = 0;
  };
  struct State {
    mutable std::mutex mutex;
    ProviderProofTerms terms;
    std::map<std::string, OwnedRig, std::less<>> rigs;
    std::map<std::string, Challenge, std::less<>> challenges;  // open, by challenge id
    std::size_t proves = 0;
  };
  std::shared_ptr<State> state_;
};

}  // namespace bw::testing
