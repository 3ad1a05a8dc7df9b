#pragma once
// The pricing binding: the 16 members that tie a pricing or listing-update
// request and its replies to one account session, rig, proof and policy.
// Members in declaration order, which is also their written order.

#include <cstdint>
#include <string>

namespace bw {

struct Binding {
  std::string account_id;
  std::string client_id;
  std::string session_id;
  std::uint64_t activation_epoch = 0;
  std::string startup_nonce;
  std::string grant_id;
  std::string provider;
  std::string provider_userid;
  std::string rig_id;
  std::uint64_t generation = 0;
  std::string proof_id;
  std::string premium_id;
  std::string context_id;
  std::string observation_digest;
  std::string policy_digest;
  std::string currency;

  friend bool operator==(const Binding&, const Binding&) = default;
};

}  // namespace bw
