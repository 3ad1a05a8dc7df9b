#pragma once
// The owner's display choices kept in the profile document's `presentation`
// member: interface language, the currency amounts are shown in, a pricing
// strategy and the number of public market connections. Replaced only as a
// whole; `locale` and `strategy` keep the values the document was created
// with.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json/compact_writer.h"
#include "core/json/json.h"
#include "profile/documents/document_read.h"
#include "profile/documents/pricing_strategy.h"
#include "profile/profile_error.h"

namespace bw {

enum class DisplayLocale : std::uint8_t { En, Es, ZhHans, Hi, Ar, PtBr, Fr, De, Ja, Ko };

// The reader accepts all eight; the owner can choose only the first three
// (`with_display_currency`).
enum class DisplayCurrency : std::uint8_t { USD, EUR, GBP, BTC, LTC, ETH, DOGE, BCH };

inline constexpr std::uint8_t kMinPublicConnections = 1;
inline constexpr std::uint8_t kMaxPublicConnections = 8;
inline constexpr std::string_view kPublicConnectionCountMessage =
    "public connection count must be 1..8";

struct PresentationSettings {
  DisplayLocale locale = DisplayLocale::En;
  DisplayCurrency display_currency = DisplayCurrency::USD;
  PricingStrategy strategy = PricingStrategy::Premium;
  std::optional<std::uint8_t> public_connections;  // none, or 1 to 8

  friend bool operator==(const PresentationSettings&, const PresentationSettings&) = default;
};

std::string_view display_locale_text(DisplayLocale locale);
std::optional<DisplayLocale> parse_display_locale(std::string_view text);
std::string_view display_currency_text(DisplayCurrency currency);
std::optional<DisplayCurrency> parse_display_currency(std::string_view text);

// The value of `presentation`: an object of the four members, the three
// texts exact, `public_connections` none when missing or null.
DocumentReadResult<PresentationSettings> read_presentation_settings(const Json& value);

// The value of `public_connections` (nullptr when missing): none for null,
// the count for an integer 1 to 8; 0 and 9 to 255 are refused with
// kPublicConnectionCountMessage, anything else as malformed.
DocumentReadResult<std::optional<std::uint8_t>> read_public_connections(const Json* value);

// Appends the member `presentation`; `public_connections` only when chosen.
void write_presentation_settings(CompactWriter& out, const PresentationSettings& settings);

// The owner's public-connection choice over the current settings: switched
// on, the count must be 1 to 8 (else Binding); off clears it.
ProfileResult<PresentationSettings> with_public_connections(const PresentationSettings& current,
                                                            bool enabled, std::uint64_t count);

// The owner's display currency over the current settings: USD, EUR or GBP;
// a pricing currency code is stored only by earlier documents (Binding).
ProfileResult<PresentationSettings> with_display_currency(const PresentationSettings& current,
                                                          DisplayCurrency currency);

}  // namespace bw
