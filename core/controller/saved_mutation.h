#pragma once
// The saved controller mutation: the exact signed lease request, kept in the
// profile before it is sent, with the installation that signed it and the
// account and grant it was made for. An operation whose outcome is unknown
// is settled through reconciliation from this record, never sent again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/controller/controller_failure.h"
#include "core/controller/controller_request.h"
#include "core/controller/lease_request.h"
#include "core/controller/release_request.h"
#include "core/protocol/installation_signer.h"

namespace bw {

inline constexpr std::uint32_t kSavedMutationSchemaVersion = 1;
inline constexpr std::size_t kMaxSavedMutationBytes = 8'192;

struct SavedMutation {
  std::uint32_t schema_version = kSavedMutationSchemaVersion;
  std::string installation_id;
  std::string account_id;
  std::string grant_id;
  std::string body;  // the request's wire text, byte for byte

  friend bool operator==(const SavedMutation&, const SavedMutation&) = default;
};

// Copies the four texts into a record; Malformed when `body` is not UTF-8,
// otherwise the kind of decode_saved_controller_request when the result
// does not decode.
ControllerResult<SavedMutation> build_saved_mutation(std::string_view body,
                                                     std::string_view installation_id,
                                                     std::string_view account_id,
                                                     std::string_view grant_id);

// The same for a freshly signed acquire or renew, and for a release.
ControllerResult<SavedMutation> build_lease_saved_mutation(const PreparedLeaseRequest& request);
ControllerResult<SavedMutation> build_release_saved_mutation(const PreparedRelease& release);

// The compact written form (members in record order, at most 8,192 bytes).
// The saved request is checked first; its kind when it does not decode,
// Malformed when the text cannot be written or is too long.
ControllerResult<std::string> encode_saved_mutation(const SavedMutation& saved);

// Reads a written form back and verifies the saved request's signature with
// `installation_key`, whose installation hash must be the record's. Malformed
// for an oversized or unreadable text, Invalid for a broken rule or another
// installation, BadSignature for a signature that does not verify.
ControllerResult<SavedMutation> decode_saved_mutation(std::string_view text,
                                                      const Ed25519PublicKey& installation_key);

// The saved request, read and checked by the record's rules (its signature
// is not verified): Invalid for a broken rule, Malformed for a body that does
// not read as a request.
ControllerResult<Original> decode_saved_controller_request(const SavedMutation& saved);

// The saved request's `request_id` and its payload's `rig_id`.
ControllerResult<std::string> saved_request_request_id(const SavedMutation& saved);
ControllerResult<std::string> saved_request_rig_id(const SavedMutation& saved);


}  // namespace bw
