#pragma once
// Sample phase payloads of every variant, with byte strings that hold the
// edge bytes 0 and 255, for the price journal's codec tests.

#include <string>
#include <vector>

#include "core/tests/listing/listing_fixtures.h"
#include "profile/price_journal/entries/payload.h"
#include "profile/price_journal/entries/price_envelope.h"

namespace bw::journal_test {

inline const std::string kHex1(64, '1');
inline const std::string kHex2(64, '2');
inline const std::string kHex3(64, '3');
inline const std::string kHex4(64, '4');

inline JournalBytes edge_bytes() { return {0, 1, 9, 10, 99, 100, 254, 255}; }

// One payload of each of the sixteen variants, in variant order.
inline std::vector<Payload> all_payloads() {
  PreparedListingV2Payload listing;
  listing.authority = to_journal_bytes("{\"protocol\":\"x\"}");
  listing.authority_digest = kHex1;
  listing.operation = testing_listing::price_operation();
  listing.before_snapshot = testing_listing::rented_snapshot();
  listing.before_snapshot_digest = kHex2;
  listing.paid_rental_fingerprint_digest = kHex3;
  listing.item_digest = kHex4;
  listing.body_digest = kHex1;
  listing.key_hash = kHex2;
  ListingAttemptEvidence evidence;
  evidence.outcome_kind = AttemptOutcomeKind::Rejected;
  evidence.provider_status = 409;
  evidence.returned_at = 1'800'000'004;
  return {
      PreparedPayload{edge_bytes(), "0.000150000000", kHex1},
      listing,
      ArmedPayload{kHex1, "obs.1/a:b@c_d-e", kHex2, 1'800'000'000, 1'800'000'100},
      ClaimStartedPayload{ClaimRequestKind::NotSent, edge_bytes()},
      ServerClaimPayload{edge_bytes()},
      RecoveredServerClaimPayload{{}},
      ProviderClaimPayload{kHex1, 18446744073709551615ULL, kHex2, kHex3, "obs-1", 7},
      ListingV2ProviderClaimPayload{kHex1, 1, kHex2, kHex3},
      WriteOutcomePayload{AmbiguousWrite{AmbiguousWriteReason::AlreadyConsumed, 0}},
      ListingV2WriteOutcomePayload{ListingAttemptNotApplied{evidence, kHex4}},
      ReadbackPayload{"mrr:rig/42@readback"},
      SettlementPayload{edge_bytes()},
      TerminalPayload{TerminalOutcome::ObservedAfterUnknown, edge_bytes()},
      PostClaimNotSentPayload{{1, 2}, {3}},
      AttemptedNotAppliedPayload{{}, {255}},
      ObservedAfterUnknownPayload{{0}, {}},
  };
}

inline Envelope unsigned_envelope(Payload payload, std::string previous = {},
                                  std::uint64_t recorded_at = 1'800'000'000) {
  return Envelope{std::string(kPriceStateDomain), "execution-0123456789", std::move(previous),
                  recorded_at, std::move(payload), std::string(86, 'A')};
}

}  // namespace bw::journal_test
