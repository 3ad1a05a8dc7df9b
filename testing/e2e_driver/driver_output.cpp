#include "testing/e2e_driver/driver_output.h"

#include "core/json/json.h"

namespace bw::e2e {

std::string describe_step(std::string_view step, bool answered, const WorkerSnapshot& snapshot,
                          std::uint64_t ticks) {
  Json line = Json::object();
  line["step"] = std::string(step);
  line["answered"] = answered;
  line["ticks"] = ticks;
  line["profile_status"] = snapshot.profile_status;
  line["status_text"] = snapshot.status_text;
  line["detail_text"] = snapshot.detail_text;
  line["generation"] = snapshot.profile_generation ? Json(*snapshot.profile_generation) : Json(nullptr);
  line["credentials_configured"] = snapshot.credentials_configured;
  line["readiness_text"] = snapshot.pricing.readiness_text;
  Json rigs = Json::array();
  for (const KnownRig& rig : snapshot.known_rigs.rigs) rigs.push_back(rig.rig_id);
  line["owner_rigs"] = std::move(rigs);
  line["owner_label"] = snapshot.known_rigs.label;
  line["owner_phase"] = snapshot.known_rigs.phase;
  // Replacement characters keep a line readable whatever bytes a text holds.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace bw::e2e
