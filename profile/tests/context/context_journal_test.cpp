#include "profile/context/context_tables.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "core/context/saved_collect.h"
#include "core/tests/context/context_fixture.h"
#include "profile/tests/signed_records/test_verifier.h"
#include "profile/tests/store/schema/store_test_db.h"
#include "testing/test_keys.h"

namespace bw {
namespace {

using context_test::kIssuer;
using store_test::exec_sql;
using testing::installation_key;

// The schema objects exactly as a new customer database must hold them.
const std::vector<std::vector<std::string>> kContextSchema = {
    {"table", "bw_native_context_pending",
     "CREATE TABLE bw_native_context_pending(\n        id INTEGER PRIMARY KEY CHECK(id=1),"
     "request_id TEXT NOT NULL UNIQUE,\n        generation_prepared INTEGER NOT NULL,record TEXT "
     "NOT NULL)"},
    {"table", "bw_native_context_history",
     "CREATE TABLE bw_native_context_history(\n        generation_committed INTEGER PRIMARY "
     "KEY,request_id TEXT NOT NULL,record TEXT NOT NULL)"},
    {"index", "bw_native_context_history_request",
     "CREATE INDEX bw_native_context_history_request\n        ON "
     "bw_native_context_history(request_id,generation_committed)"},
};

Saved saved_collect(const std::string& request_id) {
  Saved s;
  s.installation_id = installation_hash_of(installation_key().public_key());
  s.challenge = context_test::valid_challenge();
  s.collect_request_id = request_id;
  s.collect_issued_at = context_test::kChallengeIssuedAt;
  s.collect_intent = std::string(64, 'f');
  EXPECT_TRUE(sign_saved_context_collect(s, context_test::signer()).ok());
  return s;
}

const InstallationVerifier& verifier() { return testing::installation_verifier(); }

ContextPending pending_for(const std::string& request_id, char reservation = 'b') {
  return make_context_pending(std::string(64, 'a'), std::string(64, reservation),
                              saved_collect(request_id), installation_key(), verifier(), kIssuer)
      .value();
}

ContextCompleted receipt_for(const ContextPending& pending, std::string receipt = "receipt-1") {
  return make_context_completed(pending, std::move(receipt), std::nullopt, 1'700'000'100,
                                installation_key(), verifier(), kIssuer)
      .value();
}

ContextCompleted retirement_for(const ContextPending& pending) {
  return make_context_completed(pending, std::nullopt, ContextRetirement::StatusUnavailable,
                                1'700'000'100, installation_key(), verifier(), kIssuer)
      .value();
}

class ContextJournal : public store_test::ScratchDb {
 protected:
  ProfileStatus insert(const ContextPending& pending) {
    return insert_context_pending(db_, profile_, pending);
  }
  ProfileStatus commit(const ContextCompleted& completed) {
    return commit_context_history(db_, profile_, completed);
  }
  std::optional<ContextPending> stored() {
    auto read = read_context_pending(db_, profile_);
    EXPECT_TRUE(read.ok());
    return read.ok() ? *read : std::nullopt;
  }
  std::vector<ContextCompleted> history() {
    auto read = list_context_history(db_, profile_);
    EXPECT_TRUE(read.ok());
    return read.ok() ? *read : std::vector<ContextCompleted>{};
  }
  ProfileErrorKind read_kind() {
    auto read = read_context_pending(db_, profile_);
    return read ? ProfileErrorKind::Missing : read.error().kind;  // Missing: it read
  }
  std::uint64_t count(const std::string& sql) {
    auto use = db_.statement(sql);
    EXPECT_TRUE(use.ok() && use->step_row().ok());
    return use->count_column(0).value();
  }
  // Moves to the next store generation, as each committing mutation does.
  void next_generation() { ++profile_.generation; }

  ContextJournalProfile profile_{10, derive_identity_binding(installation_key().public_key()),
                                 kIssuer};
};

TEST_F(ContextJournal, AbsentTablesReadAsEmptyAndTheFirstPendingCreatesTheGroupInOrder) {
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_TRUE(history().empty());
  EXPECT_TRUE(check_context_tables(db_, profile_.generation).ok());
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master"), 0u);

  const ContextPending pending = pending_for("collect-request-0001");
  ASSERT_TRUE(insert(pending).ok());
  auto objects = db_.statement(
      "SELECT type,name,sql FROM sqlite_master WHERE name NOT GLOB 'sqlite_*' ORDER BY rowid");
  ASSERT_TRUE(objects.ok());
  for (const auto& expected : kContextSchema) {
    ASSERT_TRUE(objects->step().value());
    EXPECT_EQ(objects->text_column(0).value(), expected[0]);
    EXPECT_EQ(objects->text_column(1).value(), expected[1]);
    EXPECT_EQ(objects->text_column(2).value(), expected[2]);
  }
  EXPECT_FALSE(objects->step().value());

  EXPECT_EQ(stored(), pending);
  EXPECT_EQ(count("SELECT count(*) FROM bw_native_context_pending WHERE id=1 AND "
                  "request_id='collect-request-0001' AND generation_prepared=10"),
            1u);
}

TEST_F(ContextJournal, TheCreatedGroupPassesTheCustomerSchemaCheck) {
  store_test::create_earlier_schema(db_);
  store_test::create_objects(db_, {"bw_native_profile"});
  exec_sql(db_, "INSERT INTO bw_native_profile VALUES(1,1,10,'{}',x'01')");
  ASSERT_TRUE(insert(pending_for("collect-request-0001")).ok());
  EXPECT_EQ(verify_customer_schema(db_, true).value(), true);
}

TEST_F(ContextJournal, OneCollectionAtATimeAndACommittedRequestIdIsNeverPendingAgain) {
  const ContextPending first = pending_for("collect-request-0001");
  ASSERT_TRUE(insert(first).ok());
  const std::string row_before =
      "SELECT count(*) FROM bw_native_context_pending WHERE request_id='collect-request-0001'";
  next_generation();
  EXPECT_EQ(insert(pending_for("collect-request-0002")).error().kind, ProfileErrorKind::Pending);
  EXPECT_EQ(insert(first).error().kind, ProfileErrorKind::Pending);
  EXPECT_EQ(stored(), first);
  EXPECT_EQ(count(row_before), 1u);

  next_generation();
  ASSERT_TRUE(commit(receipt_for(first)).ok());
  EXPECT_EQ(stored(), std::nullopt);
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(history()[0], receipt_for(first));
  EXPECT_EQ(count("SELECT count(*) FROM bw_native_context_history WHERE generation_committed=12 "
                  "AND request_id='collect-request-0001'"),
            1u);

  // Same request id under another reservation.
  next_generation();
  EXPECT_EQ(insert(pending_for("collect-request-0001", 'c')).error().kind,
            ProfileErrorKind::Conflict);
  EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(ContextJournal, ALateReceiptForARetiredCollectionIsKeptBesideTheNextPendingOne) {
  const ContextPending first = pending_for("collect-request-0001");
  ASSERT_TRUE(insert(first).ok());
  next_generation();
  ASSERT_TRUE(commit(retirement_for(first)).ok());
  EXPECT_EQ(stored(), std::nullopt);

  next_generation();
  const ContextPending second = pending_for("collect-request-0002");
  ASSERT_TRUE(insert(second).ok());
  next_generation();
  ASSERT_TRUE(commit(receipt_for(first)).ok());
  EXPECT_EQ(stored(), second);
  const auto rows = history();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].retirement.has_value());
  EXPECT_EQ(rows[1].receipt, "receipt-1");

  // Neither a second retirement of it, nor a receipt for a collection that
  // was never retired, nor one never stored.
  next_generation();
  EXPECT_EQ(commit(retirement_for(first)).error().kind, ProfileErrorKind::Binding);
  EXPECT_EQ(commit(retirement_for(pending_for("collect-request-0003"))).error().kind,
            ProfileErrorKind::Binding);
  EXPECT_EQ(commit(receipt_for(pending_for("collect-request-0003"))).error().kind,
            ProfileErrorKind::Binding);
  // The stored pending record completed under another reservation is not it.
  EXPECT_EQ(commit(receipt_for(pending_for("collect-request-0002", 'c'))).error().kind,
            ProfileErrorKind::Binding);
  EXPECT_EQ(history().size(), 2u);
  EXPECT_EQ(stored(), second);

  // A collection completed with its receipt takes no further one.
  ASSERT_TRUE(commit(receipt_for(second)).ok());
  next_generation();
  EXPECT_EQ(commit(receipt_for(second, "receipt-2")).error().kind, ProfileErrorKind::Binding);
  EXPECT_EQ(history().size(), 3u);
}

TEST_F(ContextJournal, TheHistoryKeepsItsNewest128RowsWithinTheByteBound) {
  // 128 rows already (the table check counts rows and bytes, the history
  // reader is not run by a completion).
  const ContextCompleted filler = receipt_for(pending_for("collect-request-0999"));
  const std::string filler_text = encode_context_completed_text(filler).value();
  ASSERT_TRUE(insert(pending_for("collect-request-0001")).ok());
  exec_sql(db_, "BEGIN");
  exec_sql(db_, "DELETE FROM bw_native_context_pending");
  for (int g = 1; g <= 128; ++g) {
    auto row = db_.statement("INSERT INTO bw_native_context_history VALUES(?1,?2,?3)");
    ASSERT_TRUE(row.ok());
    ASSERT_TRUE(row->bind_all(std::int64_t{g}, std::string_view("collect-request-0999"),
                              std::string_view(filler_text))
                    .ok());
    ASSERT_TRUE(row->run().ok());
  }
  exec_sql(db_, "COMMIT");
  profile_.generation = 200;
  const ContextPending pending = pending_for("collect-request-0002");
  ASSERT_TRUE(insert(pending).ok());
  next_generation();
  ASSERT_TRUE(commit(receipt_for(pending)).ok());
  EXPECT_EQ(count("SELECT count(*) FROM bw_native_context_history"), 128u);
  EXPECT_EQ(count("SELECT min(generation_committed) FROM bw_native_context_history"), 2u);
  EXPECT_EQ(count("SELECT max(generation_committed) FROM bw_native_context_history"), 201u);

  // Bytes: four rows that, with the next pending record, fill the bound
  // exactly; its completion is longer than it, so the oldest row goes.
  exec_sql(db_, "DELETE FROM bw_native_context_history");
  const ContextPending next = pending_for("collect-request-0003");
  const std::uint64_t pending_bytes = encode_context_pending_text(next).value().size();
  const std::uint64_t rest = kMaxContextRecordBytes - pending_bytes;
  for (std::uint64_t g = 1; g <= 4; ++g) {
    const std::uint64_t size = g < 4 ? rest / 4 : rest - 3 * (rest / 4);
    auto row = db_.statement("INSERT INTO bw_native_context_history VALUES(?1,'x',?2)");
    ASSERT_TRUE(row.ok());
    const std::string record(size, 'r');
    ASSERT_TRUE(row->bind_all(static_cast<std::int64_t>(g), std::string_view(record)).ok());
    ASSERT_TRUE(row->run().ok());
  }
  next_generation();
  ASSERT_TRUE(insert(next).ok());
  EXPECT_EQ(count("SELECT count(*) FROM bw_native_context_history"), 4u);
  EXPECT_TRUE(check_context_tables(db_, profile_.generation).ok());
  next_generation();
  ASSERT_TRUE(commit(receipt_for(next)).ok());
  EXPECT_EQ(count("SELECT count(*) FROM bw_native_context_history"), 4u);
  EXPECT_EQ(count("SELECT min(generation_committed) FROM bw_native_context_history"), 2u);
}

TEST_F(ContextJournal, AHistoryThatCannotBeTrimmedBelowTheBoundIsOverflow) {
  ASSERT_TRUE(insert(pending_for("collect-request-0001")).ok());
  exec_sql(db_, "DELETE FROM bw_native_context_pending");
  // A pending row alone past the bound: no history row is left to delete.
  exec_sql(db_, "INSERT INTO bw_native_context_pending VALUES(1,'x',1,zeroblob(8388609))");
  EXPECT_EQ(trim_context_history(db_).error().kind, ProfileErrorKind::Overflow);
}

TEST_F(ContextJournal, StoredRowsOutOfRuleFailEveryRead) {
  const ContextPending pending = pending_for("collect-request-0001");
  ASSERT_TRUE(insert(pending).ok());
  next_generation();
  ASSERT_TRUE(commit(retirement_for(pending)).ok());
  ASSERT_TRUE(insert(pending_for("collect-request-0002")).ok());
  const std::string pending_text =
      encode_context_pending_text(pending_for("collect-request-0002")).value();
  struct Case {
    const char* name;
    std::vector<std::string> edits;
    ProfileErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"pending prepared after the store's generation",
       {"UPDATE bw_native_context_pending SET generation_prepared=12"},
       ProfileErrorKind::Corrupt},
      {"pending prepared at 0", {"UPDATE bw_native_context_pending SET generation_prepared=0"},
       ProfileErrorKind::Corrupt},
      {"history committed after the store's generation",
       {"UPDATE bw_native_context_history SET generation_committed=12"},
       ProfileErrorKind::Corrupt},
      {"history record as a blob",
       {"UPDATE bw_native_context_history SET record=CAST(record AS BLOB)"},
       ProfileErrorKind::Corrupt},
      {"a second pending row",
       {"PRAGMA ignore_check_constraints=1",
        "INSERT INTO bw_native_context_pending SELECT 2,'y',generation_prepared,record "
        "FROM bw_native_context_pending",
        "PRAGMA ignore_check_constraints=0"},
       ProfileErrorKind::Corrupt},
      {"a pending record of 528,385 bytes",
       {"UPDATE bw_native_context_pending SET record=record||'" +
        std::string(kMaxContextPendingTextBytes + 1 - pending_text.size(), ' ') + "'"},
       ProfileErrorKind::Corrupt},
      {"a pending record of 528,384 bytes, white space after the value",
       {"UPDATE bw_native_context_pending SET record=record||'" +
        std::string(kMaxContextPendingTextBytes - pending_text.size(), ' ') + "'"},
       ProfileErrorKind::Missing},
      {"pending filed under another request id",
       {"UPDATE bw_native_context_pending SET request_id='collect-request-0009'"},
       ProfileErrorKind::Binding},
      {"pending record changed by one byte",
       {"UPDATE bw_native_context_pending SET record=replace(record,'\"key_hash\":\"a',"
        "'\"key_hash\":\"b')"},
       ProfileErrorKind::Binding},
  };
  for (const auto& c : cases) {
    exec_sql(db_, "SAVEPOINT edit");
    for (const auto& edit : c.edits) exec_sql(db_, edit);
    EXPECT_EQ(read_kind(), c.kind) << c.name;
    const ProfileErrorKind check_kind = check_context_tables(db_, profile_.generation).ok()
                                            ? ProfileErrorKind::Missing
                                            : ProfileErrorKind::Corrupt;
    if (c.kind == ProfileErrorKind::Corrupt) {
      EXPECT_EQ(check_kind, c.kind) << c.name;
    }
    exec_sql(db_, "ROLLBACK TO edit");
    exec_sql(db_, "RELEASE edit");
  }

  // A history row changed by one byte, or filed under another request id,
  // fails the history listing.
  for (const char* edit :
       {"UPDATE bw_native_context_history SET record=replace(record,'\"recorded_at\":1700000100',"
        "'\"recorded_at\":1700000101')",
        "UPDATE bw_native_context_history SET request_id='collect-request-0009'"}) {
    exec_sql(db_, "SAVEPOINT edit");
    exec_sql(db_, edit);
    EXPECT_EQ(list_context_history(db_, profile_).error().kind, ProfileErrorKind::Binding) << edit;
    exec_sql(db_, "ROLLBACK TO edit");
    exec_sql(db_, "RELEASE edit");
  }
  EXPECT_EQ(history().size(), 1u);
}

TEST(ContextJournalRecords, SizeBoundsOfThePendingTextAndTheReceipt) {
  // A pending text of exactly the bound is written and passes the reader's
  // size check (its `stored` then is no saved collect); one byte more is
  // refused either way.
  ContextPending p = pending_for("collect-request-0001");
  p.stored.clear();
  const std::size_t base = encode_context_pending_text(p).value().size();
  for (const std::size_t extra : {std::size_t{0}, std::size_t{1}}) {
    p.stored = std::string(kMaxContextPendingTextBytes - base + extra, 's');
    p.signature = sign_context_pending(p, installation_key()).value();
    auto text = encode_context_pending_text(p);
    auto read_back = [&](const std::string& t) {
      auto read = decode_context_pending_text(t, verifier(), kIssuer);
      return read ? ProfileErrorKind::Missing : read.error().kind;
    };
    if (extra == 0) {
      ASSERT_TRUE(text.ok());
      EXPECT_EQ(text->size(), kMaxContextPendingTextBytes);
      EXPECT_EQ(read_back(*text), ProfileErrorKind::Binding);
    } else {
      EXPECT_EQ(text.error().kind, ProfileErrorKind::Overflow);
      p.stored.pop_back();
      EXPECT_EQ(read_back(encode_context_pending_text(p).value() + " "), ProfileErrorKind::Corrupt);
    }
  }

  const ContextPending pending = pending_for("collect-request-0001");
  auto completed = [&](std::size_t receipt_bytes) {
    return make_context_completed(pending, std::string(receipt_bytes, 'r'), std::nullopt, 5,
                                  installation_key(), verifier(), kIssuer);
  };
  EXPECT_TRUE(completed(kMaxContextReceiptBytes).ok());
  EXPECT_EQ(completed(kMaxContextReceiptBytes + 1).error().kind, ProfileErrorKind::Corrupt);
  EXPECT_EQ(make_context_completed(pending, "r", std::nullopt, 0, installation_key(), verifier(),
                                   kIssuer)
                .error()
                .kind,
            ProfileErrorKind::Corrupt);
  // Made records verify under the profile's verifier only.
  EXPECT_EQ(make_context_pending(std::string(64, 'a'), std::string(64, 'b'),
                                 saved_collect("collect-request-0001"), installation_key(),
                                 testing::other_installation_verifier(), kIssuer)
                .error()
                .kind,
            ProfileErrorKind::Binding);
}

}  // namespace
}  // namespace bw
