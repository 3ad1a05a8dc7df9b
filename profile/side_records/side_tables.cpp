#include "profile/side_records/side_tables.h"

#include <limits>
#include <optional>

#include "profile/store/customer_schema.h"

namespace bw {

ProfileStatus create_schema_objects(SqliteConnection& connection,
                                    std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    std::optional<std::string_view> sql;
    for (const auto& object : expected_customer_schema()) {
      if (object.name == name) sql = object.sql;
    }
    if (!sql) return profile_error(ProfileErrorKind::Unsupported);
    if (auto done = connection.execute(*sql); !done) return done;
  }
  return Ok<ProfileError>();
}

std::int64_t sql_generation(std::uint64_t generation) noexcept {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(generation < kMax ? generation : kMax);
}

std::span<const std::uint8_t> blob_bytes(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace bw
