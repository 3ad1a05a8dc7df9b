/*
 * Decides whether a database holds exactly a set of tables, indexes and triggers that this program
 * could have made. verify_customer_schema walks sqlite_master, finds each object in kExpected by
 * type and name, compares its normalized SQL and counts it under its group. allowed_combination
 * then judges the counts, and the stored schema version is read last, once the profile table's
 * definition is known to match. kExpected, group_sizes and the combination rules must change
 * together, or good databases are refused. check_native_profile_version adds the stricter answer
 * for callers that need the current version.
 */
#include "profile/store/schema/customer_schema.h"

#include <array>
#include <initializer_list>

#include "profile/store/schema/native_schema.h"
#include "profile/store/schema/profile_schema_version.h"
#include "profile/store/schema/profile_statements.h"
#include "profile/store/schema/profile_upgrade_steps.h"
#include "core/util/ascii.h"

namespace bw {
namespace {

using G = SchemaGroup;

// kExpected picks these by position, so moving one would pair a name with the wrong statement. The
// index follows the table it covers, because SQLite can create an index only on a table that
// exists.
constexpr std::array<std::string_view, 5> kEarlierStatements = {
    "CREATE TABLE meta(key TEXT PRIMARY KEY,value TEXT NOT NULL)",
    "CREATE TABLE rig_policies(\n    rig_id TEXT NOT NULL,currency TEXT NOT NULL,revision INTEGER NOT NULL,\n"
    "    document TEXT NOT NULL,updated_at INTEGER NOT NULL,PRIMARY KEY(rig_id,currency))",
    "CREATE TABLE price_intents(\n    execution_id TEXT PRIMARY KEY,rig_id TEXT NOT NULL,currency TEXT NOT NULL,\n"
    "    item_digest TEXT NOT NULL,previous_price TEXT NOT NULL,candidate_price TEXT NOT NULL,\n"
    "    context_digest TEXT NOT NULL,permit_expires_at INTEGER NOT NULL,status TEXT NOT NULL,\n"
    "    created_at INTEGER NOT NULL,updated_at INTEGER NOT NULL,detail_code TEXT NOT NULL)",
    "CREATE INDEX price_intents_rig_status ON price_intents(rig_id,currency,status,created_at)",
    "CREATE TABLE events(\n    id INTEGER PRIMARY KEY AUTOINCREMENT,at INTEGER NOT NULL,rig_id TEXT,\n"
    "    currency TEXT,kind TEXT NOT NULL,detail_code TEXT NOT NULL)",
};

// The statements of the automation, valuation and anchor tables are the
// automation store's own (native_schema.h, beside this file).
const std::array<ExpectedSchemaObject, 55> kExpected = {{
    {"table", "bw_native_profile",
     "CREATE TABLE bw_native_profile(\n    id INTEGER PRIMARY KEY CHECK(id=1),schema_version INTEGER NOT NULL,\n"
     "    generation INTEGER NOT NULL CHECK(generation>=0),document TEXT NOT NULL,\n"
     "    custody_blob BLOB NOT NULL)",
     G::Profile},
    {"table", "bw_native_cutovers",
     "CREATE TABLE bw_native_cutovers(\n    attempt TEXT PRIMARY KEY,intent_sha256 TEXT NOT NULL,"
     "backup_sha256 TEXT NOT NULL,\n    completion_sha256 TEXT NOT NULL,mode TEXT NOT NULL,"
     "generation INTEGER NOT NULL,\n    committed_at INTEGER NOT NULL)",
     G::Cutover},
    {"table", "bw_native_initialization",
     "CREATE TABLE bw_native_initialization(\n    id INTEGER PRIMARY KEY CHECK(id=1),schema_version INTEGER NOT "
     "NULL,\n    attempt TEXT NOT NULL,intent_sha256 TEXT NOT NULL,installation_id TEXT NOT NULL,\n"
     "    credential_state TEXT NOT NULL CHECK(credential_state IN ('not_configured','selected')))",
     G::Initialization},
    {"table", "bw_native_credential_selection",
     "CREATE TABLE bw_native_credential_selection(\n    id INTEGER PRIMARY KEY CHECK(id=1),schema_version "
     "INTEGER NOT NULL,\n    attempt TEXT NOT NULL,intent_sha256 TEXT NOT NULL,committed_generation INTEGER "
     "NOT NULL)",
     G::CredentialSelection},
    {"index", "bw_native_automation_history_terminal_order",
     "CREATE INDEX bw_native_automation_history_terminal_order\n     ON "
     "bw_native_automation_history(terminal_at DESC,history_id DESC)",
     G::HistoryOrderIndex},
    {"table", "bw_native_automation_policies", kAutomationPoliciesTable, G::Automation},
    {"table", "bw_native_automation_scope_members", kAutomationScopeMembersTable, G::Automation},
    {"table", "bw_native_automation_bounds", kAutomationBoundsTable, G::Automation},
    {"table", "bw_native_automation_head", kAutomationHeadTable, G::Automation},
    {"table", "bw_native_automation_reviews", kAutomationReviewsTable, G::Automation},
    {"table", "bw_native_automation_review_attempts", kAutomationReviewAttemptsTable, G::Automation},
    {"index", "bw_native_automation_review_attempt_order", kAutomationReviewAttemptOrderIndex, G::Automation},
    {"table", "bw_native_automation_cycles", kAutomationCyclesTable, G::Automation},
    {"table", "bw_native_automation_results", kAutomationResultsTable, G::Automation},
    {"index", "bw_native_automation_unresolved", kAutomationUnresolvedIndex, G::Automation},
    {"table", "bw_native_automation_history", kAutomationHistoryTable, G::Automation},
    {"table", "bw_native_valuation_snapshots", kValuationSnapshotsTable, G::Valuation},
    {"index", "bw_native_valuation_observed", kValuationObservedIndex, G::Valuation},
    {"table", "bw_native_open_anchors", kOpenAnchorsTable, G::AnchorsAndIndexes},
    {"index", "bw_native_pricing_pending",
     "CREATE INDEX bw_native_pricing_pending\n         ON bw_native_pricing(request_id) WHERE response IS NULL",
     G::AnchorsAndIndexes},
    {"index", "bw_native_pricing_history",
     "CREATE INDEX bw_native_pricing_history\n         ON bw_native_pricing(completed_generation,request_id) "
     "WHERE response IS NOT NULL",
     G::AnchorsAndIndexes},
    {"index", "bw_native_pricing_invalid",
     "CREATE INDEX bw_native_pricing_invalid ON bw_native_pricing(request_id)\n"
     "         WHERE prepared_generation<1 OR length(request)<1 OR length(request)>4198400\n"
     "         OR (response IS NULL)!=(completed_generation IS NULL)\n"
     "         OR (response IS NOT NULL AND (length(response)<1 OR length(response)>8392704))\n"
     "         OR (completed_generation IS NOT NULL AND completed_generation<prepared_generation)",
     G::AnchorsAndIndexes},
    {"index", "bw_native_pricing_prepared_generation",
     "CREATE INDEX bw_native_pricing_prepared_generation\n         ON bw_native_pricing(prepared_generation)",
     G::AnchorsAndIndexes},
    {"index", "bw_native_automation_active_cycle", kAutomationActiveCycleIndex, G::AnchorsAndIndexes},
    {"index", "bw_native_automation_result_invalid", kAutomationResultInvalidIndex, G::AnchorsAndIndexes},
    {"index", "bw_native_automation_result_bound_generation", kAutomationResultBoundGenerationIndex, G::AnchorsAndIndexes},
    {"index", "bw_native_automation_result_cycle", kAutomationResultCycleIndex, G::AnchorsAndIndexes},
    {"index", "bw_native_automation_result_resolved_generation", kAutomationResultResolvedGenerationIndex, G::AnchorsAndIndexes},
    {"index", "bw_native_valuation_invalid", kValuationInvalidIndex, G::AnchorsAndIndexes},
    {"index", "bw_native_valuation_recorded_generation", kValuationRecordedGenerationIndex, G::AnchorsAndIndexes},
    {"table", "bw_native_pricing",
     "CREATE TABLE bw_native_pricing(request_id TEXT PRIMARY KEY,prepared_generation INTEGER NOT NULL,\n"
     "     request BLOB NOT NULL,response BLOB,completed_generation INTEGER)",
     G::PricingTable},
    {"table", "bw_native_economics_events",
     "CREATE TABLE bw_native_economics_events(\n     sequence INTEGER PRIMARY KEY CHECK(sequence>=1),\n"
     "     recorded_generation INTEGER NOT NULL CHECK(recorded_generation>=1),\n"
     "     event BLOB NOT NULL CHECK(typeof(event)='blob' AND length(event)>=1 AND length(event)<=262144),\n"
     "     event_sha256 TEXT NOT NULL CHECK(length(event_sha256)=64 AND event_sha256 NOT GLOB '*[^0-9a-f]*'))",
     G::EconomicsEvents},
    {"table", "bw_native_rental_extensions",
     "CREATE TABLE bw_native_rental_extensions(\n     request_id TEXT PRIMARY KEY,prepared_generation INTEGER "
     "NOT NULL,\n     updated_generation INTEGER NOT NULL,pending BLOB NOT NULL,\n     completion "
     "BLOB,completed_generation INTEGER)",
     G::RentalExtensions},
    {"table", "bw_native_context_pending",
     "CREATE TABLE bw_native_context_pending(\n        id INTEGER PRIMARY KEY CHECK(id=1),request_id TEXT NOT "
     "NULL UNIQUE,\n        generation_prepared INTEGER NOT NULL,record TEXT NOT NULL)",
     G::Context},
    {"table", "bw_native_context_history",
     "CREATE TABLE bw_native_context_history(\n        generation_committed INTEGER PRIMARY KEY,request_id TEXT "
     "NOT NULL,record TEXT NOT NULL)",
     G::Context},
    {"index", "bw_native_context_history_request",
     "CREATE INDEX bw_native_context_history_request\n        ON "
     "bw_native_context_history(request_id,generation_committed)",
     G::Context},
    {"table", "bw_native_controller_intents",
     "CREATE TABLE bw_native_controller_intents(\n        request_id TEXT PRIMARY KEY,generation_prepared "
     "INTEGER NOT NULL,intent TEXT NOT NULL)",
     G::Controller},
    {"table", "bw_native_controller_results",
     "CREATE TABLE bw_native_controller_results(\n        request_id TEXT PRIMARY KEY REFERENCES "
     "bw_native_controller_intents(request_id),\n        generation_committed INTEGER NOT NULL,receipt TEXT NOT "
     "NULL)",
     G::Controller},
    {"table", "bw_native_controller_pending",
     "CREATE TABLE bw_native_controller_pending(\n        rig_id TEXT PRIMARY KEY,request_id TEXT NOT NULL "
     "UNIQUE REFERENCES bw_native_controller_intents(request_id))",
     G::Controller},
    {"trigger", "bw_native_controller_intents_no_update",
     "CREATE TRIGGER bw_native_controller_intents_no_update\n        BEFORE UPDATE ON bw_native_controller_intents "
     "BEGIN SELECT RAISE(ABORT,'immutable controller intent'); END",
     G::Controller},
    {"trigger", "bw_native_controller_intents_no_delete",
     "CREATE TRIGGER bw_native_controller_intents_no_delete\n        BEFORE DELETE ON bw_native_controller_intents "
     "BEGIN SELECT RAISE(ABORT,'immutable controller intent'); END",
     G::Controller},
    {"trigger", "bw_native_controller_results_no_update",
     "CREATE TRIGGER bw_native_controller_results_no_update\n        BEFORE UPDATE ON bw_native_controller_results "
     "BEGIN SELECT RAISE(ABORT,'immutable controller result'); END",
     G::Controller},
    {"trigger", "bw_native_controller_results_no_delete",
     "CREATE TRIGGER bw_native_controller_results_no_delete\n        BEFORE DELETE ON bw_native_controller_results "
     "BEGIN SELECT RAISE(ABORT,'immutable controller result'); END",
     G::Controller},
    {"table", "bw_provider_price_executions",
     "CREATE TABLE bw_provider_price_executions(\n     execution_id TEXT PRIMARY KEY,key_hash TEXT NOT NULL,rig_id "
     "TEXT NOT NULL,\n     prepared BLOB NOT NULL,armed BLOB,claim_started BLOB,server_claim BLOB,\n"
     "     provider_claim BLOB,write_outcome BLOB,readback BLOB,settlement BLOB,\n"
     "     terminal BLOB,created_generation INTEGER NOT NULL)",
     G::ProviderPrice},
    {"table", "bw_provider_price_journal",
     "CREATE TABLE bw_provider_price_journal(\n     sequence INTEGER PRIMARY KEY,entry BLOB NOT NULL)",
     G::ProviderPrice},
    {"table", "bw_journal_archive_segments",
     "CREATE TABLE bw_journal_archive_segments(\n"
     "     number INTEGER PRIMARY KEY CHECK(number>=1),segment_digest TEXT NOT NULL,\n"
     "     sealed_head_digest TEXT NOT NULL,live_head_digest TEXT NOT NULL,\n"
     "     previous_segment_digest TEXT NOT NULL,execution_count INTEGER NOT NULL,\n"
     "     journal_entry_count INTEGER NOT NULL,pricing_row_count INTEGER NOT NULL,\n"
     "     file_bytes INTEGER NOT NULL,generation INTEGER NOT NULL,signature TEXT NOT NULL)",
     G::JournalArchive},
    {"table", "bw_journal_archive_removals",
     "CREATE TABLE bw_journal_archive_removals(\n"
     "     number INTEGER PRIMARY KEY CHECK(number>=1),removed_through INTEGER NOT NULL CHECK(removed_through>=1),\n"
     "     last_removed_digest TEXT NOT NULL,previous_removal_digest TEXT NOT NULL,\n"
     "     removed_bytes INTEGER NOT NULL,generation INTEGER NOT NULL,signature TEXT NOT NULL)",
     G::JournalArchiveRemovals},
    {"table", "bw_journal_archive_spans",
     "CREATE TABLE bw_journal_archive_spans(\n"
     "     number INTEGER PRIMARY KEY CHECK(number>=1),segment_digest TEXT NOT NULL,\n"
     "     first_recorded_at INTEGER NOT NULL,last_recorded_at INTEGER NOT NULL,signature TEXT NOT NULL)",
     G::JournalArchiveSpans},
    {"table", "bw_journal_archive_set_asides",
     "CREATE TABLE bw_journal_archive_set_asides(\n"
     "     number INTEGER PRIMARY KEY CHECK(number>=1),segment INTEGER NOT NULL UNIQUE CHECK(segment>=1),\n"
     "     segment_digest TEXT NOT NULL,previous_set_aside_digest TEXT NOT NULL,\n"
     "     generation INTEGER NOT NULL,signature TEXT NOT NULL)",
     G::JournalArchiveSetAsides},
    {"table", "bw_journal_older_database_acceptances",
     "CREATE TABLE bw_journal_older_database_acceptances(\n"
     "     number INTEGER PRIMARY KEY CHECK(number>=1),key_hash TEXT NOT NULL,\n"
     "     accepted_through INTEGER NOT NULL CHECK(accepted_through>=1),\n"
     "     missing_changes INTEGER NOT NULL CHECK(missing_changes>=1),recorded_through INTEGER NOT NULL,\n"
     "     previous_acceptance_digest TEXT NOT NULL,generation INTEGER NOT NULL,signature TEXT NOT NULL)",
     G::OlderDatabaseAcceptances},
    {"table", "meta", kEarlierStatements[0], G::Earlier},
    {"table", "rig_policies", kEarlierStatements[1], G::Earlier},
    {"table", "price_intents", kEarlierStatements[2], G::Earlier},
    {"index", "price_intents_rig_status", kEarlierStatements[3], G::Earlier},
    {"table", "events", kEarlierStatements[4], G::Earlier},
}};

}  // namespace

namespace {

// The number of kExpected entries in each group; together they make 55, the size of that array. An
// object added to a group there must be counted here too, or complete() turns false for a correct
// database. Sizes start at zero, so a group left out here would look complete while absent and
// incomplete as soon as one of its objects appears.
constexpr std::array<std::size_t, kSchemaGroupCount> group_sizes() {
  std::array<std::size_t, kSchemaGroupCount> sizes{};
  sizes[static_cast<std::size_t>(G::Profile)] = 1;
  sizes[static_cast<std::size_t>(G::Cutover)] = 1;
  sizes[static_cast<std::size_t>(G::Initialization)] = 1;
  sizes[static_cast<std::size_t>(G::CredentialSelection)] = 1;
  sizes[static_cast<std::size_t>(G::HistoryOrderIndex)] = 1;
  // Nine tables and two indexes. The index on terminal history order is not among them: it has a
  // group of its own, because a database may have the automation tables without it.
  sizes[static_cast<std::size_t>(G::Automation)] = 11;
  sizes[static_cast<std::size_t>(G::Valuation)] = 2;
  // One table and eleven indexes. Four of the indexes are on bw_native_pricing, which is why this
  // group cannot stand without the pricing table.
  sizes[static_cast<std::size_t>(G::AnchorsAndIndexes)] = 12;
  sizes[static_cast<std::size_t>(G::PricingTable)] = 1;
  sizes[static_cast<std::size_t>(G::EconomicsEvents)] = 1;
  sizes[static_cast<std::size_t>(G::RentalExtensions)] = 1;
  sizes[static_cast<std::size_t>(G::Context)] = 3;
  // Three tables and the four triggers that block updates and deletes on intents and results.
  // Counting the triggers makes a database that lost one of them incomplete.
  sizes[static_cast<std::size_t>(G::Controller)] = 7;
  sizes[static_cast<std::size_t>(G::ProviderPrice)] = 2;
  sizes[static_cast<std::size_t>(G::JournalArchive)] = 1;
  sizes[static_cast<std::size_t>(G::JournalArchiveRemovals)] = 1;
  sizes[static_cast<std::size_t>(G::JournalArchiveSpans)] = 1;
  sizes[static_cast<std::size_t>(G::JournalArchiveSetAsides)] = 1;
  sizes[static_cast<std::size_t>(G::OlderDatabaseAcceptances)] = 1;
  // Four tables and one index.
  sizes[static_cast<std::size_t>(G::Earlier)] = 5;
  return sizes;
}
constexpr auto kGroupSizes = group_sizes();

// Tallies the objects found per group. SQLite holds one object of a given type and name, and only
// objects matched to kExpected are added, so a count cannot exceed its group's size and reaching
// that size means the group is whole.
class GroupCounts {
 public:
  void add(G group) { ++counts_[index(group)]; }
  std::size_t count(G group) const { return counts_[index(group)]; }
  bool present(G group) const { return count(group) > 0; }
  // With 10 of the 11 automation objects found, present() is true and complete() is false; the
  // combination rules refuse that state.
  bool complete(G group) const { return count(group) == kGroupSizes[index(group)]; }

 private:
  static std::size_t index(G group) { return static_cast<std::size_t>(group); }
  std::array<std::size_t, kSchemaGroupCount> counts_{};
};

// Type and name must both match, so an index that bears the name of an expected table is not
// found. The pointer refers to the static array and stays valid for the whole run.
const ExpectedSchemaObject* find_expected(std::string_view type, std::string_view name) {
  for (const auto& object : kExpected) {
    if (object.type == type && object.name == name) return &object;
  }
  return nullptr;
}

bool matches_expected(const ExpectedSchemaObject& expected, std::string_view sql) {
  // An expected object without a statement matches nothing, so it cannot let an arbitrary
  // definition through.
  if (!expected.sql) return false;
  const auto stored = normalize_schema_sql(sql);
  const auto ours = normalize_schema_sql(*expected.sql);
  // Both texts must normalize. A stored statement with a non-ASCII byte has no normal form and
  // therefore fails here, even if the rest of it agrees.
  return stored && ours && *stored == *ours;
}

// The combination rules (all five earlier objects, each group whole or
// absent, and the groups each one needs); false for a set of objects this program never makes.
bool allowed_combination(const GroupCounts& counts, bool require_profile) {
  // Required even of a database without a profile, so an empty database is refused too.
  if (counts.count(G::Earlier) != kGroupSizes[static_cast<std::size_t>(G::Earlier)]) return false;
  const bool profile = counts.present(G::Profile);
  // Cutover and initialization records describe a profile, so neither may exist without its table.
  // The caller's flag demands the table even when neither group is there.
  if ((require_profile || counts.present(G::Cutover) || counts.present(G::Initialization)) && !profile) {
    return false;
  }
  // A credential selection is accepted only beside the initialization record, which in turn needs
  // the profile.
  if (counts.present(G::CredentialSelection) && !(counts.present(G::Initialization) && profile)) return false;
  // These groups share one rule: whole if present, and beside a profile. Completeness matters for
  // the groups with several objects; three controller tables without their four triggers give 3 of
  // 7 and are refused. Groups of one object cannot be partial, so for them the rule comes down to
  // the profile.
  for (G group : {G::Controller, G::Context, G::EconomicsEvents, G::PricingTable, G::RentalExtensions,
                  G::ProviderPrice, G::JournalArchive, G::JournalArchiveRemovals, G::JournalArchiveSpans,
                  G::JournalArchiveSetAsides, G::OlderDatabaseAcceptances}) {
    if (counts.present(group) && !(counts.complete(group) && profile)) return false;
  }
  // Segment records exist only once a journal has been rotated.
  if (counts.present(G::JournalArchive) && !counts.complete(G::ProviderPrice)) return false;
  // Removals exist only once there are segments to remove.
  if (counts.present(G::JournalArchiveRemovals) && !counts.complete(G::JournalArchive)) return false;
  // Spans are written beside the records of the segments they cover.
  if (counts.present(G::JournalArchiveSpans) && !counts.complete(G::JournalArchive)) return false;
  // A set-aside row names a segment by number and digest, so it has no meaning without the table
  // of segments. That table needs the price journal, so the need carries over to set-asides.
  if (counts.present(G::JournalArchiveSetAsides) && !counts.complete(G::JournalArchive)) return false;
  // An older database is accepted only against the sends of its journal.
  if (counts.present(G::OlderDatabaseAcceptances) && !counts.complete(G::ProviderPrice)) return false;
  // The index lies on the automation history table, so it needs the automation group. The reverse
  // does not hold: automation without this index passes.
  if (counts.present(G::HistoryOrderIndex) && !(counts.complete(G::Automation) && profile)) return false;
  // Automation, valuation and anchors come together or not at all, and they bring the pricing
  // table with them. The pricing table alone is still allowed, since it is not among the groups
  // that trigger this rule.
  if (counts.present(G::Automation) || counts.present(G::Valuation) || counts.present(G::AnchorsAndIndexes)) {
    if (!(counts.complete(G::Automation) && counts.complete(G::Valuation) &&
          counts.complete(G::AnchorsAndIndexes) && counts.complete(G::PricingTable) && profile)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::span<const ExpectedSchemaObject> expected_customer_schema() { return kExpected; }

// Gives the CREATE TABLE text of a known table as a view into the static array, and an empty view
// for an unknown name. Indexes and triggers are passed over, so asking for one by name also gives
// an empty view.
std::string_view expected_table_sql(std::string_view table) {
  for (const auto& object : kExpected) {
    if (object.type == "table" && object.name == table && object.sql) return *object.sql;
  }
  return {};
}

std::span<const std::string_view> earlier_schema_statements() { return kEarlierStatements; }

// Drops blanks and lowers letters so that statements laid out differently compare equal: "CREATE
// TABLE meta(key TEXT" and "create table meta( key text" both become "createtablemeta(keytext".
// The result serves comparison alone and is no longer SQL that could be run.
std::optional<std::string> normalize_schema_sql(std::string_view sql) {
  std::string normal;
  normal.reserve(sql.size());
  for (char c : sql) {
    // char may be signed, in which case a byte such as 0xC3 would be negative and slip under the
    // limit below; the cast makes the test hold on every platform.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) return std::nullopt;
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') continue;
    normal.push_back(ascii_lower(c));
  }
  return normal;
}

// True means the profile table exists and everything fits; false means a sound schema with the
// earlier tables but no profile table, which is possible only when require_profile is false.
// Everything unexpected is Unsupported, while failures of SQLite itself are passed on as they
// come.
ProfileResult<bool> verify_customer_schema(SqliteConnection& db, bool require_profile) {
  // SQLite's own objects are left out: the AUTOINCREMENT column of events brings sqlite_sequence,
  // and text primary keys bring automatic indexes whose sql is NULL. In GLOB the underscore is an
  // ordinary character, so the pattern covers just names that begin with sqlite_.
  BW_TRY(auto use, db.statement("SELECT type,name,sql FROM sqlite_master WHERE name NOT GLOB 'sqlite_*' ORDER BY name"));
  GroupCounts counts;
  for (;;) {
    BW_TRY(auto row, use.step());
    if (!row) break;
    BW_TRY(auto type, use.text_column(0));
    BW_TRY(auto name, use.text_column(1));
    BW_TRY(auto sql, use.text_column(2));
    const ExpectedSchemaObject* expected = find_expected(type, name);
    // An unknown object is refused as firmly as an altered one, so a table, index, trigger or view
    // added to the database by hand makes it Unsupported.
    if (expected == nullptr || !matches_expected(*expected, sql)) {
      return profile_error(ProfileErrorKind::Unsupported);
    }
    counts.add(expected->group);
  }
  // The rules need final counts, so they run after the last row; a missing object shows up only
  // here, since the loop sees just what exists.
  if (!allowed_combination(counts, require_profile)) return profile_error(ProfileErrorKind::Unsupported);
  if (!counts.present(G::Profile)) return false;

  // Reading the version waits until the table's definition has been matched, so the columns that
  // the read relies on are known to be there.
  BW_TRY(auto version, read_profile_schema_version(db));
  if (!version) return true;  // the verified load reports the missing row
  // Older versions that can be upgraded pass as well. Telling them apart from the current version
  // is left to check_native_profile_version.
  if (*version != kProfileSchemaVersion && !is_upgrade_source(*version)) {
    return profile_error(ProfileErrorKind::Unsupported);
  }
  // Version 1 came before the automation tables; every later one has them whole.
  const bool automation = *version != kProfileSchemaVersion1;
  // A version 1 profile with automation objects is refused, and so is a later one without them.
  // Valuation and anchors need no test here, because the combination rules already bind them to
  // the automation group.
  if (automation ? !counts.complete(G::Automation) : counts.present(G::Automation)) {
    return profile_error(ProfileErrorKind::Unsupported);
  }
  return true;
}

// Succeeds only for a profile at the current version. A version that can be upgraded gives
// CutoverRequired, so the caller can tell a database that needs an upgrade from one this program
// cannot use.
ProfileStatus check_native_profile_version(SqliteConnection& db) {
  BW_TRY_STATUS(verify_customer_schema(db, true));
  // The version is read again because verify_customer_schema reports only whether the profile
  // table exists. It also lets a table without its row pass, and that case becomes Corrupt here.
  BW_TRY(auto version, read_profile_schema_version(db));
  if (!version) return profile_error(ProfileErrorKind::Corrupt);
  if (*version == kProfileSchemaVersion) return Ok<ProfileError>();
  if (is_upgrade_source(*version)) return profile_error(ProfileErrorKind::CutoverRequired);
  return profile_error(ProfileErrorKind::Unsupported);
}

}  // namespace bw
