// The byte-string reader against the strict reader. Every text is read both
// ways: the byte-string reader must accept exactly the texts the strict
// reader accepts, its tree must be the strict tree once its byte strings are
// arrays again, and its canonical signing bytes must be those of the strict
// tree. The names are those of the price journal's payloads and a short one
// the fuzzer finds quickly.
#include <array>
#include <string_view>

#include "core/json/byte_string_json.h"
#include "core/json/canonical_json.h"
#include "core/json/strict_json.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr std::array<std::string_view, 6> kNames = {"b",       "authority", "claim",
                                                    "receipt", "request",   "settlement"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = bw::fuzz::as_text(data, size);
  for (std::size_t depth : {std::size_t{1}, std::size_t{2}}) {
    const auto plain = bw::parse_strict_json(text);
    auto bytes = bw::parse_json_with_rules(text, bw::strict_rules_with_byte_strings(kNames, depth));
    FUZZ_CHECK(plain.has_value() == bytes.has_value());
    if (!plain) continue;
    const auto plain_signing = bw::canonical_signing_bytes(*plain);
    const auto bytes_signing = bw::canonical_signing_bytes_with_byte_strings(*bytes);
    FUZZ_CHECK(plain_signing.ok() == bytes_signing.ok());
    if (plain_signing.ok()) FUZZ_CHECK(*plain_signing == *bytes_signing);
    bw::expand_byte_strings(*bytes);
    FUZZ_CHECK(*bytes == *plain);
  }
  return 0;
}
