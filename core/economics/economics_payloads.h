#pragma once
// The signed economics request envelope and its two payloads, as records
// with their value forms and readers. Readers take an object of exactly the
// record's members (any order) or an array of them in declaration order.

#include <cstdint>
#include <optional>
#include <string>

#include "core/economics/owner_economics.h"
#include "core/json/json.h"

namespace bw {

inline constexpr std::uint32_t kEconomicsSchemaVersion = 2;

struct EconomicsRequest {
  std::uint32_t schema_version = 0;
  std::string session_id;
  std::uint64_t activation_epoch = 0;
  std::string operation;
  std::string request_id;
  std::uint64_t issued_at = 0;
  Json payload;
  std::string signature;
};

Json economics_request_to_value(const EconomicsRequest& request);
// Exactly the eight members; nothing otherwise.
std::optional<EconomicsRequest> read_economics_request(const Json& value);

struct GetPayload {
  std::string provider;
  std::string rig_id;
  std::string proof_id;
  std::uint64_t expected_generation = 0;
};

Json get_payload_to_value(const GetPayload& payload);
std::optional<GetPayload> read_get_payload(const Json& value);

struct PutPayload {
  std::string provider;
  std::string rig_id;
  std::string proof_id;
  std::uint64_t expected_generation = 0;
  std::uint64_t expected_revision = 0;
  std::optional<std::string> expected_economics_reference;  // null exactly when revision 0
  OwnerEconomicsWire economics;
};

// `expected_economics_reference` written as null when absent.
Json put_payload_to_value(const PutPayload& payload);
// `expected_economics_reference` may be absent or null (both none); the
// other six are required; `economics` through the owner economics reader.
std::optional<PutPayload> read_put_payload(const Json& value);

}  // namespace bw
