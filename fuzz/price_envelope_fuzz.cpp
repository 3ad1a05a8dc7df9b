// The stored phase envelope of a price execution and the payload inside it.
// A text the record reader accepts writes back to a text that reads as the
// same record and writes the same bytes again; a text that also verifies
// under the test installation's verifier verifies again once rewritten.
#include "fuzz/fuzz_check.h"
#include "profile/price_journal/entries/price_envelope.h"
#include "profile/tests/signed_records/test_verifier.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = bw::fuzz::as_text(data, size);
  auto record = bw::parse_price_envelope(text);
  if (!record) {
    FUZZ_CHECK(record.error().kind == bw::ProfileErrorKind::Corrupt);
    return 0;
  }
  auto written = bw::write_price_envelope(*record);
  if (!written) {
    FUZZ_CHECK(written.error().kind == bw::ProfileErrorKind::Overflow);
    return 0;
  }
  auto again = bw::parse_price_envelope(*written);
  FUZZ_CHECK(again.ok() && *again == *record);
  auto written_again = bw::write_price_envelope(*again);
  FUZZ_CHECK(written_again.ok() && *written_again == *written);
  FUZZ_CHECK(bw::price_envelope_digest(*record).ok());

  const auto& verifier = bw::testing::installation_verifier();
  auto verified = bw::read_price_envelope(text, verifier);
  if (!verified) {
    const auto kind = verified.error().kind;
    FUZZ_CHECK(kind == bw::ProfileErrorKind::Binding || kind == bw::ProfileErrorKind::Corrupt);
    return 0;
  }
  FUZZ_CHECK(bw::read_price_envelope(*written, verifier).ok());
  return 0;
}
