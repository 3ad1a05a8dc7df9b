/*
 * Builds customer stores in a folder and drives journal and pricing writes against them for the
 * crash tests. Preparation seeds the profile row in one transaction and then starts the price
 * journal as a first ordinary write. Later writes go through run_write, which takes a document
 * step and a table step and runs them in that order on the same next snapshot. Closures that sign
 * something in the document step hand it to the table step through a local of the calling
 * function. Verification and position reads load the profile directly, outside that write path.
 */
#include "profile/tests/crash/crash_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "profile/store/schema/native_schema.h"
#include "profile/documents/profile_document.h"
#include "profile/price_journal/tables/price_tables.h"
#include "profile/price_journal/exchanges/pricing_table.h"
#include "profile/store/schema/profile_statements.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "core/util/random.h"
#include "profile/open_profile/load/checked_profile_write.h"
#include "profile/store/database/profile_generation.h"
#include "profile/tests/price_journal/head/journal_head_fixture.h"
#include "profile/tests/price_journal/exchanges/pricing_table_fixture.h"
#include "profile/tests/store/database/customer_store_fixture.h"
#include "profile/tests/open_profile/load/verified_profile_fixture.h"
#include "testing/temp_dir.h"

namespace bw::crash_test {
namespace {

// Derived once and kept for the life of the process, so the seeded document, the admission and the
// verified loads here work with one binding.
const IdentityBinding& test_identity() {
  static const IdentityBinding identity =
      derive_identity_binding(testing::installation_key().public_key());
  return identity;
}

// One protection for the whole process and the children it forks, so that
// every copy of a road's store opens under the same user key.
const UserProtection& road_protection() {
  // The folder is declared first because the key path lies inside it; statics are destroyed in
  // reverse order, so the folder also outlives the protection.
  static const bw::testing::TempDir dir{"bw-crash-user"};
  static const UserProtection protection{dir.path() + "/key", system_random()};
  return protection;
}


// The document of a new profile of the test installation, and its identity
// protected for the road's user as the custody blob.
ProfileStatus seed_profile_row(SqliteConnection& db) {
  // Relies on the row with id 1 being there already, since the statement is an UPDATE. That is why
  // prepare_store_without_journal calls it after create_native_tables and inside the same
  // transaction.
  auto text = serialize_profile_document(new_profile_document(test_identity()));
  if (!text) return Err{text.error()};
  const std::vector<std::uint8_t> custody =
      store_test::test_custody_blob(road_protection(), testing::kInstallationSeedHex);
  auto use = db.statement("UPDATE bw_native_profile SET document=?1,custody_blob=?2 WHERE id=1");
  if (!use) return Err{use.error()};
  if (auto bound = use->bind(1, std::string_view(*text)); !bound) return bound;
  if (auto bound = use->bind(2, custody); !bound) return bound;
  return use->run();
}

// What one write changes: the next snapshot's document, then its tables.
// Both receive the snapshot at the generation the write commits.
struct RoadChange {
  // May be empty: run_write tests it and then keeps the document as loaded. The pricing writes
  // pass nullptr here.
  std::function<ProfileStatus(ProfileSnapshot&)> document;
  // Must be set, because run_write calls it without a test.
  std::function<ProfileStatus(SqliteConnection&, const ProfileSnapshot&)> tables;
};

// One write the way every profile write goes: the store's verified frame
// (lock, earlier-schema guard, BEGIN IMMEDIATE, the verified load and the
// installation binding, COMMIT or ROLLBACK), the profile row with the next
// generation, the table write, then the whole store loaded and verified
// again before COMMIT.
ProfileResult<RoadWrite> run_write(CustomerDatabase& store, const RoadChange& change) {
  // Read before the frame takes its lock, so another writer could get in between. The check at the
  // start of the callback compares it with the snapshot loaded inside the frame and ends the write
  // if they differ.
  auto expected = read_profile_generation(store.connection());
  if (!expected) return Err{expected.error()};
  std::uint8_t admitted = 0;
  auto state = run_checked_profile_write(
      store, road_admission(), *expected, admitted, EarlierSchemaGuard::Check,
      [&change](ProfileWriteContext& frame) -> ProfileStatus {
        if (auto fresh = check_expected_generation(frame.state.snapshot, frame.expected_generation); !fresh) {
          return fresh;
        }
        // A copy, so the frame keeps the loaded state until the new one has been verified. With a
        // stored generation of 4, both steps see 5.
        ProfileSnapshot next = frame.state.snapshot;
        next.generation = frame.expected_generation + 1;
        // Comes before the row update because the row is written from `next`; a head set any later
        // would miss the stored document.
        if (change.document) {
          if (auto changed = change.document(next); !changed) return changed;
        }
        // The custody blob goes back as loaded; a write changes the document and the generation,
        // not the protected identity.
        if (auto row = update_profile_row(frame.connection, next, frame.state.custody_blob,
                                          frame.expected_generation);
            !row) {
          return row;
        }
        if (auto written = change.tables(frame.connection, next); !written) return written;
        // Runs on the same connection, so it sees the rows just written though they are not
        // committed. An error returned here fails the callback before COMMIT.
        auto verified = load_verified_profile(frame.connection, test_identity());
        if (!verified) return Err{verified.error()};
        // Taken before the next line moves `verified` away.
        frame.result = verified->executions();
        frame.state = std::move(verified).value();
        frame.changed = true;
        return Ok<ProfileError>();
      });
  if (!state) return Err{state.error()};
  return RoadWrite{state->snapshot.generation, state->executions().copy()};
}

// The view points into `s` for the head and the identity, so the snapshot must outlive it. A
// document without a head gives a null head pointer.
PriceJournalSnapshot journal_view(const ProfileSnapshot& s) {
  const auto& head = s.document.provider_price_journal_head;
  return {s.generation, head ? &*head : nullptr, &s.document.identity};
}

}  // namespace

// The pointer to the protection stays valid after the return because road_protection keeps the
// object in a static.
ProfileAdmission road_admission() { return {test_identity(), &road_protection(), {}}; }

void prepare_store_without_journal(const std::string& folder) {
  const std::string path = folder + "/customer.sqlite3";
  store_test::make_customer_database(path);
  auto db = SqliteConnection::open(path, SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(db.ok());
  // The tables and the seeded row are committed together, so a folder never holds committed tables
  // without their profile document.
  ASSERT_TRUE(db->execute("BEGIN IMMEDIATE").ok());
  ASSERT_TRUE(create_native_tables(*db, std::nullopt).ok());
  ASSERT_TRUE(seed_profile_row(*db).ok());
  ASSERT_TRUE(db->execute("COMMIT").ok());
}

void prepare_store(const std::string& folder) {
  prepare_store_without_journal(folder);
  // An ASSERT in the called function leaves only that function. Without this test the code below
  // would go on to open a store that was not fully made.
  if (::testing::Test::HasFatalFailure()) return;
  auto store = open_customer_database(folder);
  ASSERT_TRUE(store.ok());
  // Filled by the document step and read by the table step. Dereferencing it there depends on
  // run_write calling the document step first and stopping if it fails.
  std::optional<JournalHead> genesis;
  auto started = run_write(
      *store, {[&](ProfileSnapshot& next) -> ProfileStatus {
                 // The genesis head takes the generation before this write. On a fresh store
                 // `next` is at 1, so the head is made for 0, and the write ends at
                 // kStartedGeneration.
                 auto head = make_genesis_journal_head(next.generation - 1, journal_test::registration(),
                                                       testing::installation_key(),
                                                       testing::installation_verifier());
                 if (!head) return Err{head.error()};
                 genesis = *head;
                 next.document.provider_price_journal_head = *head;
                 return Ok<ProfileError>();
               },
               [&](SqliteConnection& db, const ProfileSnapshot& next) {
                 return create_price_execution_tables(db, journal_view(next), *genesis);
               }});
  ASSERT_TRUE(started.ok()) << profile_error_debug_text(started.error());
  ASSERT_EQ(started->generation, kStartedGeneration);
}

ProfileResult<RoadWrite> append_phase(CustomerDatabase& store, PriceExecutionAppend append) {
  // Carries the signed append from the document step to the table step, so both store the result
  // of one signing.
  std::optional<PriceExecutionAppend> signed_append;
  return run_write(
      store, {[&](ProfileSnapshot& next) -> ProfileStatus {
                const auto& head = next.document.provider_price_journal_head;
                // A store without a started journal ends here, before the row or a table is
                // touched.
                if (!head) return profile_error(ProfileErrorKind::RecoveryRequired);
                // Signed inside the frame because the entry depends on the head just loaded and on
                // the generation this write will commit.
                auto s = sign_price_journal_entry(append, *head, next.generation,
                                                  testing::installation_key(),
                                                  testing::installation_verifier());
                if (!s) return Err{s.error()};
                signed_append = std::move(s).value();
                // Replaces the head in `next`, so the view built in the table step already points
                // at the new head and not at the one the entry was signed after.
                next.document.provider_price_journal_head = *signed_append->head;
                return Ok<ProfileError>();
              },
              [&](SqliteConnection& db, const ProfileSnapshot& next) {
                return append_price_execution_phase(db, journal_view(next), *signed_append);
              }});
}

// Leaves the document alone, yet still advances the generation by one, as run_write does for every
// change.
ProfileResult<RoadWrite> record_pricing_request(CustomerDatabase& store, const Pending& pending) {
  return run_write(store, {nullptr, [&](SqliteConnection& db, const ProfileSnapshot& next) {
                             return insert_pricing_request(
                                 db, pricing_test::snapshot_at(next.generation), pending);
                           }});
}

ProfileResult<RoadWrite> complete_pricing_request(CustomerDatabase& store, const Pending& pending,
                                                  const VerifiedPricingReply& reply) {
  // Signing needs neither the stored head nor the generation, so it happens before the frame
  // opens. A failure returns with the store untouched and no generation used.
  auto signed_completion = sign_pricing_completion(pending, reply, testing::installation_key(),
                                                   testing::installation_verifier());
  if (!signed_completion) return Err{signed_completion.error()};
  const PricingCompleted completed = std::move(signed_completion).value();
  return run_write(store, {nullptr, [&](SqliteConnection& db, const ProfileSnapshot& next) {
                             return store_pricing_completion(
                                 db, pricing_test::snapshot_at(next.generation), pending, completed);
                           }});
}

ProfileResult<std::vector<OpenPriceExecution>> verify_store(CustomerDatabase& store) {
  auto state = load_verified_profile(store.connection(), test_identity());
  if (!state) return Err{state.error()};
  return state->executions().copy();
}

// A failed read marks the test as failed but lets it run on with 0. A store whose journal has not
// started also reads as 0, so the value alone does not tell the two apart.
std::uint64_t stored_generation(CustomerDatabase& store) {
  auto g = read_profile_generation(store.connection());
  EXPECT_TRUE(g.ok());
  return g.ok() ? *g : 0;
}

ProfileResult<JournalPosition> read_journal_position(CustomerDatabase& store) {
  auto snapshot = load_verified_profile_snapshot(store.connection(), test_identity());
  if (!snapshot) return Err{snapshot.error()};
  const ProfileSnapshot& loaded = snapshot->snapshot;
  if (!loaded.document.provider_price_journal_head) {
    return profile_error(ProfileErrorKind::RecoveryRequired);
  }
  return JournalPosition{loaded.generation, *loaded.document.provider_price_journal_head};
}

// Replaces only the head in the stored document and keeps its other fields and the custody blob.
// Unlike run_write it takes the new generation from `position`, so one rewrite can cover many
// table writes: from 1 to 51, for example. It opens no transaction and runs no verified load.
ProfileStatus rewrite_journal_position(CustomerDatabase& store, std::uint64_t expected_generation,
                                       const JournalPosition& position) {
  SqliteConnection& db = store.connection();
  auto row = read_profile_document_row(db);
  if (!row) return Err{row.error()};
  // The read worked but found no row. That counts as corruption, while a failed read passes on its
  // own error.
  if (!*row) return profile_error(ProfileErrorKind::Corrupt);
  auto parsed = parse_profile_document((*row)->document);
  if (!parsed) return profile_error(ProfileErrorKind::Corrupt);
  ProfileSnapshot next;
  next.generation = position.generation;
  next.document = *parsed;
  next.document.provider_price_journal_head = position.head;
  return update_profile_row(db, next, (*row)->custody_blob, expected_generation);
}

// A request counts as completed once its response is set. With three requests of which one is
// answered, the result is 1 for `completed_only` and 3 otherwise.
std::int64_t pricing_rows(CustomerDatabase& store, bool completed_only) {
  return automation_test::query_int(
      store.connection(), completed_only
                              ? "SELECT count(*) FROM bw_native_pricing WHERE response IS NOT NULL"
                              : "SELECT count(*) FROM bw_native_pricing");
}

}  // namespace bw::crash_test
