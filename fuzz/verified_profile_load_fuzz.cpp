// The verified profile load on any database file: the schema, the profile
// row and its bounds, the document, and every table family beside it. The
// input is written to a private file and opened as the store opens it; the
// load must refuse or accept, never crash. The expected installation is the
// fixed test installation, so a seed made for it can load all the way.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files/unique_fd.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/signed_records/identity_binding.h"
#include "profile/store/database/customer_database.h"
#include "testing/test_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bw::IdentityBinding expected =
      bw::derive_identity_binding(bw::testing::installation_key().public_key());
  char path[] = "/tmp/bw-profile-load-fuzz-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return 0;
  const bool written = size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size);
  ::close(fd);
  if (written) {
    auto connection = bw::open_customer_connection(path);
    if (connection) (void)bw::load_verified_profile(*connection, expected);
  }
  ::unlink(path);
  const std::string journal = std::string(path) + "-journal";
  ::unlink(journal.c_str());
  return 0;
}
