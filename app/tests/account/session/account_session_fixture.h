/*
 * Builds a state in which the session checks pass, by writing the same rig, generation, proof,
 * account and session identity into the places those checks compare: client, startup identity,
 * verification, eligible scopes, shared status and snapshot. A test then alters one of them and
 * calls a check with context(), which reads the fixture's members at that moment. SetUp can be
 * called again to restore the state between table cases, but it does not rewind the clock, so
 * times are set relative to now().
 */
#pragma once
// A signed-in account with one verified, controlled rig and a listing
// snapshot adopted just now, on a stepped worker clock. Tests change one
// piece at a time to show each refusal.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/account/session/account_session.h"
#include "core/checkin/checkin_request.h"
#include "core/protocol/service_identity.h"
#include "testing/test_keys.h"
#include "testing/fake_clock.h"

namespace bw::account_test {

// Every endpoint unreachable: the checks here never send.
class UnreachableService final : public ServiceApi {
 public:
  ServiceReply post_session_checkin(const CheckinRequest&) override { return down(); }
  ServiceReply post_context_challenge(std::string_view) override { return down(); }
  ServiceReply post_context_collect(std::string_view) override { return down(); }
  ServiceReply post_context_status(std::string_view) override { return down(); }
  ServiceReply post_provider_challenge(std::string_view) override { return down(); }
  ServiceReply post_provider_prove(std::string_view) override { return down(); }
  ServiceReply post_controller_lease(std::string_view, LeaseOperation) override { return down(); }
  ServiceReply post_controller_release(std::string_view) override { return down(); }
  ServiceReply post_controller_reconcile(std::string_view) override { return down(); }
  ServiceReply post_pricing_operation(const Pending&) override { return down(); }
  ServiceReply post_economics(const PendingEconomics&) override { return down(); }
  ServiceReply post_premium_open(const PendingOpenPremium&) override { return down(); }

 private:
  // A zero status goes with the error because no reply was received at all.
  static ServiceReply down() { return Err{TransportError::unavailable(0)}; }
};

inline constexpr const char* kRig = "101";
inline const std::string kProof(32, 'a');

class AccountSessionFixture : public ::testing::Test {
 public:
  void SetUp() override {
    // Everything a case may have altered is cleared before it is filled again, because table tests
    // call SetUp repeatedly on the same object.
    session_ = {};
    verification_ = {};
    verification_present_ = true;
    eligible_.clear();
    live_rig_ids_ = {kRig};
    shared_.update([](SharedStatus& s) { s = {}; });
    const InstallationSigner& signer = testing::installation_signer();
    session_.client = std::make_unique<SessionCheckinClient>(
        signer, std::vector<std::string>{std::string(kCheckinCapability)},
        service_trusted_key_set(testing::service_key().public_key()), std::string(kServiceIssuer), service_);
    // The checked-in state is set directly; a real check-in would fail against the unreachable
    // service.
    session_.client->set_status({kSessionCheckedIn, std::nullopt});
    session_.identity = {"startup-nonce", signer.session_id(), signer.activation_epoch()};

    verification_.account_id = "acct-1";
    verification_.session_id = signer.session_id();
    verification_.activation_epoch = signer.activation_epoch();
    verification_.proof_rig_ids = {kRig};
    verification_.proof_ids = {kProof};

    // This generation and proof recur in the observation's scope and the snapshot's scope below.
    // Changing one copy alone, say generation 4 here, makes the snapshot no longer match.
    eligible_[kRig] = {RigScope{kRig, 3, kProof}};

    shared_.update([](SharedStatus& s) {
      s.account_session = true;
      s.account_verified = true;
      s.account_label = "acct-1";
    });

    HeldListingSnapshot snapshot;
    ObservationReply& o = snapshot.observation;
    o.issued_at = now();
    // The expiry on the wall clock and fresh_until on the monotonic clock both lie 300 seconds
    // ahead, so neither cuts in before the limits on the snapshot's age, which start at 110
    // seconds.
    o.expires_at = now() + 300;
    o.account_id = "acct-1";
    o.provider = "miningrigrentals";
    o.provider_userid = "owner";
    o.grant_id = "grant";
    o.context_id = "ctx";
    o.scope = {RigScope{kRig, 3, kProof}};
    Listing listing;
    listing.rig_id = kRig;
    listing.online = true;
    listing.advertised = {"10", "TH"};
    // BTC is enabled and LTC is listed but disabled, which gives tests a usable currency and a
    // refused one. The second flag is autoprice, off for both.
    listing.prices = {{"BTC", "0.0001", true, false, std::nullopt}, {"LTC", "0.01", false, false, std::nullopt}};
    o.context.listings = {listing};
    snapshot.scope = {RigScope{kRig, 3, kProof}};
    snapshot.adopted_at = clock_.monotonic();
    snapshot.fresh_until = clock_.monotonic() + std::chrono::seconds(300);
    session_.snapshot = std::move(snapshot);
  }

  std::uint64_t now() const { return *clock_.unix_seconds(); }
  // Both clocks move together.
  void advance(std::int64_t seconds) {
    // Moving one clock alone would let the snapshot's age and its expiry drift apart. After
    // advance(110) the snapshot is 110 seconds old and has 190 seconds left.
    clock_.advance_monotonic(std::chrono::seconds(seconds));
    clock_.set_wall_seconds(static_cast<std::int64_t>(now()) + seconds);
  }

  // Built for each call because it points into the fixture and captures this. It picks up the
  // current verification switch and must not outlive the fixture.
  AccountContext context() {
    return AccountContext{clock_, shared_, verification_present_ ? &verification_ : nullptr,
                          [this](const std::vector<std::string>& rig_ids) -> std::optional<std::vector<RigScope>> {
                            std::vector<RigScope> out;
                            for (const std::string& id : rig_ids) {
                              const auto found = eligible_.find(id);
                              // One rig without an entry fails the whole lookup, so a caller never
                              // gets a partial list. A rig may contribute several scopes, and an
                              // empty request gives an empty list, not a failure.
                              if (found == eligible_.end()) return std::nullopt;
                              out.insert(out.end(), found->second.begin(), found->second.end());
                            }
                            return out;
                          },
                          live_rig_ids_};
  }

  // Needs a snapshot with at least one listing; do not call it after the snapshot has been reset.
  Listing& listing() { return session_.snapshot->observation.context.listings.front(); }

  UnreachableService service_;
  testing::FakeClock clock_;
  SharedStatusCell shared_;
  VerifiedRigContext verification_;
  bool verification_present_ = true;
  std::map<std::string, std::vector<RigScope>> eligible_;
  std::vector<std::string> live_rig_ids_{kRig};
  // Declared after the service and so destroyed before it, as the client in the session is built
  // on service_.
  AccountSession session_;
};

}  // namespace bw::account_test
