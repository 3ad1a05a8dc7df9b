// A stored price journal row, and the journal head as the profile document
// holds it, read under the test installation's key: a row that reads writes
// back to a text that reads as the same record with the same digest, and a
// head that reads writes back to the same record.
#include "core/json/strict_json.h"
#include "fuzz/fuzz_check.h"
#include "profile/price_journal/head/journal_entry.h"
#include "profile/price_journal/tables/price_tables.h"
#include "profile/tests/signed_records/test_verifier.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& verifier = bw::testing::installation_verifier();
  const std::string_view text = bw::fuzz::as_text(data, size);
  if (auto entry = bw::decode_price_journal_entry(text, verifier)) {
    auto stored = bw::encode_price_journal_entry(*entry);
    FUZZ_CHECK(stored.ok());
    auto again = bw::decode_price_journal_entry(*stored, verifier);
    FUZZ_CHECK(again && *again == *entry);
    FUZZ_CHECK(bw::price_journal_entry_digest(*again).value() ==
               bw::price_journal_entry_digest(*entry).value());
  }
  if (size > 131072) return 0;
  auto value = bw::parse_strict_json(text);
  if (!value) return 0;
  auto head = bw::read_journal_head(*value);
  if (!head) return 0;
  auto written = bw::write_journal_head_json(*head);
  if (!written) return 0;  // a path that is not valid UTF-8 cannot be written
  auto reread = bw::read_journal_head(bw::parse_strict_json(*written).value());
  FUZZ_CHECK(reread && *reread == *head);
  (void)bw::verify_price_journal_head(*head, verifier);
  return 0;
}
