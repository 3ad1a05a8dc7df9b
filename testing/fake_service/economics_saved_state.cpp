// The fake economics side's heads as a value, for a service that is started
// again on what it kept. A head read back is sealed again and must name the
// reference it was kept with, so a kept head is never one the service did
// not sign.
#include <utility>

#include "core/economics/owner_economics.h"
#include "core/economics/version_identity.h"
#include "testing/fake_service/economics_script.h"
#include "testing/fake_service/saved_state_fields.h"

namespace bw::testing {
namespace {

constexpr std::uint64_t kEconomicsSavedVersion = 1;

}  // namespace

Json FakeEconomicsService::saved_state() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  Json heads = Json::object();
  for (const auto& [rig_id, head] : state_->heads) {
    heads[rig_id] = {{"identity", economics_version_identity_to_value(head.identity)},
                     {"owner", owner_economics_to_value(head.owner)},
                     {"reference", head.reference}};
  }
  return {{"version", kEconomicsSavedVersion}, {"heads", std::move(heads)}};
}

bool FakeEconomicsService::restore_state(const Json& saved) {
  std::uint64_t version = 0;
  if (!saved.is_object() || !read_count(saved, "version", version) || version != kEconomicsSavedVersion) {
    return false;
  }
  const auto heads_value = saved.find("heads");
  if (heads_value == saved.end() || !heads_value->is_object()) return false;
  std::map<std::string, Head, std::less<>> heads;
  for (const auto& [rig_id, value] : heads_value->items()) {
    if (!value.is_object() || !value.contains("identity") || !value.contains("owner")) return false;
    auto identity = deserialize_version_identity_wire(value.at("identity"));
    auto owner = decode_owner_economics(value.at("owner"));
    Head head;
    if (!identity.ok() || !owner.ok() || !read_text(value, "reference", head.reference) ||
        identity->rig_id != rig_id) {
      return false;
    }
    head.identity = std::move(*identity);
    head.owner = std::move(*owner);
    auto reference = economics_version_digest(head.identity);
    if (!reference.ok() || *reference != head.reference) return false;
    heads.emplace(rig_id, std::move(head));
  }
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->heads = std::move(heads);
  return true;
}

}  // namespace bw::testing
