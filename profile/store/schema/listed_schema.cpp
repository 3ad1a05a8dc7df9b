/*
 * Finds CREATE statements by name in expected_customer_schema() and runs them one by one, stopping
 * at the first failure.
 */
#include "profile/store/schema/listed_schema.h"

#include "profile/store/schema/customer_schema.h"

namespace bw {

ProfileResult<std::string_view> listed_schema_statement(std::string_view name) {
  for (const auto& object : expected_customer_schema()) {
    // An entry listed without SQL is passed over and ends as Unsupported, like an unknown name.
    if (object.name == name && object.sql) return *object.sql;
  }
  return profile_error(ProfileErrorKind::Unsupported);
}

ProfileStatus create_schema_objects(SqliteConnection& connection,
                                    std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    BW_TRY(auto sql, listed_schema_statement(name));
    BW_TRY_STATUS(connection.execute(sql));
  }
  return Ok<ProfileError>();
}

}  // namespace bw
