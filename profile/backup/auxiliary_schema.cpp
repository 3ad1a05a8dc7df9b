/*
 * Decides whether an open SQLite store has exactly the objects this program expects. The arrays
 * give type, name and SQL for two of the stores; the check reads sqlite_schema row by row and
 * compares the SQL after normalising both sides. It runs on live sources as well as on copies. The
 * SQLite steps are classified against the copy's stop tests, so a cancelled or expired copy is
 * reported as such and not as a wrong schema.
 */
#include "profile/backup/auxiliary_stores.h"

#include <array>
#include <span>

#include "profile/backup/auxiliary_steps.h"
#include "profile/nonce_store/nonce_schema.h"
#include "profile/sqlite/first_row.h"
#include "profile/store/schema/customer_schema.h"

// The exact schemas of the provider budget and alert stores, and the check
// of a store's objects against them (the nonce store checks its own).

namespace bw {
namespace {

using auxiliary_steps::classify_step;
using auxiliary_steps::classify_value;
using auxiliary_steps::fail;

// One row of sqlite_schema as it must be. The views point at string literals, so an entry owns
// nothing.
struct ExpectedObject {
  std::string_view type;
  std::string_view name;
  std::string_view sql;
};

// The PRIMARY KEY of clocks also creates an index, but SQLite names it sqlite_autoindex_clocks_1
// and the query below leaves such names out, so it has no entry here.
constexpr std::array<ExpectedObject, 3> kBudgetObjects{{
    {"table", "clocks",
     "CREATE TABLE clocks(k TEXT PRIMARY KEY,last INTEGER NOT NULL,nonce INTEGER NOT NULL,blocked INTEGER NOT NULL)"},
    {"table", "attempts", "CREATE TABLE attempts(k TEXT NOT NULL,at INTEGER NOT NULL)"},
    {"index", "attempts_key_time", "CREATE INDEX attempts_key_time ON attempts(k,at)"},
}};

// The array size is part of the check: 14 stands for 11 tables, 2 indexes and 1 trigger. More
// entries than that do not compile; fewer leave an empty entry that still counts as an expected
// row, and every alert store would then be refused. Changed SQL in the alert store itself must be
// matched here, or its backup ends in SchemaMismatch.
constexpr std::array<ExpectedObject, 14> kAlertObjects{{
    {"table", "brackenway_alert_destinations",
     "CREATE TABLE brackenway_alert_destinations(id TEXT PRIMARY KEY,scope TEXT NOT NULL,channel TEXT NOT "
     "NULL,generation INTEGER NOT NULL,consent INTEGER NOT NULL,confirmed INTEGER NOT NULL,canary INTEGER NOT "
     "NULL,mask TEXT NOT NULL,cipher TEXT NOT NULL,created_at INTEGER NOT NULL,updated_at INTEGER NOT NULL)"},
    {"index", "brackenway_alert_dest_scope",
     "CREATE INDEX brackenway_alert_dest_scope ON brackenway_alert_destinations(scope,channel)"},
    {"table", "brackenway_alert_rules",
     "CREATE TABLE brackenway_alert_rules(scope TEXT NOT NULL,code TEXT NOT NULL,channel TEXT NOT NULL,revision "
     "INTEGER NOT NULL,enabled INTEGER NOT NULL,cooldown INTEGER NOT NULL,quiet_json TEXT NOT NULL,PRIMARY "
     "KEY(scope,code,channel))"},
    {"table", "brackenway_alert_events",
     "CREATE TABLE brackenway_alert_events(scope TEXT NOT NULL,event_id TEXT NOT NULL,code TEXT NOT NULL,rig_id "
     "TEXT NOT NULL,occurred_at INTEGER NOT NULL,body_json TEXT NOT NULL,PRIMARY KEY(scope,event_id))"},
    {"trigger", "brackenway_alert_events_immutable",
     "CREATE TRIGGER brackenway_alert_events_immutable BEFORE UPDATE ON brackenway_alert_events BEGIN SELECT "
     "RAISE(ABORT,'immutable alert event');END"},
    {"table", "brackenway_alert_deliveries",
     "CREATE TABLE brackenway_alert_deliveries(id TEXT PRIMARY KEY,scope TEXT NOT NULL,event_id TEXT NOT "
     "NULL,destination_id TEXT NOT NULL,destination_generation INTEGER NOT NULL,rule_revision INTEGER NOT "
     "NULL,is_test INTEGER NOT NULL,state TEXT NOT NULL,attempts INTEGER NOT NULL,due_at INTEGER NOT "
     "NULL,expires_at INTEGER NOT NULL,lease_until INTEGER NOT NULL,lease_token TEXT NOT NULL,last_code TEXT NOT "
     "NULL,created_at INTEGER NOT "
     "NULL,UNIQUE(scope,event_id,destination_id,destination_generation,rule_revision))"},
    {"index", "brackenway_alert_due", "CREATE INDEX brackenway_alert_due ON brackenway_alert_deliveries(state,due_at)"},
    {"table", "brackenway_alert_attempts",
     "CREATE TABLE brackenway_alert_attempts(id TEXT PRIMARY KEY,delivery_id TEXT NOT NULL,attempt INTEGER NOT "
     "NULL,outcome TEXT NOT NULL,provider_status INTEGER NOT NULL,retry_after INTEGER NOT NULL,created_at INTEGER "
     "NOT NULL)"},
    {"table", "brackenway_alert_incidents",
     "CREATE TABLE brackenway_alert_incidents(scope TEXT NOT NULL,subject TEXT NOT NULL,code TEXT NOT "
     "NULL,state_json TEXT NOT NULL,sequence INTEGER NOT NULL,updated_at INTEGER NOT NULL,PRIMARY "
     "KEY(scope,subject,code))"},
    {"table", "brackenway_alert_clock",
     "CREATE TABLE brackenway_alert_clock(scope TEXT PRIMARY KEY,last_clock INTEGER NOT NULL)"},
    {"table", "brackenway_alert_rental_baseline",
     "CREATE TABLE brackenway_alert_rental_baseline(scope TEXT PRIMARY KEY,ready INTEGER NOT NULL,updated_at "
     "INTEGER NOT NULL)"},
    {"table", "brackenway_alert_rentals",
     "CREATE TABLE brackenway_alert_rentals(scope TEXT NOT NULL,rental_id TEXT NOT NULL,rig_id TEXT NOT "
     "NULL,state TEXT NOT NULL,updated_at INTEGER NOT NULL,PRIMARY KEY(scope,rental_id))"},
    {"table", "brackenway_alert_counters",
     "CREATE TABLE brackenway_alert_counters(scope TEXT NOT NULL,device TEXT NOT NULL,rig_id TEXT NOT "
     "NULL,accepted TEXT NOT NULL,rejected TEXT NOT NULL,observed_at INTEGER NOT NULL,PRIMARY "
     "KEY(scope,device))"},
    {"table", "brackenway_alert_local_preferences",
     "CREATE TABLE brackenway_alert_local_preferences(id INTEGER PRIMARY KEY CHECK(id=1),managed INTEGER NOT "
     "NULL)"},
}};

}  // namespace

// SchemaMismatch means that the store was read and differs; a stop or a SQLite error met while
// stepping keeps its own kind. An empty budget or alert store is refused too, as 0 rows are
// neither 3 nor 14.
AuxiliaryStatus verify_auxiliary_schema(SqliteConnection& connection, AuxiliaryStoreRole store,
                                        const CopyControl& control) {
  // SQLite reports 0 for both numbers in a database that did not set them. They are asked before
  // the nonce branch, so the rule holds for the three roles alike.
  for (const std::string_view sql : {"PRAGMA user_version", "PRAGMA application_id"}) {
    BW_TRY(auto value, classify_value(control, store, pragma_integer(connection, sql)));
    if (value != 0) return fail(AuxiliaryFailureKind::SchemaMismatch, store);
  }
  if (store == AuxiliaryStoreRole::SharedNonce) {
    auto checked = verify_nonce_schema(connection);
    // The stop tests come before the result is looked at: a check that failed while the copy was
    // being cancelled or ran out of time would otherwise be called a mismatch.
    BW_TRY_STATUS(check_copy_deadline(control, store));
    if (!checked) return fail(AuxiliaryFailureKind::SchemaMismatch, store);
    return Ok<AuxiliaryFailure>();
  }
  const std::span<const ExpectedObject> expected =
      store == AuxiliaryStoreRole::ProviderBudget ? std::span<const ExpectedObject>(kBudgetObjects)
                                                  : std::span<const ExpectedObject>(kAlertObjects);
  // GLOB takes the underscore literally, where LIKE would read it as a wildcard. The sqlite_
  // prefix is reserved for SQLite's own objects.
  auto use = connection.statement("SELECT type,name,sql FROM sqlite_schema WHERE name NOT GLOB 'sqlite_*' ORDER BY name");
  if (!use) return classify_step(control, store, Err{use.error()});
  std::size_t rows = 0;
  for (;;) {
    auto row = use->step();
    // A failed step returns here, so the row is dereferenced after a success, and false then means
    // the end of the rows.
    BW_TRY_STATUS(classify_step(control, store, row.ok() ? Ok<ProfileError>() : ProfileStatus(Err{row.error()})));
    if (!*row) break;
    ++rows;
    auto type = use->text_column(0);
    auto name = use->text_column(1);
    auto sql = use->text_column(2);
    if (!type || !name || !sql) return fail(AuxiliaryFailureKind::SchemaMismatch, store);
    const ExpectedObject* match = nullptr;
    // Type and name must both agree: an index that bears a table's name is no match for the table.
    for (const auto& object : expected) {
      if (object.type == *type && object.name == *name) match = &object;
    }
    if (match == nullptr) return fail(AuxiliaryFailureKind::SchemaMismatch, store);
    // SQL that cannot be normalised, on either side, counts as a difference.
    const auto stored = normalize_schema_sql(*sql);
    const auto wanted = normalize_schema_sql(match->sql);
    if (!stored || !wanted || *stored != *wanted) return fail(AuxiliaryFailureKind::SchemaMismatch, store);
  }
  // The loop catches an unknown or altered object, the count a missing one. A pair of type and
  // name occurs once in a schema, so a budget store without attempts_key_time gives 2 matching
  // rows instead of 3 and is refused here.
  if (rows != expected.size()) return fail(AuxiliaryFailureKind::SchemaMismatch, store);
  return Ok<AuxiliaryFailure>();
}

}  // namespace bw
