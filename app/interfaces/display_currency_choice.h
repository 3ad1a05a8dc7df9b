#pragma once
// The currencies an owner can choose to see estimates in, and their codes,
// once: the window sends a choice by its code, the worker saves it and names
// it back, and the snapshot carries it to the window by the same table.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace bw {

enum class DisplayCurrencyChoice : std::uint8_t { USD, EUR, GBP };

inline constexpr std::array<std::string_view, 3> kDisplayCurrencyChoiceCodes = {"USD", "EUR", "GBP"};

// The choice's code; empty for a value outside the table.
constexpr std::string_view display_currency_choice_code(DisplayCurrencyChoice choice) {
  const auto index = static_cast<std::size_t>(choice);
  return index < kDisplayCurrencyChoiceCodes.size() ? kDisplayCurrencyChoiceCodes[index] : std::string_view{};
}

// The choice of exactly this code (case and length); none for another text.
constexpr std::optional<DisplayCurrencyChoice> parse_display_currency_choice(std::string_view code) {
  for (std::size_t i = 0; i < kDisplayCurrencyChoiceCodes.size(); ++i) {
    if (kDisplayCurrencyChoiceCodes[i] == code) return static_cast<DisplayCurrencyChoice>(i);
  }
  return std::nullopt;
}

}  // namespace bw
