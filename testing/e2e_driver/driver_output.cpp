/*
 * Flattens a worker snapshot and the separately passed account status into one JSON object,
 * returned without a trailing newline. Line breaks inside a text are escaped by the dump, so the
 * result stays on one line. The same top-level keys are written on every call, with null or an
 * empty array where there is nothing to report.
 */
#include "testing/e2e_driver/driver_output.h"

#include "core/json/json.h"

namespace bw::e2e {

std::string describe_step(std::string_view step, bool answered, const WorkerSnapshot& snapshot,
                          const SharedStatus& account, std::uint64_t ticks) {
  Json line = Json::object();
  line["step"] = std::string(step);
  line["answered"] = answered;
  line["ticks"] = ticks;
  line["profile_status"] = snapshot.profile_status;
  line["status_text"] = snapshot.status_text;
  line["detail_text"] = snapshot.detail_text;
  line["generation"] = snapshot.profile_generation ? Json(*snapshot.profile_generation) : Json(nullptr);
  line["credentials_configured"] = snapshot.credentials_configured;
  line["setup_interrupted"] = snapshot.setup_interrupted;
  line["key_save_interrupted"] = snapshot.key_save_interrupted;
  line["readiness_text"] = snapshot.pricing.readiness_text;
  // Null has two levels here: no review at all makes the whole member null, while a review without
  // a price keeps its other fields and has only candidate_price null.
  if (const auto& review = snapshot.pricing.review) {
    line["review"] = {{"review_id", review->review_id},
                      {"rig_id", review->rig_id},
                      {"currency", review->currency},
                      {"candidate_price", review->candidate_price ? Json(*review->candidate_price) : Json(nullptr)},
                      {"message", review->message},
                      {"expires_at", review->expires_at},
                      {"status", review->status}};
  } else {
    line["review"] = nullptr;
  }
  // Started as an array so that an empty list is sent as []; a default Json would be sent as null.
  Json unresolved = Json::array();
  for (const UnresolvedExecution& e : snapshot.pricing.unresolved_executions) {
    unresolved.push_back({{"execution_id", e.execution_id}, {"rig_id", e.rig_id}, {"currency", e.currency}});
  }
  line["unresolved_executions"] = std::move(unresolved);
  line["active_cycle_id"] =
      snapshot.pricing.active_cycle_id ? Json(*snapshot.pricing.active_cycle_id) : Json(nullptr);
  Json rigs = Json::array();
  for (const KnownRig& rig : snapshot.known_rigs.rigs) rigs.push_back(rig.rig_id);
  line["owner_rigs"] = std::move(rigs);
  line["owner_label"] = snapshot.known_rigs.label;
  line["owner_phase"] = snapshot.known_rigs.phase;
  line["installation_id"] = snapshot.installation_id;
  // This status_text is the account's own sentence and may differ from the top-level one, which
  // comes from the snapshot.
  line["account"] = {{"session", account.account_session},
                     {"verified", account.account_verified},
                     {"label", account.account_label},
                     {"status_text", account.status_text}};
  // Replacement characters keep a line readable whatever bytes a text holds.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace bw::e2e
