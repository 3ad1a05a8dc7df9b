#pragma once
// The service's signed reconciliation reply: whether a saved controller
// request took effect ("committed") or is closed without effect
// ("not_committed_closed"). Its reader and its receipt writer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/controller/controller_failure.h"
#include "core/controller/lease_operation.h"
#include "core/json/json_fwd.h"

namespace bw {

enum class ReconciliationStatus : std::uint8_t { Committed = 0, NotCommittedClosed = 1 };

// "committed" or "not_committed_closed".
std::string_view reconciliation_status_text(ReconciliationStatus status);

struct ReconciliationReply {
  std::string typ;
  std::uint32_t schema_version = 0;
  std::string issuer;
  std::string audience;
  std::string product_id;
  std::string purpose;
  std::string installation_id;
  std::string session_id;
  std::uint64_t activation_epoch = 0;
  std::string request_id;
  std::string account_id;
  std::string grant_id;
  std::string original_session_id;
  std::uint64_t original_activation_epoch = 0;
  std::string original_request_id;
  LeaseOperation original_operation = LeaseOperation::Acquire;
  std::string original_digest;
  std::string provider;
  std::string rig_id;
  std::uint64_t expected_generation = 0;
  ReconciliationStatus status = ReconciliationStatus::NotCommittedClosed;
  std::optional<std::string> result_digest;  // missing and null both mean none
  std::uint64_t issued_at = 0;
  std::uint64_t expires_at = 0;
  std::string signing_key_id;
  std::string signature;

  friend bool operator==(const ReconciliationReply&, const ReconciliationReply&) = default;
};

// Reads a reply strictly: one JSON value with only white space around it;
// an object with the 26 names in any order or an array of the 26 values in
// record order; unknown, repeated and missing members refused except
// `result_digest`; the two enumerated members by their exact texts (also as
// a one-member object with a null value). Malformed on any refusal. The
// caller bounds the size.
ControllerResult<ReconciliationReply> decode_reconciliation_reply(std::string_view body);

// The compact receipt text: all 26 members in record order, `result_digest`
// null when absent, texts with standard escaping and raw UTF-8. Malformed
// when it cannot be written.
ControllerResult<std::string> encode_reconciliation_reply(const ReconciliationReply& reply);

// The value tree of all 26 members (`result_digest` null when absent), from
// which the signed bytes are made.
Json reconciliation_reply_to_value(const ReconciliationReply& reply);

}  // namespace bw
