#pragma once
// A profile folder holding a sound customer.sqlite3: the earlier schema and
// a schema-version-2 profile row whose document binds the test installation
// and whose custody blob is that installation's identity, protected for a
// test user, and the automation tables of a new profile. Rows can be changed before the store is opened, through a
// plain connection that may bypass the table's CHECK constraints.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/util/hex.h"
#include "platform/identity/installation_identity.h"
#include "platform/protect/user_protection.h"
#include "profile/documents/profile_document.h"
#include "profile/open_profile/load/checked_profile_write.h"
#include "profile/open_profile/load/profile_admission.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/store/database/customer_database.h"
#include "profile/store/schema/native_schema.h"
#include "profile/tests/store/schema/store_test_db.h"
#include "testing/fake_random.h"
#include "testing/hex_decode.h"
#include "testing/temp_dir.h"
#include "testing/test_keys.h"

namespace bw::store_test {

// The one-row change the write tests make: automatic updates turned on.
inline ProfileMutationStep turn_updates_on() {
  return profile_row_change([](ProfileState& next) {
    next.snapshot.document.automatic_updates = true;
    return Ok<ProfileError>();
  });
}

inline std::vector<std::uint8_t> test_custody_blob(const UserProtection& protection, const char* seed_hex) {
  auto key = IdentitySigningKey::from_seed(from_hex(seed_hex).value()).value();
  return encode_identity_document(protection, key, nullptr).value();
}

class VerifiedProfile : public ::testing::Test {
 protected:
  void SetUp() override {
    custody_ = test_custody_blob(protection_, testing::kInstallationSeedHex);
    document_ = serialize_profile_document(new_profile_document(binding_)).value();
    make_profile(true);
  }

  // A new customer.sqlite3; without `native_tables` it is laid out as a
  // profile from before the automation tables.
  void make_profile(bool native_tables) {
    std::remove(db_path().c_str());
    auto db = raw();
    create_earlier_schema(db);
    exec_sql(db, expected_sql("bw_native_profile"));
    set_row(db, 2, 0, document_, custody_);
    if (!native_tables) return;
    // A native profile holds its automation tables from initialization on.
    exec_sql(db, "BEGIN");
    EXPECT_TRUE(create_native_tables(db, std::nullopt).ok());
    exec_sql(db, "COMMIT");
  }

  // A connection beside the store, for setting rows up before it opens.
  SqliteConnection raw() {
    auto opened = SqliteConnection::open(db_path(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(opened.ok());
    return std::move(opened).value();
  }

  static void set_row(SqliteConnection& db, std::int64_t version, std::int64_t generation,
                      const std::string& document, const std::vector<std::uint8_t>& custody) {
    exec_sql(db, "DELETE FROM bw_native_profile");
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.handle(), "INSERT INTO bw_native_profile VALUES(1,?1,?2,?3,?4)", -1, &s,
                                 nullptr),
              SQLITE_OK);
    sqlite3_bind_int64(s, 1, version);
    sqlite3_bind_int64(s, 2, generation);
    sqlite3_bind_text(s, 3, document.data(), static_cast<int>(document.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 4, custody.empty() ? "" : static_cast<const void*>(custody.data()),
                      static_cast<int>(custody.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
  }

  void set_generation(std::int64_t generation) {
    auto db = raw();
    set_row(db, 2, generation, document_, custody_);
  }

  StorageResult<CustomerDatabase> open() { return open_customer_database(dir_.path()); }
  ProfileAdmission admission() const { return {binding_, &protection_, {}}; }
  std::string db_path() const { return dir_ / "customer.sqlite3"; }

  // Only while no store is open: closing a descriptor of the file would drop
  // the store's lock.
  std::string file_bytes() const {
    std::string bytes;
    std::FILE* file = std::fopen(db_path().c_str(), "rb");
    if (file == nullptr) return bytes;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
    std::fclose(file);
    return bytes;
  }

  bw::testing::TempDir dir_{"bw-profile"};
  bw::testing::TempDir user_dir_{"bw-user"};
  bw::testing::ScriptedRandom random_;
  UserProtection protection_{user_dir_.path() + "/key", random_};
  IdentityBinding binding_ = derive_identity_binding(testing::installation_key().public_key());
  std::vector<std::uint8_t> custody_;
  std::string document_;
};

}  // namespace bw::store_test
