// The body of MRR's status-200 answer to a listing write of rig 42. The
// exchange itself needs the network, so the target reads the body the way
// the write does once it has it. Written only for a readable object that
// says success and names exactly rig 42, and never when a text holds the
// API secret; both answers carry the SHA-256 of the exact body; a refusal's
// kept message never holds the secret, the key or the signature. Whether
// the body names a member twice is asked of the raw scanner, a reader
// written apart from the one the write uses.
#include <string>

#include "client/mrr/listing_write.h"
#include "client/mrr/raw_json.h"
#include "client/mrr/reply_json.h"
#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/util/sha.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr std::string_view kSecret = "fuzz-api-secret-0123456789";
constexpr std::string_view kKey = "fuzz-api-key-abcdef";
constexpr std::string_view kSign = "0123456789abcdef0123456789abcdef01234567";
constexpr std::uint64_t kRigId = 42;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = bw::fuzz::as_text(data, size);
  const bw::MrrReplySecrets secrets{kSecret, kKey, kSign};
  const bw::ListingWriteBodyRead read = bw::read_listing_write_reply(body, secrets, kRigId);
  if (read.kind == bw::ListingWriteBodyKind::Undetermined) {
    FUZZ_CHECK(read.response_digest.empty());
    FUZZ_CHECK(read.message.empty());
    return 0;
  }
  FUZZ_CHECK(read.response_digest == bw::sha256_hex(body));
  // Only a reply that means one thing (no member named twice) decides.
  FUZZ_CHECK(bw::is_one_raw_value(body));
  const auto value = bw::parse_mrr_reply_json(body);
  FUZZ_CHECK(value.has_value() && value->is_object());
  const bw::Json* success = bw::find_member(*value, "success");
  FUZZ_CHECK(success != nullptr && success->is_boolean());
  if (!success->get<bool>()) FUZZ_CHECK(read.kind == bw::ListingWriteBodyKind::Refused);
  const bw::Json* rigs = bw::find_member(*value, "data");
  if (success->get<bool>()) FUZZ_CHECK(rigs != nullptr && rigs->is_array() && rigs->size() == 1);
  if (read.kind == bw::ListingWriteBodyKind::Written) {
    FUZZ_CHECK(body.find(kSecret) == std::string_view::npos);
    FUZZ_CHECK(read.message.empty());
  }
  for (std::string_view held : {kSecret, kKey, kSign}) {
    FUZZ_CHECK(read.message.find(held) == std::string::npos);
  }
  return 0;
}
