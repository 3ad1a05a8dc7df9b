/*
 * Checks which stores check_cutover_source_store accepts for each cutover mode and expected
 * generation. One table drives it: every row prepares a store through the fixture's helpers, runs
 * the check on a new connection and compares the outcome, where an empty optional means accepted.
 * The rows with an initialization record expect RecoveryRequired, whichever of the two modes they
 * ask for.
 */
#include "profile/migration/import/cutover_source_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "profile/tests/open_profile/load/verified_profile_fixture.h"

namespace bw {
namespace {

using store_test::exec_sql;

// The helpers are public because the table's lambdas reach them through a reference to the
// fixture.
class CutoverSourceCheck : public store_test::VerifiedProfile {
 public:
  // Turns acceptance into nullopt and a refusal into its inner profile kind. A refusal of another
  // storage kind is recorded as a failure here, before the kinds are compared.
  std::optional<ProfileErrorKind> check(SourceCutoverMode mode, std::uint64_t generation = 0) {
    auto db = raw();
    auto status = check_cutover_source_store(db, binding_, mode, generation);
    if (status.ok()) return std::nullopt;
    EXPECT_EQ(status.error().kind, StorageErrorKind::Profile);
    return status.error().profile.kind;
  }
  void make_legacy_store() {
    // The file is removed before raw() opens the path, so the earlier schema is not laid over the
    // fixture's tables.
    std::remove(db_path().c_str());
    auto db = raw();
    store_test::create_earlier_schema(db);
  }
  // The row at version 1: the same document without its presentation, in a
  // store laid out before the automation tables.
  void make_version_one() {
    const std::string presentation =
        R"(,"presentation":{"locale":"en","display_currency":"USD","strategy":"Premium"})";
    // Swaps the leading version and keeps the rest, so document_ has to begin with exactly that
    // prefix. Presentation has to be the last member, since everything from it onwards is cut and
    // one closing brace put back: {"schema_version":2,"a":1,"presentation":{...}} becomes
    // {"schema_version":1,"a":1}.
    std::string v1 = "{\"schema_version\":1" + document_.substr(std::string("{\"schema_version\":2").size());
    const auto at = v1.find(presentation);
    ASSERT_NE(at, std::string::npos);
    v1 = v1.substr(0, at) + "}";
    make_profile(false);
    auto db = raw();
    // The row is stored at generation 4, which is why the table passes 4 where the generation
    // should match and 5 where it should conflict.
    set_row(db, 1, 4, v1, custody_);
  }
  void add_initialization_record() {
    auto db = raw();
    // The table stays empty; its existence alone leads to RecoveryRequired.
    exec_sql(db, "CREATE TABLE bw_native_initialization(id INTEGER)");
  }
  void add_policy() {
    auto db = raw();
    // This single row separates the re-cutover that is accepted from the one refused with
    // Conflict.
    exec_sql(db, "INSERT INTO rig_policies VALUES('7','BTC',3,'{\"auto_enabled\":true}',1)");
  }
};

TEST_F(CutoverSourceCheck, EachModeFindsTheStoreItExpects) {
  struct Case {
    const char* what;
    void (*prepare)(CutoverSourceCheck&);
    SourceCutoverMode mode;
    std::uint64_t generation;
    std::optional<ProfileErrorKind> kind;
  };
  const Case cases[] = {
      {"legacy store adopted", [](CutoverSourceCheck& t) { t.make_legacy_store(); }, SourceCutoverMode::AdoptLegacy, 0,
       std::nullopt},
      {"legacy store as version 1", [](CutoverSourceCheck& t) { t.make_legacy_store(); }, SourceCutoverMode::SchemaV2,
       0, ProfileErrorKind::Conflict},
      {"legacy store re-cut over", [](CutoverSourceCheck& t) { t.make_legacy_store(); }, SourceCutoverMode::Recutover,
       0, ProfileErrorKind::Conflict},
      {"version 1 store", [](CutoverSourceCheck& t) { t.make_version_one(); }, SourceCutoverMode::SchemaV2, 4,
       std::nullopt},
      {"version 1 store at another generation", [](CutoverSourceCheck& t) { t.make_version_one(); },
       SourceCutoverMode::SchemaV2, 5, ProfileErrorKind::Conflict},
      {"version 1 store with an initialization record",
       [](CutoverSourceCheck& t) {
         t.make_version_one();
         t.add_initialization_record();
       },
       SourceCutoverMode::Recutover, 4, ProfileErrorKind::RecoveryRequired},
      {"native store adopted", [](CutoverSourceCheck&) {}, SourceCutoverMode::AdoptLegacy, 0,
       ProfileErrorKind::Conflict},
      {"re-cutover without rig policies", [](CutoverSourceCheck&) {}, SourceCutoverMode::Recutover, 0,
       ProfileErrorKind::Conflict},
      {"re-cutover with a rig policy", [](CutoverSourceCheck& t) { t.add_policy(); }, SourceCutoverMode::Recutover, 0,
       std::nullopt},
      {"re-cutover at another generation", [](CutoverSourceCheck& t) { t.add_policy(); }, SourceCutoverMode::Recutover,
       1, ProfileErrorKind::Conflict},
      {"initialization record beside a legacy store",
       [](CutoverSourceCheck& t) {
         t.make_legacy_store();
         t.add_initialization_record();
       },
       SourceCutoverMode::AdoptLegacy, 0, ProfileErrorKind::RecoveryRequired},
  };
  for (const Case& c : cases) {
    // Called again for every row, on top of the framework's own call, so that a store changed by
    // one row is not handed to the next.
    SetUp();
    c.prepare(*this);
    EXPECT_EQ(check(c.mode, c.generation), c.kind) << c.what;
  }
}

}  // namespace
}  // namespace bw
