// The stored pricing completion, read against one fixed pending request of
// each kind a completion can belong to, and the retired observation inside
// an expired-listing-observation receipt: accepted texts write back to texts
// that read as the same record.
#include <array>

#include "core/json/json.h"
#include "core/protocol/service_identity.h"
#include "fuzz/fuzz_check.h"
#include "profile/side_records/pricing_completion.h"
#include "profile/tests/signed_records/test_verifier.h"
#include "testing/test_keys.h"

namespace {

// Signs a request with the test installation's signer, over a default binding and an empty
// expected object. The records in rows() differ only in operation and request id. The result is
// checked before its value is moved out.
bw::Pending make_pending(const char* operation, const char* request_id) {
  bw::Json request = {{"request_id", request_id},
                      {"operation", operation},
                      {"payload", {{"observed_at", 1'700'000'000}}},
                      {"signature", "request-signature"}};
  auto record = bw::sign_pending_record(bw::testing::installation_signer(), bw::Binding{},
                                        std::move(request), bw::Json::object(),
                                        std::string(bw::kListingUpdateProtocol));
  FUZZ_CHECK(record.ok());
  return std::move(record).value();
}

// The records are made and signed once, on the first call, and later inputs reuse them.
const std::array<bw::Pending, 3>& rows() {
  static const std::array<bw::Pending, 3> pending = {
      make_pending("pricing_claim", "claim-request-1"),
      make_pending("pricing_settle", "settle-1"),
      make_pending("pricing_settlement_recover", "recover-1"),
  };
  return pending;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = bw::fuzz::as_text(data, size);
  // The whole input is tried as a bare observation, with no receipt around it; whether or not it
  // reads, the same text is then tried as a completion.
  if (auto observation = bw::read_retired_observation(text)) {
    auto written = bw::write_retired_observation_text(*observation);
    FUZZ_CHECK(written.ok());
    auto again = bw::read_retired_observation(*written);
    FUZZ_CHECK(again && *again == *observation);
  }
  const auto& key = bw::testing::installation_verifier();
  for (const auto& pending : rows()) {
    auto record = bw::read_pricing_completion(pending, key, text);
    // A text refused for one request may still be read for another, so the loop goes on to the
    // next.
    if (!record) continue;
    auto written = bw::write_pricing_completion_text(*record);
    FUZZ_CHECK(written.ok());
    // Read against the same request as before. Records are compared, not texts, so the written
    // form may differ from the input.
    auto again = bw::read_pricing_completion(pending, key, *written);
    FUZZ_CHECK(again && *again == *record);
  }
  return 0;
}
