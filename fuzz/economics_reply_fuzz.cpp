// The service's signed economics receipts: any body is either refused or
// accepted as exactly the bytes received, a receipt of the operation that
// was asked, naming its request. Checked against a get and a put of the test
// binding; inputs that start with 'S' are signed again first.
#include <string>

#include "core/economics/economics_receipt.h"
#include "core/economics/pending_economics.h"
#include "core/json/strict_json.h"
#include "core/protocol/service_identity.h"
#include "core/tests/economics/econ_exchange_fixture.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/signed_again.h"

namespace {

using namespace bw::econ_test;

// The fixture's builders report a failure through gtest and go on with an
// empty record, which no reply could answer: such a record stops the target.
const bw::PendingEconomics& checked(const bw::PendingEconomics& record) {
  FUZZ_CHECK(!record.request_intent.empty());
  return record;
}

const bw::PendingEconomics& record(bool put) {
  static const bw::PendingEconomics get = checked(get_record());
  static const bw::PendingEconomics changed = checked(put_record());
  return put ? changed : get;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body = bw::fuzz::signed_again(bw::fuzz::as_text(data, size));
  static const bw::TrustedKeySet keys = service_keys();
  for (bool put : {false, true}) {
    const bw::PendingEconomics& pending = record(put);
    auto verified = bw::verify_economics_reply(pending, body, keys, bw::kServiceIssuer, kNow);
    if (!verified) continue;
    FUZZ_CHECK(verified->reply_bytes == body);
    const auto parsed = bw::parse_strict_json(body);
    FUZZ_CHECK(parsed.has_value() && verified->reply == *parsed);
    auto receipt = bw::read_receipt(verified->reply);
    FUZZ_CHECK(receipt.has_value());
    FUZZ_CHECK(receipt->request_id == bw::pending_economics_request_id(pending));
    FUZZ_CHECK(receipt->typ == (put ? bw::kEconomicsPutTyp : bw::kEconomicsGetTyp));
    FUZZ_CHECK(receipt->session_id == pending.binding.session_id);
    FUZZ_CHECK(bw::check_economics_receipt(*receipt, pending, bw::kServiceIssuer, kNow).ok());
  }
  return 0;
}
