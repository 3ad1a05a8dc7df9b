#pragma once
// The parts of the worker's views that the presentation texts read: the
// shared status, the pricing view and the known-rig list. Only the members
// read here are held; the worker's own records grow around them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bw {

struct ControlledRig {
  std::string rig_id;
  bool held = false;  // this installation controls the rig
};

struct SavedControllerOperation {
  std::string rig_id;
  std::string first;   // the two texts that identify the saved operation
  std::string second;
};

struct NamedRig {
  std::string rig_id;
  std::string name;
  std::string third;
};

struct SharedStatus {
  std::string status_text;
  std::string observation_message;
  std::vector<std::string> observation_rig_ids;  // rigs of the last published snapshot's rows
  std::optional<std::uint64_t> observed_from;     // Unix seconds
  std::optional<std::uint64_t> valid_until;
  bool observation_pending = false;
  bool observation_fresh = false;
  std::vector<std::string> collection_rig_ids;  // rigs of the collection in progress
  std::vector<ControlledRig> controlled_rigs;
  std::vector<SavedControllerOperation> saved_controller_operations;
  std::vector<NamedRig> named_rigs;
  std::string extension_review_message;
  bool account_verified = false;
};

struct UnresolvedExecution {
  std::string execution_id;
  std::string rig_id;
  std::uint8_t currency = 0;  // 0 BTC, 1 LTC, 2 ETH, 3 DOGE, 4 BCH
};

struct SignedReview {
  std::string review_id;
  std::string rig_id;
  std::string currency;
  std::optional<std::string> candidate_price;
  std::string message;  // from the pricing service
  std::uint64_t expires_at = 0;
  std::uint8_t status = 0;  // 0, 1 review; 2 retrying; 3 held
};

struct PricingView {
  std::vector<UnresolvedExecution> unresolved_executions;
  std::optional<std::string> active_cycle_id;
  std::optional<SignedReview> review;
  std::string readiness_text;
  std::string saved_controls_text;
};

struct KnownRig {
  std::string rig_id;
  std::string name;
};

struct KnownRigList {
  std::string label;
  std::optional<std::string> account;
  std::vector<KnownRig> rigs;
  bool inventory_stale = false;
  bool refresh_allowed = false;
  bool third_flag = false;
};

}  // namespace bw
