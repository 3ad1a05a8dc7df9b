#pragma once
// An automation store with a small write frame for the mutation tests: each
// apply runs one mutation in its own BEGIN IMMEDIATE transaction at the next
// generation, checks the anchors against the rows and the whole native
// store as the profile write does before COMMIT, commits it when it
// succeeded and rolls it back otherwise.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/util/sha.h"
#include "profile/automation/checks/native_integrity.h"
#include "profile/automation/mutations/automation_mutation.h"
#include "profile/automation/tables/automation_reads.h"
#include "profile/store/anchors/anchor_recompute.h"
#include "profile/store/anchors/open_anchors.h"
#include "profile/tests/automation/tables/automation_test_db.h"
#include "profile/tests/documents/policy_fixture.h"
#include "profile/tests/store/anchors/anchor_check_support.h"

namespace bw::mutation_test {

using automation_test::exec_sql;
using automation_test::query_int;
using automation_test::query_text;
using K = ProfileErrorKind;

inline DigestedDocument document(const std::string& text) {
  return {std::vector<std::uint8_t>(text.begin(), text.end()), sha256_hex(text)};
}

// A USD/day policy over rigs 7 and 42 with the given predecessor.
inline AutomationPolicy usd_day_policy(std::optional<std::string> predecessor,
                                       std::uint64_t created_at = 1'766'000'000) {
  AutomationPolicy p = policy_test::usd_day_parts();
  return build_automation_policy(std::move(predecessor), created_at, p.descriptor, p.controls, p.scope_kind,
                                 p.members, p.bounds)
      .value();
}

inline std::string text_of(std::optional<K> kind) {
  return kind ? std::string(profile_error_name(*kind)) : std::string("ok");
}

class MutationDb : public automation_test::AutomationDb {
 protected:
  void SetUp() override {
    AutomationDb::SetUp();
    generation_ = 1;
  }

  // Replaces the store with a new, empty one in its own file.
  void fresh_store(const std::string& name) {
    db_ = SqliteConnection{};
    store_path_ = std::filesystem::path(dir_.path()) / name;
    db_ = automation_test::open_db(store_path_);
    ASSERT_TRUE(db_.execute("BEGIN IMMEDIATE").ok());
    ASSERT_TRUE(create_native_tables(db_, std::nullopt).ok());
    ASSERT_TRUE(db_.execute("COMMIT").ok());
    generation_ = 1;
  }

  // The bytes of the store's file, read while no connection holds it open.
  std::string file_bytes() {
    const std::filesystem::path path = store_path_.empty() ? this->path() : store_path_;
    db_ = SqliteConnection{};
    std::string bytes(static_cast<std::size_t>(std::filesystem::file_size(path)), '\0');
    std::ifstream in(path, std::ios::binary);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(in.good());
    db_ = automation_test::open_db(path);
    return bytes;
  }

  // Nothing for a committed mutation, else the kind it failed with.
  std::optional<K> apply(const AutomationMutation& mutation) {
    EXPECT_TRUE(db_.execute("BEGIN IMMEDIATE").ok());
    const std::uint64_t next = generation_ + 1;
    auto applied = apply_automation_mutation(db_, next, mutation);
    if (!applied) {
      EXPECT_TRUE(db_.execute("ROLLBACK").ok());
      return applied.error().kind;
    }
    auto rows = verify_anchors_against_rows(db_);
    EXPECT_TRUE(rows.ok()) << "anchors disagree with the rows after kind " << mutation.index();
    auto set = verify_anchor_set(db_, next);
    EXPECT_TRUE(set.ok()) << "anchor set is stale after kind " << mutation.index();
    auto integrity = verify_native_table_integrity(db_, next);
    EXPECT_TRUE(integrity.ok()) << "integrity after kind " << mutation.index() << ": "
                                << profile_error_name(integrity ? K::Database : integrity.error().kind);
    EXPECT_TRUE(db_.execute("COMMIT").ok());
    generation_ = next;
    return std::nullopt;
  }

  // Applies a mutation that the test's setup needs.
  void must(const AutomationMutation& mutation) {
    const auto kind = apply(mutation);
    ASSERT_EQ(kind, std::nullopt) << "kind " << mutation.index() << ": " << text_of(kind);
  }

  AutomationHead head() {
    auto read = read_automation_head(db_);
    EXPECT_TRUE(read.ok());
    return read ? *read : AutomationHead{};
  }
  std::int64_t revision() { return static_cast<std::int64_t>(head().revision); }
  std::int64_t count(const std::string& table) { return query_int(db_, "SELECT COUNT(*) FROM " + table); }

  // A saved first policy, enabled.
  const AutomationPolicy& save_and_enable() {
    policy_ = usd_day_policy(std::nullopt);
    must(SavePolicyMutation{policy_});
    must(EnableAutomationMutation{revision(), policy_.policy_digest, 100});
    return policy_;
  }

  CycleStart cycle_start(const std::string& id) {
    const AutomationHead now = head();
    return {id,
            policy_.policy_digest,
            policy_.scope_digest,
            static_cast<std::int64_t>(now.revision),
            static_cast<std::int64_t>(now.stop_generation),
            200};
  }

  AutomationResultBinding result(const std::string& cycle, const std::string& rig, const std::string& execution,
                                 PricingCurrency currency = PricingCurrency::BTC) {
    return {cycle, rig, execution, "permit-" + execution + "-0000000000", 300, currency};
  }

  std::uint64_t generation_ = 1;
  AutomationPolicy policy_;
  std::filesystem::path store_path_;
};

}  // namespace bw::mutation_test
