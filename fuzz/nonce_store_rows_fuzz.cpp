// The nonce store's readers of stored rows, on any database file: the schema
// check, then the egress and dispatch readers with their invariant checks,
// and the sent listing updates with the journals that sent them.
// The input is written to a private file and opened read-write as the store
// opens it; the readers must refuse, never crash or accept broken rows.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/database_file.h"
#include "profile/nonce_store/nonce_schema.h"
#include "profile/nonce_store/nonce_state.h"
#include "profile/nonce_store/send_claim.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bw::fuzz::with_database(data, size, [](bw::SqliteConnection& db) {
    auto full = bw::verify_nonce_schema(db);
    if (full && *full) {
      (void)bw::read_egress_state(db);
      (void)bw::read_dispatch_state(db, "");
      (void)bw::read_dispatch_state(db, std::string(64, 'a'));
      (void)bw::read_nonce_row(db, std::string(64, 'a'));
      (void)bw::read_sent_listing_updates(db);
    }
  });
  return 0;
}
