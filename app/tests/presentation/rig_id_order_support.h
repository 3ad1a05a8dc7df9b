#pragma once
// Rig ids ordered by their decimal value, for the tests that keep id lists.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace bw {

// A canonical positive decimal that fits 64 bits is its value; any other
// text the largest 64-bit value. Negative, zero or positive like <=>.
inline int compare_rig_id_keys(std::string_view a, std::string_view b) {
  const auto key = [](std::string_view id) {
    constexpr std::uint64_t kOther = std::numeric_limits<std::uint64_t>::max();
    if (id.empty() || id.front() == '0') return kOther;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), value);
    if (ec != std::errc() || end != id.data() + id.size()) return kOther;
    return value;
  };
  const std::uint64_t ka = key(a);
  const std::uint64_t kb = key(b);
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

// Inserts keeping `ids` ascending by key; nothing when an equal key is held.
inline bool insert_rig_id_sorted(std::vector<std::string>& ids, std::string id) {
  const auto at = std::lower_bound(ids.begin(), ids.end(), id, [](const std::string& held, const std::string& wanted) {
    return compare_rig_id_keys(held, wanted) < 0;
  });
  if (at != ids.end() && compare_rig_id_keys(*at, id) == 0) return false;
  ids.insert(at, std::move(id));
  return true;
}

}  // namespace bw
