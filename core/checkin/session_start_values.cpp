#include "core/checkin/session_start_values.h"

#include "core/protocol/value_formats.h"
#include "core/util/base64.h"
#include "core/util/hex.h"

namespace bw {

bool is_startup_nonce_text(std::string_view text) {
  // Decoding and encoding again refuses the non-canonical spellings of the
  // last character's unused bits.
  auto decoded = base64url_decode(text);
  return decoded && decoded->size() == kStartupNonceBytes && base64url_encode(*decoded) == text;
}

bool are_account_session_values_valid(std::string_view account_id, std::string_view startup_nonce,
                                      std::string_view session_id, std::uint64_t activation_epoch) {
  return is_wire_identifier(account_id) && is_startup_nonce_text(startup_nonce) &&
         is_lower_hex(session_id, 32) && activation_epoch != 0;
}

}  // namespace bw
