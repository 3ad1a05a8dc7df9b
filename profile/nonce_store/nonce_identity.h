#pragma once
// The identities of the nonce store: the credential key hash, the store-path
// hash, the names of its two cross-process mutexes, attempt ids, and the
// text rules that stored and claimed values follow.

#include <string>
#include <string_view>

#include "core/util/random.h"
#include "profile/profile_error.h"

namespace bw {

inline constexpr std::string_view kNonceStoreFileName = "provider-nonce.sqlite3";

// Lowercase hex SHA-256 of the API key's bytes.
std::string credential_key_hash(std::string_view api_key);

// Lowercase hex SHA-256 of the resolved path, read as UTF-8 (an invalid byte
// becomes U+FFFD) and lower-cased by the full Unicode mapping, so that every
// process that opens the file computes the same value.
std::string store_path_hash(std::string_view resolved_path);

// "Global\VelmorantBrackenwayMRR." followed by a 64-hex suffix (path hash or key hash).
std::string mrr_mutex_name(std::string_view suffix);

// 32 random bytes as 64 lowercase hex digits; Io when the generator fails.
ProfileResult<std::string> new_attempt_id(RandomSource& random);

// The intents of the reads that claim their own reservation: lowercase hex
// SHA-256 of the tag followed directly by the reservation id.
std::string owner_read_intent(std::string_view reservation_id);
std::string identity_read_intent(std::string_view reservation_id);

// 1 to 128 characters, each A-Z, a-z, 0-9, '-' or '_'.
bool is_valid_send_request_id(std::string_view text);

}  // namespace bw
