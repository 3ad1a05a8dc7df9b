#pragma once
// The signed economics journal head that the profile document holds: it
// names the newest event by sequence and digest. Not the price journal's
// head of the same name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/util/result.h"
#include "profile/profile_error.h"
#include "profile/signed_records/record_domains.h"
#include "profile/signed_records/signed_record_kind.h"

namespace bw::economics {

inline constexpr std::string_view kEconomicsHeadDomain = record_domain::kEconomicsHead;

struct JournalHead {
  std::string domain;
  std::uint64_t sequence = 0;
  std::string event_sha256;
  std::string signature;
  friend bool operator==(const JournalHead&, const JournalHead&) = default;
};

Json economics_head_to_value(const JournalHead& head);

// Canonical JSON of the head without `signature`; Corrupt when it cannot be
// encoded.
const SignedRecordKind<JournalHead>& economics_head_kind();

// Compact JSON with the members in declared order (`domain`, `sequence`,
// `event_sha256`, `signature`); nothing for a text that is not UTF-8.
std::optional<std::string> economics_head_compact_json(const JournalHead& head);

// An object of exactly the four members (texts as strings, `sequence` an
// integer within 64 bits); not verified. The failure says why.
Result<JournalHead, std::string> read_economics_head(const Json& value);

}  // namespace bw::economics
