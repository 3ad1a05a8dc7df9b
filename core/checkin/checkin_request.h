#pragma once
// The records of the session check-in request and the market-demand intent
// it may carry, and their fixed compact text form.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_fwd.h"
#include "core/util/result.h"

namespace bw {

inline constexpr std::size_t kMaxCheckinRequestBytes = 32'768;
inline constexpr std::string_view kCheckinOperation = "heartbeat";
inline constexpr std::string_view kCheckinCapability = "public_market_observation_v1";
inline constexpr std::string_view kMarketDemandProtocol = "velmorant.brackenway.market-demand/v1";

struct MarketDemandCohort {
  std::string algorithm;
  std::string currency;
  std::string rig_id;
};

struct MarketDemandIntent {
  std::string protocol;
  std::uint64_t automation_revision = 0;
  std::uint64_t stop_generation = 0;
  std::string policy_digest;
  std::string context_id;
  std::string observation_digest;
  std::vector<MarketDemandCohort> cohorts;
};

struct CheckinPayload {
  std::optional<std::string> accept_capability;
  std::optional<MarketDemandIntent> market_demand;
};

struct CheckinRequest {
  std::uint32_t schema_version = 2;
  std::string session_id;
  std::uint64_t activation_epoch = 0;
  std::string operation;
  std::string request_id;
  std::uint64_t issued_at = 0;
  CheckinPayload payload;
  std::string signature;
};

// Refusal kinds of the check-in writers.
enum class CheckinWriteFailure : std::uint8_t {
  TooLarge = 2,      // the text is longer than 32,768 bytes
  WriterFailed = 3,  // the text could not be written (a text that is not UTF-8)
};

// The compact text: members in record order, absent optional members left
// out, cohorts as an array of objects (empty list `[]`), texts with standard
// escaping and raw UTF-8. Adds nothing and checks nothing but the size.
Result<std::string, CheckinWriteFailure> write_checkin_request(const CheckinRequest& request);

// Adds member `cohorts` to a value tree: one object per cohort, in list
// order, with `algorithm`, `currency` and `rig_id`.
void serialize_cohorts_field(Json& object, const std::vector<MarketDemandCohort>& cohorts);

}  // namespace bw
