#pragma once
// The sentence of an Apply that was written and read back, "Applied and
// settled rig 101 at 0.0001 BTC/TH/day.". The worker writes it without the
// rig's fiat value (it holds no exchange rates); the window reads the rig and
// the price back out of it to put that value beside the price.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace bw {

// `price_text` as the listing's price is written on every screen.
std::string settled_apply_sentence(std::string_view rig_id, std::string_view price_text);

// The rig and the price per unit and day the sentence names, and where the
// price's text lies in it; nothing for any other sentence, or one whose price
// carries no unit.
struct SettledApplyPrice {
  std::string rig_id;
  std::string price;
  std::string currency;
  std::string unit;
  std::size_t price_at = 0;    // offset of "0.0001 BTC/TH/day"
  std::size_t price_size = 0;
};
std::optional<SettledApplyPrice> read_settled_apply_sentence(std::string_view text);

}  // namespace bw
