#pragma once
// A verified profile of the test installation with the native tables, and
// one profile mutation committed through the store's verified write frame:
// the whole profile loaded and its binding re-checked inside the
// transaction, the mutation step with the family checks given (the store's
// own by default), the committed store verified again before COMMIT.

#include <gtest/gtest.h>

#include <fstream>
#include <filesystem>
#include <optional>
#include <string>

#include "core/util/sha.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/mutation/run_profile_mutation.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/tests/price_journal/exchanges/pricing_table_fixture.h"
#include "profile/tests/open_profile/load/verified_profile_fixture.h"

namespace bw::profile_mutation_test {

// What a committed mutation left: the new generation and the executions.
struct CommittedMutation {
  std::uint64_t generation = 0;
  PriceExecutionList executions;
};

inline ProfileDocument test_document() {
  return new_profile_document(derive_identity_binding(testing::installation_key().public_key()));
}

class MutationStore : public store_test::VerifiedProfile {
 protected:
  // Only the generation changes; the open anchors record the generation they
  // were made at, and the store keeps them no later than its own.
  void set_generation(std::uint64_t generation) {
    auto db = raw();
    store_test::exec_sql(db, "UPDATE bw_native_profile SET generation=" + std::to_string(generation));
  }

  // The file's bytes, read only while no connection holds it.
  std::string file_digest() const {
    std::string bytes(std::filesystem::file_size(db_path()), '\0');
    std::ifstream in(db_path(), std::ios::binary);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(in.good());
    return sha256_hex(bytes);
  }

  // The stored generation, through the verified load.
  std::uint64_t stored_generation(CustomerDatabase& store) const {
    auto loaded = load_verified_profile_snapshot(store.connection(), binding_);
    EXPECT_TRUE(loaded.ok()) << profile_error_debug_text(loaded.error());
    return loaded.ok() ? loaded->snapshot.generation : 0;
  }

  // Runs one mutation with `checks` after the change; an admission whose
  // binding cannot be re-checked when `binding_refused_` is set. The
  // committed document becomes `document_` and `written_`.
  ProfileResult<CommittedMutation> commit(CustomerDatabase& store, std::uint64_t expected, ProfileMutation mutation,
                                          StoreChecks checks = profile_store_checks()) {
    written_.reset();
    ProfileAdmission admitted_with = admission();
    if (binding_refused_) admitted_with.protection = nullptr;
    std::uint8_t admitted = 0;
    auto done = run_checked_profile_write(store, admitted_with, expected, admitted, EarlierSchemaGuard::Check,
                                          profile_mutation_step(std::move(mutation), std::move(checks)));
    if (!done) return Err{done.error()};
    written_ = done->snapshot.document;
    document_ = done->snapshot.document;
    return CommittedMutation{done->snapshot.generation, done->executions()};
  }

  bool binding_refused_ = false;
  ProfileDocument document_ = test_document();  // as the last committed write left it
  std::optional<ProfileDocument> written_;      // the document the last write committed
};

}  // namespace bw::profile_mutation_test
