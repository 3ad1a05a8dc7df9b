// The reader of the feed resolver's output, for the host "feed.example".
#include <algorithm>
#include <string>

#include "client/live_feed/nslookup_output.h"
#include "fuzz/fuzz_check.h"

// Checks what an accepted output promises: input within the size limit, and a non-empty, bounded
// list of distinct addresses carrying the port passed in. Refused output ends the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view output = bw::fuzz::as_text(data, size);
  auto addresses = bw::parse_nslookup_output(output, "feed.example", 443);
  if (!addresses) return 0;
  FUZZ_CHECK(output.size() <= bw::kMaxResolverOutputBytes);
  FUZZ_CHECK(!addresses->empty() && addresses->size() <= bw::kMaxResolvedAddresses);
  for (std::size_t i = 0; i < addresses->size(); ++i) {
    FUZZ_CHECK((*addresses)[i].port == 443);
    // An address counts itself once, so a repeated one gives 2 and fails.
    FUZZ_CHECK(std::count(addresses->begin(), addresses->end(), (*addresses)[i]) == 1);
  }
  return 0;
}
