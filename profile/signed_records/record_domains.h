#pragma once
// The `domain` tag of every signed record kind the profile keeps. A record's
// tag is compared byte for byte with its kind's.

#include <string_view>

namespace bw::record_domain {

inline constexpr std::string_view kProviderPriceState =
    "velmorant.brackenway.provider-price-state/v1";
inline constexpr std::string_view kProviderPriceJournal =
    "velmorant.brackenway.provider-price-journal/v2";
inline constexpr std::string_view kProviderPriceJournalHead =
    "velmorant.brackenway.provider-price-journal-head/v2";
inline constexpr std::string_view kPricingJournal = "velmorant.brackenway.pricing-journal/v2";
inline constexpr std::string_view kExpiredListingObservation =
    "velmorant.brackenway.expired-listing-observation/v1";
inline constexpr std::string_view kContextPending = "velmorant.brackenway.context-pending/v1";
inline constexpr std::string_view kContextCompleted = "velmorant.brackenway.context-completed/v1";
inline constexpr std::string_view kRentalExtensionPending =
    "velmorant.brackenway.rental-extension-pending/v1";
inline constexpr std::string_view kRentalExtensionCompleted =
    "velmorant.brackenway.rental-extension-completed/v1";
inline constexpr std::string_view kEconomicsEvent = "velmorant.brackenway.economics-event/v1";
inline constexpr std::string_view kEconomicsHead = "velmorant.brackenway.economics-head/v1";
// Digested over the same signing bytes, but not signed.
inline constexpr std::string_view kAutomationScope = "velmorant.brackenway.automation-scope/v1";

}  // namespace bw::record_domain
