// The replay fingerprint covers every byte the replay reads: the head's
// JSON, the installation key, the tables' schema rows, every execution row
// and every journal row.

#include <gtest/gtest.h>

#include "profile/price_journal/tables/price_replay_fingerprint.h"
#include "profile/tests/price_journal/tables/price_tables_fixture.h"

namespace bw::price_tables_test {
namespace {

using store_test::exec_sql;

TEST_F(PriceTablesTest, TheFingerprintChangesWithEveryInputItCovers) {
  start();
  const auto cells = world_.cells({"claim_not_sent"});
  append_chain(cells, sign_chain(kExecutionId, cells));
  const std::string head_json = journal_head_json(*head_).value();
  const Ed25519PublicKey& key = testing::installation_key().public_key();
  const auto base = price_replay_fingerprint(db_, head_json, key);
  ASSERT_TRUE(base.ok());
  EXPECT_EQ(price_replay_fingerprint(db_, head_json, key)->key, base->key);

  // What the replay reads, counted: head, key, the schema texts, the three
  // texts, the cells and the generation of the row, the journal rows.
  const std::uint64_t expected =
      head_json.size() + 32 +
      count_of(db_,
               "SELECT sum(length(type)+length(name)+length(tbl_name)+COALESCE(length(sql),0)) FROM "
               "sqlite_master WHERE tbl_name IN ('bw_provider_price_executions',"
               "'bw_provider_price_journal')") +
      count_of(db_,
               "SELECT sum(length(execution_id)+length(key_hash)+length(rig_id)+length(prepared)"
               "+length(claim_started)+8) FROM bw_provider_price_executions") +
      count_of(db_, "SELECT sum(8+length(entry)) FROM bw_provider_price_journal");
  EXPECT_EQ(base->byte_count, expected);

  EXPECT_NE(price_replay_fingerprint(db_, head_json + " ", key)->key, base->key);
  Ed25519PublicKey other = key;
  other[0] ^= 1;
  EXPECT_NE(price_replay_fingerprint(db_, head_json, other)->key, base->key);
  for (const char* change :
       {"UPDATE bw_provider_price_executions SET created_generation=created_generation+1",
        "UPDATE bw_provider_price_executions SET armed=X''",
        "UPDATE bw_provider_price_journal SET sequence=sequence+10",
        "CREATE INDEX bw_provider_price_journal_extra ON bw_provider_price_journal(entry)"}) {
    exec_sql(db_, "SAVEPOINT change");
    exec_sql(db_, change);
    EXPECT_NE(price_replay_fingerprint(db_, head_json, key)->key, base->key) << change;
    exec_sql(db_, "ROLLBACK TO change");
    exec_sql(db_, "RELEASE change");
  }
  EXPECT_EQ(price_replay_fingerprint(db_, head_json, key)->key, base->key);
}

}  // namespace
}  // namespace bw::price_tables_test
