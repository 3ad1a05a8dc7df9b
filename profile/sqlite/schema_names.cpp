#include "profile/sqlite/schema_names.h"

#include <sqlite3.h>

namespace bw {

bool has_reserved_sqlite_prefix(std::string_view name) noexcept {
  constexpr std::string_view kPrefix = "sqlite_";
  // The comparison stops at a NUL in `name`, which the prefix never holds.
  return name.size() >= kPrefix.size() &&
         sqlite3_strnicmp(name.data(), kPrefix.data(), static_cast<int>(kPrefix.size())) == 0;
}

}  // namespace bw
