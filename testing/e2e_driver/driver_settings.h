#pragma once
// The end-to-end driver's settings file, written by the test that starts
// it: where the fake marketplace and the fake maker's service listen, the
// test CA that signs their certificates, and the fake account's keys (kept
// off the command line, where every process could read them).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/listing/listing_snapshot.h"
#include "core/util/secret_bytes.h"

namespace bw::e2e {

// What rig verification, the controller lease and the signed listing
// collection would leave in the account session for one rig: the fake
// service answers none of them, so the test states them and the driver's
// Review and Apply take the rest of their context from the real session.
struct HeldRig {
  std::string rig_id;
  std::string grant_id;
  std::string provider_userid;
  std::uint64_t generation = 0;
  std::string proof_id;
  std::string context_id;
  std::string observation_digest;
  ListingSnapshot listing;  // what the delegated reads saw: the write's before-listing
};

struct DriverSettings {
  std::string ca_bundle;      // PEM file of the test CA
  std::string mrr_api_base;   // "https://mrr.test:<port>/api/v2"
  std::string mrr_resolve;    // the agent's resolve entry "host:port:127.0.0.1"
  // Where the fake maker's service listens: the sign-in, the check-in road
  // and the session's signed client go there. Empty: no service.
  std::string service_base;   // "https://service.test:<port>"
  std::string service_resolve;
  std::string key_directory;  // the user's protection key
  std::string service_key;    // base64 Ed25519 key the worker trusts for the service
  SecretText mrr_api_key;
  SecretText mrr_api_secret;
  // The first nonce this run signs with; the test passes one above every
  // nonce the fake marketplace has seen.
  std::int64_t first_nonce = 1;
  std::uint64_t wall_seconds = 1'800'000'000;  // the fixed wall clock
  // The provider nonce store's clocks, kept in this file across runs (the
  // form testing/fake_clock.h's clock_from_file reads): the test writes it
  // once, and the driver moves it forward to wait out a readback's pacing.
  // Empty: the system clocks, and a paced readback is left to a later run.
  std::string pacing_clock_file;
  std::optional<HeldRig> held_rig;
};

// One JSON object with exactly these members (`service_base`,
// `service_resolve`, `pacing_clock_file` and `held_rig` optional; `held_rig` an object of
// exactly HeldRig's members, `listing` in the listing snapshot's form); the
// reason as a sentence when not.
struct SettingsRead {
  std::optional<DriverSettings> settings;
  std::string error;
};
SettingsRead parse_driver_settings(std::string_view text);
SettingsRead read_driver_settings(const std::string& path);

}  // namespace bw::e2e
