#include "core/context/rig_scope.h"

#include "core/context/record_json.h"
#include "core/protocol/sensitive_text.h"
#include "core/util/hex.h"

namespace bw {
namespace {

constexpr std::uint64_t kMaxScopeGeneration = 9'223'372'036'854'775'806ULL;

// Shorter ids first, equal lengths by bytes: numeric order for ids without a
// leading zero.
bool rig_id_less(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

}  // namespace

bool is_valid_rig_scope_list(const std::vector<RigScope>& scopes) {
  if (scopes.empty() || scopes.size() > kMaxRigScopes) return false;
  for (std::size_t i = 0; i < scopes.size(); ++i) {
    const auto& s = scopes[i];
    if (!is_positive_u64_text(s.rig_id)) return false;
    if (!is_lower_hex(s.proof_id, 32)) return false;
    if (s.generation == 0 || s.generation > kMaxScopeGeneration) return false;
    if (i > 0 && !rig_id_less(scopes[i - 1].rig_id, s.rig_id)) return false;
  }
  return true;
}

bool scopes_equal(const std::vector<RigScope>& a, const std::vector<RigScope>& b) {
  return a == b;
}

Json rig_scope_to_value(const RigScope& scope) {
  Json v = Json::object();
  v["rig_id"] = scope.rig_id;
  v["generation"] = scope.generation;
  v["proof_id"] = scope.proof_id;
  return v;
}

Json scope_list_to_value(const std::vector<RigScope>& scopes) {
  Json v = Json::array();
  for (const auto& s : scopes) v.push_back(rig_scope_to_value(s));
  return v;
}

std::optional<RigScope> rig_scope_from_value(const Json& value) {
  auto m = record_members(value, {"rig_id", "generation", "proof_id"});
  if (!m) return std::nullopt;
  auto rig_id = read_text(*(*m)[0]);
  auto generation = read_unsigned(*(*m)[1], UINT64_MAX);
  auto proof_id = read_text(*(*m)[2]);
  if (!rig_id || !generation || !proof_id) return std::nullopt;
  return RigScope{std::move(*rig_id), *generation, std::move(*proof_id)};
}

std::optional<std::vector<RigScope>> scope_list_from_value(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<RigScope> scopes;
  scopes.reserve(value.size());
  for (const auto& element : value) {
    auto s = rig_scope_from_value(element);
    if (!s) return std::nullopt;
    scopes.push_back(std::move(*s));
  }
  return scopes;
}

bool write_rig_scope(std::string& out, const RigScope& scope) {
  out += "{\"rig_id\":";
  if (!append_json_text(out, scope.rig_id)) return false;
  out += ",\"generation\":";
  append_json_u64(out, scope.generation);
  out += ",\"proof_id\":";
  if (!append_json_text(out, scope.proof_id)) return false;
  out += '}';
  return true;
}

bool write_scope_list(std::string& out, const std::vector<RigScope>& scopes) {
  out += '[';
  for (std::size_t i = 0; i < scopes.size(); ++i) {
    if (i > 0) out += ',';
    if (!write_rig_scope(out, scopes[i])) return false;
  }
  out += ']';
  return true;
}

}  // namespace bw
