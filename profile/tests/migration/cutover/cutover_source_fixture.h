/*
 * Builds the input a cutover starts from and lets a test vary it first. SetUp fills the profile
 * folder and creates a separate backup folder; source() then opens the store and passes it to
 * source_from, which writes the manifest if there is none, opens it and gathers the payload files.
 * The manifest, its database copy and the recorded selector show the profile at that moment, so
 * changes to the generation, the policies, the schema or the selector file have to come before
 * source().
 */
#pragma once
// A profile folder ready for a cutover: the verified profile of the store
// fixture (or an earlier store), its protected credentials and identity
// file, and a backup folder with a manifest, gathered into a CutoverSource
// the way the permitted backup hands one over.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>

#include "core/json/json.h"
#include "core/util/sha.h"
#include "platform/credentials/credential_document.h"
#include "profile/backup/backup_manifest.h"
#include "profile/migration/cutover/cutover_source.h"
#include "profile/migration/cutover/prepared_cutover_checks.h"
#include "profile/tests/open_profile/load/verified_profile_fixture.h"
#include "profile/tests/store/schema/store_test_db.h"
#include "testing/temp_dir.h"

namespace bw::cutover_test {

using store_test::exec_sql;

class CutoverFolder : public store_test::VerifiedProfile {
 protected:
  // A failed ASSERT here leaves backup_ null, but the test body is then not run. custody_ is
  // already a protected blob and is written as it stands, while the credential pair has to be
  // protected first.
  void SetUp() override {
    VerifiedProfile::SetUp();
    auto document = normalize_credential_pair("KEYabcdefgh01234", "SECRETabcdefgh01234");
    ASSERT_TRUE(document.ok());
    auto blob = protect_credentials(protection_, *document);
    ASSERT_TRUE(blob.ok());
    write_bytes(dir_ / "credentials.dpapi", *blob);
    write_bytes(dir_ / "brackenway-identity.dpapi", custody_);
    backup_ = std::make_unique<testing::TempDir>("bw-backup");
  }

  // A manifest whose identifying members and restrictions name this
  // profile and attempt; the copies it lists are not part of these tests.
  void write_manifest(const testing::TempDir& folder, CustomerDatabase& store, const std::string& attempt) {
    Json m = Json::object();
    m["schema"] = 1;
    m["contract"] = kBackupContract;
    m["attempt_id"] = attempt;
    m["purpose"] = kBackupPurpose;
    m["previous_attempt"] = nullptr;
    m["complete_permitted_recovery_set"] = true;
    m["cross_store_atomic"] = false;
    m["profile"] = *file_binding_to_json(store.directory().binding());
    m["database"] = *file_binding_to_json(file_binding_of(store.file()));
    m["installation"] = {{"installation_id", binding_.installation_id}, {"public_key_b64", binding_.public_key_b64}};
    for (const char* name : {"start_unix_ms", "end_unix_ms", "bounds", "inventory_before", "inventory_after",
                             "inventory_changes", "sqlite_components"}) {
      m[name] = 0;
    }
    // The copies: the database through the store's own descriptor (another
    // descriptor's close would drop SQLite's lock), the payloads by path.
    std::string database;
    std::array<char, 8192> chunk{};
    // pread takes its own offset and leaves the descriptor's position alone. A file of 20000 bytes
    // comes in pieces of 8192, 8192 and 3616; the next read returns 0 and ends the loop.
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(store.file().handle(), chunk.data(), chunk.size(), at);
      if (n <= 0) break;
      database.append(chunk.data(), static_cast<std::size_t>(n));
      at += n;
    }
    testing::write_text_file(folder / "customer.sqlite3", database);
    m["main"] = copy_record(folder / "customer.sqlite3", "customer.sqlite3", file_binding_of(store.file()));
    // The database record has members of its own in place of these three, which copy_record puts
    // into each record it makes.
    m["main"].erase("disposition");
    m["main"].erase("verified");
    m["main"].erase("interval");
    m["main"]["source_journal"] = "delete";
    m["main"]["start_unix_ms"] = 0;
    m["main"]["end_unix_ms"] = 0;
    m["main"]["integrity_verified"] = true;
    m["main"]["schema_verified"] = true;
    m["auxiliary"] = Json::array();
    for (const char* role : {"provider_budget", "shared_nonce", "alerts"}) {
      m["auxiliary"].push_back({{"role", role}, {"coverage", absent_observed()}});
    }
    ::mkdir((folder / "payloads").c_str(), 0700);
    // payload_copy writes into payloads/, so the folder has to exist by now.
    m["payloads"] = Json::array();
    const std::string selector = dir_ / "credential-location.json";
    // A profile may have no selector, so it is looked for first. Identity and credentials are
    // copied without such a check because SetUp has written them.
    m["payloads"].push_back({{"role", "selector"},
                             {"coverage", ::access(selector.c_str(), F_OK) == 0
                                              ? payload_copy(folder, "credential-location.json")
                                              : absent_observed()}});
    m["payloads"].push_back(
        {{"role", "installation_identity"}, {"coverage", payload_copy(folder, "brackenway-identity.dpapi")}});
    m["payloads"].push_back({{"role", "selected_credentials"}, {"coverage", payload_copy(folder, "credentials.dpapi")}});
    m["payloads"].push_back({{"role", "local_miners"}, {"coverage", absent_observed()}});
    m["auxiliary_directory"] = "databases";
    m["payload_directory"] = "payloads";
    m["restrictions"] = Json::array();
    for (std::string_view r : kBackupRestrictions) m["restrictions"].push_back(r);
    testing::write_text_file(folder / "manifest.json", m.dump());
  }

  // An item that was looked for and not found: no source, and no artifact, size or digest either.
  static Json absent_observed() {
    return {{"disposition", "absent_observed"}, {"source", nullptr}, {"interval", 0}};
  }

  // Describes the copy as it is on disk: size and digest come from reading it back, and artifact
  // is the copy's own binding, while source stays that of the original. It uses EXPECT because
  // ASSERT works only in functions that return void.
  static Json copy_record(const std::string& copy, const std::string& name, const FileBinding& source) {
    auto file = open_file_shared_read(copy);
    EXPECT_TRUE(file.ok());
    const std::string bytes = testing::read_text_file(copy);
    return {{"disposition", "opaque_copy"}, {"source", *file_binding_to_json(source)},
            {"artifact", *file_binding_to_json(file_binding_of(*file))}, {"name", name},
            {"bytes", bytes.size()}, {"sha256", sha256_hex(bytes)}, {"verified", true}, {"interval", 0}};
  }

  // The payload's copy in the folder `payloads`, with its source's binding.
  Json payload_copy(const testing::TempDir& folder, const std::string& name) {
    const std::string original = dir_ / name;
    testing::write_text_file(folder / ("payloads/" + name), testing::read_text_file(original));
    // The binding is taken from the original, not from the copy, so that the record points to the
    // file in the profile folder.
    auto source = open_file_shared_read(original);
    EXPECT_TRUE(source.ok());
    return copy_record(folder / ("payloads/" + name), name, file_binding_of(*source));
  }

  // The string is built from the iterator range, so zero bytes inside a blob are kept.
  static void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    testing::write_text_file(path, std::string(bytes.begin(), bytes.end()));
  }

  // The policy has auto_enabled set, which is what a recutover pauses. Call this before source()
  // copies the database, or the copy will lack the row.
  void add_priced_policy() {
    auto db = raw();
    exec_sql(db, "INSERT INTO rig_policies VALUES('1001','BTC',3,'{\"auto_enabled\":true}',1)");
  }

  // Starts over with a new database file, so whatever the base fixture or set_generation stored is
  // gone. Call it before any other change to the store.
  void make_legacy_store() {
    std::remove(db_path().c_str());
    auto db = raw();
    store_test::create_earlier_schema(db);
  }

  std::string backup_path(std::string_view name) const { return *backup_ / std::string(name); }

  // The source of one attempt; the selector as the backup found it.
  CutoverSource source(std::string attempt = std::string(32, 'a')) {
    // The default id is 32 lower-case characters; preparation refuses one with a capital letter or
    // a length of 31.
    auto store = open();
    EXPECT_TRUE(store.ok());
    return source_from(std::move(*store), *backup_, std::move(attempt));
  }

  // The same for a store already open and another backup folder.
  CutoverSource source_from(CustomerDatabase store, const testing::TempDir& backup_folder, std::string attempt) {
    // An existing manifest is kept, and with it the attempt id and database copy of the first call
    // on this folder, whatever attempt is passed now.
    if (testing::read_text_file(backup_folder / "manifest.json").empty()) {
      write_manifest(backup_folder, store, attempt);
    }
    auto folder = bind_directory_path(backup_folder.path());
    EXPECT_TRUE(folder.ok());
    // Opened only after write_manifest is done, since the returned source keeps this exclusive
    // handle.
    auto manifest = open_file_exclusive_read(backup_folder / "manifest.json");
    EXPECT_TRUE(manifest.ok());
    CutoverBackup backup{std::move(*folder), {}, std::nullopt, binding_, std::move(*manifest),
                         sha256_hex(testing::read_text_file(backup_folder / "manifest.json")), std::move(attempt),
                         &protection_, false, true, {}};
    add_payload(backup, PayloadRole::InstallationIdentity, "brackenway-identity.dpapi");
    add_payload(backup, PayloadRole::SelectedCredentials, "credentials.dpapi");
    add_payload(backup, PayloadRole::Selector, "credential-location.json");
    // Looked up after the last add_payload, because adding to payloads could move its elements and
    // leave the pointer dangling.
    CutoverPayload* selector = find_payload(backup, PayloadRole::Selector);
    // The default stands for a profile that had no selector. Otherwise binding and digest are
    // fixed here, so a selector replaced later no longer matches them.
    backup.recorded_selector = RecordedSelector{};
    if (selector->file) {
      backup.recorded_selector = RecordedSelector{true, file_binding_of(*selector->file),
                                                  sha256_hex(testing::read_text_file(selector->path))};
    }
    return CutoverSource{std::move(store), std::move(backup)};
  }

  // A file that cannot be opened is no error: the payload is still added, with file left empty.
  // source_from relies on this for the selector, which may be absent.
  void add_payload(CutoverBackup& backup, PayloadRole role, const char* name) {
    CutoverPayload payload{role, dir_ / name, std::nullopt, CredentialProtection::Dpapi};
    auto file = open_file_shared_read(payload.path);
    if (file) payload.file = std::move(*file);
    backup.payloads.push_back(std::move(payload));
  }

  // Created in SetUp, so source() and backup_path() can be used only after it has run.
  std::unique_ptr<testing::TempDir> backup_;
};

}  // namespace bw::cutover_test
