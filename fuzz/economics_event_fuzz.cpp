// The stored economics journal event: an event that reads encodes to its
// canonical form, which reads back as the same event and encodes to itself;
// its checks under the test installation key never crash whatever it holds.
#include "fuzz/fuzz_check.h"
#include "profile/economics/economics_records.h"
#include "profile/economics/economics_state.h"
#include "profile/tests/signed_records/test_verifier.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace bw::economics;
  auto event = read_economics_event(bw::fuzz::as_text(data, size));
  if (!event) return 0;
  auto bytes = economics_event_bytes(*event);
  if (!bytes) {
    // Only a text that grows past the limit once escaped cannot be stored.
    FUZZ_CHECK(bytes.error().kind == bw::ProfileErrorKind::Overflow);
    return 0;
  }
  auto again = read_economics_event(*bytes);
  FUZZ_CHECK(again && *again == *event);
  auto twice = economics_event_bytes(*again);
  FUZZ_CHECK(twice && *twice == *bytes);

  const auto& verifier = bw::testing::installation_verifier();
  (void)verify_economics_event(*event, verifier);
  EconomicsState state;
  (void)apply_economics_event(state, *event, verifier);
  return 0;
}
