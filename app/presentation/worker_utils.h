#pragma once
// Small worker utilities: rig-ID ordering, clock readings, path and text
// comparisons, list lookups, the exact-rig confirmation predicates and a
// command's control cells.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/command_control.h"
#include "app/common/command_progress.h"
#include "core/json/json.h"
#include "core/util/clock.h"

namespace bw {

// A canonical positive decimal that fits 64 bits is its value; any other
// text the largest 64-bit value. Negative, zero or positive like <=>.
int compare_rig_id_keys(std::string_view a, std::string_view b);
// Inserts keeping `ids` ascending by key; nothing when an equal key is held.
bool insert_rig_id_sorted(std::vector<std::string>& ids, std::string id);

// Error kind 5 of the worker when the clock reads the epoch or before.
inline constexpr std::uint8_t kClockErrorKind = 5;
std::optional<std::uint64_t> now_unix_seconds(const Clock& clock);
std::optional<std::uint64_t> deadline_after(const Clock& clock, std::uint64_t seconds);
bool is_before_deadline(const Clock& clock, std::optional<std::uint64_t> deadline);

// Samples above 5000 in the two segments of a ring.
std::size_t count_slow_samples(std::span<const std::uint64_t> first, std::span<const std::uint64_t> second);

// '\' and '/' both separate; repeated separators and '.' names are ignored;
// names compare byte for byte.
bool compare_path_texts(std::string_view a, std::string_view b);

std::string encode_hex(std::span<const std::uint8_t> bytes);

// Per key the map keeps the text that sorts first (byte order, a prefix
// before its extensions).
void keep_first_text(std::map<std::string, std::string>& texts, const std::string& key, std::string_view text);

using TextPair = std::pair<std::string, std::string>;
bool compare_text_pairs(const std::vector<TextPair>& a, const std::vector<TextPair>& b);
bool contains_text_pair(const std::vector<TextPair>& pairs, std::string_view first, std::string_view second);
bool any_missing_text_pair(const std::vector<TextPair>& wanted, const std::vector<TextPair>& held);
// Some text is not the first text of any entry of `entries`.
bool any_missing_rig_id(const std::vector<std::string>& rig_ids, const std::vector<TextPair>& entries);

struct RigCurrencyEntry {
  std::string rig_id;
  std::uint8_t currency = 0;  // pricing currency code byte
};
std::optional<RigCurrencyEntry> find_rig_currency_entry(const std::vector<RigCurrencyEntry>& entries,
                                                        std::string_view rig_id, std::string_view currency_code);
// The first pair equal to the wanted one that `claimed` has no entry for.
std::optional<TextPair> find_unclaimed_rig_currency(const std::vector<TextPair>& pairs, const TextPair& wanted,
                                                    const std::vector<TextPair>& claimed);
bool any_missing_rig_currency(const std::vector<RigCurrencyEntry>& entries, const std::vector<TextPair>& present);

// Some amount is a canonical decimal other than zero; texts that do not
// parse count as no amount.
bool any_nonzero_amount(std::span<const std::string> amounts);
// The first record whose member `rig_id` is a string equal to `rig_id`; a
// record without the member, or with another type there, never matches.
const Json* find_record_by_id(std::span<const Json> records, std::string_view rig_id);

// The preparation record of automatic pricing.
struct PreparationRigEntry {
  std::string rig_id;
  std::string second;
  std::string third;
  friend bool operator==(const PreparationRigEntry&, const PreparationRigEntry&) = default;
};
struct PreparationRecord {
  std::string first;
  std::string second;
  std::string third;
  std::uint64_t number = 0;
  std::string fourth;
  std::vector<PreparationRigEntry> rigs;
  friend bool operator==(const PreparationRecord&, const PreparationRecord&) = default;
};

struct HeldVerification {
  std::uint64_t expires_at = 0;
  PreparationRecord preparation;
};

bool is_verification_fresh(std::uint64_t now, bool short_window, const PreparationRecord& expected,
                           const std::vector<std::string>& rig_ids, const std::set<std::string>& confirmed,
                           const HeldVerification& held);

struct HeldConfirmation {
  bool flag = false;
  std::string rig_scope;
  std::uint64_t generation = 0;
  PreparationRecord preparation;
};

bool is_confirmation_current(const HeldConfirmation& held, std::string_view rig_scope, std::uint64_t generation,
                             const PreparationRecord& preparation);

}  // namespace bw
