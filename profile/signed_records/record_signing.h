#pragma once
// The signing rule shared by every signed profile record. A record's signing
// bytes are the canonical JSON of its value tree without the top-level
// `signature` member; the signature is plain Ed25519 with the installation
// key, stored as unpadded base64url (86 characters). A record is signed with
// `signature` empty and then verified at once with the profile's
// installation verifier (never the signer's own key): only a record that
// verifies is ever stored.
//
// Failure kinds: a text that is not a signature, signing bytes that cannot
// be formed and a signature of another length are Corrupt (not a well-formed
// record); another domain tag and a signature that does not verify are
// Binding (another kind or another installation).

#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/protocol/installation_signer.h"
#include "profile/profile_error.h"
#include "profile/signed_records/installation_verifier.h"

namespace bw {

// Canonical JSON (members sorted by key bytes, no white space, no floating
// point, every character from U+007F up as \u escapes); Corrupt when the
// value cannot be encoded.
ProfileResult<std::string> encode_canonical_json(const Json& value);

// The canonical JSON of `record` without its top-level `signature` (nested
// members of that name stay); Corrupt when it cannot be encoded.
ProfileResult<std::string> record_signing_bytes(const Json& record);

// The 86-character signature text over signing bytes already formed.
std::string sign_record_bytes(const Ed25519KeyPair& key, std::string_view signing_bytes);

// The signature text of `record`'s signing bytes (whatever its `signature`
// member holds); Corrupt when they cannot be formed.
ProfileResult<std::string> sign_record(const Json& record, const Ed25519KeyPair& key);

// Binding unless `domain` is exactly `expected`.
ProfileStatus check_record_domain(std::string_view domain, std::string_view expected);

// The signature check over signing bytes already formed: the text decodes
// as unpadded base64url with zero trailing bits (Corrupt), to exactly 64
// bytes (Corrupt), which verify strictly through the process-wide memo
// (Binding).
ProfileStatus verify_record_signature(const InstallationVerifier& verifier,
                                      std::string_view signing_bytes,
                                      std::string_view signature_text);

// The same for a value tree: its `signature` member must be a text
// (Corrupt), then the check above over its signing bytes.
ProfileStatus verify_record_value(const Json& record, const InstallationVerifier& verifier);

}  // namespace bw
