#include "core/context/rig_scope.h"

#include "core/json/compact_writer.h"
#include "core/json/record_reader.h"
#include "core/protocol/sensitive_text.h"
#include "core/util/hex.h"
#include "core/util/rig_id_order.h"

namespace bw {
namespace {

constexpr std::uint64_t kMaxScopeGeneration = 9'223'372'036'854'775'806ULL;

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
  auto m = read_record_members(value, {"rig_id", "generation", "proof_id"});
  if (!m) return std::nullopt;
  auto rig_id = read_text((*m)[0]);
  auto generation = read_u64((*m)[1]);
  auto proof_id = read_text((*m)[2]);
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

void write_rig_scope(CompactWriter& w, const RigScope& scope) {
  w.begin_object();
  w.key("rig_id").text(scope.rig_id);
  w.key("generation").u64(scope.generation);
  w.key("proof_id").text(scope.proof_id);
  w.end_object();
}

void write_scope_list(CompactWriter& w, const std::vector<RigScope>& scopes) {
  w.begin_array();
  for (const auto& scope : scopes) write_rig_scope(w, scope);
  w.end_array();
}

bool write_rig_scope(std::string& out, const RigScope& scope) {
  CompactWriter w;
  write_rig_scope(w, scope);
  auto text = w.take_plain();
  if (!text) return false;
  out += *text;
  return true;
}

bool write_scope_list(std::string& out, const std::vector<RigScope>& scopes) {
  CompactWriter w;
  write_scope_list(w, scopes);
  auto text = w.take_plain();
  if (!text) return false;
  out += *text;
  return true;
}

}  // namespace bw
