/*
 * Small helpers that order rig ids, work out deadlines, search lists of text pairs and judge
 * whether a held verification or confirmation still applies. They keep no state between calls:
 * time comes from the given clock or argument. Where a reading or value is missing, the deadline
 * and freshness checks answer no.
 */
#include "app/presentation/worker_utils.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "app/presentation/pricing_currency.h"
#include "core/protocol/value_formats.h"
#include "core/util/hex.h"
#include "platform/paths/path_rules.h"

namespace bw {
namespace {

// Ids are ordered by number, so "9" comes before "10". An empty id, a leading zero, a non-digit or
// a number too large for 64 bits gives the maximum key; such ids sort last and compare equal to
// one another.
std::uint64_t rig_id_key(std::string_view id) {
  constexpr std::uint64_t kOther = std::numeric_limits<std::uint64_t>::max();
  if (id.empty() || id.front() == '0') return kOther;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), value);
  // Checking the end position rejects trailing text: "12a" parses as 12 but stops before the last
  // character.
  if (ec != std::errc() || end != id.data() + id.size()) return kOther;
  return value;
}

std::string with_slashes(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace

int compare_rig_id_keys(std::string_view a, std::string_view b) {
  const std::uint64_t ka = rig_id_key(a);
  const std::uint64_t kb = rig_id_key(b);
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

bool insert_rig_id_sorted(std::vector<std::string>& ids, std::string id) {
  // The list must already be sorted by this same comparison, or the binary search can miss a held
  // id and insert at the wrong place.
  const auto at = std::lower_bound(ids.begin(), ids.end(), id, [](const std::string& held, const std::string& wanted) {
    return compare_rig_id_keys(held, wanted) < 0;
  });
  if (at != ids.end() && compare_rig_id_keys(*at, id) == 0) return false;
  ids.insert(at, std::move(id));
  return true;
}

std::optional<std::uint64_t> now_unix_seconds(const Clock& clock) {
  const std::uint64_t now = clock.now_unix_seconds();
  if (now == 0) return std::nullopt;  // the epoch itself, or a clamped earlier reading
  return now;
}

std::optional<std::uint64_t> deadline_after(const Clock& clock, std::uint64_t seconds) {
  const auto now = now_unix_seconds(clock);
  // Compared by subtraction, because adding first could wrap around and give a deadline in the
  // past.
  if (!now || seconds > std::numeric_limits<std::uint64_t>::max() - *now) return std::nullopt;
  return *now + seconds;
}

bool is_before_deadline(const Clock& clock, std::optional<std::uint64_t> deadline) {
  // No deadline and no usable clock reading both count as not before it, and so does the exact
  // deadline second.
  if (!deadline) return false;
  const auto now = now_unix_seconds(clock);
  return now && *now < *deadline;
}

std::size_t count_slow_samples(std::span<const std::uint64_t> first, std::span<const std::uint64_t> second) {
  auto slow = [](std::uint64_t sample) { return sample > 5000; };
  return static_cast<std::size_t>(std::count_if(first.begin(), first.end(), slow) +
                                  std::count_if(second.begin(), second.end(), slow));
}

bool compare_path_texts(std::string_view a, std::string_view b) {
  // Both separators are made alike first, so "a\b" and "a/b" are split into the same components.
  return paths_equal_by_components(with_slashes(a), with_slashes(b));
}

std::string encode_hex(std::span<const std::uint8_t> bytes) {
  return to_lower_hex(bytes);
}

void keep_first_text(std::map<std::string, std::string>& texts, const std::string& key, std::string_view text) {
  auto it = texts.find(key);
  if (it == texts.end()) {
    texts.emplace(key, std::string(text));
  } else if (text < std::string_view(it->second)) {
    it->second = std::string(text);
  }
}

bool compare_text_pairs(const std::vector<TextPair>& a, const std::vector<TextPair>& b) {
  return a == b;
}

bool contains_text_pair(const std::vector<TextPair>& pairs, std::string_view first, std::string_view second) {
  return std::any_of(pairs.begin(), pairs.end(),
                     [&](const TextPair& p) { return p.first == first && p.second == second; });
}

bool any_missing_text_pair(const std::vector<TextPair>& wanted, const std::vector<TextPair>& held) {
  // Checks one direction only: extra held pairs do not matter, and an empty wanted list is never
  // missing anything.
  return std::any_of(wanted.begin(), wanted.end(),
                     [&](const TextPair& p) { return !contains_text_pair(held, p.first, p.second); });
}

bool any_missing_rig_id(const std::vector<std::string>& rig_ids, const std::vector<TextPair>& entries) {
  return std::any_of(rig_ids.begin(), rig_ids.end(), [&](const std::string& id) {
    return std::none_of(entries.begin(), entries.end(), [&](const TextPair& e) { return e.first == id; });
  });
}

std::optional<RigCurrencyEntry> find_rig_currency_entry(const std::vector<RigCurrencyEntry>& entries,
                                                        std::string_view rig_id, std::string_view currency_code) {
  for (const RigCurrencyEntry& e : entries) {
    // A currency without a code yields an empty optional, which equals no text, so such an entry
    // is never found.
    if (e.rig_id == rig_id && pricing_currency_code(e.currency) == currency_code) return e;
  }
  return std::nullopt;
}

std::optional<TextPair> find_unclaimed_rig_currency(const std::vector<TextPair>& pairs, const TextPair& wanted,
                                                    const std::vector<TextPair>& claimed) {
  for (const TextPair& p : pairs) {
    if (p == wanted && !contains_text_pair(claimed, p.first, p.second)) return p;
  }
  return std::nullopt;
}

bool any_missing_rig_currency(const std::vector<RigCurrencyEntry>& entries, const std::vector<TextPair>& present) {
  return std::any_of(entries.begin(), entries.end(), [&](const RigCurrencyEntry& e) {
    const auto code = pricing_currency_code(e.currency);
    // An entry whose currency has no code counts as missing, since no pair could stand for it.
    return !code || !contains_text_pair(present, e.rig_id, *code);
  });
}

bool any_nonzero_amount(std::span<const std::string> amounts) {
  return std::any_of(amounts.begin(), amounts.end(), [](const std::string& amount) {
    const auto value = parse_fixed18_decimal(amount);
    // An amount that does not parse is passed over like a zero, so "0" and "abc" together give
    // false.
    return value && *value != 0;
  });
}

const Json* find_record_by_id(std::span<const Json> records, std::string_view rig_id) {
  for (const Json& record : records) {
    if (!record.is_object()) continue;
    const auto member = record.find("rig_id");
    if (member != record.end() && member->is_string() && member->get_ref<const std::string&>() == rig_id) {
      // Points into the caller's records, so it is valid only while they are alive and unmoved.
      // The first match wins.
      return &record;
    }
  }
  return nullptr;
}

bool is_verification_fresh(std::uint64_t now, bool short_window, const PreparationRecord& expected,
                           const std::vector<std::string>& rig_ids, const std::set<std::string>& confirmed,
                           const HeldVerification& held) {
  constexpr std::uint64_t kValidity = 21'600;
  // Keeps the subtraction below from wrapping when the expiry is smaller than the validity period.
  if (held.expires_at < kValidity) return false;
  const std::uint64_t issued = held.expires_at - kValidity;
  if (issued > now) return false;
  // An expiry of 30000 means issued at 8400: fresh through 8459 with the short window and through
  // 8509 otherwise. The check above has ruled out an issue time after now, so this difference
  // cannot wrap.
  if (now - issued >= (short_window ? 60u : 110u)) return false;
  if (!(held.preparation == expected)) return false;
  // Each listed rig must be confirmed; further confirmed rigs are ignored, and an empty list
  // passes.
  return std::all_of(rig_ids.begin(), rig_ids.end(), [&](const std::string& id) { return confirmed.count(id) == 1; });
}

bool is_confirmation_current(const HeldConfirmation& held, std::string_view rig_scope, std::uint64_t generation,
                             const PreparationRecord& preparation) {
  if (held.flag) return false;
  return held.rig_scope == rig_scope && held.generation == generation && held.preparation == preparation;
}

}  // namespace bw
