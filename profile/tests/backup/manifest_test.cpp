/*
 * Checks the text that serialize_backup_manifest makes from a BackupManifest held in memory, and
 * the separate check of the restriction list. The serializer tests start from sample_manifest,
 * change a few fields of their own copy, then either parse the text back or look at the error.
 * They compare names, order and exact length, so a member that is added, dropped or moved shows up
 * here. No test creates a file; the paths and digests in the sample are made up.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "profile/backup/backup_manifest.h"

namespace bw {
namespace {

BackupManifest sample_manifest() {
  BackupManifest m;
  m.attempt_id = "0123456789abcdef0123456789abcdef";
  // The two escaped bytes are one letter in UTF-8. A hex escape takes in every hex digit that
  // follows it, so the text after it must not start with one; here a quote or a slash ends it.
  m.profile = {1, 2, "/profiles/caf\xc3\xa9"};
  m.database = {1, 3, "/profiles/caf\xc3\xa9/customer.sqlite3"};
  m.installation = {std::string(64, 'a'), std::string(43, 'B') + "="};
  m.main.source = m.database;
  m.main.artifact = {1, 9, "/backup/customer.sqlite3"};
  m.main.name = "customer.sqlite3";
  m.main.sha256 = std::string(64, '0');
  m.main.source_journal = "delete";
  m.auxiliary.resize(1);
  m.auxiliary[0].role = AuxiliaryStoreRole::ProviderBudget;
  m.auxiliary[0].coverage.emplace<AbsentObserved>(AbsentObserved{"/p/provider-budget.sqlite3", {1, 2}});
  m.payloads.resize(2);
  m.payloads[0].role = PayloadRole::Selector;
  // The tab is a real control character, which JSON may not hold raw inside a string, so this path
  // exercises the escaping.
  m.payloads[0].coverage.emplace<AbsentObserved>(AbsentObserved{"/p/with\ttab", {3, 4}});
  m.payloads[1].role = PayloadRole::SelectedCredentials;
  m.payloads[1].coverage.emplace<PlaintextReferenceCoverage>(PlaintextReferenceCoverage{
      {1, 5, "/c.json"}, "/c.json", "plaintext", true, false, false, {6, 7}});
  // The two empty optionals are the ones expected back as null in database_artifact and metadata.
  m.sqlite_components.push_back({"/p/provider-budget.sqlite3-wal", std::nullopt, 5, std::nullopt, false});
  m.inventory_before.root = m.profile;
  m.inventory_after.root = m.profile;
  return m;
}

TEST(Manifest, WritesEveryMemberInOrderWithNullsAndRawUtf8) {
  auto text = serialize_backup_manifest(sample_manifest(), 1U << 20);
  ASSERT_TRUE(text);
  // ordered_json keeps the members as they stand in the text. Plain nlohmann::json would sort them
  // by name, and the comparison of keys below would say nothing about order.
  const auto json = nlohmann::ordered_json::parse(*text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  const std::vector<std::string> expected{
      "schema", "contract", "attempt_id", "purpose", "previous_attempt", "complete_permitted_recovery_set",
      "cross_store_atomic", "profile", "database", "installation", "start_unix_ms", "end_unix_ms", "bounds",
      "main", "auxiliary_directory", "auxiliary", "payload_directory", "payloads", "inventory_before",
      "inventory_after", "inventory_changes", "sqlite_components", "restrictions"};
  EXPECT_EQ(keys, expected);
  EXPECT_TRUE(json["previous_attempt"].is_null());
  EXPECT_EQ(json["sqlite_components"][0]["database_artifact"], nullptr);
  EXPECT_EQ(json["sqlite_components"][0]["metadata"], nullptr);
  EXPECT_EQ(json["payloads"][1]["coverage"]["content_read"], false);
  // The sample leaves the bounds alone, so this is the default duration being written out.
  EXPECT_EQ(json["bounds"]["inventory"]["duration_ms"], 180000);
  EXPECT_NE(text->find("caf\xc3\xa9"), std::string::npos);
  // The text must hold a backslash and the letter t, the JSON escape, where the path held one tab
  // byte.
  EXPECT_NE(text->find("with\\ttab"), std::string::npos);
  // Compact form has no space after a colon or comma. The check works only while no value in the
  // sample holds a space.
  EXPECT_EQ(text->find(' '), std::string::npos);
  // The same bytes nlohmann's compact dump gives for the parsed record.
  EXPECT_EQ(json.dump(), *text);
}

// A sealed-history store's copy is written with the members earlier trees
// wrote: every copy a backup names it read whole, so none says it was taken
// on the store's note ("vouched_by_note", which only earlier backups hold).
TEST(Manifest, AStoreCopyIsWrittenAsReadWhole) {
  auto manifest = sample_manifest();
  manifest.sealed_history_directory = "sealed-history-0123456789abcdef";
  ArchiveSegmentCopyRecord first{{1, 10, "/s/a"}, {1, 11, "/s/b"}, "journal-archive-000001.sqlite3", 5,
                                 std::string(64, 'a'), true, {1, 2}};
  ArchiveSegmentCopyRecord second = first;
  second.name = "journal-archive-000002.sqlite3";
  manifest.archive_segments = {first, second};
  auto text = serialize_backup_manifest(manifest, 1U << 20);
  ASSERT_TRUE(text);
  const auto json = nlohmann::ordered_json::parse(*text);
  const auto& segments = json["sealed_history_segments"];
  ASSERT_EQ(segments.size(), 2U);
  for (const auto& segment : segments) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : segment.items()) keys.push_back(key);
    // The whole list is compared, so any extra member fails the test, whatever its name.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"source", "artifact", "name", "bytes", "sha256", "verified", "interval"}));
  }
}

TEST(Manifest, LimitIsExactAndItsFailureNamesTheManifestBound) {
  auto manifest = sample_manifest();
  // Set so that the measured text holds the previous attempt as an object, where the plain sample
  // would write null.
  manifest.previous_attempt = PreviousAttempt{"earlier", std::string(64, 'f')};
  auto text = serialize_backup_manifest(manifest, 1U << 20);
  ASSERT_TRUE(text);
  // The first call, under 1 MiB, only measures. If the text has N bytes, a limit of N must pass
  // and N - 1 must fail, with N needed and N - 1 allowed.
  EXPECT_TRUE(serialize_backup_manifest(manifest, text->size()));
  auto refused = serialize_backup_manifest(manifest, text->size() - 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StorageErrorKind::Limit);
  EXPECT_EQ(refused.error().detail, backup_bound::kManifest);
  EXPECT_EQ(refused.error().needed, text->size());
  EXPECT_EQ(refused.error().allowed, text->size() - 1);
}

TEST(Manifest, PathThatIsNotUnicodeIsAnEncodingFailure) {
  auto manifest = sample_manifest();
  // The byte 0xff occurs nowhere in valid UTF-8, so this path cannot be written as JSON text.
  manifest.profile.resolved_path = "/p/\xff";
  EXPECT_EQ(serialize_backup_manifest(manifest, 1U << 20).error().kind, StorageErrorKind::Encoding);
}

TEST(Manifest, RestrictionListMustBeExactAndInOrder) {
  const std::vector<std::string> permitted(kBackupRestrictions.begin(), kBackupRestrictions.end());
  EXPECT_TRUE(is_permitted_restriction_list(permitted));
  // Each refused list starts as a copy of the permitted one and gets a single change, so a wrong
  // answer points to one rule: order, a missing entry, an extra entry or the case of a letter.
  auto swapped = permitted;
  std::swap(swapped[0], swapped[1]);
  auto missing = permitted;
  missing.pop_back();
  auto extra = permitted;
  extra.push_back("no_automatic_restore");
  auto case_changed = permitted;
  case_changed[2][0] = 'N';
  for (const auto& list : {swapped, missing, extra, case_changed}) EXPECT_FALSE(is_permitted_restriction_list(list));
}

}  // namespace
}  // namespace bw
