#pragma once
// Lookup in a keyed table held as parallel lists of text keys and values.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bw {

// The value at the first key equal (byte for byte) to `key`, or nullptr.
// Lists of different lengths are compared up to the shorter one, so a key
// without a value is never matched.
template <class Value>
const Value* lookup_keyed_entry(const std::vector<std::string>& keys,
                                const std::vector<Value>& values, std::string_view key) {
  const std::size_t count = std::min(keys.size(), values.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (keys[i] == key) return &values[i];
  }
  return nullptr;
}

}  // namespace bw
