// Whether a renewed rig verification still lets this installation control
// the exact rigs: its own leases first, else the controller the
// verification shows.

#include "app/account/preparation/renewal_confirmation.h"

#include <gtest/gtest.h>

namespace bw {
namespace {

// Every expiry and case below is an offset from this fixed second, so no clock is read.
constexpr std::uint64_t kRenewalNow = 1'800'000'000;

// Rigs 9 and 10 share receipt and generation; only the last value differs, 0 against 2, and that
// makes 9 free and 10 held in the cases below.
VerifiedRigContext verification() {
  VerifiedRigContext v;
  v.account_id = "acct-1";
  v.session_id = "session-1";
  v.grant_id = "grant-1";
  v.activation_epoch = 7;
  v.expires_at = kRenewalNow + 100;
  v.rigs = {{"9", "receipt-1", 5, 0, 0}, {"10", "receipt-1", 5, 0, 2}};
  return v;
}

// Account, grant and epoch repeat those of verification(), so a case can fail only through the
// session or the expiry it passes in.
LiveController lease(std::uint64_t expires_at, std::string session = "session-1") {
  LiveController live;
  live.lease.account_id = "acct-1";
  live.lease.grant_id = "grant-1";
  live.lease.session_id = std::move(session);
  live.lease.activation_epoch = 7;
  live.lease.expires_at = expires_at;
  return live;
}

TEST(RenewalConfirmation, ControlIsAllowedByOwnLeasesOrAFreeController) {
  // Both expiries are exclusive: a lease ending at kRenewalNow has already ended at that second,
  // and the verification, valid until kRenewalNow + 100, is refused at exactly that time. A lease
  // entry decides for its rig alone, so rig 9 is refused with an ended lease although it is
  // allowed with none.
  struct Case {
    const char* name;
    std::vector<std::string> rigs;
    std::map<std::string, LiveController> leases;
    std::uint64_t now;
    bool allowed;
  } cases[] = {
      {"a free rig", {"9"}, {}, kRenewalNow, true},
      {"a rig another controller holds", {"10"}, {}, kRenewalNow, false},
      {"held, but by this installation", {"9", "10"}, {{"10", lease(kRenewalNow + 60)}}, kRenewalNow, true},
      {"this installation's lease ended", {"10"}, {{"10", lease(kRenewalNow)}}, kRenewalNow, false},
      {"a lease of another session", {"10"}, {{"10", lease(kRenewalNow + 60, "session-2")}}, kRenewalNow, false},
      {"an own lease that ended does not fall back", {"9"}, {{"9", lease(kRenewalNow)}}, kRenewalNow, false},
      {"a rig the verification does not name", {"9", "11"}, {}, kRenewalNow, false},
      {"no rigs", {}, {}, kRenewalNow, false},
      {"the verification expired", {"9"}, {}, kRenewalNow + 100, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verification_allows_control(verification(), c.leases, c.rigs, c.now), c.allowed) << c.name;
  }
  // Rig 9 passes in the first case above, so one second of not_before alone causes this refusal.
  VerifiedRigContext draining = verification();
  draining.rigs[0].not_before = kRenewalNow + 1;  // the previous controller drains until then
  EXPECT_FALSE(verification_allows_control(draining, {}, {"9"}, kRenewalNow));
}

TEST(RenewalConfirmation, StillConfirmedOnlyForTheAcceptedReceiptAndTheAdoptedVerification) {
  const VerifiedRigContext adopted = verification();
  VerifiedRigContext current = adopted;
  // Each refusal after this one changes a single argument of the accepted call.
  EXPECT_TRUE(is_verification_still_confirmed(&current, "receipt-1", adopted));
  EXPECT_FALSE(is_verification_still_confirmed(&current, "receipt-2", adopted));
  EXPECT_FALSE(is_verification_still_confirmed(&current, std::nullopt, adopted));
  EXPECT_FALSE(is_verification_still_confirmed(nullptr, "receipt-1", adopted));
  EXPECT_FALSE(is_verification_still_confirmed(&current, "receipt-1", std::nullopt));
  // The receipt still matches here; moving one generation from 5 to 6 is enough to differ from the
  // adopted verification.
  current.rigs[1].generation = 6;
  EXPECT_FALSE(is_verification_still_confirmed(&current, "receipt-1", adopted));
  // Undoes the generation change, leaving the mixed receipts as the only difference.
  current = adopted;
  current.rigs[1].second = "receipt-2";  // entries of two receipts name none
  EXPECT_EQ(receipt_id_of(current), std::nullopt);
  EXPECT_EQ(receipt_id_of(VerifiedRigContext{}), std::nullopt);
}

}  // namespace
}  // namespace bw
