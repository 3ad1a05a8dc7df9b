/*
 * Builds valuation snapshots in memory, checks their digest and field rules, then inserts them and
 * compares the stored rows and the table's anchor. The digest is taken over a canonical JSON text,
 * while the stored document is a second JSON text that carries that digest. The database tests
 * show that row ids, the anchor's counters and the generations have to advance together, and that
 * an insert which breaks this is refused.
 */
#include "profile/automation/tables/valuation_snapshot.h"

#include <gtest/gtest.h>

#include <string>

#include "core/util/sha.h"
#include "profile/store/anchors/anchor_recompute.h"
#include "profile/store/anchors/open_anchors.h"
#include "profile/tests/automation/tables/automation_test_db.h"
#include "profile/tests/store/anchors/anchor_check_support.h"

namespace bw {
namespace {

using automation_test::AutomationDb;
using automation_test::error_of;
using automation_test::query_int;
using automation_test::query_text;

using C = PricingCurrency;

// The digest is set last because it covers the other fields. Entries that break the rules get a
// matching digest too, so a refusal in the cases below comes from the entries and not from a stale
// digest. Changing a field afterwards makes the digest stale.
ValuationSnapshot snapshot_of(std::vector<ValuationRate> entries) {
  ValuationSnapshot snapshot;
  snapshot.observed_at = 1'700'000'000;
  snapshot.source_sha256 = std::string(64, 'c');
  snapshot.entries = std::move(entries);
  snapshot.snapshot_sha256 = *valuation_snapshot_digest(snapshot);
  return snapshot;
}

ValuationRate rate(const char* rig, C currency, const char* native = "0.0001", const char* usd = "12.5") {
  return {rig, currency, native, usd};
}

TEST(ValuationSnapshot, DigestCoversTheDomainBesideTheMembers) {
  const auto snapshot = snapshot_of({rate("7", C::BTC), rate("7", C::BCH)});
  // The hashed text has its keys in alphabetical order and no spaces, so the same snapshot gives
  // the same bytes. It holds the domain and leaves out snapshot_sha256, which cannot cover itself;
  // the stored document does the reverse.
  const std::string canonical =
      R"({"domain":"velmorant.brackenway.valuation-snapshot/v1","entries":[)"
      R"({"currency":"BTC","native_rate":"0.0001","rig_id":"7","usd_per_day":"12.5"},)"
      R"({"currency":"BCH","native_rate":"0.0001","rig_id":"7","usd_per_day":"12.5"}],)"
      R"("observed_at":1700000000,"source_sha256":")" +
      std::string(64, 'c') + R"("})";
  EXPECT_EQ(snapshot.snapshot_sha256, sha256_hex(canonical));
  EXPECT_EQ(*valuation_document_bytes(snapshot),
            R"({"entries":[{"currency":"BTC","native_rate":"0.0001","rig_id":"7","usd_per_day":"12.5"},)"
            R"({"currency":"BCH","native_rate":"0.0001","rig_id":"7","usd_per_day":"12.5"}],)"
            R"("observed_at":1700000000,"snapshot_sha256":")" +
                snapshot.snapshot_sha256 + R"(","source_sha256":")" + std::string(64, 'c') + R"("})");
  const auto empty = snapshot_of({});
  // A snapshot without entries is valid and keeps an empty array in its document.
  EXPECT_TRUE(check_valuation_snapshot(empty).ok());
  EXPECT_NE(valuation_document_bytes(empty)->find(R"("entries":[])"), std::string::npos);
}

TEST(ValuationSnapshot, FieldAndDigestRules) {
  std::vector<ValuationRate> thousand;
  for (int rig = 1; rig <= 200; ++rig) {
    // Five currencies for each of 200 rigs give exactly 1000 entries, the largest accepted number.
    // The rig id is filled in by the next loop, over the five entries just added.
    for (C currency : {C::BTC, C::LTC, C::ETH, C::DOGE, C::BCH}) thousand.push_back(rate("", currency));
    for (std::size_t i = thousand.size() - 5; i < thousand.size(); ++i) thousand[i].rig_id = std::to_string(rig);
  }
  auto thousand_and_one = thousand;
  // Rig 201 follows rig 200 in order, so the count is the only rule this entry breaks.
  thousand_and_one.push_back(rate("201", C::BTC));

  struct Case {
    const char* what;
    ValuationSnapshot snapshot;
    std::optional<ProfileErrorKind> expected;
  };
  // Entries must rise strictly by rig number and then by currency, so an equal pair is refused as
  // well as a reversed one. Rigs compare as numbers, 9 before 10. Currencies follow their own
  // order, with BTC before BCH, which is not alphabetical. Rates must be in shortest form, so
  // "0.10" is refused, and must not be negative.
  std::vector<Case> cases = {
      {"1000 entries", snapshot_of(thousand), std::nullopt},
      {"1001 entries", snapshot_of(thousand_and_one), ProfileErrorKind::Corrupt},
      {"BTC after BCH for one rig", snapshot_of({rate("7", C::BCH), rate("7", C::BTC)}), ProfileErrorKind::Corrupt},
      {"BCH after BTC", snapshot_of({rate("7", C::BTC), rate("7", C::BCH)}), std::nullopt},
      {"rig 9 before rig 10", snapshot_of({rate("9", C::BCH), rate("10", C::BTC)}), std::nullopt},
      {"rig 10 before rig 9", snapshot_of({rate("10", C::BTC), rate("9", C::BTC)}), ProfileErrorKind::Corrupt},
      {"the same pair twice", snapshot_of({rate("7", C::ETH), rate("7", C::ETH)}), ProfileErrorKind::Corrupt},
      {"leading zero", snapshot_of({rate("07", C::BTC)}), ProfileErrorKind::Corrupt},
      {"rig zero", snapshot_of({rate("0", C::BTC)}), ProfileErrorKind::Corrupt},
      {"trailing fraction zero", snapshot_of({rate("7", C::BTC, "0.10")}), ProfileErrorKind::Corrupt},
      {"negative rate", snapshot_of({rate("7", C::BTC, "1", "-1")}), ProfileErrorKind::Corrupt},
  };
  auto upper_source = snapshot_of({});
  // Changing the source after the digest was taken also makes the digest stale, yet Corrupt is
  // expected: field rules are judged before the digest. The snapshot observed at 0 relies on the
  // same order.
  upper_source.source_sha256 = std::string(64, 'C');
  cases.push_back({"upper-case source digest", upper_source, ProfileErrorKind::Corrupt});
  auto upper_snapshot = snapshot_of({rate("7", C::BTC)});
  for (char& c : upper_snapshot.snapshot_sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The upper-case snapshot digest is Binding, unlike the source digest, because it is judged by
  // comparison with the computed one.
  cases.push_back({"upper-case snapshot digest", upper_snapshot, ProfileErrorKind::Binding});
  auto stale = snapshot_of({rate("7", C::BTC)});
  stale.observed_at += 1;
  cases.push_back({"digest of another snapshot", stale, ProfileErrorKind::Binding});
  auto unobserved = snapshot_of({});
  unobserved.observed_at = 0;
  cases.push_back({"observed at 0", unobserved, ProfileErrorKind::Corrupt});

  for (const Case& c : cases) EXPECT_EQ(error_of(check_valuation_snapshot(c.snapshot)), c.expected) << c.what;
}

TEST_F(AutomationDb, ValuationSnapshotsAreNumberedAndAnchored) {
  const auto first = snapshot_of({rate("7", C::BTC)});
  const auto second = snapshot_of({rate("8", C::LTC, "3", "4.25")});
  // The inserts take ids 1 and 2 in generations 4 and 5, which the queries below rely on.
  ASSERT_TRUE(insert_valuation_snapshot(db_, 4, first).ok());
  ASSERT_TRUE(insert_valuation_snapshot(db_, 5, second).ok());

  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM bw_native_valuation_snapshots"), 2);
  EXPECT_EQ(query_int(db_, "SELECT recorded_generation FROM bw_native_valuation_snapshots WHERE valuation_id=2"), 5);
  const std::string stored = query_text(db_, "SELECT document FROM bw_native_valuation_snapshots WHERE valuation_id=1");
  EXPECT_EQ(stored, *valuation_document_bytes(first));
  // Joining both types checks two columns in one query: the document must be a blob and its digest
  // text.
  EXPECT_EQ(query_text(db_, "SELECT typeof(document)||typeof(document_sha256) FROM bw_native_valuation_snapshots "
                            "WHERE valuation_id=1"),
            "blobtext");
  EXPECT_EQ(query_text(db_, "SELECT document_sha256 FROM bw_native_valuation_snapshots WHERE valuation_id=1"),
            sha256_hex(stored));

  auto anchor = read_open_anchor(db_, AnchorRelation::ValuationSnapshots);
  ASSERT_TRUE(anchor.ok());
  // Two inserts move revision, row count and high water to 2 each, while the last generation
  // follows the second insert.
  EXPECT_EQ(anchor->values.revision, 2u);
  EXPECT_EQ(anchor->values.row_count, 2u);
  EXPECT_EQ(anchor->values.high_water, 2u);
  EXPECT_EQ(anchor->last_generation, 5u);
  EXPECT_TRUE(verify_anchor_set(db_, 5).ok());
  // The anchor was last changed in generation 5, so verification bounded at 4 must refuse it.
  EXPECT_EQ(error_of(verify_anchor_set(db_, 4)), ProfileErrorKind::Binding);
  EXPECT_TRUE(verify_anchors_against_rows(db_).ok());

  // A refused snapshot and an older generation leave nothing behind.
  EXPECT_EQ(error_of(insert_valuation_snapshot(db_, 6, snapshot_of({rate("07", C::BTC)}))),
            ProfileErrorKind::Corrupt);
  ASSERT_TRUE(db_.execute("BEGIN IMMEDIATE").ok());
  // Generation 4 is below the anchor's last generation of 5. The surrounding transaction lets the
  // rollback remove whatever the insert wrote before it failed.
  EXPECT_EQ(error_of(insert_valuation_snapshot(db_, 4, first)), ProfileErrorKind::Binding);
  ASSERT_TRUE(db_.execute("ROLLBACK").ok());
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM bw_native_valuation_snapshots"), 2);
  EXPECT_TRUE(verify_anchor_set(db_, 5).ok());
}

TEST_F(AutomationDb, ValuationRowWithAGapInItsIdIsRefused) {
  // A row slipped in behind the store moves the next id past the anchor's high water.
  automation_test::exec_sql(db_, "INSERT INTO bw_native_valuation_snapshots VALUES(1,1,1,x'01','" +
                                     std::string(64, 'a') + "')");
  ASSERT_TRUE(db_.execute("BEGIN IMMEDIATE").ok());
  // The extra row holds id 1, so the insert would get id 2, while the untouched anchor still
  // stands at 0 and allows only 1.
  EXPECT_EQ(error_of(insert_valuation_snapshot(db_, 2, snapshot_of({}))), ProfileErrorKind::Binding);
  ASSERT_TRUE(db_.execute("ROLLBACK").ok());
  // Past the largest id there is no next one.
  automation_test::exec_sql(db_, "UPDATE bw_native_valuation_snapshots SET valuation_id=9223372036854775807");
  // The id is now the largest signed 64-bit integer, so adding one would overflow. This has its
  // own error kind, distinct from the gap above.
  EXPECT_EQ(error_of(insert_valuation_snapshot(db_, 2, snapshot_of({}))), ProfileErrorKind::Overflow);
}

}  // namespace
}  // namespace bw
