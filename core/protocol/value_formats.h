#pragma once
// The value forms that the signed protocols carry again and again: opaque
// identifiers, hex texts, currency codes, numeric identifiers, decimals and
// times. Texts are compared byte for byte everywhere; nothing is trimmed.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/pricing_failure.h"
#include "core/util/fixed_decimal.h"
#include "core/util/hex.h"

namespace bw {

// 16 to 128 bytes of A-Z a-z 0-9 - _.
bool is_opaque_id(std::string_view text);

// A wide identifier: 1 to 128 bytes of A-Z a-z 0-9 - . / : @ _.
bool is_valid_opaque_id(std::string_view text);

// A wire identifier (account ids and other texts that travel to the
// service): 1 to 128 bytes of A-Z a-z 0-9 - . : @ _ (a wide identifier
// without the solidus).
bool is_wire_identifier(std::string_view text);

// Exactly BTC, LTC, ETH, BCH or DOGE.
bool is_supported_currency(std::string_view text);

// All four absent, or all four present and each a 64-character lowercase hex digest.
bool are_authority_digests_valid(const std::optional<std::string>& economics_reference,
                                 const std::optional<std::string>& effective_settings_digest,
                                 const std::optional<std::string>& commercial_policy_digest,
                                 const std::optional<std::string>& fx_reference);

// 1 to 18 digits, the first not 0; an owned copy, or Mismatch.
PricingResult<std::string> parse_numeric_id(std::string_view text);

// A decimal identifier: 1 to 20 ASCII digits, the first not 0; its value is
// not bounded.
bool is_decimal_id(std::string_view text);

// The value of a decimal identifier that is at most `max`, or nothing.
std::optional<std::uint64_t> parse_decimal_id(std::string_view text,
                                              std::uint64_t max = UINT64_MAX);

// A canonical decimal as a fixed-point amount in units of 10^-18, or Decimal.
PricingResult<Fixed18> parse_fixed18_decimal(std::string_view text);

// A canonical decimal with at most 12 fraction digits, returned as its
// canonical text (byte for byte the input), or Decimal.
PricingResult<std::string> parse_decimal_scaled_e12(std::string_view text);

// Time elapsed on the monotonic clock since `earlier`; zero when not in the past.
std::chrono::steady_clock::duration elapsed_since(std::chrono::steady_clock::time_point earlier);
// The same measured against a given `now` (no clock read).
std::chrono::steady_clock::duration elapsed_since(std::chrono::steady_clock::time_point earlier,
                                                  std::chrono::steady_clock::time_point now);

// Every element smaller than the next, compared unsigned.
bool is_strictly_increasing(std::vector<std::uint64_t> values);

// 1 to 80 bytes of A-Z a-z 0-9 - . : _ that the sensitive-text screen passes.
bool is_safe_context_label(std::string_view text);

}  // namespace bw
