#pragma once
// The per-rig economics state that replaying the journal builds, and the
// rules by which one verified event changes it. Per rig: LocalSet raises the
// local revision by one; a PreparedPut freezes the put of the current local
// economics until its CompletedPut; an ObservedGet may arrive at any time.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/economics/owner_economics.h"
#include "core/economics/pending_economics.h"
#include "profile/economics/economics_event.h"
#include "profile/economics/server_head.h"
#include "profile/profile_error.h"
#include "profile/signed_records/installation_verifier.h"

namespace bw::economics {

struct PendingPut {
  std::string owner_document_digest;
  PendingEconomics record;
  std::uint64_t local_revision = 0;
  friend bool operator==(const PendingPut&, const PendingPut&) = default;
};

struct RigEconomicsState {
  std::optional<ServerHead> server;
  std::optional<OwnerEconomicsWire> owner_economics;
  std::optional<std::string> owner_document_digest;
  std::optional<PendingPut> pending_put;
  std::optional<std::vector<std::uint8_t>> last_response;
  std::uint64_t local_revision = 0;
  friend bool operator==(const RigEconomicsState&, const RigEconomicsState&) = default;
};

// Keyed by the rig id text, in byte order.
using EconomicsState = std::map<std::string, RigEconomicsState, std::less<>>;

// What the economics operations receive of one rig: the pending put's record
// without its digest and revision.
struct RigEconomicsView {
  std::optional<ServerHead> server;
  std::string rig_id;
  std::optional<OwnerEconomicsWire> owner_economics;
  std::optional<std::string> owner_document_digest;
  std::optional<PendingEconomics> pending_put;
  std::optional<std::vector<std::uint8_t>> last_response;
  std::uint64_t local_revision = 0;
};

RigEconomicsView rig_economics_view_of(std::string_view rig_id, const RigEconomicsState& state);

// A rig id the journal accepts: the profile's one rig id rule (digits only,
// no sign, no leading zero, 1 to 2^64 - 1); Binding otherwise.
ProfileStatus check_journal_rig_id(std::string_view rig_id);

// `pending_bytes` or `request_bytes`: strict unpadded base64url (Corrupt),
// at most 65,536 bytes decoded (Overflow), a pending record that verifies
// with the installation key (Binding).
ProfileResult<PendingEconomics> decode_request_member(std::string_view text,
                                                      const InstallationVerifier& verifier);

// `response_bytes`: strict unpadded base64url (Corrupt), then 1 to 65,536
// bytes whose lowercase hex SHA-256 is `response_sha256` (Binding).
ProfileResult<std::vector<std::uint8_t>> decode_response_member(std::string_view text,
                                                               std::string_view response_sha256);

// Applies one verified event by its kind's rules; Binding unless a decoding
// rule above names another kind. Nothing changes on a refusal.
ProfileStatus apply_economics_event(EconomicsState& state, const Event& event,
                                    const InstallationVerifier& verifier);

}  // namespace bw::economics
