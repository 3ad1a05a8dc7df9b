#include "core/pricing/claim_payload.h"

#include <array>

#include "core/json/json_values.h"
#include "core/pricing/not_sent_reason.h"

namespace bw {
namespace {

constexpr std::array<std::string_view, 3> kTextNames = {"execution_id", "item_digest",
                                                        "permit_id"};

// The three texts shared by both payloads, from an object of exactly
// `member_count` members or an array of `member_count` values.
bool read_texts(const Json& value, std::size_t member_count, std::string& execution_id,
                std::string& item_digest, std::string& permit_id) {
  std::array<std::string*, 3> fields = {&execution_id, &item_digest, &permit_id};
  if (value.is_array()) {
    if (value.size() != member_count) return false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!value[i].is_string()) return false;
      *fields[i] = value[i].get_ref<const std::string&>();
    }
    return true;
  }
  // The tree holds no repeated member, so the count and the names decide.
  if (!value.is_object() || value.size() != member_count) return false;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string* text = text_member(value, kTextNames[i]);
    if (text == nullptr) return false;
    *fields[i] = *text;
  }
  return true;
}

}  // namespace

std::string_view pre_claim_not_sent_reason_text(PreClaimNotSentReason reason) {
  return not_sent_reason_text(static_cast<NotSentReason>(reason));
}

std::optional<PreClaimNotSentReason> read_pre_claim_not_sent_reason(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  auto reason = parse_not_sent_reason(value.get_ref<const std::string&>());
  if (!reason || *reason == NotSentReason::InterruptedAfterDispatchClaimBeforeProviderPost) {
    return std::nullopt;
  }
  return static_cast<PreClaimNotSentReason>(*reason);
}

std::optional<ClaimPayload> read_claim_payload(const Json& value) {
  ClaimPayload out;
  if (!read_texts(value, 3, out.execution_id, out.item_digest, out.permit_id)) return std::nullopt;
  return out;
}

std::optional<NotSentPayload> read_not_sent_payload(const Json& value) {
  NotSentPayload out;
  if (!read_texts(value, 4, out.execution_id, out.item_digest, out.permit_id)) return std::nullopt;
  const Json* reason = value.is_array() ? &value[3] : find_member(value, "reason");
  if (reason == nullptr) return std::nullopt;
  auto read = read_pre_claim_not_sent_reason(*reason);
  if (!read) return std::nullopt;
  out.reason = *read;
  return out;
}

bool claim_payload_to_value(Json& request, const ClaimPayload& payload) {
  if (!request.is_object()) return false;
  request["payload"] = Json{{"execution_id", payload.execution_id},
                            {"item_digest", payload.item_digest},
                            {"permit_id", payload.permit_id}};
  return true;
}

bool not_sent_payload_to_value(Json& request, const NotSentPayload& payload) {
  if (!request.is_object()) return false;
  request["payload"] = Json{{"execution_id", payload.execution_id},
                            {"item_digest", payload.item_digest},
                            {"permit_id", payload.permit_id},
                            {"reason", pre_claim_not_sent_reason_text(payload.reason)}};
  return true;
}

}  // namespace bw
