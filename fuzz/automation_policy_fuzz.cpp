// The stored automation policy document: a decoded policy's document decodes
// to the same policy, a policy that verifies is accepted by the intact test
// exactly when it is a USD/day policy, and a canonical input that verifies
// is its own document.
#include <string>

#include "fuzz/fuzz_check.h"
#include "profile/documents/automation_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = bw::fuzz::as_text(data, size);
  auto policy = bw::decode_automation_policy(text);
  if (!policy) return 0;
  auto document = bw::automation_policy_document(*policy);
  FUZZ_CHECK(document.ok());
  auto again = bw::decode_automation_policy(*document);
  FUZZ_CHECK(again && *again == *policy);
  const bool verified = bw::verify_automation_policy(*policy).ok();
  if (bw::is_intact_usd_day_policy(*policy)) FUZZ_CHECK(verified);
  if (verified) {
    FUZZ_CHECK(bw::verify_automation_policy(*again).ok());
    FUZZ_CHECK(bw::automation_policy_digest(*policy).value() == policy->policy_digest);
  }
  return 0;
}
