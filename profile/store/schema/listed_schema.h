#pragma once
// The CREATE statements of the customer schema's objects, taken by name from
// the one list the schema check compares a database against, so that an
// owner never runs a text of its own beside the listed one.

#include <initializer_list>
#include <string_view>

#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw {

// The listed statement of the named object; Unsupported when the list holds
// none for it.
ProfileResult<std::string_view> listed_schema_statement(std::string_view name);

// Runs the listed statement of each named object, in the given order;
// Unsupported when the list holds no statement for one.
ProfileStatus create_schema_objects(SqliteConnection& connection,
                                    std::initializer_list<std::string_view> names);

}  // namespace bw
