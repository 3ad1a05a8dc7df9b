/*
 * Reads the body of a market page into a MarketSummary, or returns the first error met.
 * parse_market_cards finds the summary row and the signal strip, and read_cards and read_signals
 * copy their texts out. It then looks the items up by label and parses them field by field, so
 * their order on the page does not matter. Cards and signals own their strings, while the view
 * that count_card hands back points into a card's subtitle.
 */
#include "client/public_pages/market_cards.h"

#include <array>
#include <optional>
#include <utility>

#include "client/public_pages/html_reader.h"
#include "core/context/request_inputs.h"
#include "core/util/utf8.h"

namespace bw {
namespace {

struct Card {
  std::string label;
  std::string value;
  std::string subtitle;
};

struct Signal {
  std::string label;
  std::string value;
};

// A label's position here is its index in card in parse_market_cards, so reordering the list
// changes which card each field is read from.
constexpr std::array<std::string_view, 4> kCardLabels = {"Available Rigs", "Rented Rigs",
                                                         "Last Price / PH", "30 Day Rentals"};

PageResult<std::string> decimal(std::string_view text) {
  auto d = parse_decimal_text(std::string(text));
  if (!d) return Err{PageParseError::Number};
  return std::move(*d);
}

// The pointer leads into items and holds only while that vector is unchanged; read_cards and
// read_signals merely test it before they push.
template <class T>
const T* find_label(const std::vector<T>& items, std::string_view label) {
  for (const auto& item : items) {
    if (item.label == label) return &item;
  }
  return nullptr;
}

PageResult<std::vector<Card>> read_cards(std::string_view row) {
  BW_TRY(auto divs, find_elements(row, "div"));
  std::vector<Card> cards;
  for (const auto& div : divs) {
    // find_elements also lists divs nested in others, so cards are found at any depth and the
    // remaining divs are passed over.
    if (!has_class(div.attributes, "marketplace-stat-card")) continue;
    BW_TRY(auto label, find_single_element_text(div.inner, "small"));
    BW_TRY(auto value, find_single_element_text(div.inner, "h3"));
    BW_TRY(auto inner, find_elements(div.inner, "div"));
    std::optional<std::string> subtitle;
    for (const auto& sub : inner) {
      if (!has_class(sub.attributes, "rig-market-card-sub")) continue;
      BW_TRY(auto text, html_to_text(sub.inner));
      if (subtitle) return Err{PageParseError::Structure};
      subtitle = std::move(text);
    }
    // A card without a subtitle refuses the page, as does one with two.
    if (!subtitle) return Err{PageParseError::Structure};
    if (find_label(cards, label)) return Err{PageParseError::Structure};
    cards.push_back(Card{std::move(label), std::move(value), std::move(*subtitle)});
  }
  return cards;
}

PageResult<std::vector<Signal>> read_signals(std::string_view strip) {
  BW_TRY(auto divs, find_elements(strip, "div"));
  std::vector<Signal> signals;
  for (const auto& div : divs) {
    if (!has_class(div.attributes, "rig-market-signal")) continue;
    BW_TRY(auto label, find_single_element_text(div.inner, "span"));
    BW_TRY(auto value, find_single_element_text(div.inner, "strong"));
    if (find_label(signals, label)) return Err{PageParseError::Duplicate};
    signals.push_back(Signal{std::move(label), std::move(value)});
  }
  return signals;
}

// A count card whose subtitle ends with `suffix`; the text before it goes to
// `rest`.
PageResult<std::uint32_t> count_card(const Card& card, std::string_view suffix,
                                     std::string_view* rest) {
  BW_TRY(auto count, parse_small_count(card.value));
  // With the suffix " available", the subtitle "850T available" leaves "850T" in rest. The card
  // must outlive that view.
  if (!card.subtitle.ends_with(suffix)) return Err{PageParseError::Structure};
  *rest = std::string_view(card.subtitle).substr(0, card.subtitle.size() - suffix.size());
  return count;
}

}  // namespace

PageResult<MarketSummary> parse_market_cards(std::string_view body, MarketCurrency currency) {
  if (body.size() > kMaxPublicHtmlBytes) return Err{PageParseError::Limit};
  // The readers below decode multi-byte white space, so the encoding is settled for the whole body
  // first.
  if (!is_valid_utf8(body)) return Err{PageParseError::Structure};

  BW_TRY(auto row, find_unique_div_by_class(body, "rig-market-summary-row"));
  BW_TRY(auto strip, find_unique_div_by_class(body, "rig-market-signal-strip"));
  // Both positions are needed: the first test refuses a strip that precedes or contains the row,
  // the second a strip nested in the row. row.end is just after the closing '>', so a strip that
  // follows directly passes.
  if (row.start >= strip.start || row.end > strip.start) {
    return Err{PageParseError::Structure};
  }

  BW_TRY(auto cards, read_cards(row.inner));
  BW_TRY(auto signals, read_signals(strip.inner));

  // Labels are unique by now, so with exactly four of each, finding the four expected labels also
  // shows that no unknown one is present.
  if (cards.size() != 4 || signals.size() != 4) return Err{PageParseError::Structure};
  std::array<const Card*, 4> card{};
  for (std::size_t i = 0; i < kCardLabels.size(); ++i) {
    card[i] = find_label(cards, kCardLabels[i]);
    if (!card[i]) return Err{PageParseError::Structure};
  }
  const Signal* range = find_label(signals, "30d Rented Range");
  if (!range) return Err{PageParseError::Structure};
  // For "1.5 - 2.5" dash is 3: the low end is the first three bytes and the high end starts at
  // dash + 3 = 6, after the separator.
  const auto dash = range->value.find(" - ");
  if (dash == std::string::npos) return Err{PageParseError::Structure};

  MarketSummary s;
  s.currency = currency;
  s.price_unit = HashRateUnit::P;
  std::string_view rest;

  BW_TRY(auto available, count_card(*card[0], " available", &rest));
  s.available_rigs = available;
  BW_TRY(auto available_rate, parse_hash_rate_text(rest));
  s.available_hash_rate = std::move(available_rate);

  BW_TRY(auto rented, count_card(*card[1], " rented now", &rest));
  s.rented_rigs = rented;
  BW_TRY(auto rented_rate, parse_hash_rate_text(rest));
  s.rented_hash_rate = std::move(rented_rate);

  BW_TRY(auto last_price, decimal(card[2]->value));
  s.last_price = std::move(last_price);
  constexpr std::string_view kAverage = "20 avg: ";
  // On a subtitle shorter than the prefix, substr gives a shorter view and the comparison fails,
  // so the substr from kAverage.size() below stays in range.
  if (std::string_view(card[2]->subtitle).substr(0, kAverage.size()) != kAverage) {
    return Err{PageParseError::Structure};
  }
  BW_TRY(auto average, decimal(std::string_view(card[2]->subtitle).substr(kAverage.size())));
  s.price_average_20 = std::move(average);

  // Here the text before the suffix is itself a count: "42 unique renters" leaves "42".
  BW_TRY(auto rentals, count_card(*card[3], " unique renters", &rest));
  s.rentals_30d = rentals;
  BW_TRY(auto renters, parse_small_count(rest));
  s.unique_renters_30d = renters;

  const Signal* live = find_label(signals, "Live Hash");
  if (!live) return Err{PageParseError::Structure};
  BW_TRY(auto live_rate, parse_hash_rate_text(live->value));
  s.live_hash_rate = std::move(live_rate);

  const Signal* suggested = find_label(signals, "Suggested");
  if (!suggested) return Err{PageParseError::Structure};
  constexpr std::string_view kPerPh = " / PH";
  // A missing price suffix is reported as Format, while a missing label is Structure.
  if (!suggested->value.ends_with(kPerPh)) return Err{PageParseError::Format};
  BW_TRY(auto suggested_price, decimal(
      std::string_view(suggested->value).substr(0, suggested->value.size() - kPerPh.size())));
  s.suggested_price = std::move(suggested_price);

  BW_TRY(auto low, decimal(std::string_view(range->value).substr(0, dash)));
  s.rented_range_low = std::move(low);
  BW_TRY(auto high, decimal(std::string_view(range->value).substr(dash + 3)));
  s.rented_range_high = std::move(high);

  const Signal* last = find_label(signals, "Last Rental");
  if (!last) return Err{PageParseError::Structure};
  // Any text other than these two exact words, an empty one included, reads as Earlier and not as
  // an error.
  s.last_rental = last->value == "Today"       ? LastRental::Today
                  : last->value == "Yesterday" ? LastRental::Yesterday
                                               : LastRental::Earlier;
  return s;
}

}  // namespace bw
