// The customer store's readers of stored data, on any database file: the
// schema check in both modes, the earlier schema's rig policies (and the
// bytes read as one policy document), the profile version check, the profile row and
// generation readers, and the opening sequence itself. The input is written
// to a private file; the readers must refuse, never crash or accept a schema
// that is not ours.

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "profile/sqlite/sqlite_connection.h"
#include "profile/store/customer_database.h"
#include "profile/store/customer_schema.h"
#include "profile/store/legacy_policies.h"
#include "profile/store/profile_statements.h"
#include "profile/store/profile_write.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The same bytes as one stored rig policy document.
  (void)bw::parse_raw_object(std::string_view(reinterpret_cast<const char*>(data), size));
  char path[] = "/tmp/bw-customer-fuzz-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return 0;
  const bool written = size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size);
  ::close(fd);
  if (written) {
    auto connection = bw::open_customer_connection(path);
    if (connection) {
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
    }
  }
  ::unlink(path);
  std::string journal = std::string(path) + "-journal";
  ::unlink(journal.c_str());
  return 0;
}
