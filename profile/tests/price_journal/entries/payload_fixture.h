#pragma once
// Sample phase payloads of every variant, with byte strings that hold the
// edge bytes 0 and 255, for the price journal's codec tests, and the plain
// written forms those tests compare against.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/tests/listing/listing_fixtures.h"
#include "profile/price_journal/entries/payload.h"
#include "profile/price_journal/entries/price_envelope.h"

namespace bw::journal_test {

inline const std::string kHex1(64, '1');
inline const std::string kHex2(64, '2');
inline const std::string kHex3(64, '3');
inline const std::string kHex4(64, '4');

inline JournalBytes edge_bytes() { return {0, 1, 9, 10, 99, 100, 254, 255}; }

// One payload of each of the sixteen variants, in variant order.
inline std::vector<Payload> all_payloads() {
  PreparedListingV2Payload listing;
  listing.authority = to_journal_bytes("{\"protocol\":\"x\"}");
  listing.authority_digest = kHex1;
  listing.operation = testing_listing::price_operation();
  listing.before_snapshot = testing_listing::rented_snapshot();
  listing.before_snapshot_digest = kHex2;
  listing.paid_rental_fingerprint_digest = kHex3;
  listing.item_digest = kHex4;
  listing.body_digest = kHex1;
  listing.key_hash = kHex2;
  ListingAttemptEvidence evidence;
  evidence.outcome_kind = AttemptOutcomeKind::Rejected;
  evidence.provider_status = 409;
  evidence.returned_at = 1'800'000'004;
  return {
      PreparedPayload{edge_bytes(), "0.000150000000", kHex1},
      listing,
      ArmedPayload{kHex1, "obs.1/a:b@c_d-e", kHex2, 1'800'000'000, 1'800'000'100},
      ClaimStartedPayload{ClaimRequestKind::NotSent, edge_bytes()},
      ServerClaimPayload{edge_bytes()},
      RecoveredServerClaimPayload{{}},
      ProviderClaimPayload{kHex1, 18446744073709551615ULL, kHex2, kHex3, "obs-1", 7},
      ListingV2ProviderClaimPayload{kHex1, 1, kHex2, kHex3},
      WriteOutcomePayload{AmbiguousWrite{AmbiguousWriteReason::AlreadyConsumed, 0}},
      ListingV2WriteOutcomePayload{ListingAttemptNotApplied{evidence, kHex4}},
      ReadbackPayload{"mrr:rig/42@readback"},
      SettlementPayload{edge_bytes()},
      TerminalPayload{TerminalOutcome::ObservedAfterUnknown, edge_bytes()},
      PostClaimNotSentPayload{{1, 2}, {3}},
      AttemptedNotAppliedPayload{{}, {255}},
      ObservedAfterUnknownPayload{{0}, {}},
  };
}

inline Envelope unsigned_envelope(Payload payload, std::string previous = {},
                                  std::uint64_t recorded_at = 1'800'000'000) {
  return Envelope{std::string(kPriceStateDomain), "execution-0123456789", std::move(previous),
                  recorded_at, std::move(payload), std::string(86, 'A')};
}

}  // namespace bw::journal_test

namespace bw {

// The exact length of the stored form of `bytes`, [b0,b1,...].
inline std::size_t journal_bytes_length(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return 2;
  std::size_t length = 2 + (bytes.size() - 1);  // brackets and commas
  for (std::uint8_t b : bytes) length += b >= 100 ? 3 : b >= 10 ? 2 : 1;
  return length;
}

// A value tree with every binary node (a byte string) as the array of its
// bytes, as the stored text writes it.
inline Json with_byte_arrays(Json value) {
  if (value.is_binary()) {
    Json array = Json::array();
    for (std::uint8_t b : value.get_binary()) array.push_back(static_cast<std::uint64_t>(b));
    return array;
  }
  if (value.is_object() || value.is_array()) {
    for (Json& member : value) member = with_byte_arrays(std::move(member));
  }
  return value;
}

// The payload's signing value with its byte strings as arrays: the tree its
// stored text reads back as.
inline Json payload_to_value(const Payload& payload) {
  return with_byte_arrays(payload_to_byte_string_value(payload));
}

// The compact stored form of a payload alone, as its envelope embeds it.
inline std::optional<std::string> payload_json_text(const Payload& payload) {
  CompactWriter w;
  write_payload_json(w, payload);
  return w.take_plain();
}

// The envelope's signing value as a plain tree (all six members, byte
// strings as arrays): the oracle of its signing bytes.
inline Json envelope_to_value(const Envelope& e) {
  Json v = Json::object();
  v["domain"] = e.domain;
  v["execution_id"] = e.execution_id;
  v["previous_digest"] = e.previous_digest;
  v["recorded_at"] = e.recorded_at;
  v["payload"] = payload_to_value(e.payload);
  v["signature"] = e.signature;
  return v;
}

}  // namespace bw
