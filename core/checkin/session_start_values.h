#pragma once
// The rules an account session's identity texts follow wherever they are
// held: in the service's session-start reply and in the session the
// installation identity retains across restarts. One place for both.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bw {

inline constexpr std::size_t kStartupNonceBytes = 24;

// 24 bytes as unpadded base64url, in its one canonical spelling (32 characters).
bool is_startup_nonce_text(std::string_view text);

// account_id a wire identifier, startup_nonce as above, session_id 32
// lowercase hex, activation_epoch not 0; checked in that order.
bool are_account_session_values_valid(std::string_view account_id, std::string_view startup_nonce,
                                      std::string_view session_id, std::uint64_t activation_epoch);

}  // namespace bw
