// The bytes every signed record kind signs, pinned: profiles written by
// earlier builds hold signatures over exactly these bytes, so a kind whose
// signing bytes move by one byte no longer opens them. Ed25519 signatures
// are deterministic, so a representative record's signature text pins its
// bytes; the chained kinds pin the digest the next record names as well.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/util/sha.h"
#include "profile/price_journal/archive/archive_record.h"
#include "profile/price_journal/archive/archive_removal_record.h"
#include "profile/price_journal/archive/archive_set_aside_record.h"
#include "profile/price_journal/archive/archive_span_record.h"
#include "profile/price_journal/entries/price_envelope.h"
#include "profile/price_journal/head/journal_entry.h"
#include "profile/price_journal/head/journal_head.h"
#include "profile/side_records/context_completed.h"
#include "profile/side_records/context_pending.h"
#include "profile/side_records/pricing_completion.h"
#include "profile/side_records/rental_extension_pending.h"
#include "profile/rental_extensions/extension_completion.h"
#include "profile/tests/price_journal/archive/segment_file_support.h"
#include "profile/tests/price_journal/head/journal_head_fixture.h"
#include "profile/tests/economics/economics_fixture.h"
#include "profile/tests/side_records/side_records_fixture.h"
#include "profile/tests/signed_records/test_verifier.h"
#include "testing/test_keys.h"

namespace bw {
namespace {

// Key and verifier must belong to the same installation, because the signing functions that take
// both check their own result against the verifier.
const Ed25519KeyPair& key() { return testing::installation_key(); }
const InstallationVerifier& verifier() { return testing::installation_verifier(); }

ArchiveSegmentRecord segment_record() {
  // The closing empty braces are the signature, which signing fills in. Every other literal here
  // goes into the pinned bytes, so editing one moves the expected text without any change in the
  // product.
  ArchiveSegmentRecord record{2, std::string(64, 'a'), std::string(64, 'b'), std::string(64, 'c'),
                              std::string(64, 'd'), 3, 27, 6, 4096, 90, {}};
  EXPECT_TRUE(sign_archive_record(record, key(), verifier()).ok());
  return record;
}

ArchiveRemovalRecord removal_record() {
  // Used by both tests below: a changed field moves the pinned signature and the pinned digest
  // together.
  ArchiveRemovalRecord record{1, 2, std::string(64, 'e'), std::string(kEmptyJournalTail), 8192, 95, {}};
  EXPECT_TRUE(sign_archive_removal(record, key(), verifier()).ok());
  return record;
}

ArchiveSetAsideRecord set_aside_record() {
  // Like the removal record, this one feeds a signature pin and a digest pin, and both need its
  // fields to stay as they are.
  ArchiveSetAsideRecord record{3, 4, std::string(64, 'f'), std::string(64, '1'), 120, {}};
  EXPECT_TRUE(sign_archive_set_aside(record, key(), verifier()).ok());
  return record;
}

ArchiveSegmentSpan span_record() {
  ArchiveSegmentSpan span{5, std::string(64, '2'), 1772529120, 1775756400, {}};
  EXPECT_TRUE(sign_archive_span(span, key(), verifier()).ok());
  return span;
}

ContextPending context_pending() {
  return {std::string(kContextPendingDomain), std::string(64, '5'), std::string(64, '6'),
          R"({"saved":"collect \u00e9"})", {}};
}

ContextCompleted context_completed() {
  // Nests the pending record above with its signature still empty, so a change to
  // context_pending() moves the pins of both context kinds.
  return {std::string(kContextCompletedDomain), context_pending(), std::nullopt,
          ContextRetirement::ReceiptExpired, 1'700'000'300, {}};
}

ExtensionCompletion extension_completion() {
  // The binding comes from the shared side-record fixture; editing a value there, such as
  // length_minutes, moves this pin too.
  return {std::string(kRentalExtensionCompletedDomain), "review-request-1", std::string(64, '7'),
          ExtensionVerified{testing::side_rental_binding()}, 1'700'000'400, {}};
}

JournalEntry journal_entry() {
  return {std::string(record_domain::kProviderPriceJournal), 3, std::string(64, '8'), std::string(64, '9'),
          "execution-0123456789", "requested", std::string(64, 'a'), 12, {}};
}

// The seal signature segment 1 of the folder fixture carries, read from the
// file's image.
std::string seal_signature() {
  const segment_test::SegmentFolder folder;
  std::string signature;
  // Used here only to get an open database on the sealed file; the callback changes nothing and
  // the resulting image is not used.
  segment_test::changed_image(folder.sealed(), [&](sqlite3* db) {
    sqlite3_stmt* statement = nullptr;
    // A fatal assertion may only stand in a function returning void, which the callback is. It
    // leaves just the callback, so on failure the signature stays empty and the comparison with
    // the pinned text fails as well.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT signature FROM bw_journal_archive_seal", -1, &statement, nullptr),
              SQLITE_OK);
    if (sqlite3_step(statement) == SQLITE_ROW) {
      // SQLite owns this text and frees it no later than the finalize below, so it is copied into
      // the string first. With no row, the string stays empty.
      signature = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
  });
  return signature;
}

Envelope envelope() {
  // Builds and signs in one call, so there is no unsigned envelope to fill in by hand as with the
  // records above.
  return sign_price_envelope("execution-0123456789", std::string(64, 'b'), 1'800'000'000,
                             ReadbackPayload{"mrr:rig/42@readback"}, key(), verifier())
      .value();
}

TEST(SignedRecordBytes, EveryKindSignsTheBytesEarlierProfilesHold) {
  struct Case {
    const char* kind;
    // A function and not a ready text, so that each record is built inside the loop, under the
    // trace that names its kind; a failed expectation in a helper such as segment_record() is then
    // reported with that name.
    std::function<std::string()> signature;
    const char* expected;
  };
  const Case cases[] = {
      {"archive segment", [] { return segment_record().signature; },
       "c3FcfL4fhPiD8DxmbuO4txjtpJh9pqZGoTHZerqM32yJgIcG5U5-Y6VnllRVpzVDhmExDfcBEfpzgrm8veMvDA"},
      {"archive removal", [] { return removal_record().signature; },
       "QA20r7iIBwqrnOUkZjFZ0ONBrYBmJYWmQH_74_Ghxz79WdkSnFUolvmqX_q8dWQZvodsoqByKNYfVJm6irb4Cw"},
      {"archive set-aside", [] { return set_aside_record().signature; },
       "BR06nlxnQdZTQQ8Dy6Lsup9wA0sdU3PtYecTiBtZCo4DwAc5wCJTIX1HSCppkG7AsoFmtjXNs9Z8-KS_RsiCAw"},
      {"archive span", [] { return span_record().signature; },
       "rcbEYvlN04mOfjSwmBM7Q7SECFFhU6AP0YOKXoTELKLmuEqNy4QPWTkvTgHR3osE9RKr1B2Yj3phzsJC8V2kCA"},
      {"archive seal", [] { return seal_signature(); },
       "jZGHzSZQb3f-DPofLGYIb0RnRJccgAMc2X1X1Zu3e1EBsGxzkOAMsp3MuNqSsarUp5c1ZwmsTcZcMOdvtcswDA"},
      {"price journal head", [] { return journal_test::genesis(4).signature; },
       "bsf6D_AyVYNbL5DEw33yLtTZ2D7fRekepx_g56_qVkA-_lB6_6saT6yoIWYAH18LgliOwTJ3uJqKk4EuH37VDw"},
      {"economics event",
       [] {
         // The event comes from the economics fixture, so its pin depends on the values set there
         // as well as on the arguments here.
         return economics::test::signed_event(economics::test::completed_put(3), 2, std::string(64, '3')).signature;
       },
       "z4U5SBODup1GiklxdHsm2OHZAJJbD8v9Kx2gPPOJmjL0AbwFIcgCxSrK8LqyADz_UO6ljeM1E0s2BNadMJE-Aw"},
      {"economics head", [] { return economics::test::signed_head(7, std::string(64, '4')).signature; },
       "KV1ykTHtkjWM620J3-mOuyOe6sMJqaSXmX1QzKpqE9vVJTPkhcnHlkBxvLMtDlZkTy_8fkoa7rdVJGwTSWfNAw"},
      {"context pending", [] { return sign_context_pending(context_pending(), key()).value(); },
       "FJqRFcwG9YVS1Wv4MC5BYIYpmqh5P875S8S5RBAvVZLyhtOoWmk5y-9lVAG0MLzb9lsLF-7lEs3GMO3ciYAmBw"},
      {"context completed", [] { return sign_context_completed(context_completed(), key()).value(); },
       "NTGg5zZny6CLLkZvapZSnRrBQQdY_b3nmhI_ppB1_e1fMxC83N03n2QmPGqzubZrc7GpSMMqMiP-wQpkGX3SAw"},
      {"pricing completion",
       [] {
         // The reply is held as JSON text inside a string member, so its spelling counts: a space
         // added in it would move the signature.
         const PricingCompleted record{std::string(kPricingJournalCompletionDomain), "claim-request-1",
                                       std::string(64, 'c'), R"({"reply":"ok"})", {}};
         return sign_pricing_completion(record, key()).value();
       },
       "JXqFZndu4jhSJtYHTVsGr8M7vcbA63mSqtRCKeD3FInfZW-FMpDynHWq-wwHhvDQjEm9rPfJX7XMkvUDDTCbBA"},
      {"rental extension pending",
       [] {
         // The token is the fixture's unedited one and carries a signature of its own, made with
         // the same key. Being deterministic, that signature is equal on every run, which a pin
         // over a record built from the token needs.
         return make_rental_extension_pending(testing::signed_review_token(), key(), verifier()).value().signature;
       },
       "fFz-hOLo-zEbHlE6Ke06SHEZv4FlrVWaU1_nepC97c8O5fDoOEQ7UTB5yTSOHhCNOzIi-yEIe4gF9hbf34HsDw"},
      {"rental extension completion",
       [] { return sign_rental_extension_completion(extension_completion(), key()).value(); },
       "jEWCzQbMyamZYK6uX8hXbRnwBcCFa8J_a4IfGFQYreptJvH-QBsrcAbbqJCfFbC3X-g8hZUjqbREYSH2fUDMBQ"},
      {"price journal entry",
       [] { return sign_record_bytes(key(), price_journal_entry_kind().signing_bytes(journal_entry()).value()); },
       "xyWaNtGOMfzu0lnQp-OdQxLadiR0HENxBXHhB0ox3Sx0eC0ItN91mfpM3EMwsErLXR1xPEOb4asQBGeS_NE8Aw"},
      {"price envelope", [] { return envelope().signature; },
       "m_lvlnRDQ_coFF8mTNo1N3phY0vdmohWaklIP-437TseV4LA9EyvZZ_OBdtHDRU147J5-QbWG1zlqWlarQbSDg"},
  };
  // Mismatches are non-fatal, so one run lists every kind whose bytes moved instead of stopping at
  // the first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(c.signature(), c.expected);
  }
}

TEST(SignedRecordBytes, ChainedKindsNameTheDigestEarlierProfilesHold) {
  // Digests are pinned apart from signatures because the digest functions could change while the
  // signing bytes stay the same; a stored successor would then name a digest that its predecessor
  // no longer gives.
  EXPECT_EQ(removal_record_digest(removal_record()).value(),
            "394cf6cddbe55c2cf95d562dca8305d4e1c6589f8a85c2d70e5a1a909ab5c9f7");
  EXPECT_EQ(set_aside_record_digest(set_aside_record()).value(),
            "790c807972dc57733276127508ae8f6fb8695929fc680c71d6a199f51b028991");
}

}  // namespace
}  // namespace bw
