/*
 * Exercises the checks that compare a cutover intent with its profile, database and backup folder,
 * its publication with its selector, and a backup manifest's top level with the intent. Each test
 * starts from a record that passes, then spoils one thing at a time in a fresh copy and expects
 * Platform with Mismatch. A bad installation key is the exception and gives a Binding error. The
 * records are built in memory, so the paths in them need not exist.
 */
#include "profile/migration/cutover/prepared_cutover_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/json/json.h"
#include "core/util/sha.h"
#include "profile/backup/backup_manifest.h"
#include "profile/tests/migration/cutover/intent_fixture.h"
#include "testing/test_keys.h"

namespace bw {
namespace {

// Repeats the sample intent's attempt of 32 'a' characters, so the sample manifest path lies
// directly in this folder.
const std::string kFolder = "/b/brackenway-recovery-" + std::string(32, 'a');

// Replaces the sample's filler installation with one derived from the test key, and its filler
// digest with the real SHA-256 of the metadata, the two bytes "{}".
CutoverIntent valid_intent(bool with_publication) {
  CutoverIntent intent = testing::sample_cutover_intent(with_publication);
  intent.installation = derive_identity_binding(testing::installation_key().public_key());
  if (intent.publication) {
    const auto& metadata = intent.publication->metadata;
    intent.publication_metadata_sha256 =
        sha256_hex(std::string_view(reinterpret_cast<const char*>(metadata.data()), metadata.size()));
  }
  return intent;
}

// The trailing and the doubled slash differ from the intent's own spelling, so the passing case
// also shows that such variants count as the same path.
StorageStatus check(const CutoverIntent& intent) {
  return check_cutover_intent(intent, {7, 100, "/p/profile/"}, {7, 101, "/p//profile/customer.sqlite3"}, kFolder);
}

// The order matters: error() is read only once the status is known to have failed.
bool prepared_check_mismatch(const StorageStatus& status) {
  return !status.ok() && status.error().kind == StorageErrorKind::Platform &&
         status.error().platform == PlatformError::Mismatch;
}

TEST(PreparedCutoverChecks, IntentValuesAndBindings) {
  EXPECT_TRUE(check(valid_intent(false)).ok());
  struct Case {
    const char* name;
    std::function<void(CutoverIntent&)> edit;
  };
  // The limits are tried one step outside: a digest of 63 characters for 64, 2^63 as the first
  // value a signed 64-bit integer cannot hold, and kMaxManifestBytes + 1, which is 33554433.
  const Case mismatches[] = {
      {"schema 2", [](CutoverIntent& i) { i.schema = 2; }},
      {"capital attempt", [](CutoverIntent& i) { i.attempt[0] = 'A'; }},
      {"backup of another attempt", [](CutoverIntent& i) { i.backup.attempt = std::string(32, 'b'); }},
      {"backup digest of 63", [](CutoverIntent& i) { i.backup.sha256.pop_back(); }},
      {"requested_at 0", [](CutoverIntent& i) { i.requested_at = 0; }},
      {"requested_at 2^63", [](CutoverIntent& i) { i.requested_at = 1ull << 63; }},
      {"profile at another path", [](CutoverIntent& i) { i.profile.resolved_path = "/p/other"; }},
      {"database of another index", [](CutoverIntent& i) { i.database.file_index = 5; }},
      {"manifest outside the folder", [](CutoverIntent& i) { i.backup.manifest.resolved_path = "/b/manifest.json"; }},
      {"manifest of 0 bytes", [](CutoverIntent& i) { i.backup.bytes = 0; }},
      {"manifest of 33554433 bytes", [](CutoverIntent& i) { i.backup.bytes = kMaxManifestBytes + 1; }},
  };
  for (const Case& c : mismatches) {
    // Built anew for each case, so edits do not add up and a refusal belongs to the named one.
    CutoverIntent intent = valid_intent(false);
    c.edit(intent);
    EXPECT_TRUE(prepared_check_mismatch(check(intent))) << c.name;
  }
  CutoverIntent bad_key = valid_intent(false);
  // Four characters where the sample key has 44; this is reported as a Binding error of the
  // profile, not as a Mismatch.
  bad_key.installation.public_key_b64 = "AAAA";
  auto status = check(bad_key);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().kind, StorageErrorKind::Profile);
  EXPECT_EQ(status.error().profile.kind, ProfileErrorKind::Binding);
}

TEST(PreparedCutoverChecks, PublicationGoesWithAnAbsentSelectorOnly) {
  EXPECT_TRUE(check_intent_publication(valid_intent(true)).ok());
  EXPECT_TRUE(check_intent_publication(valid_intent(false)).ok());
  CutoverIntent wrong_digest = valid_intent(true);
  // The metadata grows from two bytes to three while the recorded digest still covers two.
  wrong_digest.publication->metadata.push_back(' ');
  EXPECT_TRUE(prepared_check_mismatch(check_intent_publication(wrong_digest)));
  CutoverIntent plaintext = valid_intent(true);
  // A publication is accepted with Dpapi credentials, as in the sample, but not with Plaintext.
  plaintext.selection.protection = CredentialProtection::Plaintext;
  EXPECT_TRUE(prepared_check_mismatch(check_intent_publication(plaintext)));
  CutoverIntent missing = valid_intent(true);
  // Leaves neither a publication nor a filled-in original selector.
  missing.publication.reset();
  EXPECT_TRUE(prepared_check_mismatch(check_intent_publication(missing)));
  CutoverIntent both = valid_intent(false);
  // The opposite case: a publication beside an original selector marked present.
  both.publication = valid_intent(true).publication;
  EXPECT_TRUE(prepared_check_mismatch(check_intent_publication(both)));
}

// Fills exactly 23 top-level members, the number the check accepts; adding or removing one must be
// refused.
Json valid_manifest(const CutoverIntent& intent) {
  Json m = Json::object();
  m["schema"] = 1;
  m["contract"] = kBackupContract;
  m["attempt_id"] = intent.attempt;
  m["purpose"] = kBackupPurpose;
  m["previous_attempt"] = nullptr;
  m["complete_permitted_recovery_set"] = true;
  m["cross_store_atomic"] = false;
  m["profile"] = *file_binding_to_json(intent.profile);
  m["database"] = *file_binding_to_json(intent.database);
  m["installation"] = {{"installation_id", intent.installation.installation_id},
                       {"public_key_b64", intent.installation.public_key_b64}};
  // A bare 0 is enough for these ten: the top-level check needs them present but does not look
  // into their contents.
  for (const char* name : {"start_unix_ms", "end_unix_ms", "bounds", "main", "auxiliary", "payloads",
                           "inventory_before", "inventory_after", "inventory_changes", "sqlite_components"}) {
    m[name] = 0;
  }
  m["auxiliary_directory"] = "databases";
  m["payload_directory"] = "payloads";
  m["restrictions"] = Json::array();
  // The order of kBackupRestrictions is kept, because the check refuses the same entries in
  // another order.
  for (std::string_view r : kBackupRestrictions) m["restrictions"].push_back(r);
  return m;
}

TEST(PreparedCutoverChecks, ManifestTopLevel) {
  const CutoverIntent intent = valid_intent(false);
  EXPECT_TRUE(check_manifest_top_level(valid_manifest(intent), intent).ok());
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
  };
  // Values must match in type as well as content: schema is the integer 1, so 1.0 and "1" are both
  // refused. The list holds seven restrictions, so erasing index 6 drops the last and leaves six.
  const Case refused[] = {
      {"a 24th member", [](Json& m) { m["extra"] = 1; }},
      {"no bounds", [](Json& m) { m.erase("bounds"); }},
      {"schema 1.0", [](Json& m) { m["schema"] = 1.0; }},
      {"schema as text", [](Json& m) { m["schema"] = "1"; }},
      {"cross-store atomic", [](Json& m) { m["cross_store_atomic"] = true; }},
      {"attempt in capitals", [](Json& m) { m["attempt_id"] = std::string(32, 'A'); }},
      {"other contract", [](Json& m) { m["contract"] = "BW-NATIVE-PROFILE-20261021-01-A5"; }},
      {"profile of another index", [](Json& m) { m["profile"]["file_index"] = 1; }},
      {"other installation", [](Json& m) { m["installation"]["installation_id"] = std::string(64, '0'); }},
      {"restrictions reordered", [](Json& m) { std::swap(m["restrictions"][0], m["restrictions"][1]); }},
      {"six restrictions", [](Json& m) { m["restrictions"].erase(6); }},
      {"eight restrictions", [](Json& m) { m["restrictions"].push_back("x"); }},
      {"a number among them", [](Json& m) { m["restrictions"][3] = 3; }},
      {"payloads folder renamed", [](Json& m) { m["payload_directory"] = "payload"; }},
  };
  for (const Case& c : refused) {
    // The intent stays constant and only this copy is edited, so each mismatch comes from the
    // manifest side.
    Json manifest = valid_manifest(intent);
    c.edit(manifest);
    EXPECT_TRUE(prepared_check_mismatch(check_manifest_top_level(manifest, intent))) << c.name;
  }
}

}  // namespace
}  // namespace bw
