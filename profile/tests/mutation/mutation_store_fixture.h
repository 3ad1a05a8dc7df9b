#pragma once
// A customer store with the native tables, and the pieces a profile
// mutation write needs around it: the load of its snapshot under the test
// installation, a binding check, and a row writer that stores the
// generation and keeps the document it was given.

#include <gtest/gtest.h>

#include <fstream>
#include <filesystem>
#include <optional>
#include <string>

#include "core/util/sha.h"
#include "profile/automation/native_schema.h"
#include "profile/mutation/run_profile_mutation.h"
#include "profile/store/profile_write.h"
#include "profile/tests/pricing_exchanges/pricing_table_fixture.h"
#include "profile/tests/store/customer_store_fixture.h"

namespace bw::profile_mutation_test {

inline ProfileDocument test_document() {
  return new_profile_document(derive_identity_binding(testing::installation_key().public_key()));
}

class MutationStore : public store_test::CustomerStore {
 protected:
  void SetUp() override {
    store_test::CustomerStore::SetUp();
    auto db = SqliteConnection::open(db_path(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->execute("BEGIN IMMEDIATE").ok());
    ASSERT_TRUE(create_native_tables(*db, std::nullopt).ok());
    ASSERT_TRUE(db->execute("COMMIT").ok());
  }

  void set_generation(std::uint64_t generation) {
    auto db = SqliteConnection::open(db_path(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db.ok());
    // The open anchors record the generation they were made at; the store
    // keeps them no later than its own.
    ASSERT_TRUE(db->execute("UPDATE bw_native_profile SET generation=" +
                            std::to_string(generation))
                    .ok());
  }

  // The file's bytes, read only while no connection holds it.
  std::string file_digest() const {
    std::string bytes(std::filesystem::file_size(db_path()), '\0');
    std::ifstream in(db_path(), std::ios::binary);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(in.good());
    return sha256_hex(bytes);
  }

  ProfileMutationWrite write() {
    ProfileMutationWrite w;
    w.load = [this](SqliteConnection& db) -> ProfileResult<ProfileSnapshot> {
      auto generation = read_profile_generation(db);
      if (!generation) return Err{generation.error()};
      return ProfileSnapshot{*generation, document_, std::nullopt, {}};
    };
    w.binding_check = [this](const ProfileSnapshot&) -> ProfileStatus {
      if (binding_refused_) return profile_error(ProfileErrorKind::Binding);
      return Ok<ProfileError>();
    };
    w.write_profile_row = [this](SqliteConnection& db, const ProfileSnapshot& s,
                                 std::uint64_t expected) {
      written_ = s.document;
      return advance_profile_generation(db, expected, s.generation);
    };
    return w;
  }

  // Runs one mutation; the document the row writer was given becomes the
  // stored one only when the write committed.
  ProfileResult<CommittedMutation> commit(CustomerDatabase& store, std::uint64_t expected,
                                          ProfileMutation mutation) {
    written_.reset();
    auto done = run_profile_mutation(store, expected, std::move(mutation), write());
    if (done.ok() && written_) document_ = *written_;
    return done;
  }

  bool binding_refused_ = false;
  ProfileDocument document_ = test_document();  // as the stored row holds it
  std::optional<ProfileDocument> written_;      // given to the row writer
};

}  // namespace bw::profile_mutation_test
