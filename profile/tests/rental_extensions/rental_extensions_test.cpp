/*
 * Exercises the life of a rental extension request: a signed pending record is built from a review
 * token, stored in a SQLite table, and ended once by a signed completion. The first two tests work
 * on records in memory, covering which outcome each stage may have and what verification refuses.
 * The RentalExtensions fixture then runs insert, list, complete and the table check against a
 * scratch database, passing its current profile generation to each call. Helpers turn results into
 * a ProfileErrorKind, where Missing means success, so one comparison covers both accepted and
 * refused cases.
 */
#include "profile/rental_extensions/rental_extensions_table.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "profile/rental_extensions/extension_completion.h"
#include "profile/tests/side_records/side_records_fixture.h"
#include "profile/tests/signed_records/test_verifier.h"
#include "profile/tests/store/schema/store_test_db.h"
#include "testing/test_keys.h"

namespace bw {
namespace {

using store_test::exec_sql;
using testing::installation_key;
using testing::kSideObservedAt;
using testing::signed_review_token;

// Compared character for character with the text SQLite keeps in sqlite_master, so the line
// breaks, the runs of spaces and the missing space after some commas are part of the expected
// value. Reformatting this string breaks the first-insert test even when the columns stay the
// same.
const std::string kTableSql =
    "CREATE TABLE bw_native_rental_extensions(\n     request_id TEXT PRIMARY "
    "KEY,prepared_generation INTEGER NOT NULL,\n     updated_generation INTEGER NOT "
    "NULL,pending BLOB NOT NULL,\n     completion BLOB,completed_generation INTEGER)";

const InstallationVerifier& verifier() { return testing::installation_verifier(); }

// Builds a record in its first stage. The lambda changes the token's id and minutes through the
// token helper, so that the pending record is made from a token already carrying them. Calling it
// again with the same id but other minutes, such as 45, gives a valid record that differs from the
// stored one, which is how the conflict cases are produced.
PendingExtension prepared(const std::string& request_id = "review-request-1",
                          std::uint32_t minutes = 30) {
  const ReviewToken token = signed_review_token([&](ReviewToken& t) {
    t.request_id = request_id;
    t.requested_minutes = minutes;
  });
  return make_rental_extension_pending(token, installation_key(), verifier()).value();
}

// The same request moved on to a later stage, signed again.
PendingExtension at_stage(ExtensionStage stage) {
  // Starts from a prepared record and changes its fields directly. A claimed record carries
  // everything an armed one does, plus its own time and the provider nonce, with the claim one
  // second after arming (20, then 21).
  PendingExtension p = prepared();
  p.stage = stage;
  p.armed_at = kSideObservedAt + 20;
  if (stage == ExtensionStage::Claimed) {
    p.claimed_at = kSideObservedAt + 21;
    p.provider_nonce = 77;
  }
  // Signing has to come after the last field change, because the signature made by prepared()
  // covers the earlier stage. Without it the completion tests would fail on the pending record and
  // never reach the outcome rules.
  p.signature = sign_rental_extension_pending(p, installation_key()).value();
  return p;
}

// The rental read back after the token's 30 minutes were added, or as it was.
ActiveRentalBinding readback(bool extended) {
  // The observation time is 100 seconds past the base time; the age of a readback in the cases
  // below is measured from there.
  ActiveRentalBinding b = testing::side_rental_binding();
  b.observed_at = kSideObservedAt + 100;
  if (extended) {
    // The end time counts seconds and the two lengths count minutes, so the same extension is
    // 1,800 in one field and 30 in the others. The three move together to describe one consistent
    // rental.
    b.ends_at += 30 * 60;
    b.length_minutes += 30;
    b.extended_minutes += 30;
  }
  return b;
}

// Reduces making a completion to one comparable value. It suits these cases because none of them
// expects Missing as a real failure.
ProfileErrorKind completion_kind(const PendingExtension& pending, const ExtensionOutcome& outcome,
                                 std::uint64_t recorded_at) {
  auto made = make_rental_extension_completion(pending, outcome, recorded_at, installation_key(),
                                               verifier());
  return made ? ProfileErrorKind::Missing : made.error().kind;  // Missing: accepted
}

// Needs a prepared record: the cancellation outcome is refused for armed and claimed ones, and
// value() relies on success. Its fixed recording time, 30 seconds past the base, is what appears
// as 1700000030 in the expected text further down.
ExtensionCompletion cancelled(const PendingExtension& pending) {
  return make_rental_extension_completion(
             pending, ExtensionNotSent{ExtensionNotSentReason::UserCancelled},
             kSideObservedAt + 30, installation_key(), verifier())
      .value();
}

// A prepared request can end as not sent, an armed one as uncertain, and a claimed one as
// uncertain, rejected or verified. Expiry, status code and readback then narrow those choices.
TEST(RentalExtensionCompletion, TheOutcomeMustSuitTheStage) {
  const PendingExtension p = prepared();
  const PendingExtension armed = at_stage(ExtensionStage::Armed);
  const PendingExtension claimed = at_stage(ExtensionStage::Claimed);
  const std::uint64_t expires = p.token.expires_at;
  // The readback was observed at 100, so recording at 150 makes it 50 seconds old, which is
  // accepted. The last case records at 221, making it 121 seconds old, and is refused although the
  // rental was extended.
  const std::uint64_t read_at = kSideObservedAt + 150;
  using R = ExtensionNotSentReason;
  using U = ExtensionUncertainReason;
  struct Case {
    const char* name;
    // A reference, so the three records declared above must outlive the table of cases.
    const PendingExtension& pending;
    ExtensionOutcome outcome;
    std::uint64_t recorded_at;
    bool accepted;
  };
  // Mostly, neighbouring cases differ in one thing. The expired reason turns valid exactly at the
  // expiry second, while cancellation may come earlier. Among status codes, 400, 403 and 499 count
  // as a rejection; 399 and 500 fall outside the range, and 408, 425 and 429 are refused though
  // they lie inside it. A verified outcome needs a readback that shows the added time, so an
  // unchanged rental is not enough.
  const std::vector<Case> cases = {
      {"expired one second early", p, ExtensionNotSent{R::Expired}, expires - 1, false},
      {"expired at expiry", p, ExtensionNotSent{R::Expired}, expires, true},
      {"cancelled before expiry", p, ExtensionNotSent{R::UserCancelled}, expires - 60, true},
      {"binding changed", p, ExtensionNotSent{R::BindingChanged}, expires + 999, true},
      {"prepared uncertain", p, ExtensionUncertain{U::Transport}, read_at, false},
      {"prepared rejected", p, ExtensionRejected{403}, read_at, false},
      {"prepared verified", p, ExtensionVerified{readback(true)}, read_at, false},
      {"armed not sent", armed, ExtensionNotSent{R::UserCancelled}, read_at, false},
      {"armed uncertain", armed, ExtensionUncertain{U::InterruptedAfterArming}, read_at, true},
      {"armed rejected", armed, ExtensionRejected{403}, read_at, false},
      {"claimed not sent", claimed, ExtensionNotSent{R::UserCancelled}, read_at, false},
      {"claimed uncertain", claimed, ExtensionUncertain{U::UnknownResponse}, read_at, true},
      {"rejected 403", claimed, ExtensionRejected{403}, read_at, true},
      {"rejected 400", claimed, ExtensionRejected{400}, read_at, true},
      {"rejected 499", claimed, ExtensionRejected{499}, read_at, true},
      {"rejected 408", claimed, ExtensionRejected{408}, read_at, false},
      {"rejected 425", claimed, ExtensionRejected{425}, read_at, false},
      {"rejected 429", claimed, ExtensionRejected{429}, read_at, false},
      {"rejected 399", claimed, ExtensionRejected{399}, read_at, false},
      {"rejected 500", claimed, ExtensionRejected{500}, read_at, false},
      {"verified, applied", claimed, ExtensionVerified{readback(true)}, read_at, true},
      {"verified, unchanged", claimed, ExtensionVerified{readback(false)}, read_at, false},
      {"verified, readback 121 s old", claimed, ExtensionVerified{readback(true)},
       kSideObservedAt + 221, false},
  };
  for (const auto& c : cases) {
    // An unsuitable outcome is a Binding error whichever rule it breaks, so the case name is what
    // tells a failing row apart.
    EXPECT_EQ(completion_kind(c.pending, c.outcome, c.recorded_at),
              c.accepted ? ProfileErrorKind::Missing : ProfileErrorKind::Binding)
        << c.name;
  }
  // A cancellation is otherwise fine for this record, so the zero recording time is the sole
  // reason for refusal.
  EXPECT_EQ(completion_kind(p, ExtensionNotSent{R::UserCancelled}, 0), ProfileErrorKind::Binding);
  // The pending record is checked first, with its own kinds.
  PendingExtension unsigned_pending = p;
  // A one-character signature is malformed, which is Corrupt; a well-formed signature over other
  // content would give Binding. The outcome itself suits the stage, so the error can come only
  // from the pending record.
  unsigned_pending.signature = "x";
  EXPECT_EQ(completion_kind(unsigned_pending, ExtensionNotSent{R::UserCancelled}, expires),
            ProfileErrorKind::Corrupt);
}

// Fixes the exact stored text, including member order, and then which changes to a completion or
// its surroundings make verification fail.
TEST(RentalExtensionCompletion, WritesItsTextAndVerifiesAgainstItsOwnPendingRecord) {
  const PendingExtension p = prepared();
  const ExtensionCompletion c = cancelled(p);
  // The text repeats the request id and intent digest of the pending record, which ties the two
  // together, and ends with the signature.
  EXPECT_EQ(encode_rental_extension_completion(c).value(),
            R"({"domain":"velmorant.brackenway.rental-extension-completed/v1",)"
            R"("request_id":"review-request-1","intent_digest":")" + p.token.intent_digest +
                R"(","outcome":{"kind":"not_sent","reason":"user_cancelled"},)"
                R"("recorded_at":1700000030,"signature":")" + c.signature + "\"}");
  // The readback inside a verified outcome must be written exactly as the rental binding writer
  // writes it on its own, so the expected fragment is built with that writer.
  std::string binding_text;
  ASSERT_TRUE(write_active_rental_binding(binding_text, readback(true)));
  const PendingExtension claimed = at_stage(ExtensionStage::Claimed);
  const ExtensionCompletion verified =
      make_rental_extension_completion(claimed, ExtensionVerified{readback(true)},
                                       kSideObservedAt + 150, installation_key(), verifier())
          .value();
  EXPECT_NE(encode_rental_extension_completion(verified).value().find(
                R"("outcome":{"kind":"verified","readback":)" + binding_text + "}"),
            std::string::npos);

  struct Case {
    const char* name;
    ExtensionCompletion completion;
    const PendingExtension& pending;
    ProfileErrorKind kind;
  };
  // Keeps the old signature on purpose: the new reason would be acceptable for this record, so
  // only the signature check can refuse it.
  ExtensionCompletion other_outcome = c;
  other_outcome.outcome = ExtensionNotSent{ExtensionNotSentReason::BindingChanged};
  ExtensionCompletion other_digest = c;
  other_digest.intent_digest = std::string(64, 'd');
  // Signed again, so the signature holds and the refusal must come from comparing the digest with
  // the pending record. The other-domain case is signed again for the same reason.
  other_digest.signature = sign_rental_extension_completion(other_digest, installation_key()).value();
  ExtensionCompletion other_domain = c;
  other_domain.domain = "velmorant.brackenway.rental-extension-completed/v2";
  other_domain.signature = sign_rental_extension_completion(other_domain, installation_key()).value();
  ExtensionCompletion padded = c;
  // The signature bytes are unchanged, but padding is not an accepted spelling, so it is Corrupt
  // and not Binding.
  padded.signature += "==";
  const PendingExtension another = prepared("review-request-2");
  const std::vector<Case> cases = {
      {"as made", c, p, ProfileErrorKind::Missing},
      {"outcome changed after signing", other_outcome, p, ProfileErrorKind::Binding},
      {"another intent digest", other_digest, p, ProfileErrorKind::Binding},
      {"another domain", other_domain, p, ProfileErrorKind::Binding},
      {"padded signature", padded, p, ProfileErrorKind::Corrupt},
      {"another request's pending record", c, another, ProfileErrorKind::Binding},
      {"signed by another installation", c, p, ProfileErrorKind::Binding},
  };
  for (const auto& k : cases) {
    // The verifier is picked by the case name. Renaming that case in the table without changing
    // this string would run it with the matching verifier, and it would then be accepted and fail
    // the test.
    const InstallationVerifier& with = std::string_view(k.name) == "signed by another installation"
                                           ? testing::other_installation_verifier()
                                           : verifier();
    auto checked = verify_rental_extension_completion(k.completion, k.pending, with);
    EXPECT_EQ(checked ? ProfileErrorKind::Missing : checked.error().kind, k.kind) << k.name;
  }

  // The text bound: 32,768 bytes are written, one more is Overflow.
  ExtensionCompletion sized = c;
  // With the id emptied, the encoded size is the fixed cost of the rest of the record. Each letter
  // added to the id is one unescaped byte, so an id of the limit minus that cost lands exactly on
  // the limit. The encoder does not verify signatures, so the changed id needs no new one.
  sized.request_id.clear();
  const std::size_t base = encode_rental_extension_completion(sized).value().size();
  sized.request_id = std::string(kMaxRentalExtensionCompletionBytes - base, 'r');
  EXPECT_EQ(encode_rental_extension_completion(sized).value().size(),
            kMaxRentalExtensionCompletionBytes);
  sized.request_id.push_back('r');
  EXPECT_EQ(encode_rental_extension_completion(sized).error().kind, ProfileErrorKind::Overflow);
}

class RentalExtensions : public store_test::ScratchDb {
 protected:
  ProfileStatus insert(const PendingExtension& pending) {
    return insert_rental_extension(db_, profile_, pending);
  }
  ProfileStatus complete(const PendingExtension& pending, const ExtensionCompletion& completion) {
    return complete_rental_extension(db_, profile_, pending, completion);
  }
  ProfileErrorKind list_kind() {
    auto listed = list_pending_rental_extensions(db_, profile_);
    return listed ? ProfileErrorKind::Missing : listed.error().kind;  // Missing: it listed
  }
  // Returns the ids in the order the listing gives them. A failed listing is recorded as a test
  // failure and yields an empty vector, so it cannot pass for an empty table.
  std::vector<std::string> open_ids() {
    std::vector<std::string> ids;
    auto listed = list_pending_rental_extensions(db_, profile_);
    EXPECT_TRUE(listed.ok());
    if (listed) {
      for (const auto& p : *listed) ids.push_back(p.token.request_id);
    }
    return ids;
  }
  // Looks at the table without the profile's identity binding: it is handed just the generation,
  // unlike the listing.
  ProfileErrorKind check_kind() {
    auto checked = check_rental_extensions_table(db_, profile_.generation);
    return checked ? ProfileErrorKind::Missing : checked.error().kind;
  }
  // Expects SQL that yields one row with a count in its first column; the row must be stepped to
  // before the column is read.
  std::uint64_t count(const std::string& sql) {
    auto use = db_.statement(sql);
    EXPECT_TRUE(use.ok() && use->step_row().ok());
    return use->count_column(0).value();
  }
  // Rows for the bounds, outside any record rule but the table's.
  void add_rows(std::uint64_t rows, std::uint64_t pending_bytes) {
    // One transaction around the loop spares SQLite a commit for each of up to 4,096 rows.
    exec_sql(db_, "BEGIN");
    for (std::uint64_t i = 0; i < rows; ++i) {
      // Each row is already completed, with one completion byte and generation 1 throughout. It
      // therefore adds pending_bytes + 1 to the table's size and does not count as an open request
      // whose record would have to be readable.
      auto row = db_.statement(
          "INSERT INTO bw_native_rental_extensions VALUES(?1,1,1,zeroblob(?2),X'00',1)");
      ASSERT_TRUE(row.ok());
      ASSERT_TRUE(row->bind_all(std::string_view("filler-" + std::to_string(i)),
                                static_cast<std::int64_t>(pending_bytes))
                      .ok());
      ASSERT_TRUE(row->run().ok());
    }
    exec_sql(db_, "COMMIT");
  }

  // The identity is derived from the key that signs the records. Generation 10 is the store's
  // present, so the cases below use 11 for a value from its future.
  RentalExtensionProfile profile_{10, derive_identity_binding(installation_key().public_key())};
};

TEST_F(RentalExtensions, TheFirstInsertCreatesTheTableAndRepeatsAreHarmless) {
  // Listing and checking both accept a database without the table, and neither creates it.
  EXPECT_TRUE(open_ids().empty());
  EXPECT_EQ(check_kind(), ProfileErrorKind::Missing);
  EXPECT_FALSE(rental_extensions_table_exists(db_).value());

  const PendingExtension p = prepared();
  ASSERT_TRUE(insert(p).ok());
  auto schema = db_.statement("SELECT type,sql FROM sqlite_master WHERE name='bw_native_rental_extensions'");
  ASSERT_TRUE(schema.ok() && schema->step_row().ok());
  EXPECT_EQ(schema->text_column(0).value(), "table");
  EXPECT_EQ(schema->text_column(1).value(), kTableSql);

  // With the store now at 11, the repeated insert would show if it rewrote the row. The count
  // below finds both generations still at 10.
  ++profile_.generation;
  ASSERT_TRUE(insert(p).ok());
  EXPECT_EQ(count("SELECT count(*) FROM bw_native_rental_extensions WHERE prepared_generation=10 "
                  "AND updated_generation=10 AND typeof(pending)='blob' AND completion IS NULL"),
            1u);
  EXPECT_EQ(count("SELECT count(*) FROM bw_native_rental_extensions"), 1u);
  // Another record under the same request id.
  EXPECT_EQ(insert(prepared("review-request-1", 45)).error().kind, ProfileErrorKind::Conflict);
  // Only a prepared record can be inserted. The answer is Binding although the id is already
  // taken, so the stage is judged before the stored row is compared.
  EXPECT_EQ(insert(at_stage(ExtensionStage::Armed)).error().kind, ProfileErrorKind::Binding);
  EXPECT_EQ(insert(at_stage(ExtensionStage::Claimed)).error().kind, ProfileErrorKind::Binding);
  PendingExtension forged = prepared("review-request-2");
  // A well-formed signature taken from another request: it can be read but does not cover this
  // record, hence Binding.
  forged.signature = prepared("review-request-3").signature;
  EXPECT_EQ(insert(forged).error().kind, ProfileErrorKind::Binding);

  // Inserted last but listed first, which shows that the order comes from the request id and not
  // from insertion.
  ASSERT_TRUE(insert(prepared("review-request-0")).ok());
  EXPECT_EQ(open_ids(), (std::vector<std::string>{"review-request-0", "review-request-1"}));
}

// Builds the surrounding schema but leaves the extensions table to the insert, so the schema check
// judges the table as the insert really creates it.
TEST_F(RentalExtensions, TheCreatedTablePassesTheCustomerSchemaCheck) {
  store_test::create_earlier_schema(db_);
  store_test::create_objects(db_, {"bw_native_profile"});
  exec_sql(db_, "INSERT INTO bw_native_profile VALUES(1,1,10,'{}',x'01')");
  ASSERT_TRUE(insert(prepared()).ok());
  EXPECT_EQ(verify_customer_schema(db_, true).value(), true);
}

TEST_F(RentalExtensions, ACompletionEndsExactlyTheStoredOpenRequestOnce) {
  const PendingExtension p = prepared();
  EXPECT_EQ(complete(p, cancelled(p)).error().kind, ProfileErrorKind::Conflict);  // no table
  ASSERT_TRUE(insert(p).ok());
  ASSERT_TRUE(insert(prepared("review-request-2")).ok());

  // Another pending record under the same request id is not the stored one.
  const PendingExtension other = prepared("review-request-1", 45);
  EXPECT_EQ(complete(other, cancelled(other)).error().kind, ProfileErrorKind::Conflict);
  const PendingExtension never_stored = prepared("review-request-3");
  EXPECT_EQ(complete(never_stored, cancelled(never_stored)).error().kind,
            ProfileErrorKind::Conflict);
  // A completion for another request's record does not verify.
  EXPECT_EQ(complete(p, cancelled(never_stored)).error().kind, ProfileErrorKind::Binding);

  // Completing at generation 11 lets the stored completed_generation be told apart from the 10 at
  // which the row was prepared.
  ++profile_.generation;
  const ExtensionCompletion c = cancelled(p);
  ASSERT_TRUE(complete(p, c).ok());
  {
    // The inner block ends this read statement's life before the later calls write to the same
    // row's table.
    auto row = db_.statement(
        "SELECT completion,completed_generation FROM bw_native_rental_extensions WHERE "
        "request_id='review-request-1'");
    ASSERT_TRUE(row.ok() && row->step_row().ok());
    const auto stored = row->blob_column(0).value();
    EXPECT_EQ(std::string(stored.begin(), stored.end()),
              encode_rental_extension_completion(c).value());
    EXPECT_EQ(row->int64_column(1).value(), 11);
  }
  EXPECT_EQ(open_ids(), std::vector<std::string>{"review-request-2"});

  // At 12 a second completion is refused even though it is the identical record. The count at the
  // end still finds 11, so neither that attempt nor the repeated insert touched the row.
  ++profile_.generation;
  EXPECT_EQ(complete(p, c).error().kind, ProfileErrorKind::Conflict);
  // Completed rows stay, and their request id is still taken.
  EXPECT_EQ(insert(p).ok(), true);
  EXPECT_EQ(count("SELECT count(*) FROM bw_native_rental_extensions WHERE completed_generation=11"),
            1u);
}

TEST_F(RentalExtensions, RowsOutOfRuleAndBoundsFailTheCheckAndEveryListing) {
  ASSERT_TRUE(insert(prepared()).ok());
  // Taken from a second, equal record; its length drives the size sums below.
  const std::string stored_text = write_rental_extension_pending_json(prepared()).value();
  struct Case {
    const char* name;
    // Applied to a table holding a single row, so the updates need no WHERE clause.
    std::string edit;
    ProfileErrorKind kind;
  };
  const std::string set = "UPDATE bw_native_rental_extensions SET ";
  // Each edit aims at one rule. The order cases use generations of 6 or less, so that they do not
  // also exceed the store's 10. The text '10a' is used because SQLite would turn '10' into an
  // integer in an INTEGER column. Edits to the record cast back to BLOB, or they would fail on the
  // column type first. The oversized record is padded with spaces to 32,769 bytes.
  const std::vector<Case> cases = {
      {"prepared at 0", set + "prepared_generation=0,updated_generation=0",
       ProfileErrorKind::Corrupt},
      {"prepared after the store", set + "prepared_generation=11,updated_generation=11",
       ProfileErrorKind::Corrupt},
      {"updated before prepared", set + "prepared_generation=5,updated_generation=4",
       ProfileErrorKind::Corrupt},
      {"pending as text", set + "pending=CAST(pending AS TEXT)", ProfileErrorKind::Corrupt},
      {"generation as text", set + "prepared_generation='10a'", ProfileErrorKind::Corrupt},
      {"completion without its generation", set + "completion=X'00'", ProfileErrorKind::Corrupt},
      {"generation without a completion", set + "completed_generation=10",
       ProfileErrorKind::Corrupt},
      {"completed before updated",
       set + "prepared_generation=5,updated_generation=6,completion=X'00',completed_generation=5",
       ProfileErrorKind::Corrupt},
      {"completed after the store", set + "completion=X'00',completed_generation=11",
       ProfileErrorKind::Corrupt},
      {"filed under another request id", set + "request_id='review-request-9'",
       ProfileErrorKind::Binding},
      {"one byte of the record changed",
       set + "pending=CAST(replace(CAST(pending AS TEXT),'\"requested_minutes\":30',"
             "'\"requested_minutes\":31') AS BLOB)",
       ProfileErrorKind::Binding},
      {"a record past 32,768 bytes",
       set + "pending=CAST(CAST(pending AS TEXT)||'" +
           std::string(kMaxRentalExtensionPendingBytes + 1 - stored_text.size(), ' ') +
           "' AS BLOB)",
       ProfileErrorKind::Overflow},
  };
  for (const auto& c : cases) {
    // ROLLBACK TO undoes the edit but leaves the savepoint open; RELEASE then removes it, so each
    // case starts from the same stored row.
    exec_sql(db_, "SAVEPOINT edit");
    exec_sql(db_, c.edit);
    EXPECT_EQ(list_kind(), c.kind) << c.name;
    // The table check covers column types, generations and the completion pair. It does not see an
    // altered, misfiled or oversized record, so those cases pass here and are refused by the
    // listing alone.
    EXPECT_EQ(check_kind(),
              c.kind == ProfileErrorKind::Corrupt ? c.kind : ProfileErrorKind::Missing)
        << c.name;
    exec_sql(db_, "ROLLBACK TO edit");
    exec_sql(db_, "RELEASE edit");
  }
  EXPECT_EQ(list_kind(), ProfileErrorKind::Missing);

  // 4,096 rows pass and one more does not; so with 16,777,216 bytes.
  exec_sql(db_, "DELETE FROM bw_native_rental_extensions");
  // At two bytes a row this is 8,192 bytes, far below the byte limit, so the row count is the only
  // bound in play.
  add_rows(kMaxRentalExtensionRows, 1);
  EXPECT_EQ(check_kind(), ProfileErrorKind::Missing);
  // The table is full: a new request is refused before anything is written.
  EXPECT_EQ(insert(prepared("review-request-2")).error().kind, ProfileErrorKind::Overflow);
  EXPECT_EQ(count("SELECT count(*) FROM bw_native_rental_extensions"), kMaxRentalExtensionRows);
  // Written by plain SQL to get past the insert's own refusal. The row follows the column rules,
  // so row number 4,097 is what makes the check fail.
  exec_sql(db_, "INSERT INTO bw_native_rental_extensions VALUES('x',1,1,X'00',NULL,NULL)");
  EXPECT_EQ(check_kind(), ProfileErrorKind::Corrupt);

  exec_sql(db_, "DELETE FROM bw_native_rental_extensions");
  // The filler takes the byte limit less the real record and less its own completion byte.
  // Inserting the real record then brings the total to exactly 16,777,216, which is still allowed.
  add_rows(1, kMaxRentalExtensionBytes - stored_text.size() - 1);  // its completion is 1 byte
  ASSERT_TRUE(insert(prepared()).ok());
  EXPECT_EQ(count("SELECT sum(length(pending)+length(COALESCE(completion,X''))) FROM "
                  "bw_native_rental_extensions"),
            kMaxRentalExtensionBytes);
  // There is no byte left, so a further record of any length is refused while the row count is
  // just two.
  EXPECT_EQ(insert(prepared("review-request-2")).error().kind, ProfileErrorKind::Overflow);
  // Lengthens the filler's completion from one byte to two, for a total of 16,777,217. The WHERE
  // clause spares the open row, which would otherwise gain a completion without a generation and
  // fail for that reason.
  exec_sql(db_, "UPDATE bw_native_rental_extensions SET completion=X'0000' WHERE completion IS NOT NULL");
  EXPECT_EQ(check_kind(), ProfileErrorKind::Corrupt);
}

}  // namespace
}  // namespace bw
