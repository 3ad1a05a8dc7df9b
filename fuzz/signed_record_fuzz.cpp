// A stored signed record checked under the test installation's key: only
// Corrupt and Binding refuse it, and a record that verifies still verifies
// after its canonical text is read again.
#include "core/json/strict_json.h"
#include "fuzz/fuzz_check.h"
#include "profile/tests/signed_records/signed_record_check_support.h"
#include "profile/tests/signed_records/test_verifier.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& verifier = bw::testing::installation_verifier();
  if (size > 131072) return 0;
  auto value = bw::parse_strict_json(bw::fuzz::as_text(data, size));
  if (!value || !value->is_object()) return 0;
  auto domain = value->find("domain");
  const std::string tag =
      domain != value->end() && domain->is_string() ? domain->get<std::string>() : "";
  auto checked = bw::verify_signed_record(*value, tag, verifier);
  if (!checked) {
    FUZZ_CHECK(checked.error().kind == bw::ProfileErrorKind::Corrupt ||
               checked.error().kind == bw::ProfileErrorKind::Binding);
    return 0;
  }
  auto canonical = bw::encode_canonical_json(*value);
  FUZZ_CHECK(canonical.ok());
  auto again = bw::parse_strict_json(*canonical);
  FUZZ_CHECK(again && bw::verify_signed_record(*again, tag, verifier).ok());
  return 0;
}
