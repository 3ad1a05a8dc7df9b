#pragma once
// The owner's MRR credentials as stored in the profile folder: the credential
// document (protected for the user as `credentials.dpapi`, or in the clear as
// `credentials.json` when the owner selects one) and the location document
// `credential-location.json` that names the file in force. Everything here
// works on bytes the caller read or will write, or on a file the caller
// opened; nothing here opens, writes or deletes a file.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/secret_bytes.h"
#include "platform/files/bound_file.h"
#include "platform/platform_error.h"
#include "platform/protect/user_protection.h"

namespace bw {

inline constexpr std::size_t kMaxCredentialDocumentBytes = 16384;
inline constexpr std::size_t kMaxLocationDocumentBytes = 8192;
inline constexpr std::string_view kCredentialsDescription = "Velmorant Brackenway MRR credentials";
inline constexpr std::string_view kProtectedCredentialsName = "credentials.dpapi";
inline constexpr std::string_view kPlaintextCredentialsName = "credentials.json";
inline constexpr std::string_view kCredentialLocationName = "credential-location.json";

// A decoded credential document; both values are normalized credential texts.
// Dropping it wipes both.
struct CredentialDocument {
  SecretText api_key;
  SecretText api_secret;
};

enum class CredentialProtection : std::uint8_t { Dpapi, Plaintext };

struct LocationDocument {
  std::string path;
  CredentialProtection protection = CredentialProtection::Dpapi;
};

// The typed key and secret, each normalized; the first failure decides
// (InvalidCredential), and a key already copied is wiped.
PlatformResult<CredentialDocument> normalize_credential_pair(std::string_view api_key,
                                                             std::string_view api_secret);

// Reads a credential document text: InvalidInput outside 1 to 16384 bytes,
// Malformed when it is not exactly {schema, api_key, api_secret} of the right
// types, InvalidCredential for a schema other than 1 or a bad key or secret.
PlatformResult<CredentialDocument> decode_credential_document(std::span<const std::uint8_t> text);

// The compact written form {"schema":1,"api_key":..,"api_secret":..}.
PlatformResult<SecretText> encode_credential_document(const CredentialDocument& document);

// Decodes the bytes of the credential file: directly when `plaintext`, else
// after unprotecting them (whose failure kind is returned).
PlatformResult<CredentialDocument> load_credential_document(const UserProtection& protection,
                                                            std::span<const std::uint8_t> bytes,
                                                            bool plaintext);

// The bytes to store as `credentials.dpapi`.
PlatformResult<std::vector<std::uint8_t>> protect_credentials(const UserProtection& protection,
                                                              const CredentialDocument& document);

// A clear credential file is accepted only when it is a regular file owned by
// this user that nobody else may read, write or run: Unsafe otherwise, Io
// when the descriptor cannot be examined. Callers check the open descriptor
// of a `credentials.json` before they read it for load_credential_document.
PlatformStatus check_plaintext_credential_file(int fd);
// The same decision on given facts, for callers that already hold them.
bool plaintext_credential_access_ok(bool regular_file, std::uint32_t owner_uid, std::uint32_t mode,
                                    std::uint32_t effective_uid);

// Reads and decodes the bound credential file the selector names: a
// `credentials.json` (Plaintext) only after check_plaintext_credential_file
// accepted it, and at most 16384 bytes of it; a `credentials.dpapi` at most
// 32768 bytes, unprotected. The read's, check's and decoder's kinds.
PlatformResult<CredentialDocument> load_credential_file(const UserProtection& protection,
                                                        BoundFile& file,
                                                        CredentialProtection protection_kind);

// Reads a location document: InvalidInput over 8192 bytes; Unsafe when it is
// not readable, its schema is not 1, its path is not a safe absolute path or
// the path's file name is not exactly the one its protection requires.
PlatformResult<LocationDocument> parse_credential_location(std::span<const std::uint8_t> text);

// The compact written form; Malformed for a path that is not valid UTF-8.
PlatformResult<std::string> encode_credential_location(const LocationDocument& location);

}  // namespace bw
