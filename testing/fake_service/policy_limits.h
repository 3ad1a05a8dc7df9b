#pragma once
// The saved controls as the service enforces them on a price it recommends
// or permits: the policy document a challenge carries (USD/day bounds, the
// per-change cap, the rolling daily cap, the cooldown) against the rig's
// observed listing and the price changes the service settled for it. The
// window is the set of prices every control allows; a proposal is moved
// into it, and an empty window is a hold with the service's reason code.
// A listing beyond a USD/day bound that one write cannot reach is moved as
// far toward it as the caps allow, and held only when they allow no move.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/util/fixed_decimal.h"
#include "testing/fake_service/fake_service.h"

namespace bw::testing {

// One price change the service settled.
struct SettledPriceChange {
  std::string rig_id;
  std::string currency;
  std::uint64_t at = 0;
  std::string from;
  std::string to;
};

// The settled changes, shared by the sides that permit and price.
class SettledPriceChanges {
 public:
  void record(SettledPriceChange change);
  std::vector<SettledPriceChange> of(const std::string& rig_id, const std::string& currency) const;

 private:
  mutable std::mutex mutex_;
  std::vector<SettledPriceChange> changes_;
};

struct PolicyLimits {
  std::shared_ptr<SettledPriceChanges> settled = std::make_shared<SettledPriceChanges>();
  // USD per coin, by currency. Empty: the USD/day bounds are not checked
  // (a test about something else); a currency missing from a non-empty
  // table holds the price for want of a rate.
  std::map<std::string, std::string, std::less<>> usd_per_coin;
};

// Which way a listing beyond a bound it cannot reach in one write is taken:
// every price of the window steps toward the bound, the nearest one is
// chosen.
enum class TowardBound : std::uint8_t { None, Down, Up };

// The prices every control allows, in units of 10^-12, or the hold reason.
struct PriceWindow {
  Fixed18 listed = 0;
  Fixed18 lower = 0;
  Fixed18 upper = 0;
  std::string hold;  // empty while the window holds a price
  TowardBound toward = TowardBound::None;
};

// The window of one rig: `policy` is the challenge's policy document,
// `listing` the rig's listing as the observation holds it.
PriceWindow policy_window(const PolicyLimits& limits, const Json& policy, const Json& listing,
                          const std::string& currency, std::uint64_t now);

// Two windows' common part (a cohort's members share one price). A member
// beyond its bound keeps its way toward it: of the shared prices the one
// nearest that bound is chosen, so that members listed at different prices
// still step together wherever one price steps each of them.
PriceWindow common_window(const PriceWindow& a, const PriceWindow& b);

// The proposal moved into the window (a window toward a bound gives the
// price nearest it), as a canonical decimal; none (with
// the reason in `hold`) when the window is empty, the proposal is not an
// amount, or the moved price is the listed one.
std::optional<std::string> price_within(const PriceWindow& window, const std::string& proposed, std::string& hold);

// The rig's listing in the observation the service issued under
// `context_id`; else in the latest observation naming the rig (a cohort
// member priced on another member's challenge); else null.
Json issued_listing(const FakeService& service, const std::string& context_id, const std::string& rig_id);

}  // namespace bw::testing
