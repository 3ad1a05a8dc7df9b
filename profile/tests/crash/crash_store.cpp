#include "profile/tests/crash/crash_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "profile/automation/native_schema.h"
#include "profile/documents/profile_document.h"
#include "profile/price_tables/price_tables.h"
#include "profile/pricing_exchanges/pricing_table.h"
#include "profile/store/profile_statements.h"
#include "profile/store/verified_profile_load.h"
#include "profile/store/profile_write.h"
#include "profile/tests/price_journal_head/journal_head_fixture.h"
#include "profile/tests/pricing_exchanges/pricing_table_fixture.h"
#include "profile/tests/store/customer_store_fixture.h"

namespace bw::crash_test {
namespace {

const IdentityBinding& test_identity() {
  static const IdentityBinding identity =
      derive_identity_binding(testing::installation_key().public_key());
  return identity;
}

ProfileStatus seed_profile_document(SqliteConnection& db) {
  auto text = serialize_profile_document(new_profile_document(test_identity()));
  if (!text) return Err{text.error()};
  auto use = db.statement("UPDATE bw_native_profile SET document=?1 WHERE id=1");
  if (!use) return Err{use.error()};
  if (auto bound = use->bind_all(std::string_view(*text)); !bound) return bound;
  return use->run();
}

// What one write changes: the next snapshot's document, then its tables.
// Both receive the snapshot at the generation the write commits.
struct RoadChange {
  std::function<ProfileStatus(ProfileSnapshot&)> document;
  std::function<ProfileStatus(SqliteConnection&, const ProfileSnapshot&)> tables;
};

// One write the way every profile write goes: the store's frame (lock,
// BEGIN IMMEDIATE, generation compare, COMMIT or ROLLBACK), the verified
// load inside it, the profile row with the next generation, the table
// write, then the whole store loaded and verified again before COMMIT.
// The installation binding of the custody blob is not part of this road.
ProfileResult<RoadWrite> run_write(CustomerDatabase& store, const RoadChange& change) {
  auto before = load_verified_profile_snapshot(store.connection(), test_identity());
  if (!before) return Err{before.error()};
  std::vector<OpenPriceExecution> executions;
  auto committed = run_profile_write(
      store, before->snapshot.generation,
      [&](SqliteConnection& db, std::uint64_t generation) -> ProfileStatus {
        auto loaded = load_verified_profile_snapshot(db, test_identity());
        if (!loaded) return Err{loaded.error()};
        ProfileSnapshot next = loaded->snapshot;
        next.generation = generation;
        if (change.document) {
          if (auto changed = change.document(next); !changed) return changed;
        }
        if (auto row = update_profile_row(db, next, loaded->custody_blob, loaded->snapshot.generation); !row) return row;
        if (auto written = change.tables(db, next); !written) return written;
        auto verified = load_verified_profile(db, test_identity());
        if (!verified) return Err{verified.error()};
        executions = std::move(verified->executions);
        return Ok<ProfileError>();
      },
      GenerationAdvance::InBody);
  if (!committed) return Err{committed.error()};
  return RoadWrite{*committed, std::move(executions)};
}

PriceJournalSnapshot journal_view(const ProfileSnapshot& s) {
  const auto& head = s.document.provider_price_journal_head;
  return {s.generation, head ? &*head : nullptr, &s.document.identity};
}

}  // namespace

void prepare_store(const std::string& folder) {
  const std::string path = folder + "/customer.sqlite3";
  store_test::make_customer_database(path);
  {
    auto db = SqliteConnection::open(path, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->execute("BEGIN IMMEDIATE").ok());
    ASSERT_TRUE(create_native_tables(*db, std::nullopt).ok());
    ASSERT_TRUE(seed_profile_document(*db).ok());
    ASSERT_TRUE(db->execute("COMMIT").ok());
  }
  auto store = open_customer_database(folder);
  ASSERT_TRUE(store.ok());
  std::optional<JournalHead> genesis;
  auto started = run_write(
      *store, {[&](ProfileSnapshot& next) -> ProfileStatus {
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
  std::optional<PriceExecutionAppend> signed_append;
  return run_write(
      store, {[&](ProfileSnapshot& next) -> ProfileStatus {
                const auto& head = next.document.provider_price_journal_head;
                if (!head) return profile_error(ProfileErrorKind::RecoveryRequired);
                auto s = sign_price_journal_entry(append, *head, next.generation,
                                                  testing::installation_key(),
                                                  testing::installation_verifier());
                if (!s) return Err{s.error()};
                signed_append = std::move(s).value();
                next.document.provider_price_journal_head = *signed_append->head;
                return Ok<ProfileError>();
              },
              [&](SqliteConnection& db, const ProfileSnapshot& next) {
                return append_price_execution_phase(db, journal_view(next), *signed_append);
              }});
}

ProfileResult<RoadWrite> record_pricing_request(CustomerDatabase& store, const Pending& pending) {
  return run_write(store, {nullptr, [&](SqliteConnection& db, const ProfileSnapshot& next) {
                             return insert_pricing_request(
                                 db, pricing_test::snapshot_at(next.generation), pending);
                           }});
}

ProfileResult<RoadWrite> complete_pricing_request(CustomerDatabase& store, const Pending& pending,
                                                  const VerifiedPricingReply& reply) {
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
  return std::move(state->executions);
}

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

ProfileStatus rewrite_journal_position(CustomerDatabase& store, std::uint64_t expected_generation,
                                       const JournalPosition& position) {
  SqliteConnection& db = store.connection();
  auto row = read_profile_document_row(db);
  if (!row) return Err{row.error()};
  if (!*row) return profile_error(ProfileErrorKind::Corrupt);
  auto parsed = parse_profile_document((*row)->document);
  if (!parsed) return profile_error(ProfileErrorKind::Corrupt);
  ProfileSnapshot next;
  next.generation = position.generation;
  next.document = *parsed;
  next.document.provider_price_journal_head = position.head;
  return update_profile_row(db, next, (*row)->custody_blob, expected_generation);
}

std::int64_t pricing_rows(CustomerDatabase& store, bool completed_only) {
  return automation_test::query_int(
      store.connection(), completed_only
                              ? "SELECT count(*) FROM bw_native_pricing WHERE response IS NOT NULL"
                              : "SELECT count(*) FROM bw_native_pricing");
}

}  // namespace bw::crash_test
