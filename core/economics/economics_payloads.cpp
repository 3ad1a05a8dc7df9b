/*
 * Turns the economics request envelope and the get and put payloads into JSON values and back.
 * Each reader has read_record_members match the value against a rule table, then takes the members
 * by position, so a table's order and its reader's indices must change together. A member that
 * does not read fails the whole record, so no half-filled one is returned. Whether the values
 * agree with each other, such as a reference given with revision 0, is not checked here.
 */
#include "core/economics/economics_payloads.h"

#include <array>
#include <utility>

#include "core/controller/controller_shared.h"
#include "core/protocol/request_envelope.h"

namespace bw {
namespace {

constexpr std::array<MemberRule, 4> kGetPayloadRules{{
    {"provider"},
    {"rig_id"},
    {"proof_id"},
    {"expected_generation"},
}};

// The flag marks the reference as optional. It keeps index 5 either way, so `economics` is m[6]
// even when an object leaves the reference out.
constexpr std::array<MemberRule, 7> kPutPayloadRules{{
    {"provider"},
    {"rig_id"},
    {"proof_id"},
    {"expected_generation"},
    {"expected_revision"},
    {"expected_economics_reference", true},
    {"economics"},
}};

}  // namespace

Json economics_request_to_value(const EconomicsRequest& r) {
  Json v = request_envelope_value(r);
  v["payload"] = r.payload;
  return v;
}

std::optional<EconomicsRequest> read_economics_request(const Json& value) {
  auto members = read_record_members(value, kRequestEnvelopeRules, kRequestEnvelopeRules.size());
  if (!members) return std::nullopt;
  const auto& m = *members;
  EconomicsRequest r;
  const auto schema = read_u32(m[0]);
  const bool read = schema && take_text(m[1], r.session_id) &&
                    take_u64(m[2], r.activation_epoch) && take_text(m[3], r.operation) &&
                    take_text(m[4], r.request_id) && take_u64(m[5], r.issued_at) &&
                    m[6] != nullptr && take_text(m[7], r.signature);
  // Past this check `schema` and m[6] are both known to be set, which the two dereferences below
  // rely on.
  if (!read) return std::nullopt;
  r.schema_version = *schema;
  r.payload = *m[6];
  return r;
}

Json get_payload_to_value(const GetPayload& p) {
  Json v = Json::object();
  v["provider"] = p.provider;
  v["rig_id"] = p.rig_id;
  v["proof_id"] = p.proof_id;
  v["expected_generation"] = p.expected_generation;
  return v;
}

std::optional<GetPayload> read_get_payload(const Json& value) {
  auto members = read_record_members(value, kGetPayloadRules, kGetPayloadRules.size());
  if (!members) return std::nullopt;
  const auto& m = *members;
  GetPayload p;
  if (!take_text(m[0], p.provider) || !take_text(m[1], p.rig_id) ||
      !take_text(m[2], p.proof_id) || !take_u64(m[3], p.expected_generation)) {
    return std::nullopt;
  }
  return p;
}

Json put_payload_to_value(const PutPayload& p) {
  Json v = Json::object();
  v["provider"] = p.provider;
  v["rig_id"] = p.rig_id;
  v["proof_id"] = p.proof_id;
  v["expected_generation"] = p.expected_generation;
  v["expected_revision"] = p.expected_revision;
  // Written as null rather than left out, so a put object has seven members even for a first write
  // at revision 0.
  v["expected_economics_reference"] =
      p.expected_economics_reference ? Json(*p.expected_economics_reference) : Json(nullptr);
  v["economics"] = owner_economics_to_value(p.economics);
  return v;
}

std::optional<PutPayload> read_put_payload(const Json& value) {
  // The array form holds all seven; the object form may leave the reference out.
  auto members = read_record_members(value, kPutPayloadRules, kPutPayloadRules.size());
  if (!members) return std::nullopt;
  const auto& m = *members;
  PutPayload p;
  if (!take_text(m[0], p.provider) || !take_text(m[1], p.rig_id) ||
      !take_text(m[2], p.proof_id) || !take_u64(m[3], p.expected_generation) ||
      !take_u64(m[4], p.expected_revision) || m[6] == nullptr) {
    return std::nullopt;
  }
  // A null pointer means no reference. A value that is present but not a string fails the payload;
  // passing it off as none would turn the put into one that expects no head.
  if (m[5] != nullptr) {
    p.expected_economics_reference = read_text(m[5]);
    if (!p.expected_economics_reference) return std::nullopt;
  }
  auto economics = decode_owner_economics(*m[6]);
  if (!economics.ok()) return std::nullopt;
  p.economics = std::move(economics).value();
  return p;
}

}  // namespace bw
