/*
 * Keeps each table and index statement as a compile-time string and declares the functions that
 * run them on the caller's connection. Rows are tied together by text keys: policy_digest joins
 * policies, scope members, bounds, reviews and cycles, and cycle_id joins cycles, results and
 * history. No foreign key is declared, so SQLite itself accepts a row whose parent is absent.
 * Several partial indexes lean on the convention that a NULL outcome column marks work still open.
 * A statement edited here no longer equals the text stored in databases made earlier.
 */
#pragma once
// The automation, valuation and open-anchor tables of customer.sqlite3 and
// the indexes over them and over bw_native_pricing. The statement texts are
// part of the stored format: the schema check compares sqlite_master with
// them, so each is run exactly as written here.

#include <cstdint>
#include <optional>
#include <string_view>

#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw {

// UNIQUE on predecessor lets a policy be followed by at most one other, so policies form chains
// and not trees. SQLite treats NULLs as distinct there, so the column does not limit how many rows
// have no predecessor.
inline constexpr std::string_view kAutomationPoliciesTable =
    "CREATE TABLE bw_native_automation_policies(policy_id INTEGER PRIMARY KEY CHECK(policy_id>0),"
    "policy_digest TEXT NOT NULL UNIQUE,predecessor TEXT UNIQUE,created_at INTEGER NOT NULL CHECK(created_at>0),"
    "recorded_generation INTEGER NOT NULL CHECK(recorded_generation>0),document BLOB NOT NULL,"
    "document_sha256 TEXT NOT NULL)";

// The primary key fixes one rig per position, and the second key stops a rig from being listed
// twice under one policy.
inline constexpr std::string_view kAutomationScopeMembersTable =
    "CREATE TABLE bw_native_automation_scope_members(policy_digest TEXT NOT NULL,"
    "position INTEGER NOT NULL CHECK(position>=0),rig_id TEXT NOT NULL,"
    "rig_number INTEGER NOT NULL CHECK(rig_number>0),PRIMARY KEY(policy_digest,position),"
    "UNIQUE(policy_digest,rig_id))";

// One row per policy, rig and currency. A NULL minimum or maximum leaves that side without a
// stored bound, and TEXT keeps the digits as written instead of rounding them to a float.
inline constexpr std::string_view kAutomationBoundsTable =
    "CREATE TABLE bw_native_automation_bounds(policy_digest TEXT NOT NULL,rig_id TEXT NOT NULL,"
    "rig_number INTEGER NOT NULL CHECK(rig_number>0),currency TEXT NOT NULL,minimum TEXT,maximum TEXT,"
    "PRIMARY KEY(policy_digest,rig_id,currency))";

// CHECK(id=1) with the primary key limits the table to one row, so a second insert fails whatever
// id it uses.
inline constexpr std::string_view kAutomationHeadTable =
    "CREATE TABLE bw_native_automation_head(id INTEGER PRIMARY KEY CHECK(id=1),"
    "revision INTEGER NOT NULL CHECK(revision>=0),policy_digest TEXT,"
    "enabled INTEGER NOT NULL CHECK(enabled IN(0,1)),stop_generation INTEGER NOT NULL CHECK(stop_generation>=0),"
    "due_at INTEGER,backoff_until INTEGER,active_cycle_id TEXT)";

// The request and its digest are required at insert, while the reply columns and
// completed_generation may stay NULL, so a review can be stored before its reply exists.
inline constexpr std::string_view kAutomationReviewsTable =
    "CREATE TABLE bw_native_automation_reviews(review_id TEXT PRIMARY KEY,policy_digest TEXT NOT NULL,"
    "scope_digest TEXT NOT NULL,started_at INTEGER NOT NULL CHECK(started_at>0),"
    "started_generation INTEGER NOT NULL CHECK(started_generation>0),request BLOB NOT NULL,"
    "request_sha256 TEXT NOT NULL,reply BLOB,reply_sha256 TEXT,completed_generation INTEGER)";

// A review may have many attempts, since review_id is not unique here. attempt_id is the rowid and
// gives their order.
inline constexpr std::string_view kAutomationReviewAttemptsTable =
    "CREATE TABLE bw_native_automation_review_attempts(attempt_id INTEGER PRIMARY KEY CHECK(attempt_id>0),"
    "review_id TEXT NOT NULL,attempted_at INTEGER NOT NULL CHECK(attempted_at>0),outcome TEXT NOT NULL,"
    "evidence_sha256 TEXT NOT NULL,recorded_generation INTEGER NOT NULL CHECK(recorded_generation>0))";

// Lets the attempts of one review be read in attempt order, or the latest one found, without a
// sort.
inline constexpr std::string_view kAutomationReviewAttemptOrderIndex =
    "CREATE INDEX bw_native_automation_review_attempt_order ON "
    "bw_native_automation_review_attempts(review_id,attempt_id)";

// The row is inserted when a cycle starts, and the nullable columns can be filled later. A NULL
// terminal_outcome is what the active-cycle index below takes as a running cycle.
inline constexpr std::string_view kAutomationCyclesTable =
    "CREATE TABLE bw_native_automation_cycles(cycle_id TEXT PRIMARY KEY,policy_digest TEXT NOT NULL,"
    "scope_digest TEXT NOT NULL,head_revision INTEGER NOT NULL CHECK(head_revision>=0),"
    "stop_generation INTEGER NOT NULL CHECK(stop_generation>=0),started_at INTEGER NOT NULL CHECK(started_at>0),"
    "started_generation INTEGER NOT NULL CHECK(started_generation>0),collection BLOB,collection_sha256 TEXT,"
    "recommendation_request BLOB,recommendation_request_sha256 TEXT,recommendation_reply BLOB,"
    "recommendation_reply_sha256 TEXT,held_code TEXT,prepared BLOB,prepared_sha256 TEXT,terminal_outcome TEXT,"
    "terminal_at INTEGER,terminal_detail TEXT,terminal_generation INTEGER)";

// NOT GLOB with a negated set refuses a text holding any character outside the set. The typeof
// tests are needed because an INTEGER column still stores text it cannot convert, and SQLite ranks
// text above every number, so 'x'>0 would pass. A row with an outcome must carry all three
// resolution values: with bound_generation 7, a resolved_generation of 6 is refused and 7 is
// accepted. NOT NULL is spelled out because SQLite otherwise admits NULL in a TEXT primary key.
inline constexpr std::string_view kAutomationResultsTable =
    "CREATE TABLE bw_native_automation_results(provider_execution_id TEXT PRIMARY KEY NOT NULL "
    "CHECK(length(provider_execution_id) BETWEEN 1 AND 128 AND provider_execution_id NOT GLOB "
    "'*[^A-Za-z0-9_-]*'),cycle_id TEXT NOT NULL,rig_id TEXT NOT NULL,"
    "currency TEXT NOT NULL CHECK(currency IN('BTC','LTC','ETH','DOGE','BCH')),"
    "bound_at INTEGER NOT NULL CHECK(typeof(bound_at)='integer' AND bound_at>0),"
    "bound_generation INTEGER NOT NULL CHECK(typeof(bound_generation)='integer' AND bound_generation>0),"
    "permit_request_id TEXT NOT NULL UNIQUE CHECK(length(permit_request_id) BETWEEN 16 AND 128 AND "
    "permit_request_id NOT GLOB '*[^A-Za-z0-9_-]*' AND permit_request_id<>provider_execution_id),"
    "outcome TEXT,resolved_at INTEGER,evidence_sha256 TEXT,resolved_generation INTEGER,"
    "UNIQUE(cycle_id,rig_id,currency),"
    "CHECK((outcome IS NULL AND resolved_at IS NULL AND evidence_sha256 IS NULL AND resolved_generation IS NULL) "
    "OR (outcome IN('applied','not_sent','held','reconciled','failed') AND typeof(resolved_at)='integer' AND "
    "resolved_at>0 AND typeof(evidence_sha256)='text' AND length(evidence_sha256)=64 AND evidence_sha256 NOT "
    "GLOB '*[^0-9a-f]*' AND typeof(resolved_generation)='integer' AND resolved_generation>=bound_generation)))";

// Holds just the results without an outcome, so a row leaves the index once its outcome is
// written. A query must itself ask for outcome IS NULL before SQLite can use it.
inline constexpr std::string_view kAutomationUnresolvedIndex =
    "CREATE INDEX bw_native_automation_unresolved ON bw_native_automation_results(provider_execution_id) "
    "WHERE outcome IS NULL";

// UNIQUE on cycle_id means a cycle enters the history once; a second insert for it fails.
inline constexpr std::string_view kAutomationHistoryTable =
    "CREATE TABLE bw_native_automation_history(history_id INTEGER PRIMARY KEY CHECK(history_id>0),"
    "cycle_id TEXT NOT NULL UNIQUE,outcome TEXT NOT NULL,terminal_at INTEGER NOT NULL CHECK(terminal_at>0),"
    "detail_code TEXT NOT NULL,recorded_generation INTEGER NOT NULL CHECK(recorded_generation>0))";

inline constexpr std::string_view kValuationSnapshotsTable =
    "CREATE TABLE bw_native_valuation_snapshots(valuation_id INTEGER PRIMARY KEY CHECK(valuation_id>0),"
    "recorded_generation INTEGER NOT NULL CHECK(recorded_generation>0),"
    "observed_at INTEGER NOT NULL CHECK(observed_at>0),document BLOB NOT NULL,document_sha256 TEXT NOT NULL)";

// valuation_id breaks ties between snapshots observed at the same time, so the order is total.
inline constexpr std::string_view kValuationObservedIndex =
    "CREATE INDEX bw_native_valuation_observed ON bw_native_valuation_snapshots(observed_at,valuation_id)";

// One row per relation, named as its table without the bw_native_ prefix, so a further anchored
// table needs a new name in this list. The sums and the set digest are raw 32-byte blobs, unlike
// the 64-digit hex texts of the other tables. A row_count of 5 with an open_count of 6 is refused.
inline constexpr std::string_view kOpenAnchorsTable =
    "CREATE TABLE bw_native_open_anchors(relation TEXT PRIMARY KEY CHECK(relation IN('pricing',"
    "'automation_policies','automation_scope_members','automation_bounds','automation_reviews',"
    "'automation_review_attempts','automation_cycles','automation_results','automation_history',"
    "'valuation_snapshots'))," 
    "format INTEGER NOT NULL CHECK(format=1),revision INTEGER NOT NULL CHECK(revision>=0),"
    "row_count INTEGER NOT NULL CHECK(row_count>=0),"
    "open_count INTEGER NOT NULL CHECK(open_count>=0 AND open_count<=row_count),"
    "high_water INTEGER NOT NULL CHECK(high_water>=0),"
    "state_sum BLOB NOT NULL CHECK(typeof(state_sum)='blob' AND length(state_sum)=32),"
    "open_sum BLOB NOT NULL CHECK(typeof(open_sum)='blob' AND length(open_sum)=32),"
    "last_generation INTEGER NOT NULL CHECK(last_generation>=0),"
    "anchor_set_sha256 BLOB NOT NULL CHECK(typeof(anchor_set_sha256)='blob' AND length(anchor_set_sha256)=32))";

// Every indexed row has the same constant key, so uniqueness allows at most one cycle without a
// terminal outcome. A new cycle can be inserted only after the running one has been given its
// outcome.
inline constexpr std::string_view kAutomationActiveCycleIndex =
    "CREATE UNIQUE INDEX bw_native_automation_active_cycle ON bw_native_automation_cycles((1)) "
    "WHERE terminal_outcome IS NULL";

// States the column rules of the results table in reverse, so a row that breaks one is listed
// here, such as an 'applied' row with resolved_at 0. A search with the same condition reads this
// index and not the whole table. A change to those CHECKs needs the matching change here.
inline constexpr std::string_view kAutomationResultInvalidIndex =
    "CREATE INDEX bw_native_automation_result_invalid ON bw_native_automation_results(provider_execution_id) "
    "WHERE typeof(provider_execution_id)!='text' OR length(provider_execution_id)<1 OR "
    "length(provider_execution_id)>128 OR provider_execution_id GLOB '*[^A-Za-z0-9_-]*' OR "
    "typeof(permit_request_id)!='text' OR length(permit_request_id)<16 OR length(permit_request_id)>128 OR "
    "permit_request_id GLOB '*[^A-Za-z0-9_-]*' OR permit_request_id=provider_execution_id OR "
    "typeof(bound_at)!='integer' OR bound_at<=0 OR typeof(bound_generation)!='integer' OR bound_generation<=0 OR "
    "currency NOT IN('BTC','LTC','ETH','DOGE','BCH') OR (outcome IS NULL AND (resolved_at IS NOT NULL OR "
    "evidence_sha256 IS NOT NULL OR resolved_generation IS NOT NULL)) OR (outcome IS NOT NULL AND (outcome NOT "
    "IN('applied','not_sent','held','reconciled','failed') OR typeof(resolved_at)!='integer' OR resolved_at<=0 OR "
    "typeof(evidence_sha256)!='text' OR length(evidence_sha256)!=64 OR evidence_sha256 GLOB '*[^0-9a-f]*' OR "
    "typeof(resolved_generation)!='integer' OR resolved_generation<bound_generation))";

// Finds the results bound at or after a generation, or the highest such generation, without a
// table scan.
inline constexpr std::string_view kAutomationResultBoundGenerationIndex =
    "CREATE INDEX bw_native_automation_result_bound_generation ON bw_native_automation_results(bound_generation)";

// The table's UNIQUE key also begins with cycle_id but then sorts by rig; this one gives a cycle's
// results in execution id order.
inline constexpr std::string_view kAutomationResultCycleIndex =
    "CREATE INDEX bw_native_automation_result_cycle ON "
    "bw_native_automation_results(cycle_id,provider_execution_id)";

// Open results have no resolved generation and are left out, which keeps the index to resolved
// rows.
inline constexpr std::string_view kAutomationResultResolvedGenerationIndex =
    "CREATE INDEX bw_native_automation_result_resolved_generation ON "
    "bw_native_automation_results(resolved_generation) WHERE resolved_generation IS NOT NULL";

// The table accepts an empty document or a digest of the wrong length, as its CHECKs cover
// neither. Such a row is stored and then appears here, as does one whose digest has an uppercase
// letter.
inline constexpr std::string_view kValuationInvalidIndex =
    "CREATE INDEX bw_native_valuation_invalid ON bw_native_valuation_snapshots(valuation_id) "
    "WHERE recorded_generation<1 OR observed_at<1 OR length(document)<1 OR length(document_sha256)!=64 OR "
    "document_sha256 GLOB '*[^0-9a-f]*'";

inline constexpr std::string_view kValuationRecordedGenerationIndex =
    "CREATE INDEX bw_native_valuation_recorded_generation ON bw_native_valuation_snapshots(recorded_generation)";

inline constexpr std::string_view kHistoryTerminalOrderIndexName = "bw_native_automation_history_terminal_order";

// Creates every table and index above (and bw_native_pricing when the
// database has none), the automation head row and the ten open anchors
// with their anchor-set digest, on the caller's open transaction. Every
// anchor's last generation is `generation`, or 0 without one. Nothing is
// committed or rolled back here: on failure the caller rolls back. An
// object that already exists fails the run.
ProfileStatus create_native_tables(SqliteConnection& db, std::optional<std::uint64_t> generation);

// The head row (revision 0, disabled, nothing scheduled), then the history
// order index.
ProfileStatus insert_automation_head(SqliteConnection& db);

// Whether the history order index exists with our definition (normalised
// comparison); a different definition is Unsupported. Creates nothing.
ProfileResult<bool> ensure_history_terminal_order_index(SqliteConnection& db);

}  // namespace bw
