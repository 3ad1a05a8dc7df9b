// The customer store's readers of stored data, on any database file: the
// schema check in both modes, the earlier schema's rig policies (and the
// bytes read as one policy document), the profile version check, the profile row and
// generation readers, and the opening sequence itself. The input is written
// to a private file; the readers must refuse, never crash or accept a schema
// that is not ours.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/database_file.h"
#include "profile/store/database/customer_database.h"
#include "profile/store/database/profile_generation.h"
#include "profile/store/schema/customer_schema.h"
#include "profile/store/schema/legacy_policies.h"
#include "profile/store/schema/profile_statements.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The same bytes as one stored rig policy document.
  (void)bw::parse_raw_object(std::string_view(reinterpret_cast<const char*>(data), size));
  bw::fuzz::with_database_file(data, size, [](const char* path) {
    auto connection = bw::open_customer_connection(path);
    if (!connection) return;
    if (auto schema = bw::verify_customer_schema(*connection, false); schema) {
      (void)bw::read_legacy_rig_policies(*connection);
    }
    auto required = bw::verify_customer_schema(*connection, true);
    (void)bw::check_native_profile_version(*connection);
    if (required && *required) {
      (void)bw::read_profile_document_row(*connection);
      (void)bw::read_profile_generation(*connection);
      (void)bw::read_cutover_row(*connection, "a");
    }
  });
  return 0;
}
