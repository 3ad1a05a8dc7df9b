#include "desktop/view_models/review_panel_fields.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/time/local_time_texts.h"

namespace bw {
namespace {

QString text_of(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string rig_list_text(const std::vector<std::string>& rig_ids) {
  std::string out = rig_ids.size() == 1 ? "rig " : "rigs ";
  for (std::size_t i = 0; i < rig_ids.size(); ++i) out += (i == 0 ? "" : ", ") + rig_ids[i];
  return out;
}

}  // namespace

std::string review_line(const LatestSignedTarget& t, const KnownRigList&) {
  const std::string price = t.price ? *t.price + " " + t.currency : std::string("Hold");
  std::string line = "Rig " + t.rig_id + " \u00b7 " + price + " \u00b7 expires " + format_local_datetime(t.expires_at);
  if (!trimmed(t.note).empty()) line += " \u00b7 " + t.note;
  return line;
}

void build_review_panel_fields(WindowModel& window, const PricingControlsState& state, const KnownRigList& known) {
  const auto& latest = state.latest_signed_target;
  window.set_latest_signed_target_line(latest ? text_of(review_line(*latest, known)) : QString());

  const std::vector<std::string> rigs = state.policy ? state.policy->scope_rig_ids : std::vector<std::string>{};
  const bool refresh = state.review_authority_missing && !rigs.empty();
  window.set_review_refresh_text(
      refresh ? text_of("Refresh " + rig_list_text(rigs) + ": signed listing, provider proof and controller")
              : QString());
  // Review disabled says why, for the rigs it would review.
  std::string unavailable;
  if (!state.readiness_flag_4 && !rigs.empty() && !trimmed(state.policy_notice).empty()) {
    unavailable = "Review is unavailable for " + rig_list_text(rigs) + ": " + state.policy_notice;
  }
  window.set_review_unavailable_text(text_of(unavailable));
}

}  // namespace bw
