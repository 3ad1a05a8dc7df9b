/*
 * Exercises the two predicates that judge an armed entry and a provider claim entry. Each table
 * starts from a sound payload, changes one member, wraps the result in an envelope recorded at 100
 * and compares the verdict. The predicates return true for an invalid entry, so the expected value
 * in a row reads the same way.
 */
#include "profile/price_journal/entries/journal_entry_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace bw {
namespace {

const std::string kDigest(64, 'a');

// The recorded time of 100 is the bound that the time cases lean on. Domain, previous digest and
// signature keep their defaults.
Envelope entry_with(Payload payload) {
  Envelope entry;
  entry.execution_id = "exec-1";
  entry.recorded_at = 100;
  entry.payload = std::move(payload);
  return entry;
}

// Both times sit on their limits: observed exactly at 100, evidence ending one later at 101. The
// id uses the punctuation / : @ . _ and - so that a narrower character rule would fail the sound
// case.
ArmedPayload sound_armed() { return ArmedPayload{kDigest, "obs/1:a@b.c_d-e", kDigest, 100, 101}; }
ProviderClaimPayload sound_claim() { return ProviderClaimPayload{kDigest, 7, kDigest, kDigest, "obs-1", 100}; }

TEST(JournalEntryChecks, ArmedEntry) {
  struct Case {
    const char* what;
    std::function<void(ArmedPayload&)> edit;
    bool invalid;
  };
  const Case cases[] = {
      {"sound, observed at the recorded time", [](ArmedPayload&) {}, false},
      {"observed before the recorded time", [](ArmedPayload& a) { a.observed_at = 1; }, false},
      {"observed at 0", [](ArmedPayload& a) { a.observed_at = 0; }, true},
      {"observed after the recorded time", [](ArmedPayload& a) { a.observed_at = 101; }, true},
      {"evidence ending at the recorded time", [](ArmedPayload& a) { a.evidence_until = 100; }, true},
      {"uppercase guard digest", [](ArmedPayload& a) { a.final_guard_digest = std::string(64, 'A'); }, true},
      {"short semantic digest", [](ArmedPayload& a) { a.semantic_digest.pop_back(); }, true},
      {"empty observation id", [](ArmedPayload& a) { a.observation_id.clear(); }, true},
      {"observation id of 129 characters", [](ArmedPayload& a) { a.observation_id = std::string(129, 'o'); },
       true},
      {"observation id with a space", [](ArmedPayload& a) { a.observation_id = "obs 1"; }, true},
  };
  for (const auto& c : cases) {
    // Every case edits a fresh copy, so no change carries over to the next row.
    ArmedPayload armed = sound_armed();
    c.edit(armed);
    EXPECT_EQ(armed_entry_invalid(entry_with(armed)), c.invalid) << c.what;
  }
  // An entry of another payload kind counts as invalid.
  EXPECT_TRUE(armed_entry_invalid(entry_with(sound_claim())));
}

TEST(JournalEntryChecks, ProviderClaimEntry) {
  struct Case {
    const char* what;
    std::function<void(ProviderClaimPayload&)> edit;
    bool invalid;
  };
  // Accepted nonces run from 1 to 2^63 - 1. The value 9223372036854775808 is 2^63, which still
  // fits the unsigned member but would turn negative as a signed number.
  const Case cases[] = {
      {"sound", [](ProviderClaimPayload&) {}, false},
      {"largest signed nonce", [](ProviderClaimPayload& p) { p.provider_nonce = 9223372036854775807ULL; }, false},
      {"nonce 0", [](ProviderClaimPayload& p) { p.provider_nonce = 0; }, true},
      {"nonce negative as signed", [](ProviderClaimPayload& p) { p.provider_nonce = 9223372036854775808ULL; }, true},
      {"reservation id that is no digest", [](ProviderClaimPayload& p) { p.reservation_id = "res-1"; }, true},
      {"body digest with a g", [](ProviderClaimPayload& p) { p.body_digest[0] = 'g'; }, true},
      {"guard digest empty", [](ProviderClaimPayload& p) { p.final_guard_digest.clear(); }, true},
      {"observed at 0", [](ProviderClaimPayload& p) { p.observed_at = 0; }, true},
      {"observed after the recorded time", [](ProviderClaimPayload& p) { p.observed_at = 101; }, true},
      {"observation id with a comma", [](ProviderClaimPayload& p) { p.observation_id = "a,b"; }, true},
  };
  for (const auto& c : cases) {
    ProviderClaimPayload claim = sound_claim();
    c.edit(claim);
    EXPECT_EQ(provider_claim_entry_invalid(entry_with(claim)), c.invalid) << c.what;
  }
  EXPECT_TRUE(provider_claim_entry_invalid(entry_with(sound_armed())));
}

}  // namespace
}  // namespace bw
