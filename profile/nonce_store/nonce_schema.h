#pragma once
// The schema of provider-nonce.sqlite3: the exact statements that create its
// objects, the check of what a store holds against them, and the completion
// of an older store to the full schema.

#include <array>
#include <string_view>

#include "core/util/random.h"
#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw {

inline constexpr std::string_view kNoncesTableSql =
    "CREATE TABLE nonces(k TEXT PRIMARY KEY,nonce INTEGER NOT NULL,last REAL NOT NULL)";
inline constexpr std::string_view kCreateNoncesTableSql =
    "CREATE TABLE IF NOT EXISTS nonces(k TEXT PRIMARY KEY,nonce INTEGER NOT NULL,last REAL NOT NULL)";

struct NonceSchemaObject {
  std::string_view type;
  std::string_view name;
  std::string_view sql;
};

// Objects 0 to 6; an object's number is its bit in the schema check.
inline constexpr std::array<NonceSchemaObject, 7> kNonceSchemaObjects{{
    {"table", "bw_provider_dispatch",
     "CREATE TABLE bw_provider_dispatch(k TEXT PRIMARY KEY,revision INTEGER NOT NULL,active_id TEXT "
     "NOT NULL,backoff_seconds INTEGER NOT NULL,quarantine INTEGER NOT NULL,clock_rebases INTEGER NOT "
     "NULL)"},
    {"table", "bw_provider_attempts",
     "CREATE TABLE bw_provider_attempts(k TEXT NOT NULL,id TEXT PRIMARY KEY,weight INTEGER NOT "
     "NULL,claimed INTEGER NOT NULL,request_id TEXT NOT NULL,intent TEXT NOT NULL)"},
    {"index", "bw_provider_attempts_key",
     "CREATE INDEX bw_provider_attempts_key ON bw_provider_attempts(k)"},
    {"table", "bw_provider_egress",
     "CREATE TABLE bw_provider_egress(id INTEGER PRIMARY KEY CHECK(id=1),last REAL NOT "
     "NULL,clock_rebases INTEGER NOT NULL)"},
    {"table", "bw_provider_egress_attempts",
     "CREATE TABLE bw_provider_egress_attempts(id TEXT PRIMARY KEY,k TEXT NOT NULL,weight INTEGER NOT "
     "NULL,at REAL NOT NULL)"},
    {"index", "bw_provider_egress_attempts_time",
     "CREATE INDEX bw_provider_egress_attempts_time ON bw_provider_egress_attempts(at,id)"},
    {"table", "bw_provider_listing_dispatches",
     "CREATE TABLE bw_provider_listing_dispatches(k TEXT NOT NULL,execution_id TEXT NOT NULL,claim_id "
     "TEXT NOT NULL,reservation_id TEXT NOT NULL,nonce INTEGER NOT NULL,body_digest TEXT NOT "
     "NULL,PRIMARY KEY(k,execution_id),UNIQUE(k,claim_id),UNIQUE(k,reservation_id),UNIQUE(k,nonce))"},
}};

inline constexpr unsigned kFullSchemaBits = 127;

// Which price journal sent each listing update: the installation id of the
// profile that claimed it, beside its row of bw_provider_listing_dispatches.
// Every profile made in the data folder shares the store, so a profile
// counts only its own sends. Made by the first listing claim that names its
// journal; a row written before it has none. It may exist only beside the
// full schema.
inline constexpr NonceSchemaObject kListingJournalsObject{
    "table", "bw_provider_listing_journals",
    "CREATE TABLE bw_provider_listing_journals(k TEXT NOT NULL,execution_id TEXT NOT NULL,journal TEXT NOT "
    "NULL,PRIMARY KEY(k,execution_id))"};

// Whether the store holds the full schema (with or without the journals
// table); Unsupported for a nonzero user_version or application_id, an
// unknown object, a statement that differs by one byte, a missing `nonces`
// table or a set of objects that is no stage.
ProfileResult<bool> verify_nonce_schema(SqliteConnection& connection);

ProfileResult<bool> schema_object_exists(SqliteConnection& connection, std::string_view name);

// Inside the caller's write transaction: creates the missing objects, the
// egress clock row at `now`, and, when sends were recorded before the egress
// tables existed, a placeholder that fills the egress budget for one window.
ProfileStatus ensure_dispatch_schema(SqliteConnection& connection, double now, RandomSource& random);

}  // namespace bw
