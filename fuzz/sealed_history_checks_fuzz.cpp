// The sealed-history store's note of checked copies, on any text: the
// parser either refuses it or gives entries that format back to exactly
// the same text (so nothing in a note is read loosely; a note of the
// earlier form comes back in the current one), and parsing what it formats
// gives the same entries.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "profile/backup/sealed_history_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = bw::fuzz::as_text(data, size);
  auto parsed = bw::parse_sealed_history_checks(text);
  if (!parsed) return 0;
  const std::string formatted = bw::format_sealed_history_checks(*parsed);
  if (!text.starts_with("sealed-history-checks 1\n")) FUZZ_CHECK(formatted == text);
  auto again = bw::parse_sealed_history_checks(formatted);
  FUZZ_CHECK(again && *again == *parsed);
  return 0;
}
