#pragma once
// The binding and policy the signed-protocol test worlds start from: each
// fixture takes these and changes only the members its world needs.

#include <string>

#include "core/json/json.h"
#include "core/protocol/binding.h"
#include "testing/test_keys.h"

namespace bw::binding_test {

// A valid pricing binding under the test installation signer.
inline Binding sample_binding() {
  Binding b;
  b.account_id = "account-1";
  b.client_id = "client-1";
  b.session_id = testing::kTestSessionId;
  b.activation_epoch = testing::kTestActivationEpoch;
  b.startup_nonce = "nonce-1";
  b.grant_id = "grant-1";
  b.provider = "miningrigrentals";
  b.provider_userid = "42";
  b.rig_id = "123";
  b.generation = 7;
  b.proof_id = "proof-1";
  b.premium_id = "premium-1";
  b.context_id = "context-1";
  b.observation_digest = std::string(64, 'a');
  b.policy_digest = std::string(64, 'b');
  b.currency = "BTC";
  return b;
}

// Every binding member that a signed reply repeats (all but grant_id and
// currency).
inline Json binding_reply_members(const Binding& b) {
  return Json{{"account_id", b.account_id},
              {"client_id", b.client_id},
              {"session_id", b.session_id},
              {"activation_epoch", b.activation_epoch},
              {"startup_nonce", b.startup_nonce},
              {"provider", b.provider},
              {"provider_userid", b.provider_userid},
              {"rig_id", b.rig_id},
              {"generation", b.generation},
              {"proof_id", b.proof_id},
              {"premium_id", b.premium_id},
              {"context_id", b.context_id},
              {"observation_digest", b.observation_digest},
              {"policy_digest", b.policy_digest}};
}

// A valid shared USD/day policy document.
inline Json sample_shared_policy(const std::string& minimum = "10") {
  return Json{{"revision", "shared-usd-day-balanced-v1"},
              {"bounds_basis", "usd_per_listing_day"},
              {"minimum_usd_day", minimum},
              {"maximum_usd_day", "20"},
              {"premium_fraction", "0.1"},
              {"max_step_percent", "5"},
              {"daily_movement_percent", nullptr},
              {"hysteresis_fraction", "0"},
              {"cooldown_seconds", 0},
              {"delivery_ok", true},
              {"booking_safe", true},
              {"uncertain_write", false}};
}

}  // namespace bw::binding_test
