// The /whoami reply as the probe reads it: the secret screen, the refusal
// message screen, then the checks in order. A refusal's kept message never
// holds the secret, the key or the signature the request was signed with.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/mrr/account_probe.h"
#include "client/mrr/reply_json.h"
#include "core/json/strict_json.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr std::string_view kKey = "fuzzkey0123";
constexpr std::string_view kSecret = "fuzzsecret89";
constexpr std::string_view kSign = "fuzzsig4567";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<bw::Json> value = bw::parse_mrr_reply_json(text);
  if (!value) return 0;
  static const bw::CredentialDocument credential{bw::SecretText(kKey), bw::SecretText(kSecret)};
  if (!bw::screen_reply_for_secrets(*value, kSecret).ok()) return 0;
  bw::withhold_unscreened_refusal_message(*value, bw::MrrReplySecrets{kSecret, kKey, kSign});
  const auto read = bw::read_whoami_reply(*value, kKey, kSign, "9", credential);
  if (read.ok()) return 0;
  const std::string& message = read.error().message;
  for (std::string_view held : {kKey, kSecret, kSign}) FUZZ_CHECK(message.find(held) == std::string::npos);
  if (!message.empty()) FUZZ_CHECK(read.error().kind == bw::MarketplaceErrorKind::CredentialsRejected);
  return 0;
}
