#pragma once
// The check that customer.sqlite3 holds exactly a schema this program
// creates: every object of sqlite_master must be an expected one, by type,
// name and normalised SQL text, and the objects present must form an
// allowed combination. Nothing is repaired: the check creates, drops and
// alters nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw {

enum class SchemaGroup : std::uint8_t {
  Profile,
  Cutover,
  Initialization,
  CredentialSelection,
  HistoryOrderIndex,
  Automation,
  Valuation,
  AnchorsAndIndexes,
  PricingTable,
  EconomicsEvents,
  RentalExtensions,
  Context,
  Controller,
  ProviderPrice,
  JournalArchive,
  JournalArchiveRemovals,
  JournalArchiveSpans,
  JournalArchiveSetAsides,
  OlderDatabaseAcceptances,
  Earlier,
};
inline constexpr std::size_t kSchemaGroupCount = 20;

struct ExpectedSchemaObject {
  std::string_view type;  // "table", "index" or "trigger"
  std::string_view name;
  // The CREATE statement its owner runs. Absent while that owner's statement
  // is not part of this build: an object of that name is then refused.
  std::optional<std::string_view> sql;
  SchemaGroup group;
};

// Every object a customer database may hold.
std::span<const ExpectedSchemaObject> expected_customer_schema();
// The CREATE statement of one expected table; empty when none is listed.
std::string_view expected_table_sql(std::string_view table);

// The earlier schema, in the order a new customer database creates it.
std::span<const std::string_view> earlier_schema_statements();

// The form in which schema SQL is compared: tab, line feed, form feed,
// carriage return and space dropped, ASCII letters lowered. Nothing for a
// text with any byte outside ASCII: folding only ASCII case must never let
// a foreign text compare equal to ours, so such text is refused outright.
std::optional<std::string> normalize_schema_sql(std::string_view sql);

// Whether bw_native_profile exists, or Unsupported for a schema that is not
// ours (InUse or Database when reading it fails). `require_profile`: a
// database without the profile table is Unsupported too.
ProfileResult<bool> verify_customer_schema(SqliteConnection& db, bool require_profile);

// The schema check with the profile table required, then its version: the
// current one passes, one with an upgrade step (is_upgrade_source) is
// CutoverRequired, any other Unsupported, no row Corrupt.
ProfileStatus check_native_profile_version(SqliteConnection& db);

}  // namespace bw
