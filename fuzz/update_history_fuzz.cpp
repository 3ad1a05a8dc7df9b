// The `updates` member of the stored profile document: an accepted history
// is written in the one stored form, which reads back as the same history,
// writes the same bytes again and gets the same verdict from the check.
#include <string>

#include "core/json/strict_json.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/member_text.h"
#include "profile/documents/update_history.h"
#include "profile/documents/update_history_json.h"
#include "profile/documents/update_history_rules.h"

namespace {

std::string written(const bw::UpdateHistory& value) { return bw::fuzz::member_text(bw::write_update_history, value); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto tree = bw::parse_strict_json(bw::fuzz::as_text(data, size));
  if (!tree) return 0;
  auto history = bw::read_update_history(*tree);
  if (!history) return 0;
  const std::string once = written(*history);
  auto again_tree = bw::parse_strict_json(once);
  FUZZ_CHECK(again_tree.has_value());
  auto again = bw::read_update_history((*again_tree)["updates"]);
  FUZZ_CHECK(again && *again == *history);
  FUZZ_CHECK(written(*again) == once);
  FUZZ_CHECK(bw::verify_update_history(*again).ok() == bw::verify_update_history(*history).ok());
  return 0;
}
