// The stored rental-extension pending record, read and verified under the
// test installation key: an accepted text writes back to a text that reads
// again, and writing that record gives the same bytes.
#include "fuzz/fuzz_check.h"
#include "profile/side_records/rental_extension_pending.h"
#include "profile/tests/signed_records/test_verifier.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& key = bw::testing::installation_verifier();
  auto record = bw::read_rental_extension_pending(bw::fuzz::as_text(data, size), key);
  if (!record) return 0;
  auto written = bw::write_rental_extension_pending_json(*record);
  FUZZ_CHECK(written.ok());
  auto again = bw::read_rental_extension_pending(*written, key);
  FUZZ_CHECK(again.ok());
  auto written_again = bw::write_rental_extension_pending_json(*again);
  FUZZ_CHECK(written_again.ok() && *written_again == *written);
  return 0;
}
