// The rental list's pages joined into one: an arbitrary JSON array of page
// data values is fed to the join page by page, as the pager would after each
// reply, and a joined list must hold exactly its total of distinct rentals.
// A second join under a small text bound must agree with the first: the
// same list when it completes, else a refusal for the bound itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "client/mrr/owner_records.h"
#include "client/mrr/rental_pages.h"
#include "client/mrr/reply_json.h"

namespace {
constexpr std::size_t kSmallBound = 2048;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<bw::Json> value = bw::parse_mrr_reply_json(text);
  if (!value || !value->is_array()) return 0;
  bw::RentalPageJoin join;
  for (const bw::Json& page : *value) {
    if (join.complete() || !join.add(page).ok()) break;
  }
  bw::RentalPageJoin bounded(kSmallBound);
  bool bound_refused = false;
  for (const bw::Json& page : *value) {
    if (bounded.complete()) break;
    const bw::MrrStatus added = bounded.add(page);
    if (!added.ok()) {
      bound_refused = added.error().message == bw::kRentalPagesTooLargeText;
      break;
    }
  }
  if (bounded.complete() && !join.complete()) std::abort();
  if (!bounded.complete() && join.complete() && !bound_refused) std::abort();
  if (!join.complete()) return 0;
  const bw::OwnerRentalPages joined = join.finish();
  if (bounded.complete() && bounded.finish().data != joined.data) std::abort();
  const bw::Json& rentals = joined.data["rentals"];
  // The oracle: ids collected apart from the join's own bookkeeping.
  std::set<std::string> ids;
  for (const bw::Json& rental : rentals) {
    const bw::Json& id = rental["id"];
    ids.insert(id.is_string() ? id.get<std::string>() : id.dump());
  }
  if (ids.size() != rentals.size() || joined.data["total"].get<std::uint64_t>() != rentals.size()) std::abort();
  static const std::vector<std::string> rig_ids = {"7", "42"};
  (void)bw::parse_owner_rentals(joined.data, rig_ids, std::string("alice"));
  return 0;
}
