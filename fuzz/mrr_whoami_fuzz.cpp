// The /whoami reply as the probe reads it: the secret screen, then the
// checks in order.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/mrr/account_probe.h"
#include "client/mrr/reply_json.h"
#include "core/json/strict_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<bw::Json> value = bw::parse_mrr_reply_json(text);
  if (!value) return 0;
  static const bw::CredentialDocument credential{bw::SecretText("key"), bw::SecretText("secret")};
  if (!bw::screen_reply_for_secrets(*value, "secret").ok()) return 0;
  (void)bw::read_whoami_reply(*value, "key", "sig", "9", credential);
  return 0;
}
