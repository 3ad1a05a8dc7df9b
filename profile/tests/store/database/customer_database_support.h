#pragma once
// The opening the store tests take when they need the schema checked as well:
// the customer database opened, then the schema check without requiring the
// profile table.

#include <string_view>

#include "profile/store.h"

namespace bw {

// A schema that is not ours is Profile with the check's kind, and the
// refused store lets go of its file.
inline StorageResult<CustomerDatabase> open_verified_customer_database(std::string_view folder_path) {
  auto database = open_customer_database(folder_path);
  if (!database) return database;
  auto schema = verify_customer_schema(database->connection(), false);
  if (!schema) {
    distrust_on_failure(*database, schema.error());
    return storage_error(schema.error());
  }
  return database;
}

}  // namespace bw
