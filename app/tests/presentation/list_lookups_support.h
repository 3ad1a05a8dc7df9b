#pragma once
// Lookups and counts over small lists of texts, rig currencies, amounts and
// records, with the hex and first-text helpers the same tests use.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/presentation/pricing_currency.h"
#include "app/worker/rig_record_checks.h"
#include "core/json/json.h"
#include "core/protocol/value_formats.h"
#include "core/util/hex.h"

namespace bw {

// Samples above 5000 in the two segments of a ring.
inline std::size_t count_slow_samples(std::span<const std::uint64_t> first, std::span<const std::uint64_t> second) {
  auto slow = [](std::uint64_t sample) { return sample > 5000; };
  return static_cast<std::size_t>(std::count_if(first.begin(), first.end(), slow) +
                                  std::count_if(second.begin(), second.end(), slow));
}

inline std::string encode_hex(std::span<const std::uint8_t> bytes) { return to_lower_hex(bytes); }

// Per key the map keeps the text that sorts first (byte order, a prefix
// before its extensions).
inline void keep_first_text(std::map<std::string, std::string>& texts, const std::string& key,
                            std::string_view text) {
  auto it = texts.find(key);
  if (it == texts.end()) {
    texts.emplace(key, std::string(text));
  } else if (text < std::string_view(it->second)) {
    it->second = std::string(text);
  }
}

using TextPair = std::pair<std::string, std::string>;

inline bool contains_text_pair(const std::vector<TextPair>& pairs, std::string_view first, std::string_view second) {
  return std::any_of(pairs.begin(), pairs.end(),
                     [&](const TextPair& p) { return p.first == first && p.second == second; });
}

inline bool any_missing_text_pair(const std::vector<TextPair>& wanted, const std::vector<TextPair>& held) {
  return std::any_of(wanted.begin(), wanted.end(),
                     [&](const TextPair& p) { return !contains_text_pair(held, p.first, p.second); });
}

// Some text is not the first text of any entry of `entries`.
inline bool any_missing_rig_id(const std::vector<std::string>& rig_ids, const std::vector<TextPair>& entries) {
  return std::any_of(rig_ids.begin(), rig_ids.end(), [&](const std::string& id) {
    return std::none_of(entries.begin(), entries.end(), [&](const TextPair& e) { return e.first == id; });
  });
}

inline std::optional<RigCurrencyEntry> find_rig_currency_entry(const std::vector<RigCurrencyEntry>& entries,
                                                               std::string_view rig_id,
                                                               std::string_view currency_code) {
  for (const RigCurrencyEntry& e : entries) {
    if (e.rig_id == rig_id && pricing_currency_code(e.currency) == currency_code) return e;
  }
  return std::nullopt;
}

// The first pair equal to the wanted one that `claimed` has no entry for.
inline std::optional<TextPair> find_unclaimed_rig_currency(const std::vector<TextPair>& pairs, const TextPair& wanted,
                                                           const std::vector<TextPair>& claimed) {
  for (const TextPair& p : pairs) {
    if (p == wanted && !contains_text_pair(claimed, p.first, p.second)) return p;
  }
  return std::nullopt;
}

inline bool any_missing_rig_currency(const std::vector<RigCurrencyEntry>& entries,
                                     const std::vector<TextPair>& present) {
  return std::any_of(entries.begin(), entries.end(), [&](const RigCurrencyEntry& e) {
    const auto code = pricing_currency_code(e.currency);
    return !code || !contains_text_pair(present, e.rig_id, *code);
  });
}

// Some amount is a canonical decimal other than zero; texts that do not
// parse count as no amount.
inline bool any_nonzero_amount(std::span<const std::string> amounts) {
  return std::any_of(amounts.begin(), amounts.end(), [](const std::string& amount) {
    const auto value = parse_fixed18_decimal(amount);
    return value && *value != 0;
  });
}

// The first record whose member `rig_id` is a string equal to `rig_id`; a
// record without the member, or with another type there, never matches.
inline const Json* find_record_by_id(std::span<const Json> records, std::string_view rig_id) {
  for (const Json& record : records) {
    if (!record.is_object()) continue;
    const auto member = record.find("rig_id");
    if (member != record.end() && member->is_string() && member->get_ref<const std::string&>() == rig_id) {
      return &record;
    }
  }
  return nullptr;
}

}  // namespace bw
