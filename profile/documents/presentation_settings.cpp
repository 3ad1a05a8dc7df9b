/*
 * Converts the presentation settings between their JSON form and typed values, and applies the
 * owner's changes to them. Reading resolves each text through a table whose positions are the
 * enumerator values, and writing uses the same tables in reverse. The two with_ functions return a
 * changed copy, or an error, and leave the current settings untouched. They are stricter about the
 * currency than the reader is, so a stored value can be one the owner could not choose now.
 */
#include "profile/documents/presentation_settings.h"

#include <array>
#include <cstddef>

#include "core/json/json_values.h"

namespace bw {
namespace {

// The order must match DisplayLocale, since the index is cast to it: "zh-Hans" at position 2 is
// ZhHans.
constexpr std::array<std::string_view, 10> kLocales{"en",    "es", "zh-Hans", "hi", "ar",
                                                    "pt-BR", "fr", "de",      "ja", "ko"};
constexpr std::array<std::string_view, 8> kCurrencies{"USD", "EUR", "GBP",  "BTC",
                                                      "LTC", "ETH", "DOGE", "BCH"};

// A value beyond the table gives an empty view.
template <class Enum, std::size_t N>
std::string_view text_of(const std::array<std::string_view, N>& texts, Enum value) {
  const auto index = static_cast<std::size_t>(value);
  return index < N ? texts[index] : std::string_view{};
}

// Matching is exact: "GBP" at index 2 becomes the enumerator with value 2, while "gbp" gives
// nothing.
template <class Enum, std::size_t N>
std::optional<Enum> parse_of(const std::array<std::string_view, N>& texts, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == text) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

constexpr std::array<MemberRule, 4> kPresentationRules{{
    {"locale"},
    {"display_currency"},
    {"strategy"},
    {"public_connections", true},
}};

// The pointer refers into the JSON tree and stays valid only as long as that tree does.
const std::string* string_of(const Json* value) {
  if (value == nullptr || !value->is_string()) return nullptr;
  return &value->get_ref<const std::string&>();
}

}  // namespace

std::string_view display_locale_text(DisplayLocale locale) { return text_of(kLocales, locale); }
std::optional<DisplayLocale> parse_display_locale(std::string_view text) {
  return parse_of<DisplayLocale>(kLocales, text);
}
std::string_view display_currency_text(DisplayCurrency currency) {
  return text_of(kCurrencies, currency);
}
std::optional<DisplayCurrency> parse_display_currency(std::string_view text) {
  return parse_of<DisplayCurrency>(kCurrencies, text);
}

DocumentReadResult<std::optional<std::uint8_t>> read_public_connections(const Json* value) {
  if (value == nullptr || value->is_null()) return std::optional<std::uint8_t>{};
  const auto count = as_u64(*value);
  // The limit of 255 picks the message, not the accepted range: 300 is refused as malformed,
  // whereas 9 passes this test and gets the count message below.
  if (!count || *count > 255) return document_refusal();
  if (*count < kMinPublicConnections || *count > kMaxPublicConnections) {
    return document_refusal(kPublicConnectionCountMessage);
  }
  return std::optional<std::uint8_t>{static_cast<std::uint8_t>(*count)};
}

DocumentReadResult<PresentationSettings> read_presentation_settings(const Json& value) {
  const auto members = read_object_members(value, kPresentationRules);
  if (!members) return document_refusal();
  const auto& m = *members;
  const std::string* locale = string_of(m[0]);
  const std::string* currency = string_of(m[1]);
  const std::string* strategy = string_of(m[2]);
  PresentationSettings settings;
  if (locale == nullptr || currency == nullptr || strategy == nullptr) return document_refusal();
  const auto l = parse_display_locale(*locale);
  const auto c = parse_display_currency(*currency);
  const auto s = parse_pricing_strategy(*strategy);
  if (!l || !c || !s) return document_refusal();
  // A refusal is passed on unchanged, so the count message survives.
  BW_TRY(auto connections, read_public_connections(m[3]));
  settings.locale = *l;
  settings.display_currency = *c;
  settings.strategy = *s;
  settings.public_connections = connections;
  return settings;
}

void write_presentation_settings(CompactWriter& out, const PresentationSettings& settings) {
  out.key("presentation").begin_object();
  out.key("locale").text(display_locale_text(settings.locale));
  out.key("display_currency").text(display_currency_text(settings.display_currency));
  out.key("strategy").text(pricing_strategy_text(settings.strategy));
  // An unset count is omitted, which the reader takes back as none.
  if (settings.public_connections) out.key("public_connections").u64(*settings.public_connections);
  out.end_object();
}

ProfileResult<PresentationSettings> with_public_connections(const PresentationSettings& current,
                                                            bool enabled, std::uint64_t count) {
  PresentationSettings next = current;
  // Switching off ignores the count, so 0 or 500 is no error here.
  if (!enabled) {
    next.public_connections.reset();
    return next;
  }
  // The test runs on the full 64-bit count, before the cast: 257 would otherwise narrow to 1 and
  // be accepted.
  if (count < kMinPublicConnections || count > kMaxPublicConnections) {
    return profile_error(ProfileErrorKind::Binding);
  }
  next.public_connections = static_cast<std::uint8_t>(count);
  return next;
}

ProfileResult<PresentationSettings> with_display_currency(const PresentationSettings& current,
                                                          DisplayCurrency currency) {
  // The reader accepts BTC and the other coins, but they cannot be chosen anew.
  if (currency != DisplayCurrency::USD && currency != DisplayCurrency::EUR &&
      currency != DisplayCurrency::GBP) {
    return profile_error(ProfileErrorKind::Binding);
  }
  PresentationSettings next = current;
  next.display_currency = currency;
  return next;
}

}  // namespace bw
