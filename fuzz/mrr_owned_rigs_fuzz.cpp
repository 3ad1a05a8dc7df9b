// The owned rig reader on the data of an arbitrary /rig/mine reply.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/mrr/mrr_call.h"
#include "client/mrr/owner_records.h"
#include "client/mrr/reply_json.h"
#include "core/json/strict_json.h"

// Parses the input as a reply, unwraps its envelope and hands the same data to two readers; input
// that fails either earlier step ends the run. Results are dropped.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<bw::Json> value = bw::parse_mrr_reply_json(text);
  if (!value) return 0;
  const auto unwrapped = bw::unwrap_mrr_envelope(*value);
  if (!unwrapped.ok()) return 0;
  // Built once; one flag is on and one off.
  static const bw::CurrencyFlags flags = {{"BTC", true}, {"LTC", false}};
  (void)bw::parse_owned_rigs(**unwrapped, flags);
  (void)bw::parse_currency_flags(**unwrapped);
  return 0;
}
