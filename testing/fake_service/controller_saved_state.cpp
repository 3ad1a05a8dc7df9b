// The fake controller side's lease state as a value, for a service that is
// started again on what it kept.
#include <utility>

#include "testing/fake_service/controller_script.h"
#include "testing/fake_service/saved_state_fields.h"

namespace bw::testing {
namespace {

// restore_state accepts this number alone, so a change to the saved layout needs a new one to keep
// older values from being misread.
constexpr std::uint64_t kControllerSavedVersion = 1;

// A missing holder is written as null, not left out, because read_optional_text fails on an absent
// member.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Tells three cases apart: an absent member or a wrong type fails, null succeeds and clears `out`,
// and a string succeeds and sets it. A rig without a holder must therefore still carry both holder
// members.
bool read_optional_text(const Json& object, const char* name, std::optional<std::string>& out) {
  const auto found = object.find(name);
  if (found == object.end()) return false;
  if (found->is_null()) {
    out.reset();
    return true;
  }
  if (!found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

}  // namespace

// One lock covers all three collections, so a lease request cannot land between them and leave a
// rig moved on without its applied entry. The terms are not part of the value; a restarted service
// takes them from its constructor.
Json FakeControllerService::saved_state() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  Json rigs = Json::object();
  for (const auto& [id, rig] : state_->rigs) {
    rigs[id] = {{"generation", rig.generation},
                {"holder_installation", optional_text(rig.holder_installation)},
                {"holder_session", optional_text(rig.holder_session)},
                {"proof_id", rig.proof_id},
                {"authority_until", rig.authority_until}};
  }
  Json applied = Json::object();
  for (const auto& [id, entry] : state_->applied) {
    applied[id] = {{"digest", entry.digest}, {"result_digest", entry.result_digest}};
  }
  Json closed = Json::array();
  for (const std::string& id : state_->closed) closed.push_back(id);
  return {{"version", kControllerSavedVersion},
          {"rigs", std::move(rigs)},
          {"applied", std::move(applied)},
          {"closed", std::move(closed)}};
}

// Everything is parsed into local collections first and moved into place at the end, so a bad
// entry found late, even in the last list, leaves the running state as it was.
bool FakeControllerService::restore_state(const Json& saved) {
  std::uint64_t version = 0;
  if (!saved.is_object() || !read_count(saved, "version", version) || version != kControllerSavedVersion) return false;
  const auto rigs_value = saved.find("rigs");
  const auto applied_value = saved.find("applied");
  const auto closed_value = saved.find("closed");
  if (rigs_value == saved.end() || !rigs_value->is_object() || applied_value == saved.end() ||
      !applied_value->is_object() || closed_value == saved.end() || !closed_value->is_array()) {
    return false;
  }
  std::map<std::string, ControllerRigState, std::less<>> rigs;
  for (const auto& [id, value] : rigs_value->items()) {
    ControllerRigState rig;
    // Generation 0 is refused because put_rig starts rigs at 1 or higher and leases only move the
    // number up.
    if (!value.is_object() || !read_count(value, "generation", rig.generation) || rig.generation == 0 ||
        !read_optional_text(value, "holder_installation", rig.holder_installation) ||
        !read_optional_text(value, "holder_session", rig.holder_session) ||
        !read_text(value, "proof_id", rig.proof_id) || !read_count(value, "authority_until", rig.authority_until)) {
      return false;
    }
    rigs.emplace(id, std::move(rig));
  }
  std::map<std::string, Applied, std::less<>> applied;
  for (const auto& [id, value] : applied_value->items()) {
    Applied entry;
    if (!value.is_object() || !read_text(value, "digest", entry.digest) ||
        !read_text(value, "result_digest", entry.result_digest)) {
      return false;
    }
    applied.emplace(id, std::move(entry));
  }
  std::set<std::string, std::less<>> closed;
  for (const Json& id : *closed_value) {
    if (!id.is_string()) return false;
    closed.insert(id.get<std::string>());
  }
  // The lock is taken only once parsing has succeeded. All three moves happen under it, so a
  // responder sees either the old state or the new one, not rigs from one and request ids from the
  // other.
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->rigs = std::move(rigs);
  state_->applied = std::move(applied);
  state_->closed = std::move(closed);
  return true;
}

}  // namespace bw::testing
