// The readers of the provider-context and rental-extension tables, on any
// database file: the table checks, the pending context record, the context
// history and the open rental-extension requests, under the test
// installation key. The input is written to a private file and opened as the
// customer database is opened; the readers must refuse, never crash, and a
// listing they accept must hold only records filed under their own ids.

#include <cstddef>
#include <cstdint>

#include "fuzz/database_file.h"
#include "fuzz/fuzz_check.h"
#include "profile/context/context_tables.h"
#include "profile/rental_extensions/rental_extensions_table.h"
#include "testing/test_keys.h"

namespace {

constexpr std::uint64_t kGeneration = 1000;

void read_tables(bw::SqliteConnection& connection) {
  const auto identity = bw::derive_identity_binding(bw::testing::installation_key().public_key());
  const bw::ContextJournalProfile context{kGeneration, identity, "https://brackenway.example/"};
  (void)bw::check_context_tables(connection, kGeneration);
  if (auto pending = bw::read_context_pending(connection, context); pending && *pending) {
    FUZZ_CHECK(bw::encode_context_pending_text(**pending).ok());
  }
  if (auto history = bw::list_context_history(connection, context)) {
    FUZZ_CHECK(history->size() <= bw::kMaxContextHistoryRows);
  }
  const bw::RentalExtensionProfile rentals{kGeneration, identity};
  (void)bw::check_rental_extensions_table(connection, kGeneration);
  if (auto open = bw::list_pending_rental_extensions(connection, rentals)) {
    FUZZ_CHECK(open->size() <= bw::kMaxRentalExtensionRows);
    for (std::size_t i = 1; i < open->size(); ++i) {
      FUZZ_CHECK((*open)[i - 1].token.request_id < (*open)[i].token.request_id);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bw::fuzz::with_database(data, size, [](bw::SqliteConnection& db) { read_tables(db); });
  return 0;
}
