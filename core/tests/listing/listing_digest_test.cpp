/*
 * Pins the digests of the listing records to literal values and ties them to the tagged digest
 * function beneath them. The literals catch a change in the canonical text, the tags or the
 * fixtures, which a comparison of two computed values could miss. The remaining tests fix which
 * tags the public function accepts and which records get no digest.
 */
#include "core/listing/listing_digest.h"

#include <gtest/gtest.h>

#include "core/listing/listing_change.h"
#include "core/tests/listing/listing_fixtures.h"
#include "core/util/hex.h"

namespace bw::testing_listing {
namespace {

// Each expected digest was computed outside the code: python3 hashlib over
// the canonical text written out by hand (the authority with json.dumps,
// sort_keys and compact separators).
TEST(ListingDigest, PinnedDigestsOfFixedRecords) {
  EXPECT_EQ(listing_snapshot_digest(sample_snapshot()).value(),
            "36abc6136b256a50a2da6d3440a321d8f7e5d76469832e3651fed4b035fceb0e");
  EXPECT_EQ(listing_operation_digest(price_operation()).value(),
            "ca4bdc715865baad43f5c95f6aabfaf9fe4f358f90d6256838a7d32e6c830a98");
  EXPECT_EQ(paid_rental_digest(sample_fingerprint()).value(),
            "221ba980fe973c7a8ac5d0fcbf824b558fc4c9d4c997c14033fa9b09008315a8");
  // The item and body digests cover the rig id as well as the operation, so the literals below
  // hold for rig 42 only.
  const PreparedListingChange change{price_operation(), 42};
  EXPECT_EQ(provider_item_digest(change).value(),
            "37bf55bd47432da58a828db0874e958a80464273618f8886976ee246d0f8ac1f");
  EXPECT_EQ(mrr_body_digest(change).value(),
            "03839e6d14b77fd1658b922737c3494cbfd6e635290fa99a19be1362cb27a8a2");
  const auto authority = authority_for(price_operation(), sample_snapshot());
  // The authority stores the same snapshot digest that was pinned on its own above; the two
  // literals must change together.
  EXPECT_EQ(authority.before_snapshot_digest,
            "36abc6136b256a50a2da6d3440a321d8f7e5d76469832e3651fed4b035fceb0e");
  EXPECT_EQ(listing_authority_digest(authority).value(),
            "53321100914409093fdcc9d2f00fd16cdcab160f549866b16acb7cadb7281f4b");
}

TEST(ListingDigest, RecordDigestsAreDomainDigestsUnderTheirTags) {
  const auto snapshot = sample_snapshot();
  EXPECT_EQ(listing_snapshot_digest(snapshot).value(),
            listing_update_digest("listing-snapshot", listing_snapshot_to_value(snapshot)).value());
  // For a valid snapshot the readback form gives the same value as the checked one; they part only
  // when the snapshot is invalid.
  EXPECT_EQ(readback_snapshot_digest(snapshot).value(),
            listing_snapshot_digest(snapshot).value());
  const auto fingerprint = sample_fingerprint();
  EXPECT_EQ(paid_rental_digest(fingerprint).value(),
            listing_update_digest("paid-rental-fingerprint",
                                  paid_rental_fingerprint_to_value(fingerprint))
                .value());
  const auto authority = authority_for(price_operation(), rented_snapshot());
  EXPECT_EQ(listing_authority_digest(authority).value(),
            listing_update_digest("listing-authority", listing_authority_to_value(authority))
                .value());
  EXPECT_EQ(listing_domain_text("operation"), "velmorant.brackenway.listing-update/v2/operation");
}

TEST(ListingDigest, PublicDigestAcceptsOnlyItsFiveNames) {
  const Json value = {{"a", 1}};
  for (const char* name : {"listing-snapshot", "listing-authority", "paid-rental-fingerprint",
                           "attempt-not-applied-evidence",
                           "installation-authenticated-readback-settlement"}) {
    auto digest = listing_update_digest(name, value);
    ASSERT_TRUE(digest.ok()) << name;
    EXPECT_TRUE(is_digest_text(*digest));
  }
  // "operation" is a real domain tag, yet the public function refuses it, and the match is
  // case-sensitive.
  for (const char* name : {"operation", "provider-item", "Listing-snapshot", ""}) {
    auto digest = listing_update_digest(name, value);
    ASSERT_FALSE(digest.ok()) << name;
    EXPECT_EQ(digest.error(), PricingFailure::Mismatch);
  }
  // Canonical values exclude fractional numbers, which is why prices travel as text; 1.5 is
  // refused even under an accepted tag.
  auto fractional = listing_update_digest("listing-snapshot", Json{{"price", 1.5}});
  ASSERT_FALSE(fractional.ok());
  EXPECT_EQ(fractional.error(), PricingFailure::Malformed);
  EXPECT_EQ(canonical_value_digest(Json::parse("1.5")).error(), PricingFailure::Malformed);
}

TEST(ListingDigest, CheckedDigestsRefuseInvalidRecords) {
  auto snapshot = sample_snapshot();
  // The leading zero breaks the decimal form and gives Decimal, while a zero rental id further
  // down breaks a rule on the record and gives Mismatch.
  snapshot.price = "00.5";
  EXPECT_EQ(listing_snapshot_digest(snapshot).error(), PricingFailure::Decimal);
  EXPECT_TRUE(readback_snapshot_digest(snapshot).ok());  // the unchecked form digests anyway
  auto fingerprint = sample_fingerprint();
  fingerprint.rental_id = 0;
  EXPECT_EQ(paid_rental_digest(fingerprint).error(), PricingFailure::Mismatch);
}

}  // namespace
}  // namespace bw::testing_listing
