// The service's refusal body: both overloads agree, and the code they return
// is the `detail` string of a strict reading of the same bytes.
#include "client/http/rejection.h"
#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto detail = bw::decode_rejection(bw::fuzz::as_text(data, size));
  auto from_bytes = bw::decode_rejection(bw::fuzz::as_bytes(data, size));
  FUZZ_CHECK(detail == from_bytes);
  if (!detail) return 0;
  if (auto tree = bw::parse_strict_json(bw::fuzz::as_text(data, size))) {
    const std::string* text = bw::text_member(*tree, "detail");
    FUZZ_CHECK(text != nullptr && *text == *detail);
  }
  return 0;
}
