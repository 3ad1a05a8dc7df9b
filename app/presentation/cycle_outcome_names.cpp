/*
 * Turns a cycle's stored code into plain words by looking it up in a fixed table, then trying the
 * unbound prefix, then falling back to humanize_code. The overload with settled rigs combines
 * those words with the rig labels, and picks the wording by which list the code is in. Codes in
 * the smaller tables must be spelled exactly as in kNames, because a mismatch fails without any
 * error.
 */
#include "app/presentation/cycle_outcome_names.h"

#include <array>
#include <utility>

#include "app/presentation/history_view.h"

namespace bw {
namespace {

using Name = std::pair<std::string_view, std::string_view>;

// The detail codes the automatic cycle writes when it closes.
constexpr std::array<Name, 16> kNames{{
    {"cycle_applied", "the new price was applied and settled"},
    {"cycle_cancelled", "stopped before any price was sent"},
    {"cycle_incomplete_policy_bounds", "held because a rig has no complete USD/day bounds"},
    {"cycle_interrupted_recovered", "an interrupted pricing request was recovered; no price was sent"},
    {"cycle_interrupted_before_recommendation", "interrupted before a recommendation; no price was sent"},
    {"cycle_review_held", "held by the pricing review"},
    {"cycle_signed_retry", "the pricing service asked to try again later"},
    {"cycle_signed_hold", "the pricing service advised keeping the current price"},
    {"cycle_provider_not_sent", "closed without sending a price"},
    {"cycle_provider_not_applied", "the marketplace kept the earlier price"},
    {"cycle_provider_observed_after_unknown", "the write's result was unknown; a later listing reading replaced it"},
    {"cycle_provider_reconciled", "reconciled from the saved evidence"},
    {"cycle_provider_failed", "the marketplace write failed"},
    {"cycle_shared_rate_settled", "the shared rate settled for every rig"},
    {"cycle_shared_rate_partial", "the shared rate settled for some rigs; the others wait for a fresh recommendation"},
    {"cycle_resume_unresolvable", "could not be resumed and was closed; no price was sent"},
}};

// What follows this prefix is matched whole against the suffixes in kUnbound.
constexpr std::string_view kUnboundPrefix = "cycle_integrity_unbound_";

// The closing each unbound code stands for.
constexpr std::array<Name, 6> kUnbound{{
    {"applied", "cycle_applied"},
    {"not_sent", "cycle_provider_not_sent"},
    {"held", "cycle_provider_not_applied"},
    {"observed_after_unknown", "cycle_provider_observed_after_unknown"},
    {"reconciled", "cycle_provider_reconciled"},
    {"failed", "cycle_provider_failed"},
}};

// Codes whose words say no price was sent.
constexpr std::array<std::string_view, 5> kNothingSent{
    "cycle_cancelled",
    "cycle_interrupted_recovered",
    "cycle_interrupted_before_recommendation",
    "cycle_provider_not_sent",
    "cycle_resume_unresolvable",
};

// Codes whose words already say that the price settled.
constexpr std::array<std::string_view, 2> kSettled{"cycle_applied", "cycle_shared_rate_settled"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& codes, std::string_view code) {
  for (std::string_view known : codes) {
    if (known == code) return true;
  }
  return false;
}

// "Rig 101", "Rig 101 and Rig 102", "Rig 101, Rig 102 and Rig 103".
std::string joined(const std::vector<std::string>& labels) {
  std::string text;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // With three labels, i = 1 adds a comma because 2 is not 3, and i = 2 adds " and " because 3
    // is. One label gets no separator, and an empty list gives empty text.
    if (i > 0) text += i + 1 == labels.size() ? " and " : ", ";
    text += labels[i];
  }
  return text;
}

// An empty result means the code is unknown, which works because no entry in kNames has an empty
// name.
std::string_view known_name(std::string_view code) {
  for (const auto& [known, name] : kNames) {
    if (known == code) return name;
  }
  return {};
}

}  // namespace

std::string cycle_outcome_name(std::string_view detail_code) {
  if (auto name = known_name(detail_code); !name.empty()) return std::string(name);
  if (detail_code.starts_with(kUnboundPrefix)) {
    const std::string_view rest = detail_code.substr(kUnboundPrefix.size());
    for (const auto& [suffix, code] : kUnbound) {
      // For example, "cycle_integrity_unbound_held" leaves "held", which maps to
      // "cycle_provider_not_applied" and reads "the marketplace kept the earlier price (the
      // target's saved record did not match)".
      if (suffix == rest) return std::string(known_name(code)) + " (the target's saved record did not match)";
    }
  }
  // Also reached by a code that has the unbound prefix but an unlisted suffix.
  return humanize_code(detail_code);
}

std::string cycle_outcome_name(std::string_view detail_code, const std::vector<std::string>& settled) {
  if (settled.empty()) return cycle_outcome_name(detail_code);
  const std::string written = joined(settled) + (settled.size() == 1 ? " was" : " were") + " written and settled";
  // Must come before the kNothingSent test: that list holds this code too, and its branch would
  // lose the fact that the cycle was stopped.
  if (detail_code == "cycle_cancelled") return "stopped after " + written;
  // The code's own words would contradict the settled prices, so they are dropped:
  // "cycle_provider_not_sent" with Rig 101 gives "Rig 101 was written and settled".
  if (among(kNothingSent, detail_code)) return written;
  // Saying "settled" twice is avoided by adding only the labels in brackets.
  if (among(kSettled, detail_code)) return cycle_outcome_name(detail_code) + " (" + joined(settled) + ")";
  // Other codes keep both statements: "cycle_provider_failed" with two rigs reads "the marketplace
  // write failed; Rig 101 and Rig 102 were written and settled".
  return cycle_outcome_name(detail_code) + "; " + written;
}

}  // namespace bw
