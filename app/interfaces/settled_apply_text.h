#pragma once
// The sentence of an Apply that was written and read back, "Applied and
// settled rig 101 at 0.0001.", with the price's currency and unit kept
// beside it: the sentence names the price as it was permitted, and the
// window writes the unit and the rig's fiat value on a line of its own (the
// worker holds no exchange rates).

#include <string>
#include <string_view>

namespace bw {

struct SettledApply {
  std::string sentence;  // the status sentence, word for word
  std::string rig_id;
  std::string price;     // the permitted price text, "0.0001"
  std::string currency;  // "BTC"; empty when the listing named none
  std::string unit;      // the listing's hash unit, "TH"; empty when unknown
  friend bool operator==(const SettledApply&, const SettledApply&) = default;
};

std::string settled_apply_sentence(std::string_view rig_id, std::string_view price);

SettledApply settled_apply(std::string_view rig_id, std::string_view price, std::string_view currency,
                           std::string_view unit);

}  // namespace bw
