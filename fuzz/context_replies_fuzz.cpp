// The service's provider-context replies as the listing collection reads
// them from the network: the challenge reply, the status reply and the
// observation reply. An accepted reply is written back to its value form,
// which reads again as the same record.
#include "core/context/challenge_reply.h"
#include "core/context/context_status.h"
#include "core/context/observation_reply.h"
#include "core/json/strict_json.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = bw::fuzz::as_text(data, size);
  if (auto challenge = bw::decode_context_challenge_reply(text)) {
    const std::string again = bw::challenge_reply_to_value(*challenge).dump();
    auto reread = bw::decode_context_challenge_reply(again);
    FUZZ_CHECK(reread && *reread == *challenge);
  }
  if (auto status = bw::deserialize_status_reply(text)) {
    const std::string again = bw::status_reply_to_value(*status).dump();
    auto reread = bw::deserialize_status_reply(again);
    FUZZ_CHECK(reread && *reread == *status);
  }
  if (auto value = bw::parse_strict_json(text)) {
    if (auto observation = bw::deserialize_buffered_observation_reply(*value)) {
      auto reread = bw::deserialize_buffered_observation_reply(bw::observation_reply_to_value(*observation));
      FUZZ_CHECK(reread && *reread == *observation);
    }
  }
  return 0;
}
